/*
 * Binds the one global block to the runtime's entry points: a build macro picks the init and body
 * functions, config_init__ and config_run__ call them, and the variable table exposes four of its
 * cells.
 */
#include "python_app.h"

#include "variable_table.h"

AppBlock app_block;

#if defined(PYTHON_APP_EVAL)
#define APP_BLOCK_INIT PYTHON_EVAL_init__
#define APP_BLOCK_BODY PYTHON_EVAL_body__
#elif defined(PYTHON_APP_POLL)
// Works on an app_block declared as PYTHON_EVAL, since only the gear build changes AppBlock.
#define APP_BLOCK_INIT PYTHON_POLL_init__
#define APP_BLOCK_BODY PYTHON_POLL_body__
#elif defined(PYTHON_APP_GEAR)
#define APP_BLOCK_INIT PYTHON_GEAR_init__
#define APP_BLOCK_BODY PYTHON_GEAR_body__
#else
#error "choose the block type of the test application"
#endif

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) { APP_BLOCK_INIT(&app_block, 0); }
void config_run__(uint32_t /*tick*/) { APP_BLOCK_BODY(&app_block); }
}

// Lists only members that both AppBlock types have, so one table serves every build.
#define PYTHON_APP_VARIABLES(ROW)                                                                            \
  ROW("BLOCK.TRIGGER", &app_block.TRIGGER, TC_BOOL)                                                          \
  ROW("BLOCK.SCRIPT", &app_block.SCRIPT, TC_STRING)                                                          \
  ROW("BLOCK.DONE", &app_block.DONE, TC_BOOL)                                                                \
  ROW("BLOCK.ANSWER", &app_block.ANSWER, TC_STRING)
BREVANTI_DEFINE_VARIABLE_TABLE(PYTHON_APP_VARIABLES)
