// Standard functions called by generated code, named operation, result type
// and operand type. Each takes EN, an optional ENO, the operand count and the
// operands: LE_TIME(TRUE, nullptr, 2, a, b). Internal to the library.
//
// The operands are not passed as a C variable argument list: UINT and BOOL
// undergo default promotion, and starting a va_list after such a parameter is
// undefined. The names below are thin inline front ends that gather the
// operands into an array for the plain functions in namespace iec. A count
// larger than the operands given is cut to the operands given.
#pragma once

#include "plc_types.h"

namespace iec {

// `operands` holds at least one value (the first operand is always passed)
// and at least `count` values.
BOOL le_time(BOOL EN, BOOL* ENO, UINT count, const TIME* operands);
UINT add_uint(BOOL EN, BOOL* ENO, UINT count, const UINT* operands);
BOOL eq_uint(BOOL EN, BOOL* ENO, UINT count, const UINT* operands);
BOOL and_bool(BOOL EN, BOOL* ENO, UINT count, const BOOL* operands);

template <typename... Rest> constexpr UINT operand_count(UINT count) {
  constexpr UINT given = 1 + sizeof...(Rest);
  return count < given ? count : given;
}

} // namespace iec

template <typename... Rest> inline BOOL LE_TIME(BOOL EN, BOOL* ENO, UINT count, TIME first, Rest... rest) {
  const TIME operands[] = {first, static_cast<TIME>(rest)...};
  return iec::le_time(EN, ENO, iec::operand_count<Rest...>(count), operands);
}

template <typename... Rest>
inline UINT ADD__UINT__UINT(BOOL EN, BOOL* ENO, UINT count, UINT first, Rest... rest) {
  const UINT operands[] = {first, static_cast<UINT>(rest)...};
  return iec::add_uint(EN, ENO, iec::operand_count<Rest...>(count), operands);
}

template <typename... Rest>
inline BOOL EQ__BOOL__UINT(BOOL EN, BOOL* ENO, UINT count, UINT first, Rest... rest) {
  const UINT operands[] = {first, static_cast<UINT>(rest)...};
  return iec::eq_uint(EN, ENO, iec::operand_count<Rest...>(count), operands);
}

template <typename... Rest>
inline BOOL AND__BOOL__BOOL(BOOL EN, BOOL* ENO, UINT count, BOOL first, Rest... rest) {
  const BOOL operands[] = {first, static_cast<BOOL>(rest)...};
  return iec::and_bool(EN, ENO, iec::operand_count<Rest...>(count), operands);
}
