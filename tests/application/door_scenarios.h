// The door program's scenarios as a table: per cycle the clock and the
// inputs, then what the program must show. Two drivers run the same table:
// config_run__ called directly, and the runtime's real cycle on the simulated
// platform.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application.h"
#include "cell_access.h"
#include "config0.h"

namespace door_scenarios {

// One cycle: the clock and the inputs, then what the program must show.
struct Cycle {
  int64_t ms;
  bool req, open_nc, closed_nc;
  BOOL opening, closing, hold_elapsed, motor_open, motor_close;
  int state;     // HOLD_TIMER.STATE
  int64_t et_ms; // HOLD_TIMER.ET
};

struct Scenario {
  const char* name;
  std::vector<Cycle> cycles;
};

// Columns: ms, OPEN_REQUEST, OPEN_LIMIT_NC, CLOSED_LIMIT_NC |
//          OPENING, CLOSING, HOLD_ELAPSED, MOTOR_OPEN, MOTOR_CLOSE, STATE, ET
inline const Scenario kScenarios[] = {
    {"AllLimitInputsFalseNeverDriveAMotor",
     {
         {0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 1, 0},
         {1000, 1, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0},
         {2000, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 1, 0},
         {11999, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 1, 9999},
         {12000, 0, 0, 0, /**/ 0, 0, 1, 0, 0, 2, 10000},
         {13000, 1, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0},
         {14000, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 1, 0},
     }},
    {"OpenPulseLatchesOpeningUntilTheOpenLimitThenHoldsAndCloses",
     {
         {0, 0, 1, 1, /**/ 0, 0, 0, 0, 0, 1, 0},
         {20, 1, 1, 1, /**/ 1, 0, 0, 1, 0, 0, 0}, // the one-cycle pulse
         {40, 0, 1, 1, /**/ 1, 0, 0, 1, 0, 1, 0},
         {5000, 0, 1, 1, /**/ 1, 0, 0, 1, 0, 1, 4960},
         {6000, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 5960},   // open limit reached
         {10039, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 9999},  // 1 ms short of the hold time
         {10040, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000}, // hold time over: close
         {11000, 0, 1, 1, /**/ 0, 1, 1, 0, 1, 2, 10000}, // left the open limit
         {15000, 0, 1, 0, /**/ 0, 0, 1, 0, 0, 2, 10000}, // closed limit reached
     }},
    {"RequestEndedExactlyTenSecondsBeforeTheOpenLimitClosesAtOnce",
     {
         {0, 1, 1, 1, /**/ 1, 0, 0, 1, 0, 0, 0},
         {1000, 0, 1, 1, /**/ 1, 0, 0, 1, 0, 1, 0},
         {11000, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000},
     }},
    {"HoldElapsedWhileOpeningClosesWhenTheOpenLimitIsReached",
     {
         {0, 1, 1, 1, /**/ 1, 0, 0, 1, 0, 0, 0},
         {1000, 0, 1, 1, /**/ 1, 0, 0, 1, 0, 1, 0},
         {11000, 0, 1, 1, /**/ 1, 0, 1, 1, 0, 2, 10000}, // still opening: no closing
         {12000, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000},
     }},
    {"RequestEndedJustUnderTenSecondsBeforeTheOpenLimitStillHolds",
     {
         {0, 1, 1, 1, /**/ 1, 0, 0, 1, 0, 0, 0},
         {1001, 0, 1, 1, /**/ 1, 0, 0, 1, 0, 1, 0},
         {11000, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 9999},
         {11001, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000},
     }},
    {"RequestDuringClosingReversesInTheSameCycle",
     {
         {0, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 0},
         {10000, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000},
         {10500, 0, 1, 1, /**/ 0, 1, 1, 0, 1, 2, 10000},
         {11000, 1, 1, 1, /**/ 1, 0, 0, 1, 0, 0, 0}, // reversal
         {11020, 0, 1, 1, /**/ 1, 0, 0, 1, 0, 1, 0},
         {21020, 0, 1, 1, /**/ 1, 0, 1, 1, 0, 2, 10000}, // opening wins over the hold
         {21040, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000},
     }},
    {"ReachingTheClosedLimitStopsAndLeavingItClosesAgain",
     {
         {0, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 0},
         {10000, 0, 1, 1, /**/ 0, 1, 1, 0, 1, 2, 10000},
         {12000, 0, 1, 0, /**/ 0, 0, 1, 0, 0, 2, 10000},
         {13000, 0, 1, 1, /**/ 0, 1, 1, 0, 1, 2, 10000}, // pushed off the closed limit
     }},
    {"BackwardClockStepDelaysTheHoldTime",
     {
         {100000, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 0},
         {105000, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 5000},
         {95000, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, -5000}, // the clock went back 10 s
         {105000, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 5000}, // 15 s of cycles, not elapsed
         {109999, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 9999},
         {110000, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000},
         {100000, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000}, // once elapsed, a step back changes nothing
     }},
    {"ForwardClockStepMakesTheHoldTimeEarly",
     {
         {100000, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 0},
         {100020, 0, 0, 1, /**/ 0, 0, 0, 0, 0, 1, 20},
         {110020, 0, 0, 1, /**/ 0, 1, 1, 0, 1, 2, 10000}, // one cycle later by the count
     }},
};

inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

inline std::string scenario_name(const testing::TestParamInfo<Scenario>& info) { return info.param.name; }

// TRUE inputs are stored as `true_byte`: the program counts any nonzero byte.
inline void store_inputs(const Cycle& c, BOOL true_byte) {
  BREVANTI1& door = RES0__INSTANCE0;
  store_value(door.OPEN_REQUEST, c.req ? true_byte : 0);
  store_value(door.OPEN_LIMIT_NC, c.open_nc ? true_byte : 0);
  store_value(door.CLOSED_LIMIT_NC, c.closed_nc ? true_byte : 0);
}

// The expected columns, and what holds in every cycle whatever the inputs.
inline void expect_cycle(const Cycle& c, bool first) {
  const BREVANTI1& door = RES0__INSTANCE0;
  const TON& timer = door.HOLD_TIMER;
  const R_TRIG& edge = door.START_EDGE;
  EXPECT_EQ(IEC_GET(door.OPENING), c.opening);
  EXPECT_EQ(IEC_GET(door.CLOSING), c.closing);
  EXPECT_EQ(IEC_GET(door.HOLD_ELAPSED), c.hold_elapsed);
  EXPECT_EQ(IEC_GET(door.MOTOR_OPEN), c.motor_open);
  EXPECT_EQ(IEC_GET(door.MOTOR_CLOSE), c.motor_close);
  EXPECT_EQ(IEC_GET(timer.STATE), c.state);
  EXPECT_EQ(ms_of(IEC_GET(timer.ET)), c.et_ms);

  EXPECT_EQ(IEC_GET(door.DIRECTION_OPEN), IEC_GET(door.OPENING));
  EXPECT_EQ(IEC_GET(door.MOTOR_RUN), IEC_GET(door.MOTOR_OPEN) | IEC_GET(door.MOTOR_CLOSE));
  EXPECT_EQ(IEC_GET(door.AT_OPEN_LIMIT), c.open_nc ? 0 : 1);
  EXPECT_EQ(IEC_GET(door.AT_CLOSED_LIMIT), c.closed_nc ? 0 : 1);
  EXPECT_EQ(IEC_GET(door.HOLD_ELAPSED), IEC_GET(timer.Q));
  EXPECT_EQ(IEC_GET(timer.IN), c.req ? 0 : 1);
  EXPECT_EQ(IEC_GET(timer.IN_PREV), IEC_GET(timer.IN));
  EXPECT_EQ(IEC_GET(timer.PT), (TIME{10, 0}));
  EXPECT_EQ(IEC_GET(timer.NOW), time_of_ms(c.ms)); // the cycle's own stamp
  EXPECT_EQ(IEC_GET(timer.ENO), 1);
  EXPECT_EQ(IEC_GET(edge.ENO), 1);
  EXPECT_EQ(IEC_GET(edge.CLK), 1);
  EXPECT_EQ(IEC_GET(edge.CLK_PREV), 1);
  EXPECT_EQ(IEC_GET(door.FIRST_CYCLE), first ? 1 : 0);
  // Every BOOL the program stores is 0 or 1; only the inputs may hold other bytes.
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    const void* cell = dbgvardsc[row].cell;
    if (dbgvardsc[row].type != TC_BOOL || cell == &door.OPEN_REQUEST || cell == &door.OPEN_LIMIT_NC ||
        cell == &door.CLOSED_LIMIT_NC)
      continue;
    EXPECT_LE(IEC_GET(*static_cast<const ValueCell(BOOL)*>(cell)), 1) << dbgvardsc_names[row];
  }
}

} // namespace door_scenarios
