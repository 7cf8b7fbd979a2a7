// The door program BREVANTI1, driven cycle by cycle through config_run__ with
// the cycle's time stamp set in __CURRENT_TIME, as the PLC thread does.
#include <stdint.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "application.h"
#include "cell_access.h"
#include "config0.h"
#include "door_scenarios.h"
#include "plc_runtime.h"

namespace {

BREVANTI1& door = RES0__INSTANCE0;
TON& timer = RES0__INSTANCE0.HOLD_TIMER;
R_TRIG& edge = RES0__INSTANCE0.START_EDGE;

class DoorProgram : public testing::Test {
protected:
  void SetUp() override { start(); }

  // A start of the runtime: zero load state, then config_init__.
  void start() {
    memset(&RES0__INSTANCE0, 0, sizeof RES0__INSTANCE0);
    config_init__();
    tick_ = 0;
  }

  void run_at(int64_t ms) {
    __CURRENT_TIME = time_of_ms(ms);
    config_run__(++tick_);
  }

  void set_inputs(bool open_request, bool open_limit_nc, bool closed_limit_nc, BOOL true_byte = 1) {
    store_value(door.OPEN_REQUEST, open_request ? true_byte : 0);
    store_value(door.OPEN_LIMIT_NC, open_limit_nc ? true_byte : 0);
    store_value(door.CLOSED_LIMIT_NC, closed_limit_nc ? true_byte : 0);
  }

