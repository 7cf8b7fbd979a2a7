// The standard functions over their operand arrays (see iec_std.h).
#include "iec_std.h"

#include "iec_time.h"

// The enable prologue shared by all four: with EN FALSE the result is the
// function's default and no operand is read.
static bool enabled(BOOL EN, BOOL* ENO) {
  if (ENO)
    *ENO = EN ? 1 : 0;
  return EN != 0;
}

namespace iec {

// TRUE when each operand orders at or before the next; TRUE for 0 or 1.
BOOL le_time(BOOL EN, BOOL* ENO, UINT count, const TIME* operands) {
  if (!enabled(EN, ENO))
    return 0;
  for (unsigned i = 1; i < count; ++i)
    if (CompareTime(operands[i - 1], operands[i]) > 0)
      return 0;
  return 1;
}

// The sum modulo 65 536; the first operand for a count of 0 or 1.
UINT add_uint(BOOL EN, BOOL* ENO, UINT count, const UINT* operands) {
  if (!enabled(EN, ENO))
    return 0;
  UINT sum = operands[0];
  for (unsigned i = 1; i < count; ++i)
    sum = static_cast<UINT>(sum + operands[i]);
  return sum;
}

// TRUE when operands 2..count all equal operand 1; TRUE for 0 or 1.
BOOL eq_uint(BOOL EN, BOOL* ENO, UINT count, const UINT* operands) {
  if (!enabled(EN, ENO))
    return 0;
  for (unsigned i = 1; i < count; ++i)
    if (operands[i] != operands[0])
      return 0;
  return 1;
}

// The first operand's byte unchanged for a count of 0 or 1; otherwise 0 or 1,
// and the operands after the first zero are not examined.
BOOL and_bool(BOOL EN, BOOL* ENO, UINT count, const BOOL* operands) {
  if (!enabled(EN, ENO))
    return 0;
  BOOL result = operands[0];
  for (unsigned i = 1; i < count && result != 0; ++i)
    result = operands[i] != 0 ? 1 : 0;
  return result;
}

} // namespace iec
