// Standard functions called by generated code, named operation, result type
// and operand type. Each takes EN, an optional ENO, the operand count and the
// operands: `count` says how many of them take part, as in generated code,
// which always passes EN TRUE, ENO null and a count of 2.
//
// The operands are a variadic template pack rather than a C variable argument
// list: the same call syntax, but no default argument promotion of UINT and
// BOOL operands, whose use with va_start is undefined. Internal to the library.
#pragma once

#include <stddef.h>

#include "iec_time.h"
#include "plc_types.h"

namespace iec_std_detail {

// The enable prologue shared by all four: with EN FALSE the result is the
// function's default and no operand is read.
inline bool enabled(BOOL EN, BOOL* ENO) {
  if (ENO)
    *ENO = EN ? 1 : 0;
  return EN != 0;
}

// How many of the operands given take part: `count`, but never more than given.
inline size_t used(UINT count, size_t given) { return count < given ? count : given; }

} // namespace iec_std_detail

// TRUE when each operand is less than or equal to the next.
template <typename... Rest> BOOL LE_TIME(BOOL EN, BOOL* ENO, UINT count, TIME first, Rest... rest) {
  if (!iec_std_detail::enabled(EN, ENO))
    return 0;
  const TIME operands[] = {first, static_cast<TIME>(rest)...};
  const size_t n = iec_std_detail::used(count, sizeof operands / sizeof operands[0]);
  for (size_t i = 1; i < n; ++i)
    if (CompareTime(operands[i - 1], operands[i]) > 0)
      return 0;
  return 1;
}

// The sum modulo 65 536; with a count of 0 or 1 the first operand.
template <typename... Rest> UINT ADD__UINT__UINT(BOOL EN, BOOL* ENO, UINT count, UINT first, Rest... rest) {
  if (!iec_std_detail::enabled(EN, ENO))
    return 0;
  const UINT operands[] = {first, static_cast<UINT>(rest)...};
  const size_t n = iec_std_detail::used(count, sizeof operands / sizeof operands[0]);
  UINT sum = first;
  for (size_t i = 1; i < n; ++i)
    sum = static_cast<UINT>(sum + operands[i]);
  return sum;
}

// TRUE when operands 2 to count all equal operand 1.
template <typename... Rest> BOOL EQ__BOOL__UINT(BOOL EN, BOOL* ENO, UINT count, UINT first, Rest... rest) {
  if (!iec_std_detail::enabled(EN, ENO))
    return 0;
  const UINT operands[] = {first, static_cast<UINT>(rest)...};
  const size_t n = iec_std_detail::used(count, sizeof operands / sizeof operands[0]);
  for (size_t i = 1; i < n; ++i)
    if (operands[i] != first)
      return 0;
  return 1;
}

// TRUE when all operands are TRUE; with a count of 0 or 1 the first operand's
// byte unchanged. Operands after the first FALSE are not examined.
template <typename... Rest> BOOL AND__BOOL__BOOL(BOOL EN, BOOL* ENO, UINT count, BOOL first, Rest... rest) {
  if (!iec_std_detail::enabled(EN, ENO))
    return 0;
  const BOOL operands[] = {first, static_cast<BOOL>(rest)...};
  const size_t n = iec_std_detail::used(count, sizeof operands / sizeof operands[0]);
  BOOL result = first;
  for (size_t i = 1; i < n && result != 0; ++i)
    result = operands[i] != 0 ? 1 : 0;
  return result;
}
