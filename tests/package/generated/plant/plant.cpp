// Configuration Plant, written by hand in the form brevanti-stc generates.
#include "plant.h"

#include "iec_cells.h"

extern "C" {
uint64_t common_ticktime__ = 10000000; // T#10ms, the task FAST
uint32_t greatest_tick_count__ = 0;
BOOL FAST = 0;
COUNTER CELL1__COUNTING;
}

#define IEC_TRUE(cell) (IEC_GET(cell) != 0)

// `retain` sets the flag for the ordinary cells only; TOTAL, and BATCH where built, pass true, so
// they stay retained though CELL1_init__ passes 0.
extern "C" void COUNTER_init__(COUNTER* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::init(data__->ENABLE, 1, r);
  iec::init(data__->LIMIT, 100, r);
  iec::init(data__->COUNT, 0, r);
  iec::init(data__->ALARM, 0, r);
  iec::init(data__->TOTAL, 0, true);
  iec::init(data__->LAMP, 0, r);
  iec::init(data__->SETPOINT, 0, r);
  iec::init(data__->ECHO, 0, r);
  iec::init(data__->RESET, 0, r);
#ifdef PLANT_MORE_RETAIN
  iec::init(data__->BATCH, 0, true);
#endif
}

extern "C" void COUNTER_body__(COUNTER* data__) {
  if (IEC_TRUE(data__->ENABLE)) {
    // The sum is done unsigned because signed overflow is undefined in C++; 2147483647 + 1 wraps
    // to -2147483648.
    IEC_SET(data__->COUNT, static_cast<DINT>(static_cast<uint32_t>(IEC_GET(data__->COUNT)) + 1u));
    IEC_SET(data__->TOTAL, static_cast<DINT>(static_cast<uint32_t>(IEC_GET(data__->TOTAL)) + 1u));
  }
  // Comes after the count, so a scan with ENABLE and RESET both set ends with COUNT 0 while TOTAL
  // has still gone up.
  if (IEC_TRUE(data__->RESET))
    IEC_SET(data__->COUNT, 0);
  // Judged on this scan's final COUNT: with LIMIT 100, 99 gives 0 and 100 gives 1.
  IEC_SET(data__->ALARM, IEC_GET(data__->COUNT) >= IEC_GET(data__->LIMIT));
  IEC_SET(data__->LAMP, IEC_TRUE(data__->ALARM));
  IEC_SET(data__->ECHO, IEC_GET(data__->SETPOINT));
#ifdef PLANT_MORE_RETAIN
  // Integer division: TOTAL 57 gives 5.
  IEC_SET(data__->BATCH, IEC_GET(data__->TOTAL) / 10);
#endif
}

extern "C" void CELL1_init__(void) {
  FAST = 0;
  COUNTER_init__(&CELL1__COUNTING, 0);
}

extern "C" void CELL1_run__(uint32_t /*tick*/) {
  FAST = 1;
  COUNTER_body__(&CELL1__COUNTING);
}

extern "C" void config_init__(void) { CELL1_init__(); }
extern "C" void config_run__(uint32_t tick) { CELL1_run__(tick); }
