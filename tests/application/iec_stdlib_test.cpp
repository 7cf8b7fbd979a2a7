// The standard functions of generated code (iec_stdlib.h), as tables of
// calls and the results they must give: wrapping at the types' limits,
// division by zero, conversions at their edges (ties, saturation, NaN), the
// text of every type both ways (checked against the literal printer the host
// uses), STRING positions and the 126-character limit, TIME in normal form
// and date arithmetic across midnight.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cell_access.h"
#include "iec_literals.h"
#include "iec_stdlib.h"

namespace {

// Serves as an operand and also as an expected value in REAL_CASE. NaN compares unequal even to
// itself, so the check for reals tests an expected NaN with isnan instead of equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Nanoseconds in a second. It fits in int32_t (the limit is 2147483647), and so does its negation,
// which strictly_normal needs for the lower bound. TIME{5, kSecond} is the deliberately unmerged
// form of six seconds used by several cases below.
constexpr int32_t kSecond = 1000000000;

// One call and what it must give, compared as 64-bit patterns (unsigned
// results keep their bits in the signed value).
struct IntCase {
  // Source text of the call, made by the macro's # operator. It is the only thing in a failure
  // message that tells one row of a table from another.
  const char* call;
  // The call has already run when the table is built, so the functions are executed before check
  // sees the first row. The value is widened from the call's own return type: a USINT 255 arrives
  // as 255 and a SINT with the same bits as -1, so a result of the wrong signedness fails. At 64
  // bits that difference disappears, since UINT64_MAX and -1 share one pattern.
  int64_t actual;
  int64_t expected;
};
// Commas inside the call's parentheses do not split the macro argument, so a whole call passes as
// one. The # operator takes the argument unexpanded, so a failure prints INT64_MIN by name and not
// its digits. Both sides are cast to int64_t, which lets a row expect UINT64_MAX or ~0ull without
// a signed/unsigned comparison.
#define INT_CASE(call, expected)                                                                             \
  IntCase { #call, static_cast < int64_t>(call), static_cast < int64_t>(expected) }

// The check overloads are chosen by the row type in the braced list, so one table cannot mix
// INT_CASE with REAL_CASE, TEXT_CASE or TIME_CASE rows; that is why some tests call check several
// times.
void check(const std::vector<IntCase>& cases) {
  // EXPECT_EQ records a failure and goes on, so one run reports every wrong row of the table.
  for (const IntCase& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.call;
}

// A row for a REAL or LREAL result. Widening a float to double is exact, so a REAL result keeps
// any rounding it has, and rows need expected values that hold at that precision.
struct RealCase {
  const char* call;
  double actual;
  double expected; // NaN: the result must be NaN
};
// The cast lets a row give a float, an integer or a double as the expected value. A REAL overflow
// stays visible after it: an infinity in float is still an infinity in double, while a sum kept in
// wider precision would arrive as a finite number and fail.
#define REAL_CASE(call, expected)                                                                            \
  RealCase { #call, static_cast < double>(call), static_cast < double>(expected) }

void check(const std::vector<RealCase>& cases) {
  for (const RealCase& c : cases) {
    // An expected NaN has to take this branch, because EXPECT_EQ on two NaNs fails. In the other
    // branch an unexpected NaN fails by the same rule. The comparison there is exact with no
    // tolerance, and it does not tell -0.0 from 0.0.
    if (isnan(c.expected))
      EXPECT_TRUE(isnan(c.actual)) << c.call << " gave " << c.actual;
    else
      EXPECT_EQ(c.actual, c.expected) << c.call;
  }
}

// Builds the STRING operands of the tests. Text longer than the capacity is cut without notice, so
// it cannot be used to build a value with an oversized length.
STRING str(const std::string& text) {
  // Zeroing the whole value keeps the characters after the length zero, the same state
  // tail_is_zero demands of results.
  STRING s{};
  // The size is limited before it is narrowed to uint8_t. Narrowing first would turn a
  // 300-character text into a length of 44.
  s.length = static_cast<uint8_t>(text.size() < STRING_CAPACITY ? text.size() : STRING_CAPACITY);
  memcpy(s.chars, text.data(), s.length);
  return s;
}

// Copies by count and does not stop at a zero character, so a result that contains one still
// compares in full; the MID case on the forced length expects exactly one such character.
// Leftovers beyond the length are not seen here, which is why tail_is_zero is a separate check.
std::string text_of(const STRING& s) { return std::string(s.chars, iec::string_length(s)); }

// The characters after the length must be zero in every result.
bool tail_is_zero(const STRING& s) {
  // Starts at the length and ends at the capacity, so a full string has nothing to check and
  // passes. If "ab" were stored over "hello" without clearing, the old "llo" at indexes 2 to 4
  // would be found here.
  for (uint32_t i = s.length; i < STRING_CAPACITY; ++i)
    if (s.chars[i] != 0)
      return false;
  return true;
}

// A row for a STRING result. The expected side is a std::string, so a row may expect embedded zero
// characters or text assembled from repeated letters.
struct TextCase {
  const char* call;
  STRING actual;
  std::string expected;
};
// There is no cast here, unlike the numeric macros: the call has to yield something that
// initialises a STRING, and a literal converts to std::string for the expected side.
#define TEXT_CASE(call, expected)                                                                            \
  TextCase { #call, call, expected }

void check(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    // The visible text and the cleared tail are separate expectations, so a result with the right
    // text but stale characters behind it still fails.
    EXPECT_EQ(text_of(c.actual), c.expected) << c.call;
    EXPECT_TRUE(tail_is_zero(c.actual)) << c.call;
  }
}

// A row for a TIME, TOD, DATE or DT result; the four share one shape of seconds and nanoseconds,
// so one kind of row serves them.
struct TimeCase {
  const char* call;
  TimeSpec actual;
  TimeSpec expected;
};
// An expected value written as TIME{1, 0} needs its own parentheses in a row: the preprocessor
// does not treat braces as grouping, and the comma would split it into two macro arguments. Inside
// the call the function's parentheses already protect such values.
#define TIME_CASE(call, expected)                                                                            \
  TimeCase { #call, call, expected }

// Strict normal form: both parts of one sign, less than a second of nanoseconds.
bool strictly_normal(TimeSpec t) {
  // Zero seconds may go with nanoseconds of either sign, so minus half a second is {0,
  // -500000000}. {5, kSecond} is rejected because the bound is strict, and {1, -500000000} because
  // the signs differ.
  return t.tv_nsec > -kSecond && t.tv_nsec < kSecond && !(t.tv_sec > 0 && t.tv_nsec < 0) &&
         !(t.tv_sec < 0 && t.tv_nsec > 0);
}

void check(const std::vector<TimeCase>& cases) {
  for (const TimeCase& c : cases) {
    // The form is checked apart from the value, so a result with an unmerged second fails whether
    // or not equality tells the two forms apart.
    EXPECT_EQ(c.actual, c.expected) << c.call;
    EXPECT_TRUE(strictly_normal(c.actual)) << c.call;
  }
}

// Goes through nanoseconds in 64 bits: 1500 becomes 1500000000 ns, which is {1, 500000000}. The
// rows for TIME arithmetic use it for both operands and results.
TIME ms(int64_t milliseconds) { return iec::calendar::from_ns(milliseconds * iec::calendar::kNsPerMs); }
// The literal helpers run the text conversions that TextReadBackIntoEveryType checks on their own.
// Malformed text gives {0, 0} there, so a literal passed to these helpers must be well formed or
// the row compares against the epoch. The leading 1 is EN, and the null pointer means that no ENO
// is wanted.
DT dt(const char* literal) { return STRING_TO_DT__DT__STRING(1, nullptr, str(literal)); }
TOD tod(const char* literal) { return STRING_TO_TOD__TOD__STRING(1, nullptr, str(literal)); }
DATE date(const char* literal) { return STRING_TO_DATE__DATE__STRING(1, nullptr, str(literal)); }

// ---- Arithmetic -------------------------------------------------------------------

TEST(StdlibArithmetic, IntegersWrapAtTheirTypesLimits) {
  // ADD and MUL take EN, ENO and an operand count before the operands; SUB, ABS and MOVE have no
  // count. Results keep the low bits of the type: 127 + 1 is 0x80, which is -128 as SINT, and 100
  // + 100 is 200 - 256 = -56. UINT 65535 * 65535 is 0xFFFE0001, whose low 16 bits are 1; the
  // operands would promote to int and overflow it, so the product has to be formed in an unsigned
  // type. ABS and neg of the minimum give the minimum back.
  check({
      INT_CASE(ADD__SINT__SINT(1, nullptr, 2, SINT{127}, SINT{1}), -128),
      INT_CASE(ADD__INT__INT(1, nullptr, 2, INT{32767}, INT{1}), -32768),
      INT_CASE(ADD__DINT__DINT(1, nullptr, 2, INT32_MAX, DINT{1}), INT32_MIN),
      INT_CASE(ADD__LINT__LINT(1, nullptr, 2, INT64_MAX, LINT{1}), INT64_MIN),
      INT_CASE(ADD__USINT__USINT(1, nullptr, 2, USINT{255}, USINT{1}), 0),
      INT_CASE(ADD__UDINT__UDINT(1, nullptr, 2, UINT32_MAX, UDINT{1}), 0),
      INT_CASE(ADD__ULINT__ULINT(1, nullptr, 2, UINT64_MAX, ULINT{1}), 0),
      INT_CASE(ADD__INT__INT(1, nullptr, 4, INT{1}, INT{2}, INT{3}, INT{4}), 10),
      INT_CASE(ADD__INT__INT(1, nullptr, 2, INT{1}, INT{2}, INT{3}), 3), // the count decides
      INT_CASE(ADD__INT__INT(1, nullptr, 1, INT{7}, INT{2}), 7),
      INT_CASE(ADD__INT__INT(1, nullptr, 9, INT{1}, INT{2}), 3), // cut to the operands given
      INT_CASE(SUB__SINT__SINT(1, nullptr, -128, 1), 127),
      INT_CASE(SUB__USINT__USINT(1, nullptr, 0, 1), 255),
      INT_CASE(SUB__LINT__LINT(1, nullptr, INT64_MIN, 1), INT64_MAX),
      INT_CASE(MUL__INT__INT(1, nullptr, 2, INT{256}, INT{256}), 0),
      INT_CASE(MUL__INT__INT(1, nullptr, 2, INT{-32768}, INT{-1}), -32768),
      INT_CASE(MUL__UINT__UINT(1, nullptr, 2, UINT{65535}, UINT{65535}), 1), // no int overflow
      INT_CASE(MUL__USINT__USINT(1, nullptr, 3, USINT{16}, USINT{16}, USINT{3}), 0),
      INT_CASE(MUL__LINT__LINT(1, nullptr, 2, INT64_MIN, LINT{-1}), INT64_MIN),
      INT_CASE(MUL__ULINT__ULINT(1, nullptr, 2, UINT64_MAX, ULINT{UINT64_MAX}), 1),
      INT_CASE(ABS__SINT__SINT(1, nullptr, -128), -128),
      INT_CASE(ABS__INT__INT(1, nullptr, -5), 5),
      INT_CASE(ABS__LINT__LINT(1, nullptr, INT64_MIN), INT64_MIN),
      INT_CASE(ABS__UDINT__UDINT(1, nullptr, UINT32_MAX), UINT32_MAX),
      INT_CASE(MOVE__DINT__DINT(1, nullptr, -9), -9),
      INT_CASE(iec::op::neg<INT>(-32768), -32768),
      INT_CASE(iec::op::neg<UINT>(1), 65535),
      INT_CASE(iec::op::add<SINT>(100, 100), -56),
      INT_CASE(iec::op::sub<UDINT>(0, 1), UINT32_MAX),
      INT_CASE(iec::op::mul<SINT>(-128, -128), 0),
  });
}

TEST(StdlibArithmetic, DivisionAndModByZeroGiveZeroAndMinByMinusOneWraps) {
  // A zero divisor and the minimum divided by -1 are undefined for integers in C++, so both need
  // handling before the division. The quotient of -128 and -1 is 128, which wraps back to -128,
  // and the matching remainder is 0. Otherwise division truncates toward zero and MOD takes the
  // sign of the dividend: -7 = -3 * 2 - 1 gives -1, and 7 = -3 * -2 + 1 gives 1.
  check({
      INT_CASE(DIV__INT__INT(1, nullptr, 7, 0), 0),
      INT_CASE(DIV__ULINT__ULINT(1, nullptr, 7, 0), 0),
      INT_CASE(DIV__SINT__SINT(1, nullptr, -128, -1), -128),
      INT_CASE(DIV__DINT__DINT(1, nullptr, INT32_MIN, -1), INT32_MIN),
      INT_CASE(DIV__LINT__LINT(1, nullptr, INT64_MIN, -1), INT64_MIN),
      INT_CASE(DIV__DINT__DINT(1, nullptr, -7, 2), -3),
      INT_CASE(DIV__UDINT__UDINT(1, nullptr, 7, 2), 3),
      INT_CASE(MOD__INT__INT(1, nullptr, -7, 2), -1),
      INT_CASE(MOD__INT__INT(1, nullptr, 7, -2), 1),
      INT_CASE(MOD__INT__INT(1, nullptr, 7, 0), 0),
      INT_CASE(MOD__DINT__DINT(1, nullptr, INT32_MIN, -1), 0),
      INT_CASE(MOD__LINT__LINT(1, nullptr, INT64_MIN, -1), 0),
      INT_CASE(MOD__USINT__USINT(1, nullptr, 200, 7), 4),
      INT_CASE(iec::op::div<INT>(-32768, -1), -32768),
      INT_CASE(iec::op::mod<LINT>(5, 0), 0),
      INT_CASE(iec::op::div<UINT>(5, 0), 0),
  });
  // Real division follows IEEE, so 1 / 0 is infinity and 0 / 0 is NaN. The real mod does not: a
  // zero divisor gives 0.0, as with the integers, where fmod would return NaN.
  check({
      REAL_CASE(DIV__REAL__REAL(1, nullptr, 1.0f, 0.0f), kInf),
      REAL_CASE(DIV__LREAL__LREAL(1, nullptr, 0.0, 0.0), kNaN),
      REAL_CASE(iec::op::mod<LREAL>(7.5, 2.0), 1.5),
      REAL_CASE(iec::op::mod<REAL>(7.5f, 0.0f), 0.0),
  });
}

TEST(StdlibArithmetic, PowersAndRealFunctions) {
  // With an integer exponent the power wraps: 2^15 is 32768, which reads as -32768, and 2^16
  // leaves no bits in 16. A negative exponent gives the truncated reciprocal, so 3^-1 is 0, while
  // 1 and -1 stay of size one with the sign set by whether the exponent is odd or even; a zero
  // base gives 0 and not a division by zero. With a real exponent the result is converted from a
  // real and saturates: 10^9.0 gives 32767.
  check({
      INT_CASE(iec::op::expt<INT>(2, 15), -32768),
      INT_CASE(iec::op::expt<INT>(2, 16), 0),
      INT_CASE(iec::op::expt<DINT>(3, 4), 81),
      INT_CASE(iec::op::expt<DINT>(0, 0), 1),
      INT_CASE(iec::op::expt<INT>(3, -1), 0),
      INT_CASE(iec::op::expt<INT>(1, -5), 1),
      INT_CASE(iec::op::expt<INT>(-1, -3), -1),
      INT_CASE(iec::op::expt<INT>(-1, -4), 1),
      INT_CASE(iec::op::expt<INT>(0, -1), 0),
      INT_CASE(iec::op::expt<ULINT>(3, 64), 8733086111712066817ull),
      INT_CASE(iec::op::expt<INT>(4, 0.5), 2),
      INT_CASE(iec::op::expt<INT>(10, 9.0), 32767),
  });
  // The inputs have results that can be compared exactly, such as the root of 2.25; for ATAN2(1,
  // 1) the expected value comes from atan itself and not from a typed constant. Values outside a
  // function's domain give NaN, among them a negative base with a fractional exponent. The two
  // 3.4e38f operands sum to 6.8e38, beyond the float range, so ADD has to round to REAL to give
  // infinity.
  check({
      REAL_CASE(EXPT__REAL__REAL(1, nullptr, 2.0f, 10), 1024.0),
      REAL_CASE(EXPT__LREAL__LREAL(1, nullptr, 2.0, -1), 0.5),
      REAL_CASE(EXPT__LREAL__LREAL(1, nullptr, 9.0, 0.5), 3.0),
      REAL_CASE(EXPT__REAL__REAL(1, nullptr, -8.0f, 1.0f / 3), kNaN),
      REAL_CASE(SQRT__LREAL__LREAL(1, nullptr, 2.25), 1.5),
      REAL_CASE(SQRT__REAL__REAL(1, nullptr, -1.0f), kNaN),
      REAL_CASE(LN__LREAL__LREAL(1, nullptr, 0.0), -kInf),
      REAL_CASE(LN__LREAL__LREAL(1, nullptr, 1.0), 0.0),
      REAL_CASE(LOG__LREAL__LREAL(1, nullptr, 1000.0), 3.0),
      REAL_CASE(EXP__LREAL__LREAL(1, nullptr, 0.0), 1.0),
      REAL_CASE(SIN__LREAL__LREAL(1, nullptr, 0.0), 0.0),
      REAL_CASE(COS__LREAL__LREAL(1, nullptr, 0.0), 1.0),
      REAL_CASE(TAN__LREAL__LREAL(1, nullptr, 0.0), 0.0),
      REAL_CASE(ASIN__LREAL__LREAL(1, nullptr, 2.0), kNaN),
      REAL_CASE(ACOS__LREAL__LREAL(1, nullptr, 1.0), 0.0),
      REAL_CASE(ATAN__LREAL__LREAL(1, nullptr, 0.0), 0.0),
      REAL_CASE(ATAN2__LREAL__LREAL(1, nullptr, 1.0, 1.0), atan(1.0)),
      REAL_CASE(ABS__REAL__REAL(1, nullptr, -2.5f), 2.5),
      REAL_CASE(ADD__REAL__REAL(1, nullptr, 2, 3.4e38f, 3.4e38f), kInf),
      REAL_CASE(MUL__LREAL__LREAL(1, nullptr, 3, 2.0, 3.0, 0.5), 3.0),
      REAL_CASE(SUB__LREAL__LREAL(1, nullptr, 1.0, kNaN), kNaN),
  });
}

// ---- Bit strings -----------------------------------------------------------------------

TEST(StdlibBits, ShiftsByTheWidthGiveZeroAndRotationsTurnModuloTheWidth) {
  // A C++ shift by the width or more is undefined, so the count must be tested in full before it
  // is used. The low 32 bits of 2^40 are zero, and a narrowed count would return 1 where 0 is due.
  // Rotations reduce the count: 9 on a BYTE is 1, so 0x81 becomes 0x03, and -1 turns the other way
  // to 0xC0. A BOOL acts as a single bit where a nonzero byte is TRUE and results are 0 or 1: XOR
  // of 1 and 0x80 is 0, though the raw bytes would give 0x81.
  check({
      INT_CASE(SHL__BYTE__BYTE(1, nullptr, 1, 7), 0x80),
      INT_CASE(SHL__BYTE__BYTE(1, nullptr, 1, 8), 0),
      INT_CASE(SHL__BYTE__BYTE(1, nullptr, 0xFF, 4), 0xF0),
      INT_CASE(SHL__WORD__WORD(1, nullptr, 1, 16), 0),
      INT_CASE(SHL__DWORD__DWORD(1, nullptr, 1, 31), 0x80000000u),
      INT_CASE(SHL__DWORD__DWORD(1, nullptr, 1, 32), 0),
      INT_CASE(SHL__LWORD__LWORD(1, nullptr, 1, 63), 0x8000000000000000ull),
      INT_CASE(SHL__LWORD__LWORD(1, nullptr, 1, 64), 0),
      INT_CASE(SHL__LWORD__LWORD(1, nullptr, 1, ULINT{1} << 40), 0),
      INT_CASE(SHL__WORD__WORD(1, nullptr, 1, -1), 0),
      INT_CASE(SHR__BYTE__BYTE(1, nullptr, 0x80, 7), 1),
      INT_CASE(SHR__WORD__WORD(1, nullptr, 0x8000, 15), 1),
      INT_CASE(SHR__DWORD__DWORD(1, nullptr, 0xFFFFFFFFu, 32), 0),
      INT_CASE(SHR__LWORD__LWORD(1, nullptr, ~0ull, 63), 1),
      INT_CASE(ROL__BYTE__BYTE(1, nullptr, 0x81, 1), 0x03),
      INT_CASE(ROR__BYTE__BYTE(1, nullptr, 0x81, 1), 0xC0),
      INT_CASE(ROL__BYTE__BYTE(1, nullptr, 0x81, 9), 0x03),
      INT_CASE(ROL__BYTE__BYTE(1, nullptr, 0x81, -1), 0xC0),
      INT_CASE(ROL__WORD__WORD(1, nullptr, 0x8001, 17), 0x0003),
      INT_CASE(ROR__DWORD__DWORD(1, nullptr, 1, 1), 0x80000000u),
      INT_CASE(ROR__LWORD__LWORD(1, nullptr, 1, 1), 0x8000000000000000ull),
      INT_CASE(ROL__LWORD__LWORD(1, nullptr, 0x8000000000000001ull, 64), 0x8000000000000001ull),
      INT_CASE(SHL__BOOL__BOOL(1, nullptr, 1, 0), 1),
      INT_CASE(SHL__BOOL__BOOL(1, nullptr, 0x80, 1), 0),
      INT_CASE(SHR__BOOL__BOOL(1, nullptr, 1, 0), 1),
      INT_CASE(ROL__BOOL__BOOL(1, nullptr, 0x80, 5), 1),
      INT_CASE(AND__WORD__WORD(1, nullptr, 3, WORD{0xFF0F}, WORD{0x0FFF}, WORD{0xF0F0}), 0x0000),
      INT_CASE(AND__WORD__WORD(1, nullptr, 2, WORD{0xFF0F}, WORD{0x0FFF}), 0x0F0F),
      INT_CASE(OR__BYTE__BYTE(1, nullptr, 3, BYTE{1}, BYTE{2}, BYTE{4}), 7),
      INT_CASE(XOR__DWORD__DWORD(1, nullptr, 3, DWORD{6}, DWORD{3}, DWORD{1}), 4),
      INT_CASE(NOT__BYTE__BYTE(1, nullptr, 0x0F), 0xF0),
      INT_CASE(NOT__LWORD__LWORD(1, nullptr, 0), ~0ull),
      INT_CASE(NOT__BOOL__BOOL(1, nullptr, 0x80), 0),
      INT_CASE(NOT__BOOL__BOOL(1, nullptr, 0), 1),
      INT_CASE(OR__BOOL__BOOL(1, nullptr, 2, BOOL{0}, BOOL{0x80}), 1),
      INT_CASE(OR__BOOL__BOOL(1, nullptr, 1, BOOL{0x80}), 1),
      INT_CASE(XOR__BOOL__BOOL(1, nullptr, 3, BOOL{1}, BOOL{0x80}, BOOL{2}), 1),
      INT_CASE(XOR__BOOL__BOOL(1, nullptr, 2, BOOL{1}, BOOL{0x80}), 0),
  });
}

// ---- Selection and comparison -------------------------------------------------------

TEST(StdlibSelection, SelMuxMaxMinLimit) {
  // MUX takes the count, then a selector K that starts at zero and may be wider than the operands:
  // K = 2 picks the third. Three operands with count 2 and K = 2 give the default, since only the
  // first two take part. LIMIT takes minimum, input, maximum; with 5, 1, 3 the input is raised to
  // 5 and then cut to 3, so the order of the two steps shows in the result. BOOL selectors and
  // operands count as TRUE for a nonzero byte, and the chosen BOOL comes back as 1.
  check({
      INT_CASE(SEL__INT__INT(1, nullptr, 0, 1, 2), 1),
      INT_CASE(SEL__INT__INT(1, nullptr, 0x80, 1, 2), 2),
      INT_CASE(SEL__BOOL__BOOL(1, nullptr, 1, 0, 0x80), 1),
      INT_CASE(MUX__INT__INT(1, nullptr, 3, 2, INT{5}, INT{6}, INT{7}), 7),
      INT_CASE(MUX__INT__INT(1, nullptr, 3, 0, INT{5}, INT{6}, INT{7}), 5),
      INT_CASE(MUX__INT__INT(1, nullptr, 3, 3, INT{5}, INT{6}, INT{7}), 0), // K beyond: the default
      INT_CASE(MUX__INT__INT(1, nullptr, 3, -1, INT{5}, INT{6}, INT{7}), 0),
      INT_CASE(MUX__INT__INT(1, nullptr, 2, 2, INT{5}, INT{6}, INT{7}), 0), // the count decides
      INT_CASE(MUX__DINT__DINT(1, nullptr, 2, ULINT{1}, DINT{5}, DINT{6}), 6),
      INT_CASE(MAX__INT__INT(1, nullptr, 3, INT{-5}, INT{9}, INT{3}), 9),
      INT_CASE(MIN__UDINT__UDINT(1, nullptr, 3, UDINT{5}, UDINT{9}, UDINT{3}), 3),
      INT_CASE(MAX__BOOL__BOOL(1, nullptr, 2, BOOL{0}, BOOL{0x80}), 1),
      INT_CASE(LIMIT__INT__INT(1, nullptr, 0, 5, 3), 3),
      INT_CASE(LIMIT__INT__INT(1, nullptr, 0, -1, 3), 0),
      INT_CASE(LIMIT__INT__INT(1, nullptr, 0, 2, 3), 2),
      INT_CASE(LIMIT__INT__INT(1, nullptr, 5, 1, 3), 3), // MX wins over a larger MN
      INT_CASE(LIMIT__SINT__SINT(1, nullptr, -128, 127, 127), 127),
  });
  // The NaN stands between two numbers on purpose: comparisons with it are false, so it must
  // neither replace 1.5 nor keep 2.5 from being taken.
  check({
      REAL_CASE(MAX__LREAL__LREAL(1, nullptr, 3, 1.5, kNaN, 2.5), 2.5), // a NaN is never larger
      REAL_CASE(MIN__REAL__REAL(1, nullptr, 2, -0.5f, 0.25f), -0.5),
      REAL_CASE(LIMIT__LREAL__LREAL(1, nullptr, 0.0, 7.5, 1.0), 1.0),
  });
  // Strings are ordered by the first byte that differs and only then by length. So "b" is the
  // largest although "abc" is longer, and "ab" is the smallest because it is a prefix of "abc". A
  // MUX selector out of range gives the empty string.
  check({
      TEXT_CASE(MUX__STRING__STRING(1, nullptr, 2, 1, str("a"), str("b")), "b"),
      TEXT_CASE(MUX__STRING__STRING(1, nullptr, 2, 5, str("a"), str("b")), ""),
      TEXT_CASE(MAX__STRING__STRING(1, nullptr, 3, str("ab"), str("b"), str("abc")), "b"),
      TEXT_CASE(MIN__STRING__STRING(1, nullptr, 3, str("ab"), str("b"), str("abc")), "ab"),
      TEXT_CASE(SEL__STRING__STRING(1, nullptr, 1, str("no"), str("yes")), "yes"),
  });
  // Durations compare with their sign, so -3 s is below 1.5 s, and -20 ms is raised to the lower
  // limit of zero.
  check({
      TIME_CASE(MAX__TIME__TIME(1, nullptr, 2, ms(1500), ms(-3000)), ms(1500)),
      TIME_CASE(LIMIT__TIME__TIME(1, nullptr, ms(0), ms(-20), ms(100)), ms(0)),
      TIME_CASE(SEL__DT__DT(1, nullptr, 0, dt("DT#2024-01-01-00:00:00"), dt("DT#2025-01-01-00:00:00")),
                dt("DT#2024-01-01-00:00:00")),
  });
}

TEST(StdlibComparison, ChainsOverEveryKindOfValue) {
  // A chain holds when each neighbouring pair does: 3, 3, 1 fails GT at its first pair but passes
  // GE. One operand has no pair to fail and gives TRUE. NE takes exactly two operands and no
  // count. Signedness is probed from both ends: UINT64_MAX <= 0 would be true if read as -1, and
  // byte 0xE9 is 233, above 'z' at 122, but would be -23 as a signed char. BOOLs compare as truth
  // values, so 0x80 and 1 are equal and neither is greater.
  check({
      INT_CASE(GT__BOOL__INT(1, nullptr, 3, INT{3}, INT{2}, INT{1}), 1),
      INT_CASE(GT__BOOL__INT(1, nullptr, 3, INT{3}, INT{3}, INT{1}), 0),
      INT_CASE(GE__BOOL__INT(1, nullptr, 3, INT{3}, INT{3}, INT{1}), 1),
      INT_CASE(LT__BOOL__SINT(1, nullptr, 2, SINT{-128}, SINT{127}), 1),
      INT_CASE(LE__BOOL__ULINT(1, nullptr, 2, UINT64_MAX, ULINT{0}), 0),
      INT_CASE(EQ__BOOL__DINT(1, nullptr, 3, DINT{7}, DINT{7}, DINT{8}), 0),
      INT_CASE(EQ__BOOL__DINT(1, nullptr, 1, DINT{7}), 1),
      INT_CASE(EQ__BOOL__UINT(1, nullptr, 2, UINT{7}, UINT{7}), 1),
      INT_CASE(NE__BOOL__WORD(1, nullptr, 1, 2), 1),
      INT_CASE(EQ__BOOL__BOOL(1, nullptr, 2, BOOL{0x80}, BOOL{1}), 1), // both TRUE
      INT_CASE(GT__BOOL__BOOL(1, nullptr, 2, BOOL{0x80}, BOOL{1}), 0),
      INT_CASE(EQ__BOOL__LREAL(1, nullptr, 2, kNaN, kNaN), 0),
      INT_CASE(NE__BOOL__LREAL(1, nullptr, kNaN, kNaN), 1),
      INT_CASE(GE__BOOL__REAL(1, nullptr, 2, 1.0f, static_cast<float>(kNaN)), 0),
      INT_CASE(LE__BOOL__REAL(1, nullptr, 2, -0.0f, 0.0f), 1),
      INT_CASE(LT__BOOL__STRING(1, nullptr, 2, str("ab"), str("abc")), 1),
      INT_CASE(LT__BOOL__STRING(1, nullptr, 2, str("b"), str("abc")), 0),
      INT_CASE(GT__BOOL__STRING(1, nullptr, 2, str("\xE9"), str("z")), 1), // bytes are unsigned
      INT_CASE(EQ__BOOL__STRING(1, nullptr, 2, str("ab"), str("ab")), 1),
      // A whole second in either of its two forms is the same duration.
      INT_CASE(EQ__BOOL__TIME(1, nullptr, 2, TIME{5, kSecond}, TIME{6, 0}), 1),
      INT_CASE(LT__BOOL__TIME(1, nullptr, 2, TIME{5, kSecond}, TIME{6, 0}), 0),
      INT_CASE(LT__BOOL__TIME(1, nullptr, 2, ms(-1500), ms(-1000)), 1),
      INT_CASE(GT__BOOL__TOD(1, nullptr, 2, tod("TOD#12:00:00"), tod("TOD#11:59:59.999")), 1),
      INT_CASE(LT__BOOL__DATE(1, nullptr, 2, date("D#1969-12-31"), date("D#1970-01-01")), 1),
      INT_CASE(GE__BOOL__DT(1, nullptr, 2, dt("DT#2024-05-01-00:00:00"), dt("DT#2024-05-01-00:00:00")), 1),
  });
}

TEST(StdlibEnable, EnFalseGivesTheDefaultAndClearsEno) {
  // ENO is set to the opposite of the expected value before a call, so a function that never
  // writes it is caught. The operands are also picked so that the computed result, here 3, differs
  // from the default.
  BOOL eno = 1;
  EXPECT_EQ(ADD__INT__INT(0, &eno, 2, INT{1}, INT{2}), 0);
  EXPECT_EQ(eno, 0);
  // The enabled direction: ENO starts cleared and the call has to set it, along with giving the
  // real sum.
  eno = 0;
  EXPECT_EQ(ADD__INT__INT(1, &eno, 2, INT{1}, INT{2}), 3);
  EXPECT_EQ(eno, 1);
  // The default of a STRING result is the empty string, not one of the operands.
  eno = 1;
  EXPECT_EQ(text_of(CONCAT__STRING__STRING(0, &eno, 2, str("a"), str("b"))), "");
  EXPECT_EQ(eno, 0);
  // 2 > 1 holds, so the 0 can only come from EN being false.
  eno = 1;
  EXPECT_EQ(GT__BOOL__INT(0, &eno, 2, INT{2}, INT{1}), 0);
  EXPECT_EQ(eno, 0);
  // Reads the length field directly: the default STRING has length zero, not the text "0".
  eno = 1;
  EXPECT_EQ(INT_TO_STRING__STRING__INT(0, &eno, 5).length, 0);
  EXPECT_EQ(eno, 0);
  // The default duration is {0, 0}, where the sum would have been 3 ms.
  eno = 1;
  EXPECT_EQ(ADD_TIME__TIME__TIME(0, &eno, ms(1), ms(2)), ms(0));
  EXPECT_EQ(eno, 0);
  // The root would be 2.0, so 0.0 shows that the computed value is not returned.
  eno = 1;
  EXPECT_EQ(SQRT__LREAL__LREAL(0, &eno, 4.0), 0.0);
  EXPECT_EQ(eno, 0);
}

// ---- Conversions -----------------------------------------------------------------------

TEST(StdlibConversions, IntegersKeepTheirLowBitsAndBoolsAreZeroOrOne) {
  // Narrowing keeps the low bits: 300 is 0x012C, and 0x2C is 44. Conversion to BOOL must look at
  // the whole value instead, because 256 has a zero low byte and still gives TRUE, and 0.1 would
  // truncate to 0 but is TRUE. NaN gives FALSE although it compares unequal to zero. From BOOL the
  // byte 0x80 counts as 1, not 128.
  check({
      INT_CASE(INT_TO_SINT__SINT__INT(1, nullptr, 300), 44),
      INT_CASE(DINT_TO_WORD__WORD__DINT(1, nullptr, -1), 0xFFFF),
      INT_CASE(LINT_TO_UDINT__UDINT__LINT(1, nullptr, (LINT{1} << 32) + 5), 5),
      INT_CASE(WORD_TO_INT__INT__WORD(1, nullptr, 0x8000), -32768),
      INT_CASE(ULINT_TO_LINT__LINT__ULINT(1, nullptr, UINT64_MAX), -1),
      INT_CASE(SINT_TO_ULINT__ULINT__SINT(1, nullptr, -1), UINT64_MAX),
      INT_CASE(BOOL_TO_INT__INT__BOOL(1, nullptr, 0x80), 1),
      INT_CASE(BOOL_TO_LREAL__LREAL__BOOL(1, nullptr, 0x80), 1),
      INT_CASE(INT_TO_BOOL__BOOL__INT(1, nullptr, 256), 1),
      INT_CASE(BYTE_TO_BOOL__BOOL__BYTE(1, nullptr, 2), 1),
      INT_CASE(DWORD_TO_BOOL__BOOL__DWORD(1, nullptr, 0), 0),
      INT_CASE(BOOL_TO_BOOL__BOOL__BOOL(1, nullptr, 0x80), 1),
      INT_CASE(REAL_TO_BOOL__BOOL__REAL(1, nullptr, static_cast<float>(kNaN)), 0),
      INT_CASE(LREAL_TO_BOOL__BOOL__LREAL(1, nullptr, 0.1), 1),
  });
}

TEST(StdlibConversions, RealsToIntegersRoundTiesToEvenSaturateAndGiveZeroForNaN) {
  // Real sources saturate where integer sources wrap: 300.0 to BYTE gives 255, while INT 300 to
  // SINT gives 44. Adding 0.5 and flooring would not pass, since 0.49999997f + 0.5f rounds to
  // 1.0f. 2147483647.5 rounds to 2147483648, past the limit, so rounding has to come before the
  // range check. The LINT bound needs the same care: the literal 9223372036854775807.0 is stored
  // as 2^63, one above INT64_MAX. TRUNC shares the saturation and the zero for NaN but drops the
  // fraction, so -2.7 gives -2.
  check({
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, 2.5f), 2),
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, 3.5f), 4),
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, -2.5f), -2),
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, -3.5f), -4),
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, 0.49999997f), 0),
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, 2.5000002f), 3),
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, 1e10f), 32767),
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, -1e10f), -32768),
      INT_CASE(REAL_TO_INT__INT__REAL(1, nullptr, static_cast<float>(kNaN)), 0),
      INT_CASE(LREAL_TO_DINT__DINT__LREAL(1, nullptr, kInf), INT32_MAX),
      INT_CASE(LREAL_TO_DINT__DINT__LREAL(1, nullptr, -kInf), INT32_MIN),
      INT_CASE(LREAL_TO_DINT__DINT__LREAL(1, nullptr, 2147483646.5), 2147483646),
      INT_CASE(LREAL_TO_DINT__DINT__LREAL(1, nullptr, 2147483647.5), INT32_MAX),
      INT_CASE(LREAL_TO_DINT__DINT__LREAL(1, nullptr, -2147483648.5), INT32_MIN),
      INT_CASE(REAL_TO_USINT__USINT__REAL(1, nullptr, -1.0f), 0),
      INT_CASE(REAL_TO_USINT__USINT__REAL(1, nullptr, 255.4f), 255),
      INT_CASE(REAL_TO_BYTE__BYTE__REAL(1, nullptr, 300.0f), 255),
      INT_CASE(LREAL_TO_LINT__LINT__LREAL(1, nullptr, 9223372036854775807.0), INT64_MAX), // 2^63
      INT_CASE(LREAL_TO_LINT__LINT__LREAL(1, nullptr, -9223372036854775808.0), INT64_MIN),
      INT_CASE(LREAL_TO_LINT__LINT__LREAL(1, nullptr, 9007199254740993.0), 9007199254740992),
      INT_CASE(LREAL_TO_ULINT__ULINT__LREAL(1, nullptr, 1.9e19), UINT64_MAX),
      INT_CASE(LREAL_TO_LWORD__LWORD__LREAL(1, nullptr, kNaN), 0),
      INT_CASE(TRUNC__INT__REAL(1, nullptr, -2.7f), -2),
      INT_CASE(TRUNC__DINT__LREAL(1, nullptr, 2.9999), 2),
      INT_CASE(TRUNC__DINT__LREAL(1, nullptr, kNaN), 0),
      INT_CASE(TRUNC__SINT__REAL(1, nullptr, 200.0f), 127),
      INT_CASE(TRUNC__ULINT__LREAL(1, nullptr, -5.5), 0),
      INT_CASE(TRUNC__LINT__LREAL(1, nullptr, -1e30), INT64_MIN),
  });
  // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even neighbour. UINT64_MAX
  // has more bits than a double holds and becomes 2^64.
  check({
      REAL_CASE(LREAL_TO_REAL__REAL__LREAL(1, nullptr, 1e300), kInf),
      REAL_CASE(LREAL_TO_REAL__REAL__LREAL(1, nullptr, kNaN), kNaN),
      REAL_CASE(DINT_TO_REAL__REAL__DINT(1, nullptr, 16777217), 16777216.0),
      REAL_CASE(ULINT_TO_LREAL__LREAL__ULINT(1, nullptr, UINT64_MAX), 18446744073709551616.0),
  });
}

