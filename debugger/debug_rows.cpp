// The debugger's row lists: what the cycle finds its work in, so that a cycle
// costs what is sampled and forced, not what the table holds.
//
// - The selected rows, as runs of adjacent rows (first row, end row) in row
//   order. Built by the host's calls (RegisterDebugVariable,
//   ResetDebugVariables, ResetDebugVariablesIterator), which the host makes
//   while it holds the debug section; the cycle reads them only while it
//   holds the section too, to sample.
// - The forced rows whose cells need work every cycle: plain cells (the kept
//   forced value goes back into the cell) and output references (the forced
//   value is written through the reference). Reference inputs need none. The
//   cycle reads this list in every cycle, with or without the section
//   (forcing goes on while debugging is off), so the host only appends to it
//   (the entry before the count, with release) and empties it whole. A row
//   appears at most once; the cycle acts on a listed row only while its
//   FORCE_FLAG is set, so an entry that a reset left behind does nothing.
//
// Both are rebuilt from the cells' flags at every start (flags outlive a
// stop; the init code never clears them). The entries are relaxed atomics
// and the cycle checks every entry it reads against the table, so a host
// that breaks the protocol gets a sample of a half-changed selection, never
// a write outside the debug buffer.
#include <string.h>

#include <atomic>

#include "debugger_internal.h"
#include "iec_cells.h"
#include "type_codes.h"

