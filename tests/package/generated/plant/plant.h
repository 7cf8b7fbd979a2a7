/* Configuration Plant: resource CELL1, task FAST, instance CELL1__COUNTING
 * of the program COUNTER. Written by hand in the form brevanti-stc
 * generates, for the package's tests. With PLANT_MORE_RETAIN the program
 * has one more retained variable, BATCH. */
#ifndef PLANT_H
#define PLANT_H

#include "plc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct COUNTER {
  ValueCell(BOOL) ENABLE;
  ValueCell(DINT) LIMIT;
  ValueCell(DINT) COUNT;
  ValueCell(BOOL) ALARM;
  ValueCell(DINT) TOTAL; /* RETAIN */
  ValueCell(BOOL) LAMP;  /* %QX1.0 */
  ValueCell(INT) SETPOINT; /* %IW4 */
  ValueCell(INT) ECHO;   /* %QW2 */
  ValueCell(BOOL) RESET; /* %IX0.2 */
#ifdef PLANT_MORE_RETAIN
  ValueCell(DINT) BATCH; /* RETAIN */
#endif
} COUNTER;

extern uint64_t common_ticktime__;
extern uint32_t greatest_tick_count__;
extern BOOL FAST;
extern COUNTER CELL1__COUNTING;

void config_init__(void);
void config_run__(uint32_t tick);
void CELL1_init__(void);
void CELL1_run__(uint32_t tick);
void COUNTER_init__(COUNTER* data__, BOOL retain);
void COUNTER_body__(COUNTER* data__);

#ifdef __cplusplus
}
#endif

#endif
