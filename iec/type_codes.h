// Value sizes of the type codes, usable at compile time.
#pragma once

#include <stdint.h>

#include "plc_types.h"

// Value size in bytes of the base type of `code` for codes 0-59, 0 otherwise.
constexpr uint32_t type_code_size(uint32_t code) {
  constexpr uint8_t base_sizes[20] = {4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 8, 1, 2, 4, 8, 1, 127, 8, 8, 8};
  return code < TC_NONE ? base_sizes[code % 20] : 0;
}

constexpr bool is_string_code(uint32_t code) { return code < TC_NONE && code % 20 == TC_STRING; }
