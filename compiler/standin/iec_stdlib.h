// Stand-in until the standard library's own iec_stdlib.h lands: the operator
// helpers only. The build copies it only while application/iec_stdlib.h is missing.
#pragma once

#include "iec_ops.h"
#include "iec_std.h"

namespace iec::text {
// `text` cut to `limit` characters (STRING[n] stores).
inline STRING truncated(STRING text, uint32_t limit) {
  if (text.length > limit)
    text.length = static_cast<uint8_t>(limit);
  return text;
}
} // namespace iec::text
