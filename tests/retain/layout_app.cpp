/*
 * Offers a variable table that mixes retained and plain cells, a reference and a row without a
 * cell. config_init__ reads layout_with_stamp, so a test must set it before the start. Each cycle
 * then changes FLAG, COUNT and the stamp's target, while TEXT keeps its initial or restored value.
 */
#include "layout_app.h"

#include <string.h>

#include "iec_cells.h"
#include "variable_table.h"

LayoutApp layout;
bool layout_with_stamp = false;

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {
  STRING initial{};
  initial.length = 4;
  memcpy(initial.chars, "init", 4);
  iec::init(layout.flag, BOOL{0}, true);
  iec::init(layout.count, WORD{0}, false);
  iec::init(layout.text, initial, true);
  // STAMP holds only a pointer; its value lives in stamp_target, which needs its own initial
  // value.
  layout.stamp.ref = &layout.stamp_target;
  iec::store(layout.stamp_target, kInitialStamp);
  if (layout_with_stamp)
    iec::or_flags(layout.stamp.flags, RETAIN_FLAG);
}

void config_run__(uint32_t tick) {
  IEC_SET(layout.flag, BOOL{1});
  IEC_SET(layout.count, static_cast<WORD>(tick));
  iec::store(layout.stamp_target, TimeSpec{static_cast<int32_t>(tick), 0});
}
}

// The row order must match LayoutRow: the empty row takes index 3, which puts STAMP at 4.
#define LAYOUT_VARIABLES(ROW)                                                                                \
  ROW("FLAG", &layout.flag, TC_BOOL)                                                                         \
  ROW("COUNT", &layout.count, TC_WORD)                                                                       \
  ROW("TEXT", &layout.text, TC_STRING)                                                                       \
  ROW("", nullptr, TC_NONE)                                                                                  \
  ROW("STAMP", &layout.stamp, TC_TIME_OUT)
BREVANTI_DEFINE_VARIABLE_TABLE(LAYOUT_VARIABLES)
