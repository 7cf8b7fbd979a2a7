// Stand-in until the standard library's own iec_stdlib.h lands: the operator
// helpers only. The build copies it only while application/iec_stdlib.h is missing.
#pragma once

#include "iec_ops.h"
#include "iec_std.h"
