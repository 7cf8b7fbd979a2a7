// A test application with a retained BOOL, a plain WORD that is not retained,
// a retained STRING and, when layout_with_stamp is set before the start, a
// retained TIME output reference. The program sets FLAG, counts the ticks in
// COUNT and writes the tick into the STAMP output's variable.
#pragma once

#include "plc_types.h"

enum LayoutRow : uint32_t { kFlag = 0, kCount = 1, kText = 2, kLayoutNone = 3, kStamp = 4 };

struct LayoutApp {
  ValueCell(BOOL) flag;
  ValueCell(WORD) count;
  ValueCell(STRING) text;
  PtrCell(TIME) stamp;
  TIME stamp_target;
};
extern LayoutApp layout;
extern bool layout_with_stamp;

inline constexpr TIME kInitialStamp = {5, 0};
