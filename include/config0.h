/* The application of this build: configuration Config0, resource RES0, task
 * TASK0 and the door-drive program BREVANTI1 in instance RES0__INSTANCE0. */
#ifndef BREVANTI_CONFIG0_H
#define BREVANTI_CONFIG0_H

#include "iec_std_blocks.h"
#include "plc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each plain cell pairs a value with its own flags byte, so forcing one signal leaves its
   neighbours alone. The timer and the edge detector are embedded by value, which gives each
   instance its own timing and edge memory. */
typedef struct BREVANTI1 {
  ValueCell(BOOL) OPEN_REQUEST;
  ValueCell(BOOL) SPARE_1;
  ValueCell(BOOL) SPARE_2;
  ValueCell(BOOL) SPARE_3;
  ValueCell(BOOL) OPEN_LIMIT_NC;
  ValueCell(BOOL) CLOSED_LIMIT_NC;
  ValueCell(BOOL) MOTOR_RUN;
  ValueCell(BOOL) DIRECTION_OPEN;
  ValueCell(BOOL) SPARE_4;
  ValueCell(BOOL) SPARE_5;
  ValueCell(BOOL) MOTOR_OPEN;
  ValueCell(BOOL) MOTOR_CLOSE;
  ValueCell(BOOL) FIRST_CYCLE;
  ValueCell(BOOL) SPARE_6;
  ValueCell(BOOL) SPARE_7;
  ValueCell(BOOL) OPENING;
  ValueCell(BOOL) HOLD_ELAPSED;
  ValueCell(BOOL) CLOSING;
  ValueCell(BOOL) AT_OPEN_LIMIT;
  ValueCell(BOOL) AT_CLOSED_LIMIT;
  ValueCell(WORD) VALUE_IN;
  ValueCell(WORD) SPARE_VALUE_1;
  ValueCell(WORD) VALUE_OUT;
  ValueCell(WORD) SPARE_VALUE_2;
  TON HOLD_TIMER;
  R_TRIG START_EDGE;
  ValueCell(WORD) VALUE_COPY;
} BREVANTI1;

/* plc_program.h declares both cycle constants and the config entry points too; a source including
   both headers compiles only while the types agree. */
extern uint64_t common_ticktime__;
extern uint32_t greatest_tick_count__;
extern BOOL TASK0;
extern BREVANTI1 RES0__INSTANCE0;

void config_init__(void);
void config_run__(uint32_t tick);
void RES0_init__(void);
void RES0_run__(uint32_t tick);
/* Works on the record passed in, so a further instance needs its own init call. */
void BREVANTI1_init__(BREVANTI1* data__, BOOL retain);
void BREVANTI1_body__(BREVANTI1* data__);

#ifdef __cplusplus
}
#endif

#endif
