// The IEC literals: what the host accepts when forcing and the compiler in a
// program, and how sampled values print. Each case parses a literal for a type code, checks the raw
// bytes the library would get, and prints them back.
#include <string.h>

#include <gtest/gtest.h>

#include "iec_literals.h"
#include "plc_types.h"
#include "value_bytes.h"

using iec::format_literal;
using iec::parse_literal;

namespace {

// One literal with its type code, the exact bytes it must parse to, and the text those bytes print
// as, which need not be the text that was parsed.
struct LiteralCase {
  const char* text;
  uint32_t code;
  std::vector<uint8_t> bytes;
  const char* printed; // how the value prints back
};

// GoogleTest finds this function through the type's namespace, so it must stay beside the struct.
// Without it, a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.text; }

class Literal : public testing::TestWithParam<LiteralCase> {};

// Goes from text to bytes and back to text. Printing uses one fixed form, so 16#FFFF returns as
// 65535 and TIME#1.5s as T#1s500ms.
TEST_P(Literal, ParsesToTheLibrarysBytesAndPrintsBack) {
  const LiteralCase& c = GetParam();
  std::vector<uint8_t> value;
  std::string error;
  // Asserted, so that a literal that was refused does not go on to be printed from an empty value.
  ASSERT_TRUE(parse_literal(c.text, c.code, value, error)) << c.text << ": " << error;
  EXPECT_EQ(value, c.bytes) << c.text;
  EXPECT_EQ(format_literal(c.code, value.data(), value.size()), c.printed) << c.text;
}

// Negative integers are stored in two's complement: INT#-5 is 65536 - 5 = 0xFFFB. Times are
// seconds and nanoseconds with the same sign, so -1.5 s is -1 and -500,000,000. 1d2h3m4s is 86400
// + 7200 + 180 + 4 = 93784 s. T#24855d is 2,147,472,000 s, the last whole day that fits into 32
// signed bits. A code raised by TC_REF_BASE parses and prints like its base type.
INSTANTIATE_TEST_SUITE_P(
    Cases, Literal,
    testing::Values(
        LiteralCase{"TRUE", TC_BOOL, {1}, "TRUE"}, LiteralCase{"false", TC_BOOL, {0}, "FALSE"},
        LiteralCase{"BOOL#1", TC_BOOL, {1}, "TRUE"}, LiteralCase{"42", TC_WORD, le(42, 2), "42"},
        LiteralCase{"16#FFFF", TC_WORD, le(0xFFFF, 2), "65535"},
        LiteralCase{"2#1010_1010", TC_BYTE, le(0xAA, 1), "170"},
        LiteralCase{"-128", TC_SINT, le(0x80, 1), "-128"}, LiteralCase{"INT#-5", TC_INT, le(0xFFFB, 2), "-5"},
        LiteralCase{"-2147483648", TC_DINT, le(0x80000000, 4), "-2147483648"},
        LiteralCase{"18446744073709551615", TC_ULINT, le(~0ull, 8), "18446744073709551615"},
        LiteralCase{"1.5", TC_REAL, le(0x3FC00000, 4), "1.5"},
        LiteralCase{"3", TC_LREAL, le(0x4008000000000000ull, 8), "3.0"},
        LiteralCase{"T#10s", TC_TIME, timespec_bytes(10, 0), "T#10s"},
        LiteralCase{"T#200ms", TC_TIME, timespec_bytes(0, 200000000), "T#200ms"},
        LiteralCase{"t#1m30s", TC_TIME, timespec_bytes(90, 0), "T#1m30s"},
        LiteralCase{"TIME#1.5s", TC_TIME, timespec_bytes(1, 500000000), "T#1s500ms"},
        LiteralCase{"T#-1.5s", TC_TIME, timespec_bytes(-1, -500000000), "T#-1s500ms"},
        LiteralCase{"T#0s", TC_TIME, timespec_bytes(0, 0), "T#0s"},
        LiteralCase{"T#1d2h3m4s5ms6us7ns", TC_TIME, timespec_bytes(93784, 5006007), "T#1d2h3m4s5ms6us7ns"},
        LiteralCase{"T#24855d", TC_TIME, timespec_bytes(2147472000, 0), "T#24855d"},
        LiteralCase{"D#2024-05-01", TC_DATE, timespec_bytes(1714521600, 0), "D#2024-05-01"},
        LiteralCase{"TOD#12:30:05.25", TC_TOD, timespec_bytes(45005, 250000000), "TOD#12:30:05.25"},
        LiteralCase{"DT#2024-05-01-12:30:00", TC_DT, timespec_bytes(1714566600, 0), "DT#2024-05-01-12:30:00"},
        LiteralCase{"42", TC_WORD + TC_REF_BASE, le(42, 2), "42"}));

TEST(Literal, StringsCarryTheirLengthAndEveryUnusedCharacterZero) {
  std::vector<uint8_t> value;
  std::string error;
  // The dollar sign escapes: $' is a quote, $$ a dollar and $N a line feed, so the text between
  // the quotes comes to 8 characters.
  ASSERT_TRUE(parse_literal("'it$'s $$5$N'", TC_STRING, value, error)) << error;
  ASSERT_EQ(value.size(), sizeof(IEC_STRING)); // RegisterDebugVariable copies all 127 bytes
  EXPECT_EQ(value[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&value[1]), 8), "it's $5\n");
  for (size_t i = 9; i < value.size(); ++i)
    ASSERT_EQ(value[i], 0) << i;
  // A sampled STRING is its length byte and as many characters.
  EXPECT_EQ(format_literal(TC_STRING, value.data(), 9), "'it$'s $$5$N'");
  // The size comes from the length byte, 1 + 8 = 9, however many bytes are on hand; 0 says that
  // the string does not fit into them.
  EXPECT_EQ(iec::sampled_size(TC_STRING, value.data(), 100), 9u);
  EXPECT_EQ(iec::sampled_size(TC_STRING, value.data(), 8), 0u); // cut short
}

