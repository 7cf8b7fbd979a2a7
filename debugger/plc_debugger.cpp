// Debug sampling, forcing and transfer.
//
// The host selects rows (DEBUG_FLAG) and forces them (FORCE_FLAG) while it
// holds the debug section; its calls also keep the lists of the selected and
// of the forced rows (debug_rows.cpp). At the end of every cycle
// __publish_debug works through those lists only: it puts forced values back
// and writes forced outputs through, and if it gets the debug section with
// debugging on and can claim the one sample buffer, it packs the selected
// values into debug_buffer in table order and signals the host. Then the
// retained rows go to the retain store when a save is due. A cycle with
// nothing selected, forced or saved touches no row.
//
// A sample is the plain concatenation of the selected rows' values: the value
// size of each code, except a STRING, which contributes its length byte and
// that many characters.
//
// Forcing races with the program by design: the host sets a force while the
// program runs, and the program's force guard is a check of FORCE_FLAG
// followed by the store. A store whose check came just before the host set
// the flag still lands after the forced value and would replace it for good,
// since the flag then stops every later store. So the debugger keeps its own
// copy of each plain cell's forced value (debug_forced_values), and both
// walks at the end of every cycle put it back into each forced cell before
// the cell is sampled or retained. A forced cell therefore holds its forced
// value from the end of the cycle in which RegisterDebugVariable returned
// (within that cycle the program may still compute with its own value), and
// the program's stores take no lock. PtrCells need no copy: the program never
// writes a forced field, and forced output references are written back at
// the end of every cycle too.
//
// The cycle does its per-row work in passes (forces, then the sample, then
// the save) where a walk over the table did all three row by row. The bytes
// sampled, saved and written back are the same, except where two rows share
// one variable (an output reference and another row referring to the same
// variable): a row before the forced output now sees the written-back value.
#include <atomic>

#include "debugger_internal.h"
#include "iec_cells.h"
#include "type_codes.h"

uint8_t* buffer_cursor = debug_buffer;
int32_t buffer_state = 0;

// The cursor is written by the PLC thread (while it samples) and by the
// threads that start and stop the runtime, and read by the host's reader.
static uint8_t* cursor() { return plc_load(buffer_cursor); }
static void set_cursor(uint8_t* at) { plc_store(buffer_cursor, at); }

void hold_force(const VarDescriptor* row, uint8_t flags) {
  if ((flags & FORCE_FLAG) == 0 || row->type >= TC_REF_BASE)
    return; // not forced, or a PtrCell, TC_NONE or beyond
  CellParts parts;
  uint8_t* kept = kept_forced_value(row);
  if (!kept || !cell_parts(row, &parts))
    return;
  // Acquire pairs with the release that set the flag: the kept value the host
  // wrote before it is complete.
  if ((std::atomic_ref<uint8_t>(*parts.flags).load(std::memory_order_acquire) & FORCE_FLAG) == 0)
    return;
  iec::copy_relaxed(parts.forced, kept, TypeCodeSize(row->type));
}

void reset_debug_buffer() {
  set_cursor(debug_buffer);
  plc_store(buffer_state, int32_t{0});
}

void write_back_forced_output(const void* forced, void* real_value, uint8_t flags, uint32_t size) {
  constexpr uint8_t kForcedOutput = DEBUG_FLAG | FORCE_FLAG | OUTPUT_FLAG;
  if ((flags & kForcedOutput) == kForcedOutput && real_value && real_value != forced)
    iec::copy_relaxed(real_value, forced, size);
}

// Bytes a row adds to a sample. A STRING's length can exceed STRING_CAPACITY
// only through a forced value from the host; it is clamped to the capacity, so
// a sample never holds more than a row's value size (127 bytes for a STRING)
// and the row's bytes in the buffer stay within debug_buffer.
static uint32_t sample_length(uint32_t code, const void* value, uint32_t size, uint8_t* length_byte) {
  if (!is_string_code(code))
    return size;
  const uint32_t length = iec::string_length(iec::load_word(*static_cast<const uint8_t*>(value)));
  *length_byte = static_cast<uint8_t>(length);
  return length + 1;
}

extern "C" void DebugIterator(const VarDescriptor* descriptor) {
  void* real_value = nullptr;
  uint8_t flags = 0;
  void* sampled = UnpackVar(descriptor, &real_value, &flags);
  hold_force(descriptor, flags);
  if ((flags & (DEBUG_FLAG | RETAIN_FLAG)) == 0)
    return;
  const uint32_t size = TypeCodeSize(descriptor->type);
  if ((flags & DEBUG_FLAG) != 0) {
    uint8_t length_byte = 0;
    const uint32_t length = sample_length(descriptor->type, sampled, size, &length_byte);
    uint8_t* to = cursor();
    iec::copy_relaxed(to, sampled, length);
    if (is_string_code(descriptor->type))
      to[0] = length_byte; // the clamped length the sample carries
    set_cursor(to + length);
    write_back_forced_output(sampled, real_value, flags, length);
  }
  if ((flags & RETAIN_FLAG) != 0)
    retain_walk_variable(real_value, size);
}

