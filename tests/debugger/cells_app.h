// A test application whose table holds every cell class the debugger knows:
// plain cells, reference and output-reference PtrCells (BOOL, WORD, TIME,
// STRING), a TC_NONE row and a row with a code above TC_NONE. Nothing is
// retained. Every cycle the program writes the plain BOOL and WORD through
// the force guard and the referenced output variables directly.
#pragma once

#include "plc_types.h"

enum CellsRow : uint32_t {
  kPlainBool = 0,
  kPlainString = 1,
  kRefTime = 2,
  kNoneRow = 3,
  kOutBool = 4,
  kPlainWord = 5,
  kRefString = 6,
  kOutWord = 7,
  kOutString = 8,
  kBeyondNone = 9,
  kLastBool = 10,
  kCellsRowCount = 11
};

struct CellsApp {
  ValueCell(BOOL) plain_bool;
  ValueCell(STRING) plain_string;
  PtrCell(TIME) ref_time;
  PtrCell(BOOL) out_bool;
  ValueCell(WORD) plain_word;
  PtrCell(STRING) ref_string;
  PtrCell(WORD) out_word;
  PtrCell(STRING) out_string;
  ValueCell(BOOL) last_bool;
  // The variables the PtrCells refer to.
  TIME time_target;
  BOOL bool_target;
  STRING ref_string_target;
  WORD word_target;
  STRING out_string_target;
};
extern CellsApp cells;

// What the program writes in the cycle with tick t.
inline WORD program_word(uint32_t tick) { return static_cast<WORD>(1000 + tick); }
inline WORD program_output_word(uint32_t tick) { return static_cast<WORD>(100 + tick); }
inline BOOL program_bool(uint32_t tick) { return static_cast<BOOL>(tick & 1u); }
