// A test application whose one retained variable is a counter: COUNT (UDINT,
// retained, 0 at init) goes up by one in every cycle, so every save carries a
// value of its own and a restart tells which save it restored.
#include "counter_app.h"

#include "iec_cells.h"
#include "variable_table.h"

namespace {
ValueCell(UDINT) count;
} // namespace

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) { iec::init(count, UDINT{0}, true); }

void config_run__(uint32_t) { IEC_SET(count, static_cast<UDINT>(IEC_GET(count) + 1)); }
}

#define COUNTER_VARIABLES(ROW) ROW("COUNT", &count, TC_UDINT)
BREVANTI_DEFINE_VARIABLE_TABLE(COUNTER_VARIABLES)

UDINT counter_value() { return count.value; }
