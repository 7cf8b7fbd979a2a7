/*
 * Answers questions about Config0's edge detector from its instance, testing the retain flag only
 * after config_init__ has run.
 */
#include "config0.h"
#include "retain_target.h"

bool target_has_program() {
  config_init__();
  return (RES0__INSTANCE0.START_EDGE.CLK_PREV.flags & RETAIN_FLAG) != 0;
}
BOOL target_edge_memory() { return RES0__INSTANCE0.START_EDGE.CLK_PREV.value; }
BOOL target_first_cycle() { return RES0__INSTANCE0.FIRST_CYCLE.value; }
