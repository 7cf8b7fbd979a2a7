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
// It defines dbgvardsc, its row count and names, the offset of every row in
// a sample with every row selected (computed at compile time), debug_buffer
// sized for that sample (and debug_forced_values of the same size), and the
// room for the debugger's row lists: one entry per row, so no selection, no
// set of forces and no set of retained rows can outgrow them.
#pragma once

#include <array>

#include "application.h"
#include "type_codes.h"

#define BREVANTI_ROW_DESCRIPTOR_(name, cell, code) {(void*)(cell), (code)},
#define BREVANTI_ROW_NAME_(name, cell, code) name,
#define BREVANTI_ROW_CODE_(name, cell, code) (code),

namespace brevanti {

// Offsets of the rows in a full sample: entry r is the sum of the value sizes
// of rows 0 to r - 1, the last entry the sum of them all. Two nested loops, so
// that a table of any size stays within the compiler's limit on the
// iterations of one constant-evaluated loop.
template <uint32_t N> constexpr std::array<uint32_t, N + 1> sample_offsets(const uint32_t (&codes)[N]) {
  constexpr uint32_t kBlock = 65536;
  std::array<uint32_t, N + 1> offsets{};
  uint32_t sum = 0;
  for (uint32_t block = 0; block < N; block += kBlock)
    for (uint32_t row = block; row < N && row < block + kBlock; ++row) {
      offsets[row] = sum;
      sum += type_code_size(codes[row]);
    }
  offsets[N] = sum;
  return offsets;
}

} // namespace brevanti

#define BREVANTI_DEFINE_VARIABLE_TABLE(LIST)                                                                 \
  const VarDescriptor dbgvardsc[] = {LIST(BREVANTI_ROW_DESCRIPTOR_)};                                        \
  const uint32_t dbgvardsc_count = sizeof dbgvardsc / sizeof dbgvardsc[0];                                   \
  const char* const dbgvardsc_names[] = {LIST(BREVANTI_ROW_NAME_)};                                          \
  constexpr uint32_t brevanti_row_codes_[] = {LIST(BREVANTI_ROW_CODE_)};                                     \
  constexpr uint32_t brevanti_row_count_ = sizeof brevanti_row_codes_ / sizeof brevanti_row_codes_[0];       \
  constexpr std::array<uint32_t, brevanti_row_count_ + 1> brevanti_row_offsets_ =                            \
      brevanti::sample_offsets(brevanti_row_codes_);                                                         \
  constexpr uint32_t brevanti_debug_buffer_size_ = brevanti_row_offsets_[brevanti_row_count_];               \
  const uint32_t* const dbgvardsc_offsets = brevanti_row_offsets_.data();                                    \
  const uint32_t debug_buffer_size = brevanti_debug_buffer_size_;                                            \
  uint8_t debug_forced_values[brevanti_debug_buffer_size_ > 0 ? brevanti_debug_buffer_size_ : 1];            \
  static uint32_t brevanti_selected_runs_[brevanti_row_count_ + 1];                                          \
  static uint32_t brevanti_forced_rows_[brevanti_row_count_];                                                \
  static uint32_t brevanti_retained_rows_[brevanti_row_count_];                                              \
  static uint8_t brevanti_row_marks_[brevanti_row_count_];                                                   \
  const DebugRowLists debug_row_lists = {brevanti_selected_runs_, brevanti_forced_rows_,                     \
                                         brevanti_retained_rows_, brevanti_row_marks_};                      \
  extern "C" {                                                                                               \
  uint8_t debug_buffer[brevanti_debug_buffer_size_ > 0 ? brevanti_debug_buffer_size_ : 1];                   \
  }