TEST(StdlibConversions, TimeInMillisecondsAndDatesInSeconds) {
  // TIME and TOD convert through milliseconds, DT and DATE through seconds; the fraction is
  // dropped, so 999999 ns is 0 ms. The millisecond count then keeps its low bits like any integer:
  // 70 s is 70000, which is 4464 as UINT. BOOL tests the duration itself, so a single nanosecond
  // is TRUE although it is 0 ms.
  check({
      INT_CASE(TIME_TO_DINT__DINT__TIME(1, nullptr, TIME{1, 500000000}), 1500),
      INT_CASE(TIME_TO_DINT__DINT__TIME(1, nullptr, TIME{-1, -500000000}), -1500),
      INT_CASE(TIME_TO_DINT__DINT__TIME(1, nullptr, TIME{0, 999999}), 0), // truncated
      INT_CASE(TIME_TO_UINT__UINT__TIME(1, nullptr, TIME{70, 0}), 70000 - 65536),
      INT_CASE(TIME_TO_BOOL__BOOL__TIME(1, nullptr, TIME{0, 1}), 1),
      INT_CASE(TOD_TO_UDINT__UDINT__TOD(1, nullptr, tod("TOD#01:00:00.250")), 3600250),
      INT_CASE(TIME_OF_DAY_TO_UDINT__UDINT__TOD(1, nullptr, tod("TOD#01:00:00.250")), 3600250),
      INT_CASE(DT_TO_UDINT__UDINT__DT(1, nullptr, dt("DT#1970-01-02-00:00:01.9")), 86401),
      INT_CASE(DATE_TO_UDINT__UDINT__DATE(1, nullptr, date("D#2024-05-01")), 1714521600),
  });
  // A real target keeps the part the integers lose, in the same units: 1500000 ns is 1.5 ms and a
  // DT of 10.5 s is 10.5.
  check({
      REAL_CASE(TIME_TO_LREAL__LREAL__TIME(1, nullptr, TIME{0, 1500000}), 1.5),
      REAL_CASE(DT_TO_LREAL__LREAL__DT(1, nullptr, TIME{10, 500000000}), 10.5),
  });
  // Both parts carry the sign, so -1500 ms is {-1, -500000000}, and a value out of range stops at
  // the nearest end of TIME. DATE goes down to the midnight before, not toward zero: -1 s is
  // {-86400, 0}. TOD is the remainder within a day and never negative: 86400005 ms leaves 5 ms,
  // and -1.5 s is 86398.5 s. Changing either to plain C++ division or remainder would break the
  // rows before 1970. The unmerged {5, kSecond} comes out as {6, 0}.
  check({
      TIME_CASE(DINT_TO_TIME__TIME__DINT(1, nullptr, 1500), (TIME{1, 500000000})),
      TIME_CASE(DINT_TO_TIME__TIME__DINT(1, nullptr, -1500), (TIME{-1, -500000000})),
      TIME_CASE(LINT_TO_TIME__TIME__LINT(1, nullptr, INT64_MAX), (TIME{INT32_MAX, 999999999})),
      TIME_CASE(LINT_TO_TIME__TIME__LINT(1, nullptr, INT64_MIN), (TIME{INT32_MIN, -999999999})),
      TIME_CASE(ULINT_TO_TIME__TIME__ULINT(1, nullptr, UINT64_MAX), (TIME{INT32_MAX, 999999999})),
      TIME_CASE(REAL_TO_TIME__TIME__REAL(1, nullptr, 1.5f), (TIME{0, 1500000})),
      TIME_CASE(LREAL_TO_TIME__TIME__LREAL(1, nullptr, -0.000001), (TIME{0, -1})),
      TIME_CASE(LREAL_TO_TIME__TIME__LREAL(1, nullptr, kNaN), (TIME{0, 0})),
      TIME_CASE(LREAL_TO_TIME__TIME__LREAL(1, nullptr, 1e300), (TIME{INT32_MAX, 999999999})),
      TIME_CASE(BOOL_TO_TIME__TIME__BOOL(1, nullptr, 0x80), (TIME{0, 1000000})),
      TIME_CASE(UDINT_TO_DT__DT__UDINT(1, nullptr, 86400), (TIME{86400, 0})),
      TIME_CASE(UDINT_TO_DATE__DATE__UDINT(1, nullptr, 86400 + 5), (TIME{86400, 0})),
      TIME_CASE(DINT_TO_DATE__DATE__DINT(1, nullptr, -1), (TIME{-86400, 0})),
      TIME_CASE(DINT_TO_TOD__TOD__DINT(1, nullptr, 86400000 + 5), (TIME{0, 5000000})),
      TIME_CASE(DINT_TO_TOD__TOD__DINT(1, nullptr, -1000), (TIME{86399, 0})),
      TIME_CASE(DT_TO_DATE__DATE__DT(1, nullptr, TIME{3 * 86400 + 7200, 5}), (TIME{3 * 86400, 0})),
      TIME_CASE(DT_TO_TOD__TOD__DT(1, nullptr, TIME{3 * 86400 + 7200, 5}), (TIME{7200, 5})),
      TIME_CASE(DT_TO_DATE__DATE__DT(1, nullptr, TIME{-1, 0}), (TIME{-86400, 0})),
      TIME_CASE(DATE_AND_TIME_TO_TIME_OF_DAY__TOD__DT(1, nullptr, TIME{86400 + 60, 0}), (TIME{60, 0})),
      TIME_CASE(DATE_TO_DT__DT__DATE(1, nullptr, TIME{86400, 0}), (TIME{86400, 0})),
      TIME_CASE(DATE_TO_TOD__TOD__DATE(1, nullptr, TIME{86400, 0}), (TIME{0, 0})),
      TIME_CASE(TIME_TO_TOD__TOD__TIME(1, nullptr, TIME{-60, 0}), (TIME{86340, 0})),
      TIME_CASE(TOD_TO_TIME__TIME__TOD(1, nullptr, TIME{3600, 5}), (TIME{3600, 5})),
      TIME_CASE(TIME_TO_DATE__DATE__TIME(1, nullptr, TIME{86400 + 5, 0}), (TIME{86400, 0})),
      TIME_CASE(DT_TO_TIME__TIME__DT(1, nullptr, TIME{5, 1}), (TIME{5, 1})),
      TIME_CASE(TIME_TO_TIME__TIME__TIME(1, nullptr, TIME{5, kSecond}), (TIME{6, 0})),
      TIME_CASE(DT_TO_TOD__TOD__DT(1, nullptr, TIME{-1, -500000000}), (TIME{86398, 500000000})),
  });
}

