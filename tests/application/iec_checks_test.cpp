// The run-time checks of generated code: what each gives back, and the one
// level-0 record per site and start that names the file and line.
#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iec_checks.h"
#include "plc_runtime.h"

namespace {

// Reads back the level 0 log from index 0 upwards. Each string is built from the returned length,
// not from a terminator in the buffer.
std::vector<std::string> level0_records() {
  std::vector<std::string> records;
  for (uint32_t i = 0; i < GetLogCount(0); ++i) {
    char text[256] = {};
    uint32_t tick = 0;
    int32_t sec = 0, nsec = 0;
    const uint32_t length = GetLogMessage(0, i, text, sizeof text, &tick, &sec, &nsec);
    records.emplace_back(text, length);
  }
  return records;
}

class Checks : public testing::Test {
protected:
  // The log outlives a single test, so it is emptied first; the exact record lists below depend on
  // that.
  void SetUp() override { ResetLogCount(); }
};

TEST_F(Checks, DivisionByZeroGivesZeroAndReportsOncePerStart) {
  static iec::CheckSite site{"mix.st", 12};
  // DIV and MOD share one site here, so these two failures leave a single record.
  EXPECT_EQ(iec::div_checked<INT>(7, 0, &site), 0);
  EXPECT_EQ(iec::mod_checked<INT>(7, 0, &site), 0);
  EXPECT_EQ(iec::div_checked<DINT>(-7, 2, &site), -3) << "truncates toward zero";
  EXPECT_EQ(iec::mod_checked<DINT>(-7, 2, &site), -1) << "the sign of the dividend";
  EXPECT_EQ(level0_records(), std::vector<std::string>{"Division by zero at mix.st:12 - result 0"});

  // A new start lets the site report again but keeps the old records: one from before plus one for
  // the next two failures gives 2.
  iec::begin_start();
  EXPECT_EQ(iec::div_checked<UDINT>(1, 0, &site), 0u);
  EXPECT_EQ(iec::div_checked<UDINT>(1, 0, &site), 0u);
  EXPECT_EQ(level0_records().size(), 2u) << "one more record in the next start";
}

TEST_F(Checks, MinimumDividedByMinusOneWraps) {
  static iec::CheckSite site{"wrap.st", 1};
  // 128 does not fit in SINT, so the quotient wraps to -128. For DINT and LINT the plain C++
  // division would be undefined behaviour.
  EXPECT_EQ(iec::div_checked<SINT>(INT8_MIN, -1, &site), INT8_MIN);
  EXPECT_EQ(iec::div_checked<INT>(INT16_MIN, -1, &site), INT16_MIN);
  EXPECT_EQ(iec::div_checked<DINT>(INT32_MIN, -1, &site), INT32_MIN);
  EXPECT_EQ(iec::div_checked<LINT>(INT64_MIN, -1, &site), INT64_MIN);
  EXPECT_EQ(iec::mod_checked<LINT>(INT64_MIN, -1, &site), 0);
  EXPECT_EQ(iec::mod_checked<DINT>(INT32_MIN, -1, &site), 0);
  EXPECT_EQ(iec::div_checked<LREAL>(1.0, 0.0, &site), HUGE_VAL) << "reals divide as IEEE says";
  EXPECT_TRUE(level0_records().empty());
}

TEST_F(Checks, IndexOutOfRangeNamesTheAccess) {
  static iec::CheckSite write_site{"door.st", 14};
  static iec::CheckSite read_site{"door.st", 15};
  // Both bounds belong to the range: 1 and 10 pass, 0 and 11 fail.
  EXPECT_TRUE(iec::index_checked(1, 1, 10, &write_site));
  EXPECT_TRUE(iec::index_checked(10, 1, 10, &write_site));
  EXPECT_FALSE(iec::index_checked(11, 1, 10, &write_site, iec::Access::Write));
  EXPECT_FALSE(iec::index_checked(0, 1, 10, &write_site, iec::Access::Write));
  EXPECT_FALSE(iec::index_checked(SINT{-1}, 0, 3, &read_site));
  // Converted to a signed 64-bit number, UINT64_MAX would be -1 and would pass as lying within
  // -5..5.
  EXPECT_FALSE(iec::index_checked(UINT64_MAX, -5, 5, &read_site)) << "no wrap into the signed range";
  EXPECT_TRUE(iec::index_checked(ULINT{3}, -5, 5, &read_site));
  // The distance from INT64_MIN to 0 is 2^63, too large for a signed 64-bit difference.
  EXPECT_TRUE(iec::index_checked(INT64_MIN, INT64_MIN, 0, &read_site));
  EXPECT_EQ(level0_records(),
            (std::vector<std::string>{"Array index out of range at door.st:14 - write skipped",
                                      "Array index out of range at door.st:15 - read gives the default"}));
}

TEST_F(Checks, SubrangeAndALongFileNameCutToOneString) {
  static iec::CheckSite site{"range.st", 3};
  EXPECT_TRUE(iec::range_checked(INT{5}, 0, 5, &site));
  EXPECT_FALSE(iec::range_checked(INT{6}, 0, 5, &site));
  // The whole message would take 20 + 200 + 13 = 233 characters, which fits the 256-byte buffer of
  // level0_records, so the cut seen below comes from the record itself.
  const std::string long_name(200, 'x');
  iec::CheckSite long_site{long_name.c_str(), 7};
  EXPECT_EQ(iec::div_checked(1, 0, &long_site), 0);
  const std::vector<std::string> records = level0_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "Subrange value out of range at range.st:3 - write skipped");
  EXPECT_EQ(records[1].size(), size_t{STRING_CAPACITY});
  // Searching backwards from position 0 can match only at the start, so this shows that the
  // message loses its end.
  EXPECT_EQ(records[1].rfind("Division by zero at xxx", 0), 0u);
}

} // namespace