namespace {

// Bits of debug_row_lists.marks, the host side's own record of a row.
constexpr uint8_t kSelectedMark = 0x01;
constexpr uint8_t kForcedListedMark = 0x02;

uint32_t selected_run_count = 0; // runs in debug_row_lists.selected_runs
uint32_t forced_row_count = 0;   // entries of debug_row_lists.forced_rows

uint32_t load_entry(const uint32_t& entry) { return iec::load_word(entry); }
void store_entry(uint32_t& entry, uint32_t value) { iec::store_word(entry, value); }

uint32_t& run_first(uint32_t run) { return debug_row_lists.selected_runs[size_t{2} * run]; }
uint32_t& run_end(uint32_t run) { return debug_row_lists.selected_runs[size_t{2} * run + 1]; }

// The first run that starts after `row` (the run count when none does).
uint32_t run_after(uint32_t row) {
  uint32_t low = 0, high = selected_run_count;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (load_entry(run_first(middle)) <= row)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

void insert_run(uint32_t at, uint32_t first, uint32_t end) {
  for (uint32_t run = selected_run_count; run > at; --run) {
    store_entry(run_first(run), load_entry(run_first(run - 1)));
    store_entry(run_end(run), load_entry(run_end(run - 1)));
  }
  store_entry(run_first(at), first);
  store_entry(run_end(at), end);
  plc_store(selected_run_count, selected_run_count + 1);
}

void erase_run(uint32_t at) {
  for (uint32_t run = at; run + 1 < selected_run_count; ++run) {
    store_entry(run_first(run), load_entry(run_first(run + 1)));
    store_entry(run_end(run), load_entry(run_end(run + 1)));
  }
  plc_store(selected_run_count, selected_run_count - 1);
}

bool marked(uint32_t row, uint8_t mark) {
  return row < dbgvardsc_count && (debug_row_lists.marks[row] & mark) != 0;
}

bool is_forced_work_code(uint32_t code) {
  return code < TC_REF_BASE || (code >= TC_OUT_BASE && code < TC_NONE);
}

// ---- On the cycle ------------------------------------------------------------

using AliasedWord16 = uint16_t __attribute__((may_alias));
using AliasedWord32 = uint32_t __attribute__((may_alias));

// One value of a fixed-size type, from a cell that a host thread may force
// meanwhile: whole words with relaxed loads (an 8-byte value as two 4-byte
// words, the alignment every 8-byte type has in a cell), stored into the
// sample as they lie in memory.
void copy_value(uint8_t* to, const void* from, uint32_t size) {
  switch (size) {
  case 1:
    *to = iec::load_word(*static_cast<const uint8_t*>(from));
    return;
  case 2: {
    const uint16_t word = __atomic_load_n(static_cast<const AliasedWord16*>(from), __ATOMIC_RELAXED);
    memcpy(to, &word, sizeof word);
    return;
  }
  case 4: {
    const uint32_t word = __atomic_load_n(static_cast<const AliasedWord32*>(from), __ATOMIC_RELAXED);
    memcpy(to, &word, sizeof word);
    return;
  }
  case 8: {
    const auto* words = static_cast<const AliasedWord32*>(from);
    const uint32_t low = __atomic_load_n(words, __ATOMIC_RELAXED);
    const uint32_t high = __atomic_load_n(words + 1, __ATOMIC_RELAXED);
    memcpy(to, &low, sizeof low);
    memcpy(to + 4, &high, sizeof high);
    return;
  }
  default:
    iec::copy_relaxed(to, from, size);
  }
}

// A STRING: its (clamped) length byte and that many characters. The
// characters are copied as a block: sampling runs under the debug section,
// which the host holds whenever it writes a cell (RegisterDebugVariable), and
// the program writes its cells on this thread, so nothing writes them
// meanwhile. (The length byte is loaded alone, as every reader of a length
// does.)
uint8_t* sample_string(uint8_t* to, const void* value) {
  const uint32_t length = iec::string_length(iec::load_word(*static_cast<const uint8_t*>(value)));
  to[0] = static_cast<uint8_t>(length);
  memcpy(to + 1, static_cast<const uint8_t*>(value) + 1, length);
  return to + 1 + length;
}

// One selected row into the sample at `to`; gives the next free byte. A
// plain cell's value is its first member, so the cell's address is the
// value's; a PtrCell's sampled value depends on its FORCE_FLAG.
uint8_t* sample_row(const VarDescriptor& row, uint32_t size, uint8_t* to) {
  const uint32_t code = row.type;
  if (code < TC_REF_BASE) {
    if (code == TC_STRING)
      return sample_string(to, row.cell);
    copy_value(to, row.cell, size);
    return to + size;
  }
  if (code >= TC_NONE)
    return to; // only a selection changed under the walk puts such a row here
  void* real_value = nullptr;
  uint8_t flags = 0;
  const void* sampled = UnpackVar(&row, &real_value, &flags);
  if (is_string_code(code))
    return sample_string(to, sampled);
  iec::copy_relaxed(to, sampled, size);
  return to + size;
}

} // namespace

static_assert(offsetof(ValueCell(TIME), value) == 0 && offsetof(ValueCell(LREAL), value) == 0,
              "a plain cell begins with its value");

// ---- Built by the host ----------------------------------------------------------

void select_row(uint32_t row) {
  if (row >= dbgvardsc_count || marked(row, kSelectedMark))
    return;
  debug_row_lists.marks[row] |= kSelectedMark;
  const bool joins_left = row > 0 && marked(row - 1, kSelectedMark);
  const bool joins_right = marked(row + 1, kSelectedMark);
  const uint32_t next = run_after(row);
  if (joins_left && joins_right) {
    store_entry(run_end(next - 1), load_entry(run_end(next)));
    erase_run(next);
  } else if (joins_left) {
    store_entry(run_end(next - 1), row + 1);
  } else if (joins_right) {
    store_entry(run_first(next), row);
  } else {
    insert_run(next, row, row + 1);
  }
}

void unselect_row(uint32_t row) {
  if (!marked(row, kSelectedMark))
    return;
  debug_row_lists.marks[row] &= static_cast<uint8_t>(~kSelectedMark);
  const uint32_t run = run_after(row) - 1; // the run that holds the row
  const uint32_t first = load_entry(run_first(run));
  const uint32_t end = load_entry(run_end(run));
  if (first == row && end == row + 1) {
    erase_run(run);
  } else if (first == row) {
    store_entry(run_first(run), row + 1);
  } else if (end == row + 1) {
    store_entry(run_end(run), row);
  } else {
    store_entry(run_end(run), row);
    insert_run(run + 1, row + 1, end);
  }
}

void list_forced_row(uint32_t row) {
  if (row >= dbgvardsc_count || marked(row, kForcedListedMark) || !is_forced_work_code(dbgvardsc[row].type))
    return;
  debug_row_lists.marks[row] |= kForcedListedMark;
  const uint32_t count = std::atomic_ref<uint32_t>(forced_row_count).load(std::memory_order_relaxed);
  store_entry(debug_row_lists.forced_rows[count], row);
  std::atomic_ref<uint32_t>(forced_row_count).store(count + 1, std::memory_order_release);
}

void clear_row_lists() {
  for (uint32_t run = 0; run < selected_run_count; ++run)
    for (uint32_t row = load_entry(run_first(run)); row < load_entry(run_end(run)); ++row)
      debug_row_lists.marks[row] &= static_cast<uint8_t>(~kSelectedMark);
  plc_store(selected_run_count, uint32_t{0});
  const uint32_t forced = std::atomic_ref<uint32_t>(forced_row_count).load(std::memory_order_relaxed);
  for (uint32_t entry = 0; entry < forced; ++entry)
    debug_row_lists.marks[load_entry(debug_row_lists.forced_rows[entry])] &=
        static_cast<uint8_t>(~kForcedListedMark);
  std::atomic_ref<uint32_t>(forced_row_count).store(0, std::memory_order_release);
}

void rebuild_row_lists() {
  plc_store(selected_run_count, uint32_t{0});
  std::atomic_ref<uint32_t>(forced_row_count).store(0, std::memory_order_release);
  for (uint32_t row = 0; row < dbgvardsc_count; ++row)
    debug_row_lists.marks[row] = 0;
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    CellParts parts;
    if (!cell_parts(&dbgvardsc[row], &parts))
      continue;
    const uint8_t flags = iec::flags(*parts.flags);
    if ((flags & DEBUG_FLAG) != 0)
      select_row(row);
    if ((flags & FORCE_FLAG) != 0)
      list_forced_row(row);
  }
}