// Every type to STRING gives the literal the host prints for the same bytes.
TEST(StdlibConversions, TextOfEveryTypeIsTheHostsLiteral) {
  // Pairs the text our conversion gives with the raw bytes of the same value, which the host's
  // printer formats by type code.
  struct Sample {
    // Must match the type of the bytes: the printer gets just this code, the bytes and their count
    // to decide on the format.
    uint32_t code;
    STRING text; // our function's result
    // Memory image of the value; its size is the size of the C++ type it was copied from.
    std::vector<uint8_t> bytes;
  };
  // Takes its size from the argument's type, so samples need typed values such as BOOL{1} or 3.0f.
  // A bare 1 would give the four bytes of an int.
  auto bytes_of = [](const auto& value) {
    std::vector<uint8_t> b(sizeof value);
    memcpy(b.data(), &value, sizeof value);
    return b;
  };
  // Held in a variable so that the conversion and the byte image start from the same float.
  const float tenth = 0.1f;
  // Mostly the ends of each type's range, where a sign or digit is easily lost. Some seconds
  // decoded: 93784 is 1 day, 2 h, 3 min and 4 s, and with 5006007 ns it uses every TIME unit down
  // to nanoseconds; 1709164800 is 2024-02-29; 45000 is 12:30:00; 1714566600 is 2024-05-01 at
  // 12:30. The first BOOL row gives the conversion 0x80 but the printer 1, since both have to
  // print as TRUE.
  const std::vector<Sample> samples = {
      {TC_BOOL, BOOL_TO_STRING__STRING__BOOL(1, nullptr, 0x80), bytes_of(BOOL{1})},
      {TC_BOOL, BOOL_TO_STRING__STRING__BOOL(1, nullptr, 0), bytes_of(BOOL{0})},
      {TC_SINT, SINT_TO_STRING__STRING__SINT(1, nullptr, -128), bytes_of(SINT{-128})},
      {TC_INT, INT_TO_STRING__STRING__INT(1, nullptr, -32768), bytes_of(INT{-32768})},
      {TC_DINT, DINT_TO_STRING__STRING__DINT(1, nullptr, INT32_MIN), bytes_of(DINT{INT32_MIN})},
      {TC_LINT, LINT_TO_STRING__STRING__LINT(1, nullptr, INT64_MIN), bytes_of(LINT{INT64_MIN})},
      {TC_USINT, USINT_TO_STRING__STRING__USINT(1, nullptr, 255), bytes_of(USINT{255})},
      {TC_UINT, UINT_TO_STRING__STRING__UINT(1, nullptr, 65535), bytes_of(UINT{65535})},
      {TC_UDINT, UDINT_TO_STRING__STRING__UDINT(1, nullptr, UINT32_MAX), bytes_of(UDINT{UINT32_MAX})},
      {TC_ULINT, ULINT_TO_STRING__STRING__ULINT(1, nullptr, UINT64_MAX), bytes_of(ULINT{UINT64_MAX})},
      {TC_BYTE, BYTE_TO_STRING__STRING__BYTE(1, nullptr, 0xAB), bytes_of(BYTE{0xAB})},
      {TC_WORD, WORD_TO_STRING__STRING__WORD(1, nullptr, 0xFFFF), bytes_of(WORD{0xFFFF})},
      {TC_DWORD, DWORD_TO_STRING__STRING__DWORD(1, nullptr, 7), bytes_of(DWORD{7})},
      {TC_LWORD, LWORD_TO_STRING__STRING__LWORD(1, nullptr, ~0ull), bytes_of(LWORD{~0ull})},
      {TC_REAL, REAL_TO_STRING__STRING__REAL(1, nullptr, tenth), bytes_of(tenth)},
      {TC_REAL, REAL_TO_STRING__STRING__REAL(1, nullptr, 3.0f), bytes_of(3.0f)},
      {TC_REAL, REAL_TO_STRING__STRING__REAL(1, nullptr, 1e20f), bytes_of(1e20f)},
      {TC_LREAL, LREAL_TO_STRING__STRING__LREAL(1, nullptr, -2.5e-300), bytes_of(-2.5e-300)},
      {TC_LREAL, LREAL_TO_STRING__STRING__LREAL(1, nullptr, kNaN), bytes_of(kNaN)},
      {TC_LREAL, LREAL_TO_STRING__STRING__LREAL(1, nullptr, -kInf), bytes_of(-kInf)},
      {TC_TIME, TIME_TO_STRING__STRING__TIME(1, nullptr, TIME{0, 0}), bytes_of(TIME{0, 0})},
      {TC_TIME, TIME_TO_STRING__STRING__TIME(1, nullptr, TIME{93784, 5006007}),
       bytes_of(TIME{93784, 5006007})},
      {TC_TIME, TIME_TO_STRING__STRING__TIME(1, nullptr, TIME{-1, -500000000}),
       bytes_of(TIME{-1, -500000000})},
      {TC_TIME, TIME_TO_STRING__STRING__TIME(1, nullptr, TIME{INT32_MIN, -999999999}),
       bytes_of(TIME{INT32_MIN, -999999999})},
      {TC_DATE, DATE_TO_STRING__STRING__DATE(1, nullptr, TIME{1709164800, 0}), bytes_of(TIME{1709164800, 0})},
      {TC_DATE, DATE_TO_STRING__STRING__DATE(1, nullptr, TIME{-86400, 0}), bytes_of(TIME{-86400, 0})},
      {TC_TOD, TOD_TO_STRING__STRING__TOD(1, nullptr, TIME{45000, 500000000}),
       bytes_of(TIME{45000, 500000000})},
      {TC_TOD, TOD_TO_STRING__STRING__TOD(1, nullptr, TIME{86399, 999999999}),
       bytes_of(TIME{86399, 999999999})},
      {TC_DT, DT_TO_STRING__STRING__DT(1, nullptr, TIME{1714566600, 0}), bytes_of(TIME{1714566600, 0})},
      {TC_DT, DT_TO_STRING__STRING__DT(1, nullptr, TIME{INT32_MAX, 123}), bytes_of(TIME{INT32_MAX, 123})},
      {TC_DT, DT_TO_STRING__STRING__DT(1, nullptr, TIME{INT32_MIN, 0}), bytes_of(TIME{INT32_MIN, 0})},
  };
  for (const Sample& s : samples) {
    // The expected text is not written out but taken from the host's printer, so the literal
    // format can change only if both sides change together.
    const std::string expected = iec::format_literal(s.code, s.bytes.data(), s.bytes.size());
    EXPECT_EQ(text_of(s.text), expected);
    // The literal is streamed to name the row, because these samples carry no call text.
    EXPECT_TRUE(tail_is_zero(s.text)) << expected;
  }
}

