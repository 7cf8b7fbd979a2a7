// Tick alignment on the Linux backend with Config0 (20 ms cycle): a host
// thread gives sync events every 50 ms, calibrates with three of them and
// then aligns at every event for about two seconds. A 50 ms sync period holds
// two cycle periods with 10 ms to spare (Nticks 2, FreqCorr 10 ms), so once
// aligned the PLC ticks twice per sync period: every 25 ms on average instead
// of the free-running 20 ms. (A sync period that is a whole multiple of the
// cycle period would sit on the boundary between one and two ticks per sync
// period, where a millisecond of measuring error decides.) The bounds are
// generous: this checks behaviour on a shared machine, not latency.
#include <time.h>

#include <gtest/gtest.h>

#include "application.h"
#include "plc_runtime.h"
#include "runtime_internal.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSyncPeriod = 50 * kMs;

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleep_until(int64_t deadline_ns) {
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

TEST(AlignmentRealTime, TicksFollowTheSyncEventsAtTheirPeriod) {
  ASSERT_EQ(common_ticktime__, 20000000u);
  ASSERT_EQ(startPLC(0, nullptr), 0);
  int64_t event = monotonic_ns();
  for (int i = 0; i < 3; ++i) {
    event += kSyncPeriod;
    sleep_until(event);
    align_tick(-1);
  }
  // The first alignment; afterwards the phase needs a sync period to settle.
  event += kSyncPeriod;
  sleep_until(event);
  align_tick(25);
  event += kSyncPeriod;
  sleep_until(event);
  align_tick(25);
  const uint32_t first_tick = plc_load(__tick);
  const int64_t first_time = monotonic_ns();
  constexpr int kEvents = 40;
  for (int i = 0; i < kEvents; ++i) {
    event += kSyncPeriod;
    sleep_until(event);
    align_tick(25);
  }
  const uint32_t last_tick = plc_load(__tick);
  const int64_t last_time = monotonic_ns();
  stopPLC();

  const uint32_t ticks = last_tick - first_tick;
  ASSERT_GE(ticks, 40u) << "the PLC thread kept cycling";
  const double cycle_ms = double(last_time - first_time) / ticks / kMs;
  RecordProperty("mean_cycle_us", static_cast<int>(cycle_ms * 1000));
  EXPECT_GT(cycle_ms, 21.5);
  EXPECT_LT(cycle_ms, 30.0);
}

} // namespace
