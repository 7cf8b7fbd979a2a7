// A test application without retained variables.
#include "iec_cells.h"
#include "variable_table.h"

namespace {
ValueCell(BOOL) plain;
}

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;
// The last argument leaves the only cell not retained, so PLAIN's change to 1 gives a save nothing
// to store.
void config_init__(void) { iec::init(plain, BOOL{0}, false); }
void config_run__(uint32_t) { IEC_SET(plain, BOOL{1}); }
}

#define NO_RETAIN_VARIABLES(ROW) ROW("PLAIN", &plain, TC_BOOL)
BREVANTI_DEFINE_VARIABLE_TABLE(NO_RETAIN_VARIABLES)
