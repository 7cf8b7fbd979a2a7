// Configuration Config0, resource RES0 and program BREVANTI1. (Placeholder
// until the program lands.)
#include "config0.h"

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;
BOOL TASK0 = 0;
BREVANTI1 RES0__INSTANCE0;

void BREVANTI1_init__(BREVANTI1* /*data__*/, BOOL /*retain*/) {}
void BREVANTI1_body__(BREVANTI1* /*data__*/) {}
void RES0_init__(void) {
  TASK0 = 0;
  BREVANTI1_init__(&RES0__INSTANCE0, 0);
}
void RES0_run__(uint32_t /*tick*/) {
  TASK0 = 1;
  BREVANTI1_body__(&RES0__INSTANCE0);
}
void config_init__(void) { RES0_init__(); }
void config_run__(uint32_t tick) { RES0_run__(tick); }
}
