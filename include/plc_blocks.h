/* Instance records of the function blocks the library carries, and their entry
 * points. An application instantiates them; Config0 of this build uses none. */
#ifndef BREVANTI_PLC_BLOCKS_H
#define BREVANTI_PLC_BLOCKS_H

#include "plc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* LOGGER: logs TEXT at level SEVERITY on every rising edge of TRIGGER. */
typedef struct LOGGER {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) TRIGGER;
  ValueCell(STRING) TEXT;
  ValueCell(DINT) SEVERITY;
  ValueCell(BOOL) TRIGGER_PREV;
} LOGGER;

/* Phase codes of a Python block's PHASE cell. */
enum { PHASE_IDLE = 0, PHASE_REQUESTED = 1, PHASE_TAKEN = 2, PHASE_ANSWERED = 3 };

/* PYTHON_EVAL (edge mode) and PYTHON_POLL (poll mode) share one layout. */
typedef struct PYTHON_EVAL {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) TRIGGER;
  ValueCell(STRING) SCRIPT;
  ValueCell(BOOL) DONE;
  ValueCell(STRING) ANSWER;
  ValueCell(DINT) PHASE;
  ValueCell(STRING) EXCHANGE;
  ValueCell(STRING) LATCHED;
  ValueCell(BOOL) TRIGGER_PREV;
  ValueCell(BOOL) PENDING;
} PYTHON_EVAL;

typedef PYTHON_EVAL PYTHON_POLL;

/* PYTHON_GEAR: evaluates SCRIPT on every PERIOD-th enabled call while TRIGGER. */
typedef struct PYTHON_GEAR {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(UINT) PERIOD;
  ValueCell(BOOL) TRIGGER;
  ValueCell(STRING) SCRIPT;
  ValueCell(BOOL) DONE;
  ValueCell(STRING) ANSWER;
  PYTHON_EVAL EVALUATOR;
  ValueCell(UINT) CYCLES;
  ValueCell(UINT) NEXT_COUNT;
  ValueCell(BOOL) AT_PERIOD;
  ValueCell(UINT) NEW_COUNT;
  ValueCell(BOOL) FIRE;
} PYTHON_GEAR;

void LOGGER_init__(LOGGER* data__, BOOL retain);
void LOGGER_body__(LOGGER* data__);

void PYTHON_EVAL_init__(PYTHON_EVAL* data__, BOOL retain);
void PYTHON_EVAL_body__(PYTHON_EVAL* data__);
void PYTHON_POLL_init__(PYTHON_POLL* data__, BOOL retain);
void PYTHON_POLL_body__(PYTHON_POLL* data__);
void PYTHON_GEAR_init__(PYTHON_GEAR* data__, BOOL retain);
void PYTHON_GEAR_body__(PYTHON_GEAR* data__);

#ifdef __cplusplus
}
#endif

#endif
