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

// Every walk over the whole table (at start, by the host, by the exported
// per-row steps; never the cycle's): rows 0 to dbgvardsc_count - 1 in order,
// TC_NONE rows skipped.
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
// force left there. Called with the flags UnpackVar reported (or FORCE_FLAG
// alone); acts only while the cell's FORCE_FLAG is set.
void hold_force(const VarDescriptor* row, uint8_t flags);
// Where the debugger keeps a row's forced value: at the row's offset in a
// full sample. Null for a descriptor outside the table.
uint8_t* kept_forced_value(const VarDescriptor* row);

// A forced output reference keeps its forced value: copies `size` bytes of the
// forced value to the referenced variable when the reported flags carry
// DEBUG_FLAG, FORCE_FLAG and OUTPUT_FLAG.
void write_back_forced_output(const void* forced, void* real_value, uint8_t flags, uint32_t size);

// ---- Row lists (debug_rows.cpp) ------------------------------------------------
// The selected rows and the forced rows that need work, kept by the host's
// calls so that the cycle touches only them. See debug_rows.cpp.

// The host's side, under the debug section.
void select_row(uint32_t row);
void unselect_row(uint32_t row);
// Lists a forced plain cell or output reference (once); reference inputs
// need no work and are not listed.
void list_forced_row(uint32_t row);
// Empties both lists (the flags are the caller's).
void clear_row_lists();
// Both lists as the cells' flags say, at start.
void rebuild_row_lists();

// The cycle's side. Forced plain cells get their kept value back and forced
// outputs are written through (`sampling`: as a sampling walk writes them
// back, a STRING up to its length).
void keep_forces(bool sampling);
// The selected rows' values, in row order, from `to` on; gives the next free
// byte of debug_buffer. Under the debug section.
uint8_t* sample_selected_rows(uint8_t* to);

// ---- Retained-variable walks (retained_variables.cpp) --------------------------

// Starts a save walk: the next retained variable lies at offset 0.
void retain_walk_begin();
// Hands one retained variable to the store at the walk's offset and moves the
// offset on by `size`.
void retain_walk_variable(const void* real_value, uint32_t size);
// The offset of the walk in progress (the block size once a walk is done).
uint32_t retain_walk_offset();
// The retained rows, listed once per start from their RETAIN_FLAGs (which
// only the init code sets).
void list_retained_rows();
// A cycle's save: when a save is in progress, every listed row's real value
// goes to the store at its offset; either way the walk's offset ends at the
// block size.
void retain_listed_rows();
