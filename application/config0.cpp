// Configuration Config0: the cycle constants, resource RES0 with its task
// TASK0 and the instance RES0__INSTANCE0 of the door-drive program BREVANTI1.
//
// Written as generated code: one force-guarded store (IEC_SET) per IEC
// assignment, reads through IEC_GET, the standard blocks R_TRIG and TON
// inlined where the program calls them. Booleans are read as TRUE when
// nonzero and always stored as 0 or 1, copies of one BOOL into another
// included, so a forced byte such as 0x80 never spreads.
#include "config0.h"

#include "iec_cells.h"
#include "iec_std.h"
#include "iec_time.h"
#include "plc_runtime.h"

extern "C" {
uint64_t common_ticktime__ = 20000000; // 20 ms
uint32_t greatest_tick_count__ = 0;    // __tick never wraps early
BOOL TASK0 = 0;
BREVANTI1 RES0__INSTANCE0;
}

static constexpr TIME T_0s = {0, 0};
static constexpr TIME T_10s = {10, 0};

// Every cell gets its initial value, forced or not; RETAIN_FLAG is ORed into
// all of them when `retain` is TRUE and into the cells declared RETAIN always.
extern "C" void BREVANTI1_init__(BREVANTI1* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::init(data__->OPEN_REQUEST, 0, r);
  iec::init(data__->SPARE_1, 0, r);
  iec::init(data__->SPARE_2, 0, r);
  iec::init(data__->SPARE_3, 0, r);
  iec::init(data__->OPEN_LIMIT_NC, 0, r);
  iec::init(data__->CLOSED_LIMIT_NC, 0, r);
  iec::init(data__->MOTOR_RUN, 0, r);
  iec::init(data__->DIRECTION_OPEN, 0, r);
  iec::init(data__->SPARE_4, 0, r);
  iec::init(data__->SPARE_5, 0, r);
  iec::init(data__->MOTOR_OPEN, 0, r);
  iec::init(data__->MOTOR_CLOSE, 0, r);
  iec::init(data__->FIRST_CYCLE, 0, r);
  iec::init(data__->SPARE_6, 0, r);
  iec::init(data__->SPARE_7, 0, r);
  iec::init(data__->OPENING, 0, r);
  iec::init(data__->HOLD_ELAPSED, 0, r);
  iec::init(data__->CLOSING, 0, r);
  iec::init(data__->AT_OPEN_LIMIT, 0, r);
  iec::init(data__->AT_CLOSED_LIMIT, 0, r);
  iec::init(data__->VALUE_IN, 0, r);
  iec::init(data__->SPARE_VALUE_1, 0, r);
  iec::init(data__->VALUE_OUT, 0, r);
  iec::init(data__->SPARE_VALUE_2, 0, r);

  // TON HOLD_TIMER: the enclosing instance's retain argument.
  iec::init(data__->HOLD_TIMER.EN, 1, r);
  iec::init(data__->HOLD_TIMER.ENO, 1, r);
  iec::init(data__->HOLD_TIMER.IN, 0, r);
  iec::init(data__->HOLD_TIMER.PT, T_0s, r);
  iec::init(data__->HOLD_TIMER.Q, 0, r);
  iec::init(data__->HOLD_TIMER.ET, T_0s, r);
  iec::init(data__->HOLD_TIMER.STATE, 0, r);
  iec::init(data__->HOLD_TIMER.IN_PREV, 0, r);
  iec::init(data__->HOLD_TIMER.NOW, T_0s, r);
  iec::init(data__->HOLD_TIMER.START_STAMP, T_0s, r);

  // R_TRIG START_EDGE: CLK_PREV is declared RETAIN.
  iec::init(data__->START_EDGE.EN, 1, r);
  iec::init(data__->START_EDGE.ENO, 1, r);
  iec::init(data__->START_EDGE.CLK, 0, r);
  iec::init(data__->START_EDGE.Q, 0, r);
  iec::init(data__->START_EDGE.CLK_PREV, 0, true);

  iec::init(data__->VALUE_COPY, 0, r);
}

// A BOOL cell read as a condition: any nonzero byte is TRUE.
#define IEC_TRUE(cell) (IEC_GET(cell) != 0)

