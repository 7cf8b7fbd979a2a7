// Declares an application's debug variable table from one X-macro list, the
// single source of its variables' names, cells and type codes:
//
//   #define MY_VARIABLES(ROW)
//     ROW("OPEN_REQUEST", &RES0__INSTANCE0.OPEN_REQUEST, TC_BOOL)
//     ROW("", nullptr, TC_NONE)
//
// (with a backslash ending every line of the #define)
//   BREVANTI_DEFINE_VARIABLE_TABLE(MY_VARIABLES)
//
// It defines dbgvardsc, its row count and names, and debug_buffer sized for a
// sample with every row selected (and debug_forced_values of the same size).
#pragma once

#include "application.h"
#include "type_codes.h"

#define BREVANTI_ROW_DESCRIPTOR_(name, cell, code) {(void*)(cell), (code)},
#define BREVANTI_ROW_NAME_(name, cell, code) name,
#define BREVANTI_ROW_SIZE_(name, cell, code) +type_code_size(code)

#define BREVANTI_DEFINE_VARIABLE_TABLE(LIST)                                                                 \
  const VarDescriptor dbgvardsc[] = {LIST(BREVANTI_ROW_DESCRIPTOR_)};                                        \
  const uint32_t dbgvardsc_count = sizeof dbgvardsc / sizeof dbgvardsc[0];                                   \
  const char* const dbgvardsc_names[] = {LIST(BREVANTI_ROW_NAME_)};                                          \
  constexpr uint32_t brevanti_debug_buffer_size_ = 0 LIST(BREVANTI_ROW_SIZE_);                               \
  const uint32_t debug_buffer_size = brevanti_debug_buffer_size_;                                            \
  uint8_t debug_forced_values[brevanti_debug_buffer_size_ > 0 ? brevanti_debug_buffer_size_ : 1];            \
  extern "C" {                                                                                               \
  uint8_t debug_buffer[brevanti_debug_buffer_size_ > 0 ? brevanti_debug_buffer_size_ : 1];                   \
  }
