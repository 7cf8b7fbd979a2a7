// Retained variables: which rows go into the retain file and where. A row is
// retained when its cell carries RETAIN_FLAG (set only by the application's
// init code, so the layout is fixed from start to stop). Retained rows are
// packed in table order with no gaps, each with the full value size of its
// type code (127 bytes for a STRING whatever its length), and the bytes saved
// and restored are the real value: the cell's value for a ValueCell, the
// referenced variable for a PtrCell, never a PtrCell's forced field.
#include "debugger_internal.h"
#include "retain_store.h"

extern "C" {
uint32_t retain_size = 0;
}

// Offset in the retained data block of the next retained row of the walk in
// progress; 0 before every walk and after the restore.
static uint32_t retain_offset = 0;

static const char kRetainInvalid[] = "RETAIN memory invalid - defaults used";
static_assert(sizeof kRetainInvalid == 38, "the warning is logged with its terminating zero");

void retain_walk_begin() { retain_offset = 0; }

void retain_walk_variable(const void* real_value, uint32_t size) {
  Retain(retain_offset, size, real_value);
  retain_offset += size;
}

uint32_t retain_walk_offset() { return retain_offset; }

// The rows whose cells carried RETAIN_FLAG at start, in row order, and the
// sum of their value sizes (the size of the retained data block).
static uint32_t retained_row_count = 0;
static uint32_t retained_block_size = 0;

void list_retained_rows() {
  retained_row_count = 0;
  retained_block_size = 0;
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    void* real_value = nullptr;
    uint8_t flags = 0;
    UnpackVar(&dbgvardsc[row], &real_value, &flags);
    if ((flags & RETAIN_FLAG) == 0)
      continue;
    debug_row_lists.retained_rows[retained_row_count++] = row;
    retained_block_size += TypeCodeSize(dbgvardsc[row].type);
  }
}

// retain_buffer is null unless InValidateRetainBuffer opened a save in this
// cycle; then Retain would do nothing for any row, so no row is visited.
void retain_listed_rows() {
  if (!retain_buffer) {
    retain_offset = retained_block_size;
    return;
  }
  for (uint32_t entry = 0; entry < retained_row_count; ++entry) {
    const uint32_t index = debug_row_lists.retained_rows[entry];
    const VarDescriptor* row = &dbgvardsc[index];
    const uint32_t size = dbgvardsc_offsets[index + 1] - dbgvardsc_offsets[index];
    if (row->type < TC_REF_BASE) {
      retain_walk_variable(row->cell, size); // a plain cell begins with its value
      continue;
    }
    void* real_value = nullptr;
    uint8_t flags = 0;
    UnpackVar(row, &real_value, &flags);
    retain_walk_variable(real_value, size);
  }
}

extern "C" void GetRetainSizeIterator(const VarDescriptor* descriptor) {
  void* real_value = nullptr;
  uint8_t flags = 0;
  UnpackVar(descriptor, &real_value, &flags);
  if ((flags & RETAIN_FLAG) != 0)
    retain_size += TypeCodeSize(descriptor->type);
}

// Summed afresh on every call, so every start finds the same total.
extern "C" uint32_t GetRetainSize(void) {
  retain_size = 0;
  walk_rows(GetRetainSizeIterator);
  return retain_size;
}

// The store learns where the retained size comes from when the library is
// loaded, so that InitRetain sums it whatever was called before (a host may
// call config_init__ and InitRetain without any start). A registration, not
// a call up: the store links without the layers above it.
[[maybe_unused]] static const bool retained_size_registered = (retain_register_size(GetRetainSize), true);

extern "C" void RemindIterator(const VarDescriptor* descriptor) {
  void* real_value = nullptr;
  uint8_t flags = 0;
  UnpackVar(descriptor, &real_value, &flags);
  if ((flags & RETAIN_FLAG) == 0)
    return;
  const uint32_t size = TypeCodeSize(descriptor->type);
  Remind(retain_offset, size, real_value);
  retain_offset += size;
}

// The walk of a cycle that takes no debug sample: forced outputs are written
// back and retained rows handed to the store (which writes only when a save
// is due).
extern "C" void RetainIterator(const VarDescriptor* descriptor) {
  void* real_value = nullptr;
  uint8_t flags = 0;
  void* effective = UnpackVar(descriptor, &real_value, &flags);
  hold_force(descriptor, flags);
  if ((flags & (DEBUG_FLAG | RETAIN_FLAG)) == 0)
    return;
  const uint32_t size = TypeCodeSize(descriptor->type);
  write_back_forced_output(effective, real_value, flags, size);
  if ((flags & RETAIN_FLAG) != 0)
    retain_walk_variable(real_value, size);
}

// Runs in __init after config_init__, before the PLC thread exists.
extern "C" void __init_debug(void) {
  reset_debug_buffer();
  retain_offset = 0;
  rebuild_row_lists();
  list_retained_rows();
  InitRetain();
  if (CheckRetainBuffer()) {
    walk_rows(RemindIterator);
    retain_close_source();
  } else {
    LogMessage(1, kRetainInvalid, sizeof kRetainInvalid);
  }
  retain_offset = 0;
  retain_writer_start();
}
