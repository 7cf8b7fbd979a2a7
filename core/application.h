// What an application provides to the runtime. The runtime library knows no
// application: it reaches the program only through these symbols, which the
// linked application (Config0 in Brevanti1, a test program elsewhere)
// defines. A variable table is declared with BREVANTI_DEFINE_VARIABLE_TABLE
// (application/variable_table.h).
#pragma once

#include <stdint.h>

#include "plc_types.h"

extern "C" {
// The configuration's entry points and constants.
void config_init__(void);
void config_run__(uint32_t tick);
extern uint64_t common_ticktime__;
extern uint32_t greatest_tick_count__;
}
// debug_buffer (declared in plc_runtime.h) is defined by the application too:
// it holds one sample with every row selected, so its size follows the table.

// The debug variable table: one row per debuggable variable, in sample order.
extern const VarDescriptor dbgvardsc[];
extern const uint32_t dbgvardsc_count;
// Each row's name as the host shows it ("HOLD_TIMER.PT"); "" for TC_NONE rows.
extern const char* const dbgvardsc_names[];
// The capacity of debug_buffer: the sum of the rows' value sizes.
extern const uint32_t debug_buffer_size;
// dbgvardsc_count + 1 offsets, computed when the application is compiled:
// entry r is row r's offset in a sample with every row selected (the sum of
// the value sizes of the rows before it), the last entry debug_buffer_size.
extern const uint32_t* const dbgvardsc_offsets;
// The debugger's copy of the forced values, debug_buffer_size bytes: each
// row's at the sum of the value sizes of the rows before it.
extern uint8_t debug_forced_values[];

// Room for the debugger's row lists (debugger/debug_rows.cpp), defined with
// the table: selected_runs holds dbgvardsc_count + 1 words, the others one
// entry per row.
struct DebugRowLists {
  uint32_t* selected_runs;
  uint32_t* forced_rows;
  uint32_t* retained_rows;
  uint8_t* marks;
};
extern const DebugRowLists debug_row_lists;
