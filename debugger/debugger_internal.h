// What the variable table, the debugger and the retained-variable walks share
// inside the runtime library; none of it is exported.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "application.h"
#include "runtime_internal.h"

// ---- Variable table ----------------------------------------------------------

// Value size in bytes of the base type of `code` for codes 0-59, 0 otherwise.
uint32_t TypeCodeSize(uint32_t code);

// The parts of a row's cell that selection and forcing write. For a ValueCell
// `forced` is the cell's own value (a forced plain cell holds its forced value
// there) and `ref` is null; for a PtrCell `forced` is its forced field and
// `ref` the referenced variable.
struct CellParts {
  uint8_t* flags;
  void* forced;
  void* ref;
};
// False (and nothing written) for TC_NONE and every code above 59.
bool cell_parts(const VarDescriptor* row, CellParts* parts);

// Every walk over the table: rows 0 to dbgvardsc_count - 1 in order, TC_NONE
// rows skipped.
inline void walk_rows(VariableVisitor visit) {
  for (uint32_t row = 0; row < dbgvardsc_count; ++row)
    if (dbgvardsc[row].type != TC_NONE)
      visit(&dbgvardsc[row]);
}

// ---- Debugger state (plc_debugger.cpp) ----------------------------------------

// Next free byte of debug_buffer; its distance from the start is the length
// of the sample being built or held.
extern uint8_t* buffer_cursor;
// 0 = the PLC thread may fill debug_buffer, 1 = the host holds a sample.
// Changed only by AtomicCompareExchange once the runtime runs.
extern int32_t buffer_state;
// Back to an empty, free buffer: start and stop of the runtime.
void reset_debug_buffer();

// A forced plain cell holds its forced value: puts the debugger's copy of it
// back into the cell, whatever a store of the program that raced with the
// force left there. Both walks call it for every row, with the flags
// UnpackVar reported, before they sample or retain the row.
void hold_force(const VarDescriptor* row, uint8_t flags);

// A forced output reference keeps its forced value: copies `size` bytes of the
// forced value to the referenced variable when the reported flags carry
// DEBUG_FLAG, FORCE_FLAG and OUTPUT_FLAG. Both walks call it for every row.
void write_back_forced_output(const void* forced, void* real_value, uint8_t flags, uint32_t size);

// ---- Retained-variable walks (retained_variables.cpp) --------------------------

// Starts a save walk: the next retained variable lies at offset 0.
void retain_walk_begin();
// Hands one retained variable to the store at the walk's offset and moves the
// offset on by `size`.
void retain_walk_variable(const void* real_value, uint32_t size);
// The offset of the walk in progress (the block size once a walk is done).
uint32_t retain_walk_offset();