TEST(StdlibConversions, TextReadBackIntoEveryType) {
  // Accepted are outer spaces, a type prefix, a sign, bases 2, 8 and 16, and single underscores
  // between digits: 2#1010_0101 is 0xA5, or 165. A number out of range stops at the limit instead
  // of wrapping, so 70000 gives 32767 and -1 as UINT gives 0. Malformed text gives 0 as a whole
  // and not the digits read so far: "12 3" is not 12. The size of INT64_MIN is one more than
  // INT64_MAX, so the digits cannot be collected in a positive LINT.
  check({
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str(" 42 ")), 42),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("INT#-5")), -5),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("+7")), 7),
      INT_CASE(STRING_TO_WORD__WORD__STRING(1, nullptr, str("16#FF")), 255),
      INT_CASE(STRING_TO_BYTE__BYTE__STRING(1, nullptr, str("2#1010_0101")), 165),
      INT_CASE(STRING_TO_DINT__DINT__STRING(1, nullptr, str("-16#10")), -16),
      INT_CASE(STRING_TO_DINT__DINT__STRING(1, nullptr, str("8#777")), 511),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("1_000")), 1000),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("70000")), 32767),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("-70000")), -32768),
      INT_CASE(STRING_TO_UINT__UINT__STRING(1, nullptr, str("-1")), 0),
      INT_CASE(STRING_TO_LINT__LINT__STRING(1, nullptr, str("-9223372036854775808")), INT64_MIN),
      INT_CASE(STRING_TO_LINT__LINT__STRING(1, nullptr, str("99999999999999999999999")), INT64_MAX),
      INT_CASE(STRING_TO_ULINT__ULINT__STRING(1, nullptr, str("18446744073709551615")), UINT64_MAX),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("abc")), 0),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("")), 0),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("1__0")), 0),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("10_")), 0),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("3#12")), 0),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("16#")), 0),
      INT_CASE(STRING_TO_INT__INT__STRING(1, nullptr, str("12 3")), 0),
      INT_CASE(STRING_TO_BOOL__BOOL__STRING(1, nullptr, str("true")), 1),
      INT_CASE(STRING_TO_BOOL__BOOL__STRING(1, nullptr, str("BOOL#TRUE")), 1),
      INT_CASE(STRING_TO_BOOL__BOOL__STRING(1, nullptr, str("1")), 1),
      INT_CASE(STRING_TO_BOOL__BOOL__STRING(1, nullptr, str("yes")), 0),
  });
  // Text too large for the target type gives an infinity with its sign, and text too small gives
  // 0.0. The same 1e39 would fit an LREAL, so the limit must be that of REAL. Trailing characters
  // spoil the whole text: "1.5x" is 0.0, not 1.5.
  check({
      REAL_CASE(STRING_TO_REAL__REAL__STRING(1, nullptr, str("1.5")), 1.5),
      REAL_CASE(STRING_TO_LREAL__LREAL__STRING(1, nullptr, str("-2.5E-3")), -2.5e-3),
      REAL_CASE(STRING_TO_LREAL__LREAL__STRING(1, nullptr, str("1_000.5")), 1000.5),
      REAL_CASE(STRING_TO_LREAL__LREAL__STRING(1, nullptr, str("LREAL#+3")), 3.0),
      REAL_CASE(STRING_TO_LREAL__LREAL__STRING(1, nullptr, str("-INF")), -kInf),
      REAL_CASE(STRING_TO_LREAL__LREAL__STRING(1, nullptr, str("NAN")), kNaN),
      REAL_CASE(STRING_TO_REAL__REAL__STRING(1, nullptr, str("1e39")), kInf), // beyond REAL
      REAL_CASE(STRING_TO_REAL__REAL__STRING(1, nullptr, str("-1e39")), -kInf),
      REAL_CASE(STRING_TO_LREAL__LREAL__STRING(1, nullptr, str("1e-400")), 0.0),
      REAL_CASE(STRING_TO_REAL__REAL__STRING(1, nullptr, str("x")), 0.0),
      REAL_CASE(STRING_TO_REAL__REAL__STRING(1, nullptr, str("1.5x")), 0.0),
  });
  // A duration is a sum of numbers with units, each possibly fractional: 1d_2h is 86400 + 7200 =
  // 93600 s. The prefix may be left out, but a number without a unit is malformed. Two failures
  // must be kept apart: text that is not valid, such as 29 February 2023 or 24:00:00, gives {0,
  // 0}, while a valid value out of range stops at the end, as 9999-12-31 and 999999 days do. A TOD
  // needs its seconds, and a DT needs a dash between date and time.
  check({
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#1h30m")), (TIME{5400, 0})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("time#1.5s")), (TIME{1, 500000000})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("1d_2h")), (TIME{93600, 0})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#-250ms")), (TIME{0, -250000000})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#1d2h3m4s5ms6us7ns")), (TIME{93784, 5006007})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#20000d1ns")), (TIME{1728000000, 1})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#0.5h")), (TIME{1800, 0})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#999999d")), (TIME{INT32_MAX, 999999999})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#-2147483648s")), (TIME{INT32_MIN, 0})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#-99999999999999999999s")),
                (TIME{INT32_MIN, -999999999})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#5")), (TIME{0, 0})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#1.5.5s")), (TIME{0, 0})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#1x")), (TIME{0, 0})),
      TIME_CASE(STRING_TO_TIME__TIME__STRING(1, nullptr, str("T#")), (TIME{0, 0})),
      TIME_CASE(STRING_TO_DATE__DATE__STRING(1, nullptr, str("D#2024-02-29")), (TIME{1709164800, 0})),
      TIME_CASE(STRING_TO_DATE__DATE__STRING(1, nullptr, str("DATE#1969-12-31")), (TIME{-86400, 0})),
      TIME_CASE(STRING_TO_DATE__DATE__STRING(1, nullptr, str("D#2023-02-29")), (TIME{0, 0})),
      TIME_CASE(STRING_TO_DATE__DATE__STRING(1, nullptr, str("D#9999-12-31")), (TIME{INT32_MAX, 999999999})),
      TIME_CASE(STRING_TO_TOD__TOD__STRING(1, nullptr, str("TOD#23:59:59.999")), (TIME{86399, 999000000})),
      TIME_CASE(STRING_TO_TOD__TOD__STRING(1, nullptr, str("TIME_OF_DAY#12:00:00")), (TIME{43200, 0})),
      TIME_CASE(STRING_TO_TOD__TOD__STRING(1, nullptr, str("TOD#24:00:00")), (TIME{0, 0})),
      TIME_CASE(STRING_TO_TOD__TOD__STRING(1, nullptr, str("TOD#12:00")), (TIME{0, 0})),
      TIME_CASE(STRING_TO_DT__DT__STRING(1, nullptr, str("DT#2024-05-01-12:30:00.5")),
                (TIME{1714566600, 500000000})),
      TIME_CASE(STRING_TO_DT__DT__STRING(1, nullptr, str("DT#2024-05-01 12:30:00")), (TIME{0, 0})),
  });
}