// ---- On the cycle ------------------------------------------------------------------

uint8_t* kept_forced_value(const VarDescriptor* row) {
  if (row < dbgvardsc || row >= dbgvardsc + dbgvardsc_count)
    return nullptr;
  return debug_forced_values + dbgvardsc_offsets[row - dbgvardsc];
}

void keep_forces(bool sampling) {
  const uint32_t count = std::atomic_ref<uint32_t>(forced_row_count).load(std::memory_order_acquire);
  for (uint32_t entry = 0; entry < count; ++entry) {
    const uint32_t index = load_entry(debug_row_lists.forced_rows[entry]);
    if (index >= dbgvardsc_count)
      continue;
    const VarDescriptor* row = &dbgvardsc[index];
    if (row->type < TC_REF_BASE) {
      hold_force(row, FORCE_FLAG);
      continue;
    }
    void* real_value = nullptr;
    uint8_t flags = 0;
    const void* forced = UnpackVar(row, &real_value, &flags);
    const uint32_t size = TypeCodeSize(row->type);
    // A sampling walk writes back what it sampled: a STRING's length byte and
    // characters only.
    const uint32_t length = sampling && is_string_code(row->type)
                                ? iec::string_length(iec::load_word(*static_cast<const uint8_t*>(forced))) + 1
                                : size;
    write_back_forced_output(forced, real_value, flags, length);
  }
}

uint8_t* sample_selected_rows(uint8_t* to) {
  const uint8_t* const end = debug_buffer + debug_buffer_size;
  const uint32_t* const offsets = dbgvardsc_offsets;
  const uint32_t runs = plc_load(selected_run_count);
  for (uint32_t run = 0; run < runs; ++run) {
    const uint32_t first = load_entry(run_first(run));
    const uint32_t stop = load_entry(run_end(run));
    if (stop > dbgvardsc_count || first >= stop)
      continue;
    // A run's rows take at most their full sizes, which the offset table
    // gives at once; what does not fit comes from a selection changed under
    // the walk and is left out.
    if (offsets[stop] - offsets[first] > static_cast<uint32_t>(end - to))
      break;
    for (uint32_t row = first; row < stop; ++row)
      to = sample_row(dbgvardsc[row], offsets[row + 1] - offsets[row], to);
  }
  return to;
}