static void clear_debug_flags(const VarDescriptor* descriptor) {
  CellParts parts;
  if (cell_parts(descriptor, &parts) && (iec::flags(*parts.flags) & (DEBUG_FLAG | FORCE_FLAG)) != 0)
    iec::and_flags(*parts.flags, static_cast<uint8_t>(~(DEBUG_FLAG | FORCE_FLAG)));
}

// A row of the table leaves the selection list too. (Its forced-list entry
// stays: without FORCE_FLAG it does nothing.)
extern "C" void ResetDebugVariablesIterator(const VarDescriptor* descriptor) {
  clear_debug_flags(descriptor);
  if (descriptor >= dbgvardsc && descriptor < dbgvardsc + dbgvardsc_count)
    unselect_row(static_cast<uint32_t>(descriptor - dbgvardsc));
}

// The lists are emptied first, then every row's flags cleared: a row flagged
// by anything but this debugger is cleared too.
extern "C" void ResetDebugVariables(void) {
  clear_row_lists();
  walk_rows(clear_debug_flags);
}

// The forced value is a full value of the row's type (all 127 bytes for a
// STRING). For a ValueCell the debugger's copy is written first, then the
// flag (with release, for the walk that puts the copy back), then the cell;
// a store of the program that checked the flag before it was set may still
// overwrite the cell, and the end of the cycle repairs that (see above). A
// PtrCell gets its forced field before the flag, so the program never reads a
// forced field not yet filled.
extern "C" void RegisterDebugVariable(uint32_t index, const void* force) {
  if (index >= dbgvardsc_count)
    return;
  const VarDescriptor* row = &dbgvardsc[index];
  CellParts parts;
  if (!cell_parts(row, &parts))
    return;
  const uint8_t bits = force ? DEBUG_FLAG | FORCE_FLAG : DEBUG_FLAG;
  select_row(index);
  if (!force) {
    iec::or_flags(*parts.flags, bits);
    return;
  }
  const uint32_t size = TypeCodeSize(row->type);
  const bool output = row->type >= TC_OUT_BASE;
  if (!parts.ref) {
    iec::copy_relaxed(kept_forced_value(row), force, size);
    list_forced_row(index); // before the flag, so a cycle that sees the flag finds the row
    std::atomic_ref<uint8_t>(*parts.flags).fetch_or(bits, std::memory_order_release);
    iec::copy_relaxed(parts.forced, force, size);
    return;
  }
  iec::copy_relaxed(parts.forced, force, size);
  list_forced_row(index); // output references only; inputs need no work
  iec::or_flags(*parts.flags, bits);
  if (output)
    iec::copy_relaxed(parts.ref, force, size);
}

extern "C" int GetDebugData(uint32_t* tick, uint32_t* size, void** buffer) {
  if (WaitDebugData(tick) != 0)
    return 1;
  *size = static_cast<uint32_t>(cursor() - debug_buffer);
  *buffer = debug_buffer;
  return 0;
}

extern "C" int FreeDebugData(void) { return AtomicCompareExchange(&buffer_state, 1, 0); }

// The order of the steps of every cycle's publication: the retain file's
// save is opened first and completed last; the forced values are kept, the
// sample taken and the retained rows handed over in between, the last two
// inside the debug section when the cycle holds it.
extern "C" void __publish_debug(void) {
  retain_walk_begin();
  InValidateRetainBuffer();
  const bool in_section = TryEnterDebugSection() != 0;
  // No sample either while the host still holds the last one.
  const bool sampling = in_section && AtomicCompareExchange(&buffer_state, 0, 1) == 0;
  keep_forces(sampling);
  if (sampling)
    set_cursor(sample_selected_rows(debug_buffer));
  retain_listed_rows();
  if (sampling)
    InitiateDebugTransfer();
  if (in_section)
    LeaveDebugSection();
  ValidateRetainBuffer();
}

extern "C" void __retrieve_debug(void) {}

// After the PLC thread has ended: a reader blocked in GetDebugData wakes with
// an empty sample.
extern "C" void __cleanup_debug(void) {
  set_cursor(debug_buffer);
  InitiateDebugTransfer();
  CleanupRetain();
}