// What a *_TO_STRING writes, STRING_TO_* reads back to the same value.
TEST(StdlibConversions, TextRoundTrips) {
  // The small values are spelled LINT{-1} and LINT{0} because a braced list in a range-for must
  // have a single element type.
  for (LINT v : {INT64_MIN, LINT{-1}, LINT{0}, INT64_MAX})
    EXPECT_EQ(STRING_TO_LINT__LINT__STRING(1, nullptr, LINT_TO_STRING__STRING__LINT(1, nullptr, v)), v);
  // Compared exactly, so the text must carry enough digits to recover the same double; 0.1 cut to
  // a few decimals could pass by luck, but -2.5e-300 and 123456789.125 test the exponent and the
  // longer mantissa as well. NaN cannot be listed, since it never equals itself.
  for (double v : {0.1, -2.5e-300, 1e300, 123456789.125})
    EXPECT_EQ(STRING_TO_LREAL__LREAL__STRING(1, nullptr, LREAL_TO_STRING__STRING__LREAL(1, nullptr, v)), v);
  // The same demand at float precision: the digits have to lead back to the identical REAL.
  for (float v : {0.1f, 3.0f, 1e20f, -7.25e-30f})
    EXPECT_EQ(STRING_TO_REAL__REAL__STRING(1, nullptr, REAL_TO_STRING__STRING__REAL(1, nullptr, v)), v);
  // Both ends of TIME are included, so reading must not saturate a value that only just fits, and
  // the sign has to apply to seconds and nanoseconds alike.
  for (TIME v : {TIME{0, 0}, TIME{93784, 5006007}, TIME{-1, -500000000}, TIME{INT32_MAX, 999999999},
                 TIME{INT32_MIN, -999999999}})
    EXPECT_EQ(STRING_TO_TIME__TIME__STRING(1, nullptr, TIME_TO_STRING__STRING__TIME(1, nullptr, v)), v);
  // Whole multiples of 86400, because a DATE literal has no place for a time of day and anything
  // else could not come back equal.
  for (TIME v : {TIME{0, 0}, TIME{1709164800, 0}, TIME{-86400, 0}})
    EXPECT_EQ(STRING_TO_DATE__DATE__STRING(1, nullptr, DATE_TO_STRING__STRING__DATE(1, nullptr, v)), v);
  // Covers a day from midnight to its last nanosecond; 86399.999999999 s must not be rounded up to
  // 24:00:00, which reads back as zero.
  for (TIME v : {TIME{0, 0}, TIME{45000, 500000000}, TIME{86399, 999999999}})
    EXPECT_EQ(STRING_TO_TOD__TOD__STRING(1, nullptr, TOD_TO_STRING__STRING__TOD(1, nullptr, v)), v);
  // One nanosecond past a whole second shows that the text keeps the full fraction, and -1 s is
  // the last second of 1969.
  for (TIME v : {TIME{1714566600, 1}, TIME{-1, 0}, TIME{INT32_MAX, 0}})
    EXPECT_EQ(STRING_TO_DT__DT__STRING(1, nullptr, DT_TO_STRING__STRING__DT(1, nullptr, v)), v);
}

