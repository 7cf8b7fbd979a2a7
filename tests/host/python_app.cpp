/*
 * Defines the test program's global instance, its init and run functions and its variable table.
 * Each run evaluates the Python block, then adds one to RUNS.
 */
#include "python_app.h"

#include "iec_cells.h"
#include "variable_table.h"

extern "C" {
PythonTestProgram RES0__INSTANCE0;
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {
  PYTHON_EVAL_init__(&RES0__INSTANCE0.PY, 0);
  iec::init(RES0__INSTANCE0.RUNS, 0, true);
}
void config_run__(uint32_t /*tick*/) {
  PYTHON_EVAL_body__(&RES0__INSTANCE0.PY);
  IEC_SET(RES0__INSTANCE0.RUNS, IEC_GET(RES0__INSTANCE0.RUNS) + 1);
}
}

BREVANTI_DEFINE_VARIABLE_TABLE(PYTHON_APP_VARIABLES)
