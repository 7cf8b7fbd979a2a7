// The LOGGER block, called directly as an owner's code calls it: edge
// detection, EN, forcing, levels from SEVERITY, and what reaches the ring.
#include <stdint.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "iec_cells.h"
#include "log_test_support.h"
#include "runtime_internal.h"
#include "sim_control.h"

using namespace logtest;

namespace {

// Sums the counts of levels 0 to 3, so a test can show that a message reached no other level, or
// no level at all.
uint32_t total_count() {
  uint32_t total = 0;
  for (uint8_t level = 0; level < 4; ++level)
    total += GetLogCount(level);
  return total;
}

class Logger : public testing::Test {
protected:
  // Log and block both start afresh for each test. The block is zeroed before its init because
  // LOGGER_init__ leaves the flag bits as it finds them: a stray FORCE_FLAG from uninitialised
  // memory would survive and freeze a cell.
  void SetUp() override {
    sim_reset();
    ResetLogCount();
    memset(&fb_, 0, sizeof fb_);
    LOGGER_init__(&fb_, 0);
  }
  // Replaces the whole STRING, so characters left from a longer earlier text become zero. The text
  // must fit into chars, since the copy has no check of its own. The cell's flags stay as they
  // are.
  void set_text(const std::string& text) {
    STRING s{};
    s.length = static_cast<uint8_t>(text.size());
    memcpy(s.chars, text.data(), text.size());
    fb_.TEXT.value = s;
  }
  void call(int times = 1) {
    for (int i = 0; i < times; ++i)
      LOGGER_body__(&fb_);
  }
  LOGGER fb_;
};

TEST_F(Logger, InitGivesEveryCellItsInitialValueAndRetainMarksAllSix) {
  LOGGER fb;
  // A non-zero fill makes sure that each value checked below was written by the init and was not
  // there by chance.
  memset(&fb, 0x5A, sizeof fb);
  uint8_t* flags[] = {&fb.EN.flags,   &fb.ENO.flags,      &fb.TRIGGER.flags,
                      &fb.TEXT.flags, &fb.SEVERITY.flags, &fb.TRIGGER_PREV.flags};
  for (uint8_t* f : flags)
    *f = FORCE_FLAG | DEBUG_FLAG;
  LOGGER_init__(&fb, 0);
  EXPECT_EQ(fb.EN.value, 1);
  EXPECT_EQ(fb.ENO.value, 1);
  EXPECT_EQ(fb.TRIGGER.value, 0);
  const STRING zero{};
  EXPECT_EQ(memcmp(&fb.TEXT.value, &zero, sizeof zero), 0) << "all 127 bytes zero, forced or not";
  EXPECT_EQ(fb.SEVERITY.value, 2);
  EXPECT_EQ(fb.TRIGGER_PREV.value, 0);
  for (uint8_t* f : flags)
    EXPECT_EQ(*f, FORCE_FLAG | DEBUG_FLAG) << "flags unchanged without retain";

  LOGGER_init__(&fb, 1);
  for (uint8_t* f : flags)
    EXPECT_EQ(*f, FORCE_FLAG | DEBUG_FLAG | RETAIN_FLAG);
}

TEST_F(Logger, HeldTriggerLogsOnceFromTheFirstCallAndAgainAfterAFall) {
  plc_store(__tick, 41u);
  sim_clock_set(1700000001, 500);
  set_text("door open");
  fb_.TRIGGER.value = 1;
  call(); // the first call after init already sees the edge
  ASSERT_EQ(GetLogCount(2), 1u);
  const Read r = read_whole(2, 0);
  EXPECT_EQ(r.bytes, "door open");
  EXPECT_EQ(r.tick, 41u);
  EXPECT_EQ(r.sec, 1700000001);
  // The clock was set to 500 milliseconds, and the record holds nanoseconds: 500 * 1000000.
  EXPECT_EQ(r.nsec, 500000000);
  EXPECT_EQ(fb_.ENO.value, 1);
  EXPECT_EQ(fb_.TRIGGER_PREV.value, 1);

  // TRIGGER_PREV is 1 by now, so a held trigger is no rise, however often the block is called.
  call(10);
  EXPECT_EQ(GetLogCount(2), 1u);
  fb_.TRIGGER.value = 0;
  call();
  EXPECT_EQ(GetLogCount(2), 1u);
  EXPECT_EQ(fb_.TRIGGER_PREV.value, 0);
  set_text("again");
  fb_.TRIGGER.value = 1;
  call(3);
  ASSERT_EQ(GetLogCount(2), 2u);
  EXPECT_EQ(read_whole(2, 1).bytes, "again");
  EXPECT_EQ(total_count(), 2u);
}

TEST_F(Logger, DisabledBlockNeitherLogsNorRemembersAndARiseMeanwhileLogsOnReEnable) {
  fb_.EN.value = 0;
  fb_.TRIGGER.value = 1;
  call(3);
  EXPECT_EQ(total_count(), 0u);
  EXPECT_EQ(fb_.ENO.value, 0);
  EXPECT_EQ(fb_.TRIGGER_PREV.value, 0) << "not updated while disabled";
  set_text("late edge");
  fb_.EN.value = 1;
  // TRIGGER has been 1 all along, but the edge memory still holds 0, so this call sees a rise.
  call();
  EXPECT_EQ(fb_.ENO.value, 1);
  ASSERT_EQ(GetLogCount(2), 1u);
  EXPECT_EQ(read_whole(2, 0).bytes, "late edge");

  // A fall seen only while disabled is not remembered either: no new edge.
  fb_.EN.value = 0;
  fb_.TRIGGER.value = 0;
  call();
  EXPECT_EQ(fb_.TRIGGER_PREV.value, 1);
  fb_.TRIGGER.value = 1;
  fb_.EN.value = 1;
  call();
  EXPECT_EQ(GetLogCount(2), 1u);
}

TEST_F(Logger, EmptyTextLogsAMessageOfLengthZero) {
  plc_store(__tick, 7u);
  fb_.TRIGGER.value = 1;
  call();
  ASSERT_EQ(GetLogCount(2), 1u);
  // A length of 0 is also what a record not found gives, so the tick, no longer its sentinel, is
  // what tells the two apart.
  const Read r = read_record(2, 0, 16);
  EXPECT_EQ(r.length, 0u);
  EXPECT_EQ(r.tick, 7u) << "found, though empty";
}

TEST_F(Logger, LongestTextLogsAllItsCharactersAndAForcedOverlongLengthIsCut) {
  const std::string longest = pattern(STRING_CAPACITY, 3);
  set_text(longest);
  fb_.TRIGGER.value = 1;
  call();
  EXPECT_EQ(read_whole(2, 0).bytes, longest);

  // Only a host force can write a length above the capacity.
  fb_.TEXT.value.length = 200;
  // The call with TRIGGER at 0 brings the edge memory back to 0; without it the next call would
  // log nothing.
  fb_.TRIGGER.value = 0;
  call();
  fb_.TRIGGER.value = 1;
  call();
  EXPECT_EQ(read_whole(2, 1).bytes, longest);
}

// The low 8 bits of SEVERITY name the level; a level above 3 names no ring
// and nothing is logged anywhere.
struct SeverityCase {
  int32_t severity;
  int level; // -1: no ring
};

class LoggerSeverity : public Logger, public testing::WithParamInterface<SeverityCase> {};

TEST_P(LoggerSeverity, LowByteSelectsTheLevel) {
  const SeverityCase c = GetParam();
  fb_.SEVERITY.value = c.severity;
  set_text("alarm");
  fb_.TRIGGER.value = 1;
  call();
  // The edge is used up even when the level names no ring.
  EXPECT_EQ(fb_.TRIGGER_PREV.value, 1);
  if (c.level < 0) {
    EXPECT_EQ(total_count(), 0u);
    return;
  }
  EXPECT_EQ(total_count(), 1u);
  ASSERT_EQ(GetLogCount(static_cast<uint8_t>(c.level)), 1u);
  EXPECT_EQ(read_whole(static_cast<uint8_t>(c.level), 0).bytes, "alarm");
}

// Examples: 258 is 0x102, low byte 2; -255 is 0xFFFFFF01, low byte 1; 0x1FF and -1 both end in
// 0xFF, which is 255 and names no ring.
INSTANTIATE_TEST_SUITE_P(Levels, LoggerSeverity,
                         testing::Values(SeverityCase{0, 0}, SeverityCase{1, 1}, SeverityCase{3, 3},
                                         SeverityCase{258, 2}, SeverityCase{0x100, 0}, SeverityCase{-255, 1},
                                         SeverityCase{4, -1}, SeverityCase{255, -1}, SeverityCase{0x1FF, -1},
                                         SeverityCase{-1, -1}));

// With the edge memory held at 0, a TRIGGER of 1 looks like a new rise in each call, so four calls
// give four records. ENO stays 0 although EN is 1.
TEST_F(Logger, ForcedEdgeMemoryLogsEveryCallAndForcedEnoKeepsItsValue) {
  fb_.TRIGGER_PREV.value = 0;
  fb_.TRIGGER_PREV.flags |= FORCE_FLAG;
  fb_.ENO.value = 0;
  fb_.ENO.flags |= FORCE_FLAG;
  set_text("tick");
  fb_.TRIGGER.value = 1;
  call(4);
  EXPECT_EQ(GetLogCount(2), 4u);
  EXPECT_EQ(fb_.TRIGGER_PREV.value, 0);
  EXPECT_EQ(fb_.ENO.value, 0);

  // Forced TRUE, the edge memory hides every rise.
  fb_.TRIGGER_PREV.value = 1;
  // The force flag is still set, so the call with TRIGGER at 0 cannot clear the memory. The
  // following rise is compared with 1, and the count stays at 4.
  fb_.TRIGGER.value = 0;
  call();
  fb_.TRIGGER.value = 1;
  call();
  EXPECT_EQ(GetLogCount(2), 4u);
}

} // namespace