// ---- STRING functions -------------------------------------------------------------------

TEST(StdlibStrings, PositionsClampAndResultsStopAt126) {
  const STRING hello = str("hello");
  // Two texts of 100 characters, each valid alone, whose combination of 200 has to be cut at 126.
  const std::string a100(100, 'a');
  const std::string b100(100, 'b');
  // str cannot produce a length above the capacity, so the field is overwritten by hand. Functions
  // given this value must work with 126, or they would read past the characters.
  STRING forced_length = str("xyz");
  forced_length.length = 200; // only a host force can write this
  // FIND counts positions from 1, so 0 is free to mean not found; an empty search text also gives
  // 0. The last row has a search text longer than the string, where an unsigned difference of the
  // lengths would wrap to a huge search range.
  check({
      INT_CASE(LEN__INT__STRING(1, nullptr, str("")), 0),
      INT_CASE(LEN__INT__STRING(1, nullptr, str(std::string(126, 'x'))), 126),
      INT_CASE(LEN__INT__STRING(1, nullptr, forced_length), 126),
      INT_CASE(FIND__INT__STRING(1, nullptr, hello, str("ll")), 3),
      INT_CASE(FIND__INT__STRING(1, nullptr, hello, str("hello")), 1),
      INT_CASE(FIND__INT__STRING(1, nullptr, hello, str("o")), 5),
      INT_CASE(FIND__INT__STRING(1, nullptr, hello, str("x")), 0),
      INT_CASE(FIND__INT__STRING(1, nullptr, hello, str("")), 0),
      INT_CASE(FIND__INT__STRING(1, nullptr, str("aaa"), str("aaaa")), 0),
  });
  // MID, DELETE and REPLACE take a length and then a position counted from 1; INSERT takes the
  // position after which the text goes, so 2 puts it behind "he" and 0 at the front. A position
  // beyond the text yields nothing for MID, changes nothing for DELETE and appends for REPLACE.
  // Negative lengths count as zero. The count 2^40 has zero low bits, so narrowing it would make
  // RIGHT return an empty string. Inserting 100 b after 50 a keeps 76 b, and the remaining 50 a
  // fall off the end.
  check({
      TEXT_CASE(LEFT__STRING__STRING(1, nullptr, hello, 2), "he"),
      TEXT_CASE(LEFT__STRING__STRING(1, nullptr, hello, -1), ""),
      TEXT_CASE(LEFT__STRING__STRING(1, nullptr, hello, 100), "hello"),
      TEXT_CASE(RIGHT__STRING__STRING(1, nullptr, hello, 3), "llo"),
      TEXT_CASE(RIGHT__STRING__STRING(1, nullptr, hello, ULINT{1} << 40), "hello"),
      TEXT_CASE(MID__STRING__STRING(1, nullptr, hello, 2, 2), "el"),
      TEXT_CASE(MID__STRING__STRING(1, nullptr, hello, 10, 1), "hello"),
      TEXT_CASE(MID__STRING__STRING(1, nullptr, hello, 2, 0), "he"), // before the first: the first
      TEXT_CASE(MID__STRING__STRING(1, nullptr, hello, 2, -7), "he"),
      TEXT_CASE(MID__STRING__STRING(1, nullptr, hello, 2, 5), "o"),
      TEXT_CASE(MID__STRING__STRING(1, nullptr, hello, 2, 6), ""),
      TEXT_CASE(MID__STRING__STRING(1, nullptr, forced_length, 200, 126), std::string(1, '\0')),
      TEXT_CASE(CONCAT__STRING__STRING(1, nullptr, 3, str("a"), str("b"), str("c")), "abc"),
      TEXT_CASE(CONCAT__STRING__STRING(1, nullptr, 2, str(a100), str(b100)), a100 + std::string(26, 'b')),
      TEXT_CASE(INSERT__STRING__STRING(1, nullptr, hello, str("XY"), 2), "heXYllo"),
      TEXT_CASE(INSERT__STRING__STRING(1, nullptr, hello, str("XY"), 0), "XYhello"),
      TEXT_CASE(INSERT__STRING__STRING(1, nullptr, hello, str("XY"), -3), "XYhello"),
      TEXT_CASE(INSERT__STRING__STRING(1, nullptr, hello, str("XY"), 99), "helloXY"),
      TEXT_CASE(INSERT__STRING__STRING(1, nullptr, str(a100), str(b100), 50),
                std::string(50, 'a') + std::string(76, 'b')),
      TEXT_CASE(DELETE__STRING__STRING(1, nullptr, hello, 2, 2), "hlo"),
      TEXT_CASE(DELETE__STRING__STRING(1, nullptr, hello, 10, 3), "he"),
      TEXT_CASE(DELETE__STRING__STRING(1, nullptr, hello, 2, 9), "hello"),
      TEXT_CASE(DELETE__STRING__STRING(1, nullptr, hello, -2, 1), "hello"),
      TEXT_CASE(REPLACE__STRING__STRING(1, nullptr, hello, str("XYZ"), 2, 2), "hXYZlo"),
      TEXT_CASE(REPLACE__STRING__STRING(1, nullptr, hello, str(""), 1, 1), "ello"),
      TEXT_CASE(REPLACE__STRING__STRING(1, nullptr, hello, str("X"), 0, 6), "helloX"),
      TEXT_CASE(REPLACE__STRING__STRING(1, nullptr, str(a100), str(b100), 1, 1),
                std::string(100, 'b') + std::string(26, 'a')),
  });
}

