// Standard functions called by generated code, named operation, result type
// and operand type. Each takes EN, an optional ENO, the operand count and the
// operands (the first fixed, the rest variadic). Internal to the library.
#pragma once

#include "plc_types.h"

BOOL LE_TIME(BOOL EN, BOOL *ENO, UINT count, TIME first, ...);
UINT ADD__UINT__UINT(BOOL EN, BOOL *ENO, UINT count, UINT first, ...);
BOOL EQ__BOOL__UINT(BOOL EN, BOOL *ENO, UINT count, UINT first, ...);
BOOL AND__BOOL__BOOL(BOOL EN, BOOL *ENO, UINT count, BOOL first, ...);
