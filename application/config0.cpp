// Configuration Config0: the cycle constants, resource RES0 with its task
// TASK0 and the instance RES0__INSTANCE0 of the door-drive program BREVANTI1.
//
// Written as generated code: one force-guarded store (IEC_SET) per IEC
// assignment, reads through IEC_GET, the standard blocks R_TRIG and TON
// inlined where the program calls them (iec_std_blocks_impl.h). Booleans are read as TRUE when
// nonzero and always stored as 0 or 1, copies of one BOOL into another
// included, so a forced byte such as 0x80 never spreads.
#include "config0.h"

#include "iec_cells.h"
#include "iec_std.h"
#include "iec_std_blocks_impl.h"
#include "iec_time.h"
#include "plc_runtime.h"

extern "C" {
uint64_t common_ticktime__ = 20000000; // 20 ms
uint32_t greatest_tick_count__ = 0;    // __tick never wraps early
BOOL TASK0 = 0;
BREVANTI1 RES0__INSTANCE0;
}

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
  TON_init__(&data__->HOLD_TIMER, retain);
  // R_TRIG START_EDGE: its CLK_PREV is declared RETAIN.
  R_TRIG_init__(&data__->START_EDGE, retain);

  iec::init(data__->VALUE_COPY, 0, r);
}

// A BOOL cell read as a condition: any nonzero byte is TRUE.
#define IEC_TRUE(cell) (IEC_GET(cell) != 0)

extern "C" void BREVANTI1_body__(BREVANTI1* data__) {
  // 1-3. First-cycle flag: a rising edge of a constant TRUE, which the
  // retained CLK_PREV suppresses after a restart with a valid retain file.
  IEC_SET(data__->START_EDGE.CLK, 1);
  R_TRIG_body__(&data__->START_EDGE);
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
  TON_body__(&data__->HOLD_TIMER);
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
