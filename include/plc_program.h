/* What every program linked into the runtime exports, whatever its
 * configuration: the configuration's entry points and its cycle constants.
 * The rest of a program (its resources, tasks, program instances and types)
 * is named after the program itself and declared in the instance layout
 * header that its own build generates (config0.h for the door). */
#ifndef BREVANTI_PLC_PROGRAM_H
#define BREVANTI_PLC_PROGRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises every resource and program instance; startPLC calls it before
 * the retain restore. */
void config_init__(void);
/* One cycle of every resource; tick is the new value of __tick. */
void config_run__(uint32_t tick);
/* The cycle period in nanoseconds, and the modulus of __tick (0: none). */
extern uint64_t common_ticktime__;
extern uint32_t greatest_tick_count__;

#ifdef __cplusplus
}
#endif

#endif
