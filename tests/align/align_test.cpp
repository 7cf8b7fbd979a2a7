// Tick alignment on the simulated clock and timer. Config0 runs with a cycle
// period of 20 ms. A sync period is calibrated with three events one period
// apart; the alignment call comes at the fourth event, `offset` after the
// start of the current cycle (whose __CURRENT_TIME a cycle run at that moment
// stamps from the simulated clock).
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "application.h"
#include "plc_runtime.h"
#include "runtime_internal.h"
#include "sim_control.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kStartMs = 1000000; // the simulated clock at the first event

void clock_at(int64_t ms) { sim_clock_set(static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000)); }

class Alignment : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(common_ticktime__, 20000000u) << "the rows below assume a 20 ms cycle";
    sim_reset();
    clock_at(kStartMs - 5000);
    ASSERT_EQ(startPLC(0, nullptr), 0);
    base_sets_ = sim_timer_program().set_count; // startPLC's own programming
  }
  void TearDown() override { stopPLC(); }

  // Calibration events at `at`, `at` + period, ...; returns the time of the
  // event that follows the last.
  int64_t calibrate(int64_t at, int64_t sync_ms, int events = 3) {
    for (int i = 0; i < events; ++i) {
      clock_at(at + i * sync_ms);
      align_tick(-1);
    }
    return at + events * sync_ms;
  }

  // An alignment call at `at`, `offset_ms` after the start of the current cycle.
  void align_at(int64_t at, int64_t offset_ms, int phase_percent) {
    clock_at(at - offset_ms);
    ASSERT_TRUE(sim_run_cycle());
    clock_at(at);
    align_tick(phase_percent);
  }

  uint64_t reprogrammings() const { return sim_timer_program().set_count - base_sets_; }

  uint64_t base_sets_ = 0;
};

// The timer as PLC_SetTimer programs it for (next, period) in nanoseconds.
void expect_programmed(int64_t next_ns, int64_t period_ns) {
  const SimTimerProgram program = sim_timer_program();
  EXPECT_EQ(program.due_100ns, -(next_ns / 100));
  if (period_ns >= 0) {
    EXPECT_EQ(program.period_ms, period_ns / kMs);
  }
}

struct Row {
  int64_t sync_ms;
  int phase_percent;
  int64_t offset_ms;
  int64_t next_ns;
  int64_t period_ns; // -1: not checked
};

TEST_F(Alignment, ProgramsTheTimerAsTheFormulasGive) {
  const Row rows[] = {
      {20, 25, 7, 15000000, 20000000}, // Nticks 1: offset cancels out
      {60, 50, 4, 14000000, 18000000}, // Nticks 3, no frequency error
      {62, 0, 0, 20666666, 20666666},  // Nticks 3, FreqCorr 2 ms
      {6, 50, 5, 21000000, 26000000},  // Nticks 0, FreqCorr 4 ms
      {5, 0, 0, 25000000, 25000000},   // divides the cycle: five sync periods, not four
  };
  int64_t at = kStartMs;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "sync period " << row.sync_ms << " ms");
    // A negative call in the calibrated state starts a new calibration.
    const int64_t event = calibrate(at, row.sync_ms);
    const uint64_t before = reprogrammings();
    align_at(event, row.offset_ms, row.phase_percent);
    EXPECT_EQ(reprogrammings(), before + 1);
    expect_programmed(row.next_ns, row.period_ns);
    at = event + 1000;
  }
}

TEST_F(Alignment, AnOffsetOfThreeSecondsWrapsAsA32BitNumber) {
  // 3 000 000 000 ns modulo 2^32 read as signed is -1 294 967 296 ns. With
  // Nticks 1 it cancels out of next and period. With Nticks 0 and 3 it makes
  // the period negative, which the timer refuses: the programming fails with
  // its message and the timer keeps what it had.
  const Row rows[] = {
      {20, 25, 3000, 15000000, 20000000},
      {6, 50, 3000, 0, -1},
      {60, 50, 3000, 0, -1},
  };
  int64_t at = kStartMs;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "sync period " << row.sync_ms << " ms");
    const int64_t event = calibrate(at, row.sync_ms);
    const SimTimerProgram before = sim_timer_program();
    testing::internal::CaptureStdout();
    align_at(event, row.offset_ms, row.phase_percent);
    fflush(stdout);
    const std::string output = testing::internal::GetCapturedStdout();
    if (row.period_ns >= 0) {
      EXPECT_EQ(output, "");
      expect_programmed(row.next_ns, row.period_ns);
    } else {
      EXPECT_EQ(output, "SetWaitableTimer failed (87)\n");
      EXPECT_EQ(sim_timer_program().set_count, before.set_count);
      EXPECT_EQ(sim_timer_program().due_100ns, before.due_100ns);
    }
    at = event + 10000;
  }
}

