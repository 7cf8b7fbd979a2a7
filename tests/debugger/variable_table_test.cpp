// The variable table of Config0 and the type code sizes.
#include <vector>

#include <gtest/gtest.h>

#include "config0.h"
#include "debugger/debugger_internal.h"
#include "plc_runtime.h"

namespace {

TEST(TypeCodeSize, EveryCodeOfTheThreeClassesAndBeyond) {
  // Value sizes of the twenty base types, written out independently of the
  // library's own table.
  const uint32_t base[20] = {4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 8, 1, 2, 4, 8, 1, 127, 8, 8, 8};
  // Each class repeats the same twenty base types, so code % 20 picks the expected size: code 56
  // gives base[16], 127.
  for (uint32_t code = 0; code < 60; ++code)
    EXPECT_EQ(TypeCodeSize(code), base[code % 20]) << "code " << code;
  // 60 is the first code past the three classes; from there on the size must be 0.
  for (uint32_t code : {60u, 61u, 80u, 255u, 0xFFFFFFFFu})
    EXPECT_EQ(TypeCodeSize(code), 0u) << "code " << code;
  EXPECT_EQ(TypeCodeSize(TC_STRING_REF), 127u);
  EXPECT_EQ(TypeCodeSize(TC_STRING_OUT), 127u);
}

// Global because the walk's callback receives only the row, with no context argument.
std::vector<const VarDescriptor*> visited;
void record_row(const VarDescriptor* row) { visited.push_back(row); }

TEST(Config0Table, WalkVisitsTheFortyRowsInOrder) {
  visited.clear();
  __for_each_variable_do(record_row);
  // Fatal on a mismatch, since the loop below indexes visited up to 39.
  ASSERT_EQ(visited.size(), 40u);
  ASSERT_EQ(dbgvardsc_count, 40u);
  for (uint32_t row = 0; row < 40; ++row)
    EXPECT_EQ(visited[row], &dbgvardsc[row]) << "row " << row;
  uint32_t total = 0;
  for (const VarDescriptor* row : visited)
    total += TypeCodeSize(row->type);
  EXPECT_EQ(total, 73u);
  // The buffer must hold one value of every row, packed without padding.
  EXPECT_EQ(debug_buffer_size, 73u);
}

TEST(Config0Table, UnpackPlainRowReadsTheCellWhetherForcedOrNot) {
  const VarDescriptor* opening = &dbgvardsc[15];
  ASSERT_EQ(opening->cell, &RES0__INSTANCE0.OPENING);
  for (uint8_t flags : {uint8_t{0}, uint8_t{DEBUG_FLAG | FORCE_FLAG}, uint8_t{RETAIN_FLAG | DEBUG_FLAG}}) {
    RES0__INSTANCE0.OPENING.flags = flags;
    void* real_value = nullptr;
    // Nonzero, so the pass with flags 0 fails if UnpackVar leaves it unwritten.
    uint8_t reported = 0xFF;
    void* sampled = UnpackVar(opening, &real_value, &reported);
    EXPECT_EQ(sampled, &RES0__INSTANCE0.OPENING.value);
    EXPECT_EQ(real_value, &RES0__INSTANCE0.OPENING.value);
    EXPECT_EQ(reported, flags);
    EXPECT_EQ(RES0__INSTANCE0.OPENING.flags, flags) << "UnpackVar never writes the cell";
  }
  // The cell is global and outlives this test; the EXPECT checks never return early, so this reset
  // is reached.
  RES0__INSTANCE0.OPENING.flags = 0;
}

} // namespace