TEST(StdlibStrings, AssigningToADeclaredLengthCutsAndHonoursTheForce) {
  // Starts zeroed and not forced, and is reused through the test, so later steps write over the
  // text of earlier ones.
  ValueCell_STRING cell{};
  // The last argument is the declared length of the target: three characters of "hello" remain.
  iec::assign_string(cell, str("hello"), 3);
  EXPECT_EQ(text_of(cell.value), "hel");
  // A declared length above the capacity does not lengthen anything; the text simply fits.
  iec::assign_string(cell, str("hello"), 500);
  EXPECT_EQ(text_of(cell.value), "hello");
  // A shorter text over a longer one: the old "llo" has to be cleared, which the tail check below
  // confirms.
  iec::assign_string(cell, str("ab"), 5);
  EXPECT_EQ(text_of(cell.value), "ab");
  EXPECT_TRUE(tail_is_zero(cell.value));
  // A negative length counts as zero; read as unsigned it would be huge and let the whole text
  // through.
  iec::assign_string(cell, str("hello"), -1);
  EXPECT_EQ(text_of(cell.value), "");
  // From here the cell is forced, so the assignment that follows must leave the forced text in
  // place. This comes last because the test never releases the force.
  force_cell(cell, str("forced"));
  iec::assign_string(cell, str("other"), 10);
  EXPECT_EQ(text_of(cell.value), "forced");
}