TEST_F(Alignment, ShorterSyncPeriodReprogramsOncePerCycle) {
  const int64_t event = calibrate(kStartMs, 6);
  align_at(event, 5, 50);
  ASSERT_EQ(reprogrammings(), 1u);
  expect_programmed(21000000, 26000000);
  // Further sync events within the same cycle change nothing.
  clock_at(event + 6);
  align_tick(50);
  clock_at(event + 12);
  align_tick(0);
  EXPECT_EQ(reprogrammings(), 1u);
  expect_programmed(21000000, 26000000);
  // The next cycle may be aligned again.
  align_at(event + 18, 2, 0);
  EXPECT_EQ(reprogrammings(), 2u);
  expect_programmed(24000000, 26000000); // L = 20 + 4 + 2 - 0; next = L - 2
}

TEST_F(Alignment, AfterATickWrapNothingIsReprogrammedUntilTheTickPassesTheLastOne) {
  const int64_t event = calibrate(kStartMs, 6); // the sync period is the shorter
  plc_store(__tick, 100u);
  align_at(event, 5, 50); // cycle 101: aligned
  ASSERT_EQ(reprogrammings(), 1u);
  plc_store(__tick, 3u);      // the counter wraps
  align_at(event + 18, 2, 0); // cycle 4: 4 <= 101
  EXPECT_EQ(reprogrammings(), 1u);
  plc_store(__tick, 101u);
  align_at(event + 36, 2, 0); // cycle 102: past the last aligned tick
  EXPECT_EQ(reprogrammings(), 2u);
}

TEST_F(Alignment, NothingHappensBeforeCalibrationEnds) {
  clock_at(kStartMs);
  align_tick(25); // state -1
  align_tick(0);
  calibrate(kStartMs + 100, 20); // negative calls only calibrate
  EXPECT_EQ(reprogrammings(), 0u);
}

TEST_F(Alignment, ANegativeCallWhenCalibratedRestartsTheMeasurementAtOnce) {
  const int64_t first = calibrate(kStartMs, 20);
  align_at(first, 7, 25);
  expect_programmed(15000000, 20000000);
  // One calibration event, then the alignment call one sync period later:
  // the period is measured from that event alone (62 ms), not from the first
  // calibration.
  const int64_t restart = first + 500;
  clock_at(restart);
  align_tick(-1);
  const uint64_t before = reprogrammings();
  align_at(restart + 62, 0, 0);
  EXPECT_EQ(reprogrammings(), before + 1);
  expect_programmed(20666666, 20666666);
}

// A sync period of 0 or less (the millisecond clock did not advance during the
// calibration, or it went back) discards the calibration: the library stays
// uncalibrated, aligns nothing until a new calibration, and a new one works.
TEST_F(Alignment, AZeroOrNegativeSyncPeriodLeavesTheLibraryUncalibrated) {
  const int64_t first = calibrate(kStartMs, 20);
  align_at(first, 7, 25);
  ASSERT_EQ(reprogrammings(), 1u);

  struct Case {
    const char* what;
    int64_t sync_ms; // between the calibration events
    int64_t end_ms;  // from the last calibration event to the closing call
  };
  const Case cases[] = {{"clock stood still", 0, 0}, {"clock went back", 0, -300}};
  int64_t at = first + 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t last = calibrate(at, c.sync_ms) - c.sync_ms;
    clock_at(last + c.end_ms);
    ASSERT_TRUE(sim_run_cycle());
    align_tick(0); // ends the calibration with Tsync <= 0
    clock_at(last + c.end_ms + 40);
    align_tick(0); // state -1: still nothing (a calibration left running would align here)
    ASSERT_TRUE(sim_run_cycle());
    align_tick(25);
    EXPECT_EQ(reprogrammings(), 1u);
    at += 1000;
  }

  const int64_t event = calibrate(at, 62);
  align_at(event, 0, 0);
  EXPECT_EQ(reprogrammings(), 2u);
  expect_programmed(20666666, 20666666);
}

// Before the first start an application's cycle period may still be 0 (the
// start replaces it with 1 ms): a calibration ending then is discarded too.
TEST(AlignmentBeforeStart, ACyclePeriodOfZeroLeavesTheLibraryUncalibrated) {
  sim_reset();
  const uint64_t cycle = common_ticktime__;
  common_ticktime__ = 0;
  for (int i = 0; i < 3; ++i) {
    clock_at(kStartMs + 20 * i);
    align_tick(-1);
  }
  clock_at(kStartMs + 60);
  align_tick(0);
  common_ticktime__ = cycle;
  ASSERT_EQ(startPLC(0, nullptr), 0);
  const uint64_t sets = sim_timer_program().set_count;
  ASSERT_TRUE(sim_run_cycle());
  align_tick(25);
  EXPECT_EQ(sim_timer_program().set_count, sets);
  stopPLC();
}

} // namespace