  uint32_t tick_ = 0;
};

using door_scenarios::Cycle;
using door_scenarios::Scenario;

class DoorScenario : public DoorProgram, public testing::WithParamInterface<Scenario> {};

TEST_P(DoorScenario, CycleByCycle) {
  // Inputs are TRUE when nonzero: run once with 1 and once with another byte.
  for (BOOL true_byte : {BOOL{1}, BOOL{0x80}}) {
    SCOPED_TRACE("TRUE inputs stored as " + std::to_string(true_byte));
    start();
    for (size_t i = 0; i < GetParam().cycles.size(); ++i) {
      const Cycle& c = GetParam().cycles[i];
      SCOPED_TRACE("cycle " + std::to_string(i + 1) + " at " + std::to_string(c.ms) + " ms");
      door_scenarios::store_inputs(c, true_byte);
      run_at(c.ms);
      door_scenarios::expect_cycle(c, i == 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Door, DoorScenario, testing::ValuesIn(door_scenarios::kScenarios),
                         door_scenarios::scenario_name);

TEST_F(DoorProgram, RisingEdgeRecordsTheStampAndLeavesEtAlone) {
  set_inputs(true, true, true);
  run_at(1000);
  store_value(timer.ET, TIME{3, 0}); // a value the rising edge must not touch
  set_inputs(false, true, true);
  run_at(2500);
  EXPECT_EQ(timer.STATE.value, 1);
  EXPECT_EQ(timer.START_STAMP.value, (TIME{2, 500000000}));
  EXPECT_EQ(timer.ET.value, (TIME{3, 0}));
  EXPECT_EQ(timer.Q.value, 0);
}

// ---- Resource, first cycle and the value pass-through ---------------------------

TEST_F(DoorProgram, TaskFlagIsFalseAfterInitAndTrueAfterACycle) {
  EXPECT_EQ(TASK0, 0);
  run_at(0);
  EXPECT_EQ(TASK0, 1);
  run_at(20);
  EXPECT_EQ(TASK0, 1);
}

TEST_F(DoorProgram, FirstCycleFlagIsSetInCycleOneOnly) {
  run_at(0);
  EXPECT_EQ(door.FIRST_CYCLE.value, 1);
  EXPECT_EQ(edge.Q.value, 1);
  run_at(20);
  EXPECT_EQ(door.FIRST_CYCLE.value, 0);
  run_at(40);
  EXPECT_EQ(door.FIRST_CYCLE.value, 0);
}

TEST_F(DoorProgram, RestoredEdgeMemorySuppressesTheFirstCycleFlag) {
  store_value(edge.CLK_PREV, 1); // as the retain restore leaves it
  run_at(0);
  EXPECT_EQ(door.FIRST_CYCLE.value, 0);
}

TEST_F(DoorProgram, ValueOutFollowsValueInInTheSameCycle) {
  for (WORD value : {WORD{0x1234}, WORD{0xFFFF}, WORD{0}, WORD{0x8001}}) {
    store_value(door.VALUE_IN, value);
    run_at(0);
    EXPECT_EQ(door.VALUE_COPY.value, value);
    EXPECT_EQ(door.VALUE_OUT.value, value);
  }
}

TEST_F(DoorProgram, ValueOutFollowsAForcedValueCopy) {
  store_value(door.VALUE_IN, 0x1111);
  force_cell(door.VALUE_COPY, 0xBEEF);
  run_at(0);
  EXPECT_EQ(door.VALUE_COPY.value, 0xBEEF);
  EXPECT_EQ(door.VALUE_OUT.value, 0xBEEF);

  release_cell(door.VALUE_COPY);
  run_at(20);
  EXPECT_EQ(door.VALUE_OUT.value, 0x1111);
}

// ---- Forced cells ------------------------------------------------------------

TEST_F(DoorProgram, ForcedOutputKeepsItsValueUntilReleased) {
  force_cell(door.MOTOR_OPEN, 1); // all limit inputs FALSE: the program writes FALSE
  for (int64_t ms = 0; ms < 100; ms += 20) {
    run_at(ms);
    EXPECT_EQ(door.MOTOR_OPEN.value, 1);
  }
  EXPECT_EQ(door.MOTOR_OPEN.flags & FORCE_FLAG, FORCE_FLAG);
  release_cell(door.MOTOR_OPEN);
  run_at(100);
  EXPECT_EQ(door.MOTOR_OPEN.value, 0);
}

TEST_F(DoorProgram, ForcedOutputOffWhileClosing) {
  set_inputs(false, false, true);
  run_at(0);
  force_cell(door.MOTOR_CLOSE, 0);
  run_at(10000);
  EXPECT_EQ(door.CLOSING.value, 1);
  EXPECT_EQ(door.MOTOR_RUN.value, 1);
  EXPECT_EQ(door.MOTOR_CLOSE.value, 0);
  release_cell(door.MOTOR_CLOSE);
  run_at(10020);
  EXPECT_EQ(door.MOTOR_CLOSE.value, 1);
}

TEST_F(DoorProgram, ForcedPresetChangesTheHoldTime) {
  force_cell(timer.PT, TIME{3, 0});
  set_inputs(false, false, true);
  run_at(0);
  run_at(2999);
  EXPECT_EQ(door.HOLD_ELAPSED.value, 0);
  EXPECT_EQ(timer.PT.value, (TIME{3, 0}));
  run_at(3000);
  EXPECT_EQ(door.HOLD_ELAPSED.value, 1);
  EXPECT_EQ(timer.ET.value, (TIME{3, 0}));
  EXPECT_EQ(door.MOTOR_CLOSE.value, 1);
}

TEST_F(DoorProgram, PresetChangedWhileTimingCountsAtTheNextComparison) {
  set_inputs(false, false, true);
  run_at(0);
  run_at(4000);
  force_cell(timer.PT, TIME{4, 0});
  run_at(4020);
  EXPECT_EQ(timer.Q.value, 1);
  EXPECT_EQ(timer.ET.value, (TIME{4, 0}));
}

TEST_F(DoorProgram, ForcedEnableFalseFreezesTheTimer) {
  set_inputs(false, false, true);
  run_at(0);
  run_at(4000);
  ASSERT_EQ(timer.STATE.value, 1);
  force_cell(timer.EN, 0);
  for (int64_t ms : {int64_t{10000}, int64_t{30000}}) {
    run_at(ms);
    EXPECT_EQ(timer.ENO.value, 0);
    EXPECT_EQ(timer.STATE.value, 1);
    EXPECT_EQ(timer.Q.value, 0);
    EXPECT_EQ(timer.ET.value, (TIME{4, 0}));
    EXPECT_EQ(timer.NOW.value, (TIME{4, 0}));
    EXPECT_EQ(door.HOLD_ELAPSED.value, 0);
  }
  // Frozen also against its input: a request clears IN but not the timer.
  set_inputs(true, false, true);
  run_at(30020);
  EXPECT_EQ(timer.IN.value, 0);
  EXPECT_EQ(timer.IN_PREV.value, 1);
  EXPECT_EQ(timer.STATE.value, 1);

  set_inputs(false, false, true);
  force_cell(timer.EN, 1);
  release_cell(timer.EN);
  run_at(30040);
  EXPECT_EQ(timer.ENO.value, 1);
  EXPECT_EQ(timer.Q.value, 1);
  EXPECT_EQ(door.MOTOR_CLOSE.value, 1);
}

struct EnoCase {
  const char* name;
  bool timer_block; // HOLD_TIMER, else START_EDGE
  BOOL en;          // forced value of EN
  BOOL eno;         // forced value of ENO
};

const EnoCase kEnoCases[] = {
    {"TimerEnabledEnoForcedFalse", true, 1, 0},
    {"TimerDisabledEnoForcedTrue", true, 0, 1},
    {"EdgeEnabledEnoForcedFalse", false, 1, 0},
    {"EdgeDisabledEnoForcedTrue", false, 0, 1},
};

TEST_F(DoorProgram, ForcedEnoKeepsItsValue) {
  for (const EnoCase& c : kEnoCases) {
    SCOPED_TRACE(c.name);
    start();
    ValueCell(BOOL)& en = c.timer_block ? timer.EN : edge.EN;
    ValueCell(BOOL)& eno = c.timer_block ? timer.ENO : edge.ENO;
    force_cell(en, c.en);
    force_cell(eno, c.eno);
    run_at(0);
    run_at(20);
    EXPECT_EQ(eno.value, c.eno);
    // The block's body runs exactly when EN is TRUE, whatever ENO shows.
    if (c.timer_block)
      EXPECT_EQ(timer.STATE.value, c.en ? 1 : 0);
    else
      EXPECT_EQ(edge.CLK_PREV.value, c.en ? 1 : 0);
  }
}

TEST_F(DoorProgram, DisabledEdgeDetectorGivesNoFirstCycle) {
  force_cell(edge.EN, 0);
  run_at(0);
  EXPECT_EQ(edge.ENO.value, 0);
  EXPECT_EQ(edge.Q.value, 0);
  EXPECT_EQ(edge.CLK_PREV.value, 0);
  EXPECT_EQ(edge.CLK.value, 1); // assigned by the program, not by the block
  EXPECT_EQ(door.FIRST_CYCLE.value, 0);
}

TEST_F(DoorProgram, BooleanCopiesStoreZeroOrOne) {
  // Forced cells may hold any nonzero byte; what the program copies from
  // them is stored as TRUE = 1.
  set_inputs(false, true, true);
  force_cell(door.OPENING, 0x80);
  force_cell(edge.Q, 0x80);
  force_cell(edge.CLK, 0x80);
  force_cell(timer.Q, 0x80);
  force_cell(timer.IN, 0x80);
  run_at(0);
  EXPECT_EQ(door.DIRECTION_OPEN.value, 1);
  EXPECT_EQ(door.FIRST_CYCLE.value, 1);
  EXPECT_EQ(edge.CLK_PREV.value, 1);
  EXPECT_EQ(timer.IN_PREV.value, 1);
  EXPECT_EQ(door.HOLD_ELAPSED.value, 1);
  EXPECT_EQ(door.MOTOR_OPEN.value, 1);
}

TEST_F(DoorProgram, ForcedDirectionSelectsTheDriveFormula) {
  // Closing between the end positions, then DIRECTION_OPEN forced TRUE: the
  // opening formula runs the drive on CLOSING, in the opening direction.
  set_inputs(false, true, true);
  run_at(0);
  run_at(10000);
  ASSERT_EQ(door.MOTOR_CLOSE.value, 1);
  force_cell(door.DIRECTION_OPEN, 1);
  run_at(10020);
  EXPECT_EQ(door.CLOSING.value, 1);
  EXPECT_EQ(door.MOTOR_RUN.value, 1);
  EXPECT_EQ(door.MOTOR_OPEN.value, 1);
  EXPECT_EQ(door.MOTOR_CLOSE.value, 0);

  // Opening with DIRECTION_OPEN forced FALSE: the closing formula stops it.
  start();
  force_cell(door.DIRECTION_OPEN, 0);
  set_inputs(true, true, true);
  run_at(0);
  EXPECT_EQ(door.OPENING.value, 1);
  EXPECT_EQ(door.MOTOR_RUN.value, 0);
  EXPECT_EQ(door.MOTOR_OPEN.value, 0);
}

TEST_F(DoorProgram, ForcedLatchGovernsTheDrive) {
  // Between the end positions with no request: forcing OPENING drives open.
  set_inputs(false, true, true);
  force_cell(door.OPENING, 1);
  run_at(0);
  EXPECT_EQ(door.MOTOR_OPEN.value, 1);
  // At the open limit the forced latch still keeps closing off, but the
  // drive stops because the limit is reached.
  set_inputs(false, false, true);
  run_at(20000);
  EXPECT_EQ(door.OPENING.value, 1);
  EXPECT_EQ(door.HOLD_ELAPSED.value, 1);
  EXPECT_EQ(door.CLOSING.value, 0);
  EXPECT_EQ(door.MOTOR_RUN.value, 0);
}

} // namespace
