// The variables of Config0, in debug-table row order: the single source for
// the debug variable table, the host's variable list and anything else that
// describes rows. ROW(name, cell address, type code).
#pragma once

#include "config0.h"

// Expands ROW once per debuggable cell with no separator between entries, so each consumer's ROW
// must supply its own comma or plus sign. The table macro expands the list three times, for
// descriptors, names and the sample size, which keeps the three in step. A row's position is its
// index from 0: VALUE_OUT is row 22, a number the stress bench hard-codes, so inserting or moving
// rows above it breaks that bench. The descriptor casts the address to void*, so the compiler
// cannot catch a type code that mismatches its cell. Sizes add up as 30 BOOL + 1 SINT + 5 WORD x 2
// + 4 TIME x 8 = 73 bytes, which config0_table.cpp asserts.
#define CONFIG0_VARIABLES(ROW)                                                                               \
  ROW("OPEN_REQUEST", &RES0__INSTANCE0.OPEN_REQUEST, TC_BOOL)                                                \
  ROW("SPARE_1", &RES0__INSTANCE0.SPARE_1, TC_BOOL)                                                          \
  ROW("SPARE_2", &RES0__INSTANCE0.SPARE_2, TC_BOOL)                                                          \
  ROW("SPARE_3", &RES0__INSTANCE0.SPARE_3, TC_BOOL)                                                          \
  ROW("OPEN_LIMIT_NC", &RES0__INSTANCE0.OPEN_LIMIT_NC, TC_BOOL)                                              \
  ROW("CLOSED_LIMIT_NC", &RES0__INSTANCE0.CLOSED_LIMIT_NC, TC_BOOL)                                          \
  ROW("MOTOR_RUN", &RES0__INSTANCE0.MOTOR_RUN, TC_BOOL)                                                      \
  ROW("DIRECTION_OPEN", &RES0__INSTANCE0.DIRECTION_OPEN, TC_BOOL)                                            \
  ROW("SPARE_4", &RES0__INSTANCE0.SPARE_4, TC_BOOL)                                                          \
  ROW("SPARE_5", &RES0__INSTANCE0.SPARE_5, TC_BOOL)                                                          \
  ROW("MOTOR_OPEN", &RES0__INSTANCE0.MOTOR_OPEN, TC_BOOL)                                                    \
  ROW("MOTOR_CLOSE", &RES0__INSTANCE0.MOTOR_CLOSE, TC_BOOL)                                                  \
  ROW("FIRST_CYCLE", &RES0__INSTANCE0.FIRST_CYCLE, TC_BOOL)                                                  \
  ROW("SPARE_6", &RES0__INSTANCE0.SPARE_6, TC_BOOL)                                                          \
  ROW("SPARE_7", &RES0__INSTANCE0.SPARE_7, TC_BOOL)                                                          \
  ROW("OPENING", &RES0__INSTANCE0.OPENING, TC_BOOL)                                                          \
  ROW("HOLD_ELAPSED", &RES0__INSTANCE0.HOLD_ELAPSED, TC_BOOL)                                                \
  ROW("CLOSING", &RES0__INSTANCE0.CLOSING, TC_BOOL)                                                          \
  ROW("AT_OPEN_LIMIT", &RES0__INSTANCE0.AT_OPEN_LIMIT, TC_BOOL)                                              \
  ROW("AT_CLOSED_LIMIT", &RES0__INSTANCE0.AT_CLOSED_LIMIT, TC_BOOL)                                          \
  ROW("VALUE_IN", &RES0__INSTANCE0.VALUE_IN, TC_WORD)                                                        \
  ROW("SPARE_VALUE_1", &RES0__INSTANCE0.SPARE_VALUE_1, TC_WORD)                                              \
  ROW("VALUE_OUT", &RES0__INSTANCE0.VALUE_OUT, TC_WORD)                                                      \
  ROW("SPARE_VALUE_2", &RES0__INSTANCE0.SPARE_VALUE_2, TC_WORD)                                              \
  ROW("HOLD_TIMER.EN", &RES0__INSTANCE0.HOLD_TIMER.EN, TC_BOOL)                                              \
  ROW("HOLD_TIMER.ENO", &RES0__INSTANCE0.HOLD_TIMER.ENO, TC_BOOL)                                            \
  ROW("HOLD_TIMER.IN", &RES0__INSTANCE0.HOLD_TIMER.IN, TC_BOOL)                                              \
  ROW("HOLD_TIMER.PT", &RES0__INSTANCE0.HOLD_TIMER.PT, TC_TIME)                                              \
  ROW("HOLD_TIMER.Q", &RES0__INSTANCE0.HOLD_TIMER.Q, TC_BOOL)                                                \
  ROW("HOLD_TIMER.ET", &RES0__INSTANCE0.HOLD_TIMER.ET, TC_TIME)                                              \
  ROW("HOLD_TIMER.STATE", &RES0__INSTANCE0.HOLD_TIMER.STATE, TC_SINT)                                        \
  ROW("HOLD_TIMER.IN_PREV", &RES0__INSTANCE0.HOLD_TIMER.IN_PREV, TC_BOOL)                                    \
  ROW("HOLD_TIMER.NOW", &RES0__INSTANCE0.HOLD_TIMER.NOW, TC_TIME)                                            \
  ROW("HOLD_TIMER.START_STAMP", &RES0__INSTANCE0.HOLD_TIMER.START_STAMP, TC_TIME)                            \
  ROW("START_EDGE.EN", &RES0__INSTANCE0.START_EDGE.EN, TC_BOOL)                                              \
  ROW("START_EDGE.ENO", &RES0__INSTANCE0.START_EDGE.ENO, TC_BOOL)                                            \
  ROW("START_EDGE.CLK", &RES0__INSTANCE0.START_EDGE.CLK, TC_BOOL)                                            \
  ROW("START_EDGE.Q", &RES0__INSTANCE0.START_EDGE.Q, TC_BOOL)                                                \
  ROW("START_EDGE.CLK_PREV", &RES0__INSTANCE0.START_EDGE.CLK_PREV, TC_BOOL)                                  \
  ROW("VALUE_COPY", &RES0__INSTANCE0.VALUE_COPY, TC_WORD)
