// The runtime on the real Linux backend: kernel-paced cycles, the stop
// signal, timer slack and inherited real-time priority. Bounds are generous:
// these tests check behaviour, not latency (bench/ measures that).
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include "application.h"
#include "plc_runtime.h"
#include "rt_probe_app.h"

namespace {

constexpr int64_t kMs = 1000000;

// The recorded cycles and common_ticktime__ are process globals that no test resets. Index 0 and
// the exact counts below therefore hold only when each test runs in a process of its own.
class RealTime : public testing::Test {
protected:
  // Also runs after a failed ASSERT has left the test early, and as a second stopPLC where the
  // test has already stopped the runtime.
  void TearDown() override { stopPLC(); }
};

TEST_F(RealTime, CyclesComeAboutEvery20msAndARestartContinuesTheTick) {
  const int64_t started = rt_monotonic_ns();
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(rt_wait_for_cycles(26, 5000));
  stopPLC();
  const std::vector<RtCycle> cycles = rt_cycles();
  // The 26 cycles waited for, plus the final one that stopPLC adds.
  ASSERT_GE(cycles.size(), 27u);
  // The first cycle begins one period after the timer is armed.
  EXPECT_GE(cycles[0].monotonic_ns - started, 15 * kMs);
  // Cycles 0 to 25 span 25 periods, so at 20 ms each the difference is about 500 ms and the mean
  // 20.
  const double mean_ms = double(cycles[25].monotonic_ns - cycles[0].monotonic_ns) / 25 / kMs;
  EXPECT_GT(mean_ms, 17.0);
  EXPECT_LT(mean_ms, 25.0);
  // Exactly one final cycle, the last.
  EXPECT_EQ(cycles.back().shutdown, 1);
  for (size_t i = 0; i + 1 < cycles.size(); ++i)
    EXPECT_EQ(cycles[i].shutdown, 0) << "cycle " << i;

  const uint32_t last_tick = cycles.back().tick;
  ASSERT_EQ(startPLC(0, nullptr), 0);
  // The list keeps growing across the restart: the old size is the index of the second run's first
  // cycle.
  ASSERT_TRUE(rt_wait_for_cycles(cycles.size() + 3, 5000));
  EXPECT_EQ(rt_cycles()[cycles.size()].tick, last_tick + 1);
}

TEST_F(RealTime, StopWakesAThreadWaitingForItsFirstExpiry) {
  common_ticktime__ = 5000000000ULL; // the first expiry would come after 5 s
  ASSERT_EQ(startPLC(0, nullptr), 0);
  const int64_t before = rt_monotonic_ns();
  stopPLC();
  // 2 s is well below the 5 s expiry, so passing means the stop did not wait for the timer.
  EXPECT_LT(rt_monotonic_ns() - before, 2000 * kMs);
  const std::vector<RtCycle> cycles = rt_cycles();
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].shutdown, 1);
}

TEST_F(RealTime, ADueTimeOfZeroExpiresAtOnce) {
  common_ticktime__ = 5000000000ULL;
  ASSERT_EQ(startPLC(0, nullptr), 0);
  const int64_t before = rt_monotonic_ns();
  // Due time 0, period 5 s. Without this call the first cycle would come only after 5 s and the 2
  // s wait below would fail.
  PLC_SetTimer(0, 5000000000ULL);
  ASSERT_TRUE(rt_wait_for_cycles(1, 2000));
  EXPECT_LT(rt_cycles()[0].monotonic_ns - before, 1000 * kMs);
}

TEST_F(RealTime, ThePlcThreadRunsWithMinimalTimerSlack) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(rt_wait_for_cycles(1, 2000));
  // 1 ns is the smallest slack Linux accepts; setting 0 would select the thread's default instead.
  EXPECT_EQ(rt_cycles()[0].timer_slack_ns, 1);
}

TEST_F(RealTime, AStartFromAFifoThreadGivesAFifoPlcThread) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Without PTHREAD_EXPLICIT_SCHED the new thread would inherit its creator's scheduling and the
  // policy and priority set below would be ignored.
  pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
  sched_param param{};
  param.sched_priority = 10;
  pthread_attr_setschedparam(&attributes, &param);
  pthread_t starter;
  int start_result = -1;
  const int created = pthread_create(
      &starter, &attributes,
      [](void* result) -> void* {
        *static_cast<int*>(result) = startPLC(0, nullptr);
        return nullptr;
      },
      &start_result);
  pthread_attr_destroy(&attributes);
  if (created != 0)
    GTEST_SKIP() << "SCHED_FIFO not permitted here (error " << created << ")";
  // The join makes start_result safe to read; the PLC thread has to carry on after its starter has
  // ended.
  pthread_join(starter, nullptr);
  ASSERT_EQ(start_result, 0);
  ASSERT_TRUE(rt_wait_for_cycles(1, 2000));
  EXPECT_EQ(rt_cycles()[0].policy, SCHED_FIFO);
  EXPECT_EQ(rt_cycles()[0].priority, 10);
}

} // namespace
