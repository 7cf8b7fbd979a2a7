// The standard functions. Varargs promote UINT and BOOL operands to int, so
// they are fetched as int and narrowed again.
#include "iec_std.h"

#include <stdarg.h>

#include "iec_time.h"

// The enable prologue shared by all four: with EN FALSE the result is the
// function's default and no operand is read.
static bool enabled(BOOL EN, BOOL *ENO) {
  if (ENO)
    *ENO = EN ? 1 : 0;
  return EN != 0;
}

BOOL LE_TIME(BOOL EN, BOOL *ENO, UINT count, TIME first, ...) {
  if (!enabled(EN, ENO))
    return 0;
  va_list operands;
  va_start(operands, first);
  TIME previous = first;
  BOOL result = 1;
  for (unsigned i = 1; i < count; ++i) {
    const TIME next = va_arg(operands, TIME);
    if (CompareTime(previous, next) > 0) {
      result = 0;
      break;
    }
    previous = next;
  }
  va_end(operands);
  return result;
}

UINT ADD__UINT__UINT(BOOL EN, BOOL *ENO, UINT count, UINT first, ...) {
  if (!enabled(EN, ENO))
    return 0;
  va_list operands;
  va_start(operands, first);
  UINT sum = first;
  for (unsigned i = 1; i < count; ++i)
    sum = static_cast<UINT>(sum + static_cast<UINT>(va_arg(operands, int)));
  va_end(operands);
  return sum;
}

BOOL EQ__BOOL__UINT(BOOL EN, BOOL *ENO, UINT count, UINT first, ...) {
  if (!enabled(EN, ENO))
    return 0;
  va_list operands;
  va_start(operands, first);
  BOOL result = 1;
  for (unsigned i = 1; i < count; ++i) {
    if (static_cast<UINT>(va_arg(operands, int)) != first) {
      result = 0;
      break;
    }
  }
  va_end(operands);
  return result;
}

BOOL AND__BOOL__BOOL(BOOL EN, BOOL *ENO, UINT count, BOOL first, ...) {
  if (!enabled(EN, ENO))
    return 0;
  va_list operands;
  va_start(operands, first);
  BOOL result = first; // with a count of 0 or 1: the first operand, unchanged
  for (unsigned i = 1; i < count && result != 0; ++i)
    result = va_arg(operands, int) != 0 ? 1 : 0;
  va_end(operands);
  return result;
}
