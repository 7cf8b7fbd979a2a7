// The debug variable table seen through its type codes. A code picks the cell
// record (ValueCell for 0-19, PtrCell for 20-59) and the base type (code mod
// 20), hence where the flags byte and the forced value lie. UnpackVar resolves
// a row to what every walk needs; it keeps no state and takes no lock.
#include "debugger_internal.h"
#include "iec_cells.h"
#include "type_codes.h"

// The twenty base types, one per base code. The sizes are those of the type
// code table; the static_asserts below keep the two in step.
#define BREVANTI_BASE_TYPES(X)                                                                               \
  X(TC_DINT, DINT)                                                                                           \
  X(TC_LINT, LINT)                                                                                           \
  X(TC_SINT, SINT)                                                                                           \
  X(TC_INT, INT)                                                                                             \
  X(TC_UDINT, UDINT)                                                                                         \
  X(TC_ULINT, ULINT)                                                                                         \
  X(TC_USINT, USINT)                                                                                         \
  X(TC_UINT, UINT)                                                                                           \
  X(TC_REAL, REAL)                                                                                           \
  X(TC_LREAL, LREAL)                                                                                         \
  X(TC_TIME, TIME)                                                                                           \
  X(TC_BYTE, BYTE)                                                                                           \
  X(TC_WORD, WORD)                                                                                           \
  X(TC_DWORD, DWORD)                                                                                         \
  X(TC_LWORD, LWORD)                                                                                         \
  X(TC_BOOL, BOOL)                                                                                           \
  X(TC_STRING, STRING)                                                                                       \
  X(TC_DATE, DATE)                                                                                           \
  X(TC_TOD, TOD)                                                                                             \
  X(TC_DT, DT)

// Callers pair an address from UnpackVar with the size for its code, so a mismatch would have them
// read too few or too many bytes. Here it stops the build instead, and #T puts the type's name in
// the message.
#define BREVANTI_CHECK_SIZE_(code, T)                                                                        \
  static_assert(sizeof(T) == type_code_size(code), #T " matches the size of its type code");
BREVANTI_BASE_TYPES(BREVANTI_CHECK_SIZE_)

uint32_t TypeCodeSize(uint32_t code) { return type_code_size(code); }

namespace {

// A plain cell has one place for its value, so the real value and the value in effect share an
// address whether or not the force flag is set.
template <typename Cell> void* unpack_plain(Cell* cell, void** real_value, uint8_t* flags) {
  *flags = iec::flags(cell->flags);
  *real_value = &cell->value;
  return &cell->value;
}

// The variable itself lives outside the cell, behind ref, while a forced value sits inside the
// cell. *real_value gets ref even under a force, so a caller can still reach the variable that the
// force hides. A null ref is passed on unchecked.
template <typename Cell>
void* unpack_reference(Cell* cell, void** real_value, uint8_t* flags, uint8_t extra) {
  // One read of the flags serves both the reported byte and the choice of address below, so the
  // two agree. extra is added to the copy only; the cell's own flags stay as they were.
  const uint8_t reported = static_cast<uint8_t>(iec::flags(cell->flags) | extra);
  *flags = reported;
  *real_value = cell->ref;
  return (reported & FORCE_FLAG) != 0 ? static_cast<void*>(&cell->forced) : static_cast<void*>(cell->ref);
}

// The null third part tells the caller that no separate variable stands behind this cell.
template <typename Cell> void plain_parts(Cell* cell, CellParts* parts) {
  *parts = CellParts{&cell->flags, &cell->value, nullptr};
}

// The second part is the cell's own forced slot, not the variable, whatever the force flag says at
// the moment; the variable is the third part.
template <typename Cell> void reference_parts(Cell* cell, CellParts* parts) {
  *parts = CellParts{&cell->flags, &cell->forced, cell->ref};
}

} // namespace

// One case per code 0-59: the plain, reference and output-reference code of
// every base type.
#define BREVANTI_UNPACK_CASES_(code, T)                                                                      \
  case (code):                                                                                               \
    return unpack_plain(static_cast<ValueCell(T)*>(cell), real_value, flags);                                \
  case (code) + TC_REF_BASE:                                                                                 \
    return unpack_reference(static_cast<PtrCell(T)*>(cell), real_value, flags, 0);                           \
  case (code) + TC_OUT_BASE:                                                                                 \
    return unpack_reference(static_cast<PtrCell(T)*>(cell), real_value, flags, OUTPUT_FLAG);

// Returns the address of the value in effect. The caller must set *real_value beforehand, since an
// unknown code returns it as it stands; flags then reads 0.
extern "C" void* UnpackVar(const VarDescriptor* descriptor, void** real_value, uint8_t* flags) {
  *flags = 0;
  void* cell = descriptor->cell;
  // The cell pointer is untyped, so the code alone decides the cast, and a row with the wrong code
  // would be read through the wrong record. Code 35 is 15 + 20, a PtrCell(BOOL); code 50 is 10 +
  // 40, a PtrCell(TIME) reported with OUTPUT_FLAG.
  switch (descriptor->type) {
    // Each row expands to three cases that all return, so none falls through, and a base code
    // listed twice would fail to compile as a duplicate case.
    BREVANTI_BASE_TYPES(BREVANTI_UNPACK_CASES_)
  default:
    // TC_NONE or beyond: no cell; *real_value stays as the caller preset it.
    return *real_value;
  }
}

// Reference and output codes share a body because their record is the same; OUTPUT_FLAG follows
// from the code and is not stored by this path.
#define BREVANTI_PARTS_CASES_(code, T)                                                                       \
  case (code):                                                                                               \
    plain_parts(static_cast<ValueCell(T)*>(cell), parts);                                                    \
    return true;                                                                                             \
  case (code) + TC_REF_BASE:                                                                                 \
  case (code) + TC_OUT_BASE:                                                                                 \
    reference_parts(static_cast<PtrCell(T)*>(cell), parts);                                                  \
    return true;

// Unlike UnpackVar, this hands out the address of the flags rather than a copy, and makes no
// choice by the force flag.
bool cell_parts(const VarDescriptor* row, CellParts* parts) {
  void* cell = row->cell;
  switch (row->type) {
    BREVANTI_BASE_TYPES(BREVANTI_PARTS_CASES_)
  default:
    // An unknown code leaves *parts unwritten, so the result must be checked before parts is used.
    return false;
  }
}

extern "C" void __for_each_variable_do(VariableVisitor fn) { walk_rows(fn); }
