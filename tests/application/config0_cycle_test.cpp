// The door program through the runtime's real cycle on the simulated
// platform: startPLC, the clock set before each expiry, sim_run_cycle, stopPLC.
// The program's time stamp then comes from PLC_GetTime via __CURRENT_TIME.
#include <stdint.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cell_access.h"
#include "config0.h"
#include "door_scenarios.h"
#include "plc_runtime.h"
#include "sim_control.h"

namespace {

// Checks that the hold timer expires on stamps taken from the simulated clock, that a restart
// clears the program's cells, and that the shared door scenarios also hold when the runtime drives
// the cycles. A test calls start_at, stores inputs, calls cycle_at and then reads the cells. The
// instance is global, so its values outlast a test until a start resets them.
BREVANTI1& door = RES0__INSTANCE0;
TON& timer = RES0__INSTANCE0.HOLD_TIMER;

BOOL task_flag() { return iec::load_word(TASK0); }

void set_clock_ms(int64_t ms) {
  sim_clock_set(static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000));
}

class Config0Cycle : public testing::Test {
protected:
  // A start without a retain file, so that cycle 1 is a first cycle.
  void SetUp() override {
    sim_reset();
    std::remove("retain_buffer_file");
    std::remove("retain_buffer_file.bak");
  }
  void TearDown() override {
    if (started_)
      stopPLC();
  }

  void start_at(int64_t ms) {
    set_clock_ms(ms);
    ASSERT_EQ(startPLC(0, nullptr), 0);
    // Reached only when startPLC succeeded, because a failed ASSERT returns from this helper;
    // TearDown then does not stop a runtime that never started.
    started_ = true;
  }

  void cycle_at(int64_t ms) {
    set_clock_ms(ms);
    ASSERT_TRUE(sim_run_cycle());
  }

  bool started_ = false;
};

TEST_F(Config0Cycle, HoldTimeIsMeasuredAgainstTheCycleTimeStamps) {
  start_at(1000000);
  EXPECT_EQ(task_flag(), 0); // initialised, no cycle yet
  // Stored after start_at, because a start sets the inputs back to their initial values.
  store_value(door.OPEN_LIMIT_NC, 0);
  store_value(door.CLOSED_LIMIT_NC, 1); // door open, not closed: closes after the hold

  cycle_at(1000000);
  EXPECT_EQ(task_flag(), 1);
  EXPECT_EQ(IEC_GET(door.FIRST_CYCLE), 1);
  EXPECT_EQ(IEC_GET(timer.STATE), 1);
  EXPECT_EQ(IEC_GET(timer.START_STAMP), (TIME{1000, 0}));

  // 1009999 - 1000000 = 9999 ms, so ET is 9 s and 999000000 ns, one millisecond short of the 10 s
  // hold. The next cycle reaches exactly 10 s, which already counts as elapsed, and the motor
  // closes in that same cycle.
  cycle_at(1009999);
  EXPECT_EQ(IEC_GET(door.FIRST_CYCLE), 0);
  EXPECT_EQ(IEC_GET(timer.NOW), (TIME{1009, 999000000}));
  EXPECT_EQ(IEC_GET(timer.ET), (TIME{9, 999000000}));
  EXPECT_EQ(IEC_GET(door.HOLD_ELAPSED), 0);
  EXPECT_EQ(IEC_GET(door.MOTOR_CLOSE), 0);

  cycle_at(1010000);
  EXPECT_EQ(IEC_GET(timer.NOW), (TIME{1010, 0}));
  EXPECT_EQ(IEC_GET(timer.ET), (TIME{10, 0}));
  EXPECT_EQ(IEC_GET(timer.STATE), 2);
  EXPECT_EQ(IEC_GET(door.HOLD_ELAPSED), 1);
  EXPECT_EQ(IEC_GET(door.MOTOR_CLOSE), 1);
}

TEST_F(Config0Cycle, RestartResetsTheProgram) {
  start_at(0);
  store_value(door.VALUE_IN, 0x4242);
  cycle_at(0);
  cycle_at(20);
  EXPECT_EQ(IEC_GET(door.VALUE_OUT), 0x4242);
  stopPLC();
  // Keeps TearDown from stopping the runtime a second time if the next start fails.
  started_ = false;

  std::remove("retain_buffer_file");
  std::remove("retain_buffer_file.bak");
  start_at(100);
  EXPECT_EQ(task_flag(), 0);
  EXPECT_EQ(IEC_GET(door.VALUE_IN), 0);
  EXPECT_EQ(IEC_GET(door.VALUE_OUT), 0);
  EXPECT_EQ(IEC_GET(timer.STATE), 0);
  EXPECT_EQ(IEC_GET(door.START_EDGE.CLK_PREV), 0);
  // The restart clears the value but the cell must still be marked as retained.
  EXPECT_EQ(door.START_EDGE.CLK_PREV.flags & RETAIN_FLAG, RETAIN_FLAG);
}

class Config0CycleScenario : public Config0Cycle,
                             public testing::WithParamInterface<door_scenarios::Scenario> {};

TEST_P(Config0CycleScenario, CycleByCycle) {
  const auto& cycles = GetParam().cycles;
  // front() needs a scenario with at least one cycle.
  start_at(cycles.front().ms);
  for (size_t i = 0; i < cycles.size(); ++i) {
    const door_scenarios::Cycle& c = cycles[i];
    SCOPED_TRACE("cycle " + std::to_string(i + 1) + " at " + std::to_string(c.ms) + " ms");
    door_scenarios::store_inputs(c, 1);
    cycle_at(c.ms);
    // Only the cycle at index 0 is checked as the first cycle after a start.
    door_scenarios::expect_cycle(c, i == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Door, Config0CycleScenario, testing::ValuesIn(door_scenarios::kScenarios),
                         door_scenarios::scenario_name);

} // namespace