extern "C" void BREVANTI1_body__(BREVANTI1* data__) {
  // 1-3. First-cycle flag: a rising edge of a constant TRUE, which the
  // retained CLK_PREV suppresses after a restart with a valid retain file.
  IEC_SET(data__->START_EDGE.CLK, 1);
  {
    R_TRIG& fb = data__->START_EDGE;
    if (iec::block_enabled(fb)) {
      IEC_SET(fb.Q, IEC_TRUE(fb.CLK) && !IEC_TRUE(fb.CLK_PREV));
      IEC_SET(fb.CLK_PREV, IEC_TRUE(fb.CLK));
    }
  }
  IEC_SET(data__->FIRST_CYCLE, IEC_TRUE(data__->START_EDGE.Q));

  // 4-5. The 16-bit value passes through VALUE_COPY.
  IEC_SET(data__->VALUE_COPY, IEC_GET(data__->VALUE_IN));
  IEC_SET(data__->VALUE_OUT, IEC_GET(data__->VALUE_COPY));

  // 6-7. The limit switches are normally closed: FALSE at the end position.
  IEC_SET(data__->AT_OPEN_LIMIT, !IEC_TRUE(data__->OPEN_LIMIT_NC));
  IEC_SET(data__->AT_CLOSED_LIMIT, !IEC_TRUE(data__->CLOSED_LIMIT_NC));

  // 8. Opening latches on a request until the open end position.
  IEC_SET(data__->OPENING,
          !IEC_TRUE(data__->AT_OPEN_LIMIT) && (IEC_TRUE(data__->OPENING) || IEC_TRUE(data__->OPEN_REQUEST)));

  // 9-12. Hold time: the timer runs while there is no request.
  IEC_SET(data__->HOLD_TIMER.IN, !IEC_TRUE(data__->OPEN_REQUEST));
  IEC_SET(data__->HOLD_TIMER.PT, T_10s);
  {
    TON& fb = data__->HOLD_TIMER;
    if (iec::block_enabled(fb)) {
      // The PLC thread is the only writer of __CURRENT_TIME, and this runs on it.
      IEC_SET(fb.NOW, __CURRENT_TIME);
      if (IEC_GET(fb.STATE) == 0 && !IEC_TRUE(fb.IN_PREV) && IEC_TRUE(fb.IN)) {
        // Rising edge of IN: start timing, no comparison in this execution.
        IEC_SET(fb.STATE, 1);
        IEC_SET(fb.Q, 0);
        IEC_SET(fb.START_STAMP, IEC_GET(fb.NOW));
      } else if (!IEC_TRUE(fb.IN)) {
        IEC_SET(fb.ET, T_0s);
        IEC_SET(fb.Q, 0);
        IEC_SET(fb.STATE, 0);
      } else if (IEC_GET(fb.STATE) == 1) {
        if (LE_TIME(1, nullptr, 2, AddTime(IEC_GET(fb.START_STAMP), IEC_GET(fb.PT)), IEC_GET(fb.NOW))) {
          IEC_SET(fb.STATE, 2);
          IEC_SET(fb.Q, 1);
          IEC_SET(fb.ET, IEC_GET(fb.PT));
        } else {
          IEC_SET(fb.ET, SubtractTime(IEC_GET(fb.NOW), IEC_GET(fb.START_STAMP)));
        }
      }
      IEC_SET(fb.IN_PREV, IEC_TRUE(fb.IN));
    }
  }
  IEC_SET(data__->HOLD_ELAPSED, IEC_TRUE(data__->HOLD_TIMER.Q));

  // 13. Closing latches once the hold has elapsed, until the closed end
  // position; an opening computed above in this cycle clears it at once.
  IEC_SET(data__->CLOSING, !IEC_TRUE(data__->AT_CLOSED_LIMIT) && !IEC_TRUE(data__->OPENING) &&
                               (IEC_TRUE(data__->HOLD_ELAPSED) || IEC_TRUE(data__->CLOSING)));

  // 14-17. Drive outputs.
  IEC_SET(data__->DIRECTION_OPEN, IEC_TRUE(data__->OPENING));
  IEC_SET(data__->MOTOR_RUN,
          IEC_TRUE(data__->DIRECTION_OPEN)
              ? !IEC_TRUE(data__->AT_OPEN_LIMIT) && (IEC_TRUE(data__->CLOSING) || IEC_TRUE(data__->OPENING))
              : !IEC_TRUE(data__->AT_CLOSED_LIMIT) && IEC_TRUE(data__->CLOSING));
  IEC_SET(data__->MOTOR_OPEN, IEC_TRUE(data__->DIRECTION_OPEN) && IEC_TRUE(data__->MOTOR_RUN));
  IEC_SET(data__->MOTOR_CLOSE, !IEC_TRUE(data__->DIRECTION_OPEN) && IEC_TRUE(data__->MOTOR_RUN));
}

// ---- Resource RES0 ----------------------------------------------------------
// TASK0 is stored whole so that a host reading it while the runtime runs never
// races.

extern "C" void RES0_init__(void) {
  iec::store_word(TASK0, static_cast<BOOL>(0));
  BREVANTI1_init__(&RES0__INSTANCE0, 0);
}

// The single task runs on every tick; the tick itself is not used.
extern "C" void RES0_run__(uint32_t /*tick*/) {
  iec::store_word(TASK0, static_cast<BOOL>(1));
  BREVANTI1_body__(&RES0__INSTANCE0);
}

// ---- Configuration Config0 --------------------------------------------------

extern "C" void config_init__(void) { RES0_init__(); }
extern "C" void config_run__(uint32_t tick) { RES0_run__(tick); }
