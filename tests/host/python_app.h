// A test application for the host's Python worker: one PYTHON_EVAL block
// called every cycle, its inputs set only through the debugger's force, and
// a retained cycle count RUNS, so that the retain file shows the final save.
#pragma once

#include "plc_blocks.h"

struct PythonTestProgram {
  PYTHON_EVAL PY;
  ValueCell(UDINT) RUNS;
};

extern "C" PythonTestProgram RES0__INSTANCE0;

// The single table of the application's variables (dbgvardsc and the host's
// variable list both come from it).
#define PYTHON_APP_VARIABLES(ROW)                                                                            \
  ROW("PY.TRIGGER", &RES0__INSTANCE0.PY.TRIGGER, TC_BOOL)                                                    \
  ROW("PY.SCRIPT", &RES0__INSTANCE0.PY.SCRIPT, TC_STRING)                                                    \
  ROW("PY.DONE", &RES0__INSTANCE0.PY.DONE, TC_BOOL)                                                          \
  ROW("PY.ANSWER", &RES0__INSTANCE0.PY.ANSWER, TC_STRING)                                                    \
  ROW("PY.PHASE", &RES0__INSTANCE0.PY.PHASE, TC_DINT)                                                        \
  ROW("", nullptr, TC_NONE)                                                                                  \
  ROW("PY.EN", &RES0__INSTANCE0.PY.EN, TC_BOOL)                                                              \
  ROW("RUNS", &RES0__INSTANCE0.RUNS, TC_UDINT)