// The capacity is 126 characters, which with the length byte fill the 127 bytes. A longer literal
// is refused, not shortened, and the message names the limit.
TEST(Literal, StringOfFullCapacityIsAcceptedAndOneMoreIsNot) {
  std::vector<uint8_t> value;
  std::string error;
  EXPECT_TRUE(parse_literal("'" + std::string(126, 'x') + "'", TC_STRING, value, error)) << error;
  EXPECT_EQ(value[0], 126);
  EXPECT_FALSE(parse_literal("'" + std::string(127, 'x') + "'", TC_STRING, value, error));
  EXPECT_NE(error.find("126"), std::string::npos) << error;
}

struct BadCase {
  const char* text;
  uint32_t code;
};

// Quotes make the empty literal visible, and the code is printed because a text may be wrong for
// one type only, as 1.5 is for DINT.
void PrintTo(const BadCase& c, std::ostream* os) { *os << "'" << c.text << "' as code " << c.code; }

class BadLiteral : public testing::TestWithParam<BadCase> {};

TEST_P(BadLiteral, IsRefusedWithAReason) {
  std::vector<uint8_t> value;
  std::string error;
  EXPECT_FALSE(parse_literal(GetParam().text, GetParam().code, value, error)) << GetParam().text;
  EXPECT_FALSE(error.empty());
}

// Many cases lie just past a limit: 256 for 8 bits, 128 for SINT, whose highest value is 127. 1e39
// is beyond the largest REAL, about 3.4e38, and 100000 days are 8,640,000,000 s, too many for 32
// bits. In '$' the dollar escapes the closing quote, so the string never ends. 1900 is no leap
// year, being divisible by 100 but not by 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLiteral,
    testing::Values(BadCase{"YES", TC_BOOL}, BadCase{"256", TC_BYTE}, BadCase{"-1", TC_UINT},
                    BadCase{"128", TC_SINT}, BadCase{"16#1G", TC_WORD}, BadCase{"", TC_DINT},
                    BadCase{"1.5", TC_DINT}, BadCase{"1e39", TC_REAL}, BadCase{"T#10", TC_TIME},
                    BadCase{"T#5x", TC_TIME}, BadCase{"10", TC_TIME}, BadCase{"T#100000d", TC_TIME},
                    BadCase{"text", TC_STRING}, BadCase{"'a'b'", TC_STRING}, BadCase{"'$'", TC_STRING},
                    BadCase{"D#2024-13-01", TC_DATE}, BadCase{"TRUE", TC_NONE},
                    // Found by fuzzing: years whose seconds overflowed when scaled to nanoseconds.
                    BadCase{"D#1012-05-01", TC_DATE}, BadCase{"DT#4048-05-01-12:30:00", TC_DT},
                    // Found by fuzzing: a negative hour was taken as a time before midnight.
                    BadCase{"TOD#-1:3:0", TC_TOD}, BadCase{"DT#2024-05-01--1:03:00", TC_DT},
                    // Days that no month has, and years that overflowed an int.
                    BadCase{"D#2024-02-30", TC_DATE}, BadCase{"D#2023-02-29", TC_DATE},
                    BadCase{"D#2024-04-31", TC_DATE}, BadCase{"DT#1900-02-29-00:00:00", TC_DT},
                    BadCase{"D#99999999999-01-01", TC_DATE}, BadCase{"D#-2024-01-01", TC_DATE},
                    BadCase{"D#2024-1-1x", TC_DATE},
                    // Units repeated or out of order.
                    BadCase{"T#1s1s", TC_TIME}, BadCase{"T#1s1m", TC_TIME}, BadCase{"T#5ms2s", TC_TIME}));

