/*
 * Plays the part of the PLC program for the debugger tests. config_init__() ties each PtrCell to
 * its target, config_run__() writes values computed from the tick, and the variable table exposes
 * the cells by row. Because the values depend on the tick alone, a test can predict any unforced
 * sample.
 */
#include "cells_app.h"

#include "iec_cells.h"
#include "variable_table.h"

CellsApp cells;

// Built with BREVANTI_FORCE_GUARD_HOOK: the force guard calls this, when set,
// between its check and its store.
void (*iec_force_guard_hook)(const void* cell) = nullptr;

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {
  cells.ref_time.ref = &cells.time_target;
  cells.out_bool.ref = &cells.bool_target;
  cells.ref_string.ref = &cells.ref_string_target;
  cells.out_word.ref = &cells.word_target;
  cells.out_string.ref = &cells.out_string_target;
  iec::init(cells.plain_bool, BOOL{0}, false);
  iec::init(cells.plain_word, WORD{0}, false);
  iec::init(cells.last_bool, BOOL{1}, false);
}

// At tick 5 PLAIN_WORD gets 1005 unless forced, while word_target gets 105 even when OUT_WORD is
// forced, so a forced output must be written back after this runs.
void config_run__(uint32_t tick) {
  IEC_SET(cells.plain_bool, program_bool(tick));
  IEC_SET(cells.plain_word, program_word(tick));
  iec::store(cells.word_target, program_output_word(tick));
  iec::store(cells.time_target, TimeSpec{static_cast<int32_t>(tick), 0});
  iec::store(cells.bool_target, BOOL{0});
}
}

// Row order must match CellsRow, since tests index the table with it: OUT_BOOL is row 4, kOutBool.
#define CELLS_VARIABLES(ROW)                                                                                 \
  ROW("PLAIN_BOOL", &cells.plain_bool, TC_BOOL)                                                              \
  ROW("PLAIN_STRING", &cells.plain_string, TC_STRING)                                                        \
  ROW("REF_TIME", &cells.ref_time, TC_TIME_REF)                                                              \
  ROW("", nullptr, TC_NONE)                                                                                  \
  ROW("OUT_BOOL", &cells.out_bool, TC_BOOL_OUT)                                                              \
  ROW("PLAIN_WORD", &cells.plain_word, TC_WORD)                                                              \
  ROW("REF_STRING", &cells.ref_string, TC_STRING_REF)                                                        \
  ROW("OUT_WORD", &cells.out_word, TC_WORD + TC_OUT_BASE)                                                    \
  ROW("OUT_STRING", &cells.out_string, TC_STRING_OUT)                                                        \
  ROW("BEYOND_NONE", nullptr, TC_NONE + 1)                                                                   \
  ROW("LAST_BOOL", &cells.last_bool, TC_BOOL)
// The buffer size below adds up the nine rows with cells, 396 bytes in all; the two null rows add
// nothing.
BREVANTI_DEFINE_VARIABLE_TABLE(CELLS_VARIABLES)

static_assert(brevanti_debug_buffer_size_ == 1 + 127 + 8 + 1 + 2 + 127 + 2 + 127 + 1);
