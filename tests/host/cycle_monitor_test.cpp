// The cycle monitor against made-up samples and a library clock the test
// sets: its figures, its warnings on a departed and a recovered period, and
// a step of the wall clock.
#include <string.h>

#include <gtest/gtest.h>

#include "cycle_monitor.h"
#include "host_platform.h"

namespace {

// The library's wall clock: the monotonic clock plus an offset the test steps.
int64_t g_wall_offset_ns = 1700000000LL * 1000000000;
std::vector<std::string> g_log;

void fake_get_time(TimeSpec* time) {
  const int64_t ns = host::platform::monotonic_ns() + g_wall_offset_ns;
  time->tv_sec = static_cast<int32_t>(ns / 1000000000);
  time->tv_nsec = static_cast<int32_t>(ns % 1000000000);
}

int fake_log(uint8_t level, const char* text, uint32_t length) {
  g_log.push_back(std::to_string(level) + " " + std::string(text, length));
  return 1;
}

class CycleMonitorTest : public testing::Test {
protected:
  CycleMonitorTest() {
    exports_.PLC_GetTime = fake_get_time;
    exports_.LogMessage = fake_log;
    g_log.clear();
  }

  // `count` samples `period_ns` apart on both clocks, `cycles` ticks each.
  void run(host::CycleMonitor& monitor, int count, int64_t period_ns, uint32_t cycles = 1) {
    for (int i = 0; i < count; ++i) {
      tick_ += cycles;
      now_ns_ += period_ns * cycles;
      wall_ns_ += period_ns * cycles;
      host::Sample sample;
      sample.tick = tick_;
      sample.arrival_ns = now_ns_;
      sample.cycle_start = {static_cast<int32_t>(wall_ns_ / 1000000000),
                            static_cast<int32_t>(wall_ns_ % 1000000000)};
      sample.cycle_start_known = true;
      monitor.on_sample(sample);
    }
  }

  std::vector<std::string> kinds() {
    std::vector<std::string> list;
    for (const auto& entry : output_.history().read(0).entries)
      if (entry.event.kind != "stats")
        list.push_back(entry.event.kind);
    return list;
  }

  host::Exports exports_;
  host::Output output_;
  uint32_t tick_ = 0;
  int64_t now_ns_ = 1000000000;
  int64_t wall_ns_ = 1700000000LL * 1000000000;
};

TEST_F(CycleMonitorTest, FiguresOfASteadyCycleAndOfSkippedSamples) {
  host::CycleMonitor monitor(exports_, output_, host::CycleMonitorSettings{20000000});
  run(monitor, 200, 20000000);
  // The reader missed samples: three cycles between two of them still count.
  run(monitor, 50, 20000000, 3);
  const host::CycleFigures f = monitor.figures();
  EXPECT_NEAR(f.cycles_per_second, 50.0, 0.01);
  EXPECT_EQ(f.period_min_ns, 20000000);
  EXPECT_EQ(f.period_mean_ns, 20000000);
  EXPECT_EQ(f.period_max_ns, 20000000);
  EXPECT_EQ(f.period_p99_ns, 20000000);
  EXPECT_EQ(f.periods_lost, 0u);
  EXPECT_EQ(f.tick, 350u);
  EXPECT_TRUE(kinds().empty());
  // Once a second a "stats" event is kept for the front ends.
  EXPECT_GE(output_.history().next_index(), 6u);
}

TEST_F(CycleMonitorTest, ADepartedPeriodIsWarnedOnceAndItsRecoveryToo) {
  host::CycleMonitor monitor(exports_, output_, host::CycleMonitorSettings{20000000});
  run(monitor, 100, 20000000);
  // Stretched to 38 ms for three seconds: one warning, not one per second.
  run(monitor, 80, 38000000);
  EXPECT_EQ(kinds(), std::vector<std::string>{"cycle_warning"});
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].rfind("1 cycle: the period over the last second is 38.0 ms, configured T#20ms", 0), 0u)
      << g_log[0];
  const host::CycleFigures stretched = monitor.figures();
  EXPECT_TRUE(stretched.period_departed);
  EXPECT_EQ(stretched.period_max_ns, 38000000);
  // 80 periods of 38 ms are 152 periods of 20 ms: 72 lost.
  EXPECT_NEAR(static_cast<double>(stretched.periods_lost), 72.0, 1.0);
  // 9 % off is within the tolerance: recovered.
  run(monitor, 150, 21800000);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"cycle_warning", "cycle_recovered"}));
  EXPECT_FALSE(monitor.figures().period_departed);
}

TEST_F(CycleMonitorTest, AWallClockStepIsReportedAndLeftOutOfThePeriods) {
  host::CycleMonitor monitor(exports_, output_, host::CycleMonitorSettings{20000000});
  run(monitor, 100, 20000000);
  // The wall clock is set back an hour between two cycles.
  g_wall_offset_ns -= 3600LL * 1000000000;
  wall_ns_ -= 3600LL * 1000000000;
  run(monitor, 100, 20000000);
  EXPECT_EQ(kinds(), std::vector<std::string>{"clock_step"});
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find("wall clock stepped -3600."), std::string::npos) << g_log[0];
  const host::CycleFigures f = monitor.figures();
  EXPECT_EQ(f.period_min_ns, 20000000);
  EXPECT_EQ(f.period_max_ns, 20000000);
  // A small correction is no step.
  g_wall_offset_ns += 200000000;
  run(monitor, 100, 20000000);
  EXPECT_EQ(kinds(), std::vector<std::string>{"clock_step"});
}

} // namespace