TEST(Literal, LeapDaysAndTheLastDayOfEachMonthAreDates) {
  // 2000 is a leap year because 400 divides it. The day before 1970 gives -86400 s, so dates may
  // be negative, and the last case is 2^31 - 1, the highest second that 32 signed bits hold.
  struct {
    const char* text;
    int32_t seconds;
  } cases[] = {{"D#2024-02-29", 1709164800}, {"D#2000-02-29", 951782400},
               {"D#2024-04-30", 1714435200}, {"D#1970-01-01", 0},
               {"D#1969-12-31", -86400},     {"DT#2038-01-19-03:14:07", 2147483647}};
  for (const auto& c : cases) {
    std::vector<uint8_t> value;
    std::string error;
    // The second character tells the prefixes apart: T in DT#, the number sign in D#.
    const uint32_t code = c.text[1] == 'T' ? TC_DT : TC_DATE;
    ASSERT_TRUE(parse_literal(c.text, code, value, error)) << c.text << ": " << error;
    EXPECT_EQ(value, timespec_bytes(c.seconds, 0)) << c.text;
  }
}

TEST(Duration, ParsesWithOrWithoutPrefix) {
  // The prefix is optional, and a fraction applies to its own unit: 0.25ms is 250,000 ns. Thirty
  // seconds in nanoseconds already need more than 32 bits.
  struct {
    const char* text;
    int64_t ns;
  } cases[] = {{"30s", 30000000000},
               {"T#500ms", 500000000},
               {"1m30s", 90000000000},
               {"2.5s", 2500000000},
               {"0.25ms", 250000}};
  for (const auto& c : cases) {
    int64_t ns = 0;
    std::string error;
    EXPECT_TRUE(iec::parse_duration(c.text, ns, error)) << c.text << ": " << error;
    EXPECT_EQ(ns, c.ns) << c.text;
  }
}

TEST(Literal, TypeNamesAndPrefixesGiveTheirBaseCode) {
  // Long names and the short literal prefixes lead to the same code, in upper or lower case.
  struct {
    const char* name;
    uint32_t code;
  } cases[] = {{"INT", TC_INT}, {"lreal", TC_LREAL},     {"T", TC_TIME},    {"Time", TC_TIME},
               {"D", TC_DATE},  {"TIME_OF_DAY", TC_TOD}, {"tod", TC_TOD},   {"DATE_AND_TIME", TC_DT},
               {"DT", TC_DT},   {"STRING", TC_STRING},   {"BOOL", TC_BOOL}, {"DWORD", TC_DWORD}};
  for (const auto& c : cases) {
    // Set back for each name, so a code left from the name before cannot pass for a result.
    uint32_t code = TC_NONE;
    EXPECT_TRUE(iec::base_code(c.name, code)) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
  uint32_t code = TC_NONE;
  // The prefix is given without its number sign, so "T#" is unknown, and NONE is no type name
  // although a code for it exists.
  for (const char* name : {"", "INTEGER", "NONE", "WSTRING", "T#"})
    EXPECT_FALSE(iec::base_code(name, code)) << name;
  // One variable went through all the refused names and still holds its first value: a refusal
  // leaves the caller's code as it was.
  EXPECT_EQ(code, static_cast<uint32_t>(TC_NONE));
}

} // namespace
