// Stand-in for Config0's retained edge detector: CLK is TRUE in every cycle,
// Q := CLK AND NOT CLK_PREV, CLK_PREV := CLK (declared RETAIN), FIRST := Q.
#include "iec_cells.h"
#include "retain_target.h"
#include "variable_table.h"

namespace {
struct EdgeApp {
  ValueCell(BOOL) clk;
  ValueCell(BOOL) q;
  ValueCell(BOOL) clk_prev;
  ValueCell(BOOL) first_cycle;
} edge;
} // namespace

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {
  iec::init(edge.clk, BOOL{0}, false);
  iec::init(edge.q, BOOL{0}, false);
  // The only retained cell. A restored 1 makes the first cycle after a restart see no edge.
  iec::init(edge.clk_prev, BOOL{0}, true);
  iec::init(edge.first_cycle, BOOL{0}, false);
}

void config_run__(uint32_t) {
  IEC_SET(edge.clk, BOOL{1});
  // Must come before CLK_PREV is updated. From 0, the first cycle gives 1 AND NOT 0 = 1 and the
  // second 1 AND NOT 1 = 0; with the update first, Q would be 0 in every cycle.
  IEC_SET(edge.q, iec::to_bool(IEC_GET(edge.clk) && !IEC_GET(edge.clk_prev)));
  IEC_SET(edge.clk_prev, IEC_GET(edge.clk));
  // Follows Q, so it holds 1 only until the next cycle; a test has to read it after the first one.
  IEC_SET(edge.first_cycle, IEC_GET(edge.q));
}
}

#define EDGE_VARIABLES(ROW)                                                                                  \
  ROW("CLK", &edge.clk, TC_BOOL)                                                                             \
  ROW("Q", &edge.q, TC_BOOL)                                                                                 \
  ROW("CLK_PREV", &edge.clk_prev, TC_BOOL)                                                                   \
  ROW("FIRST_CYCLE", &edge.first_cycle, TC_BOOL)
BREVANTI_DEFINE_VARIABLE_TABLE(EDGE_VARIABLES)

bool target_has_program() { return true; }
// Reads the cell directly: 1 once a cycle has run or a saved 1 has been restored, 0 after a plain
// init.
BOOL target_edge_memory() { return edge.clk_prev.value; }
BOOL target_first_cycle() { return edge.first_cycle.value; }
