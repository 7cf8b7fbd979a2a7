// The variables of Plant, in debug-table row order. ROW(name, cell, code).
#pragma once

#include "plant.h"

#ifdef PLANT_MORE_RETAIN
// A macro of its own, since an #ifdef cannot stand inside the definition of PLANT_VARIABLES.
#define PLANT_BATCH_ROW_(ROW) ROW("COUNTING.BATCH", &CELL1__COUNTING.BATCH, TC_DINT)
#else
// Expands to nothing, so PLANT_VARIABLES can name it in either build.
#define PLANT_BATCH_ROW_(ROW)
#endif

// Calls the caller's ROW macro once per variable, with nothing between the calls, so ROW itself
// must supply any comma or semicolon. A variable's place here is its row: counted from 0, ENABLE
// is 0, TOTAL 4 and RESET 8. BATCH comes last, as 9, so building with it moves no other row. Each
// code must agree with the cell's type in COUNTER, as TC_INT does for SETPOINT.
#define PLANT_VARIABLES(ROW)                                                                                 \
  ROW("COUNTING.ENABLE", &CELL1__COUNTING.ENABLE, TC_BOOL)                                                   \
  ROW("COUNTING.LIMIT", &CELL1__COUNTING.LIMIT, TC_DINT)                                                     \
  ROW("COUNTING.COUNT", &CELL1__COUNTING.COUNT, TC_DINT)                                                     \
  ROW("COUNTING.ALARM", &CELL1__COUNTING.ALARM, TC_BOOL)                                                     \
  ROW("COUNTING.TOTAL", &CELL1__COUNTING.TOTAL, TC_DINT)                                                     \
  ROW("COUNTING.LAMP", &CELL1__COUNTING.LAMP, TC_BOOL)                                                       \
  ROW("COUNTING.SETPOINT", &CELL1__COUNTING.SETPOINT, TC_INT)                                                \
  ROW("COUNTING.ECHO", &CELL1__COUNTING.ECHO, TC_INT)                                                        \
  ROW("COUNTING.RESET", &CELL1__COUNTING.RESET, TC_BOOL)                                                     \
  PLANT_BATCH_ROW_(ROW)

// The located variables and their IEC addresses. LOC(name, address).
#define PLANT_LOCATED(LOC)                                                                                   \
  LOC("COUNTING.LAMP", "%QX1.0")                                                                             \
  LOC("COUNTING.SETPOINT", "%IW4")                                                                           \
  LOC("COUNTING.ECHO", "%QW2")                                                                               \
  LOC("COUNTING.RESET", "%IX0.2")