// ---- TIME and dates ---------------------------------------------------------------------

TEST(StdlibTime, ArithmeticInNormalFormAcrossMidnight) {
  // Sums carry and merge signs, so 1 s plus -1.5 s is {0, -500000000}, and TIME stops at its ends.
  // A TOD wraps at midnight, 23:00 plus 2 h being 01:00, but the difference of two TODs is a
  // signed TIME: 01:00 minus 23:00 is -22 h. The 1901 to 2038 gap is 4294967295 s, twice the
  // range. Multiplying by UINT64_MAX must saturate downward; read as -1 it would give +1 s.
  // Division by zero gives zero, and the count of MUL includes the duration: 10 ms * 2 * 3.
  check({
      TIME_CASE(ADD_TIME__TIME__TIME(1, nullptr, TIME{0, 999999999}, TIME{0, 1}), (TIME{1, 0})),
      TIME_CASE(ADD_TIME__TIME__TIME(1, nullptr, TIME{5, kSecond}, TIME{0, 0}), (TIME{6, 0})), // merged
      TIME_CASE(ADD_TIME__TIME__TIME(1, nullptr, TIME{1, 0}, TIME{-1, -500000000}), (TIME{0, -500000000})),
      TIME_CASE(ADD_TIME__TIME__TIME(1, nullptr, TIME{INT32_MAX, 0}, TIME{1, 0}),
                (TIME{INT32_MAX, 999999999})),
      TIME_CASE(SUB_TIME__TIME__TIME(1, nullptr, TIME{0, 0}, TIME{1, 500000000}), (TIME{-1, -500000000})),
      TIME_CASE(SUB_TIME__TIME__TIME(1, nullptr, TIME{INT32_MIN, 0}, TIME{1, 0}),
                (TIME{INT32_MIN, -999999999})),
      TIME_CASE(ADD__TIME__TIME(1, nullptr, 3, ms(1), ms(2), ms(3)), ms(6)),
      TIME_CASE(SUB__TIME__TIME(1, nullptr, ms(1), ms(3)), ms(-2)),
      TIME_CASE(ADD_TOD_TIME__TOD__TOD(1, nullptr, tod("TOD#23:00:00"), ms(2LL * 3600000)),
                tod("TOD#01:00:00")),
      TIME_CASE(ADD__TOD__TOD(1, nullptr, 2, tod("TOD#23:00:00"), ms(2LL * 3600000)), tod("TOD#01:00:00")),
      TIME_CASE(SUB_TOD_TIME__TOD__TOD(1, nullptr, tod("TOD#01:00:00"), ms(2LL * 3600000)),
                tod("TOD#23:00:00")),
      TIME_CASE(SUB__TOD__TOD(1, nullptr, tod("TOD#01:00:00"), ms(-3600000)), tod("TOD#02:00:00")),
      TIME_CASE(SUB_TOD_TOD__TIME__TOD(1, nullptr, tod("TOD#01:00:00"), tod("TOD#23:00:00")),
                ms(-22LL * 3600000)),
      TIME_CASE(SUB__TIME__TOD(1, nullptr, tod("TOD#23:00:00"), tod("TOD#01:00:00")), ms(22LL * 3600000)),
      TIME_CASE(ADD_DT_TIME__DT__DT(1, nullptr, dt("DT#2024-02-28-23:00:00"), ms(2LL * 3600000)),
                dt("DT#2024-02-29-01:00:00")),
      TIME_CASE(ADD__DT__DT(1, nullptr, 2, dt("DT#2023-12-31-23:59:59.5"), ms(500)),
                dt("DT#2024-01-01-00:00:00")),
      TIME_CASE(SUB_DT_TIME__DT__DT(1, nullptr, dt("DT#2024-03-01-00:30:00"), ms(3600000)),
                dt("DT#2024-02-29-23:30:00")),
      TIME_CASE(SUB__DT__DT(1, nullptr, dt("DT#1970-01-01-00:00:00"), ms(1)), (TIME{0, -1000000})),
      TIME_CASE(SUB_DT_DT__TIME__DT(1, nullptr, dt("DT#2024-03-01-00:00:00"), dt("DT#2024-02-28-23:00:00")),
                ms(25LL * 3600000)),
      TIME_CASE(SUB__TIME__DT(1, nullptr, dt("DT#1901-12-13-20:45:52"), dt("DT#2038-01-19-03:14:07")),
                (TIME{INT32_MIN, -999999999})), // beyond TIME: saturates
      TIME_CASE(SUB_DATE_DATE__TIME__DATE(1, nullptr, date("D#2024-03-01"), date("D#2024-02-28")),
                ms(2LL * 86400000)),
      TIME_CASE(SUB__TIME__DATE(1, nullptr, date("D#2023-03-01"), date("D#2023-02-28")), ms(86400000)),
      TIME_CASE(CONCAT_DATE_TOD__DT__DATE(1, nullptr, date("D#2024-05-01"), tod("TOD#12:30:00")),
                dt("DT#2024-05-01-12:30:00")),
      TIME_CASE(MULTIME__TIME__TIME(1, nullptr, ms(1500), 3), ms(4500)),
      TIME_CASE(MULTIME__TIME__TIME(1, nullptr, ms(1000), 2.5), ms(2500)),
      TIME_CASE(MULTIME__TIME__TIME(1, nullptr, ms(-1000), 3), ms(-3000)),
      TIME_CASE(MULTIME__TIME__TIME(1, nullptr, ms(1000), kNaN), ms(0)),
      TIME_CASE(MULTIME__TIME__TIME(1, nullptr, ms(1000000), LINT{1000000000}), (TIME{INT32_MAX, 999999999})),
      TIME_CASE(MULTIME__TIME__TIME(1, nullptr, ms(-1000), UINT64_MAX), (TIME{INT32_MIN, -999999999})),
      TIME_CASE(MUL__TIME__TIME(1, nullptr, 3, ms(10), 2, 3), ms(60)),
      TIME_CASE(MUL_TIME__TIME__TIME(1, nullptr, ms(10), -1), ms(-10)),
      TIME_CASE(DIVTIME__TIME__TIME(1, nullptr, ms(1000), 0), ms(0)),
      TIME_CASE(DIVTIME__TIME__TIME(1, nullptr, ms(1000), 3), (TIME{0, 333333333})),
      TIME_CASE(DIVTIME__TIME__TIME(1, nullptr, ms(-1000), 2), ms(-500)),
      TIME_CASE(DIVTIME__TIME__TIME(1, nullptr, ms(1000), 0.0), ms(0)),
      TIME_CASE(DIVTIME__TIME__TIME(1, nullptr, ms(1000), 0.5), ms(2000)),
      TIME_CASE(DIV__TIME__TIME(1, nullptr, TIME{INT32_MIN, -999999999}, -1), (TIME{INT32_MAX, 999999999})),
      TIME_CASE(DIV_TIME__TIME__TIME(1, nullptr, ms(1000), UINT64_MAX), ms(0)),
  });
}

} // namespace
