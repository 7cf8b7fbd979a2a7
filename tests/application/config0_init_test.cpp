// Initialisation of the Config0 instance, checked row by row through the
// variable table so that every one of the 40 cells is covered.
#include <stdint.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "application.h"
#include "cell_access.h"
#include "config0.h"
#include "plc_runtime.h"
#include "type_codes.h"

namespace {

// The cell pointer is untyped, so the value is reached as raw bytes, which lets one loop handle
// rows of different types and sizes.
uint8_t* value_of(uint32_t row) { return static_cast<uint8_t*>(dbgvardsc[row].cell); }
// A ValueCell's flags byte follows its value directly.
uint8_t& flags_of(uint32_t row) { return value_of(row)[type_code_size(dbgvardsc[row].type)]; }
// Returning a std::string makes the == comparisons in the tests compare text; on the raw table
// entry they would compare pointers.
std::string name_of(uint32_t row) { return dbgvardsc_names[row]; }

// Both suffixes are needed, since a name ending in ".ENO" does not end in ".EN".
bool is_enable_row(const std::string& name) { return name.ends_with(".EN") || name.ends_with(".ENO"); }

// Every value byte of every row set to garbage, every flags byte to `flags`.
void dirty_every_cell(uint8_t flags) {
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    // 0xA5 is neither 0 nor 1, so a value byte that the init leaves out fails
    // expect_initial_values. The size counts value bytes only, so the flags byte after them is set
    // separately.
    memset(value_of(row), 0xA5, type_code_size(dbgvardsc[row].type));
    flags_of(row) = flags;
  }
}

// EN and ENO start TRUE, everything else at zero (FALSE, 0, T#0s).
void expect_initial_values() {
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    SCOPED_TRACE(name_of(row));
    const uint32_t size = type_code_size(dbgvardsc[row].type);
    if (is_enable_row(name_of(row))) {
      // The check below reads a single byte, which is the whole value only for a BOOL. A failed
      // ASSERT leaves this helper, not the test that called it.
      ASSERT_EQ(dbgvardsc[row].type, static_cast<uint32_t>(TC_BOOL));
      EXPECT_EQ(value_of(row)[0], 1);
    } else {
      for (uint32_t i = 0; i < size; ++i)
        EXPECT_EQ(value_of(row)[i], 0) << "byte " << i;
    }
  }
}

class Config0Init : public testing::Test {
protected:
  // The instance is a global that outlives each test. Since the init never clears flags, a
  // RETAIN_FLAG from an earlier test would otherwise leak into the next one.
  void SetUp() override { memset(&RES0__INSTANCE0, 0, sizeof RES0__INSTANCE0); }
};

TEST_F(Config0Init, TableCoversTheWholeInstance) {
  // Fatal on failure, because rows 38 and 39 are read next and must exist.
  ASSERT_EQ(dbgvardsc_count, 40u);
  EXPECT_EQ(dbgvardsc[0].cell, &RES0__INSTANCE0.OPEN_REQUEST);
  EXPECT_EQ(dbgvardsc[39].cell, &RES0__INSTANCE0.VALUE_COPY);
  EXPECT_EQ(name_of(38), "START_EDGE.CLK_PREV");
}

TEST_F(Config0Init, RetainFalseMarksOnlyTheDeclaredRetainCell) {
  dirty_every_cell(0);
  BREVANTI1_init__(&RES0__INSTANCE0, 0);
  expect_initial_values();
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    SCOPED_TRACE(name_of(row));
    EXPECT_EQ(flags_of(row), name_of(row) == "START_EDGE.CLK_PREV" ? RETAIN_FLAG : 0u);
  }
}

TEST_F(Config0Init, RetainTrueMarksEveryCell) {
  dirty_every_cell(0);
  BREVANTI1_init__(&RES0__INSTANCE0, 1);
  expect_initial_values();
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    SCOPED_TRACE(name_of(row));
    EXPECT_EQ(flags_of(row), RETAIN_FLAG);
  }
}

TEST_F(Config0Init, OverwritesForcedValuesAndKeepsEveryFlag) {
  // With FORCE_FLAG set on every cell, an init that respected forcing would leave the 0xA5 bytes
  // in place.
  dirty_every_cell(DEBUG_FLAG | FORCE_FLAG);
  BREVANTI1_init__(&RES0__INSTANCE0, 0);
  expect_initial_values();
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    SCOPED_TRACE(name_of(row));
    const uint8_t retained = name_of(row) == "START_EDGE.CLK_PREV" ? RETAIN_FLAG : 0;
    EXPECT_EQ(flags_of(row), DEBUG_FLAG | FORCE_FLAG | retained);
  }

  // A retain mark once set stays through a later init without retain.
  BREVANTI1_init__(&RES0__INSTANCE0, 1);
  BREVANTI1_init__(&RES0__INSTANCE0, 0);
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    SCOPED_TRACE(name_of(row));
    EXPECT_EQ(flags_of(row), DEBUG_FLAG | FORCE_FLAG | RETAIN_FLAG);
  }
}

TEST_F(Config0Init, ConfigInitResetsTaskAndInstanceAfterCycles) {
  config_init__();
  EXPECT_EQ(TASK0, 0);
  // The test sets the clock itself because it calls config_run__ directly.
  __CURRENT_TIME = TimeSpec{100, 0};
  config_run__(1);
  EXPECT_EQ(TASK0, 1);
  // The fixture and config_init__ leave OPEN_REQUEST at zero, so the hold timer's input is TRUE
  // and the first cycle already moves STATE to 1. That gives the second init something to reset.
  EXPECT_EQ(RES0__INSTANCE0.HOLD_TIMER.STATE.value, 1);
  EXPECT_EQ(RES0__INSTANCE0.FIRST_CYCLE.value, 1);

  config_init__();
  EXPECT_EQ(TASK0, 0);
  expect_initial_values();
  // The flags match those of an instance init with retain 0: only the one declared retain cell is
  // marked, and the cycle in between adds no flag.
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    SCOPED_TRACE(name_of(row));
    EXPECT_EQ(flags_of(row), name_of(row) == "START_EDGE.CLK_PREV" ? RETAIN_FLAG : 0u);
  }
}

} // namespace
