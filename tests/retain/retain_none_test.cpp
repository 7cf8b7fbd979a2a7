// An application without retained variables never touches a retain file.
#include <gtest/gtest.h>

#include "plc_runtime.h"
#include "retain_support.h"
#include "sim_control.h"

namespace {

TEST(NoRetainedVariable, NoFileIsReadWrittenOrMoved) {
  sim_reset();
  sim_clock_set(1000, 0);
  const Bytes foreign = {1, 2, 3};
  write_file(kPrimary, foreign);
  const bool logs = log_rings_present();
  const uint32_t warnings = logs ? GetLogCount(1) : 0;
  ASSERT_EQ(startPLC(0, nullptr), 0);
  EXPECT_EQ(GetRetainSize(), 0u);
  for (int i = 0; i < 3; ++i) {
    sim_clock_advance_ms(2000);
    ASSERT_TRUE(run_cycle());
  }
  stopPLC();
  EXPECT_EQ(read_file(kPrimary), foreign);
  EXPECT_FALSE(file_exists(kBackup));
  if (logs) {
    EXPECT_EQ(GetLogCount(1), warnings) << "nothing to restore is not a warning";
  }
  remove_retain_files();
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(run_cycle());
  stopPLC();
  EXPECT_FALSE(file_exists(kPrimary));
}

// The host may stop without a start, or twice: the clean-up frees nothing twice.
TEST(NoRetainedVariable, StopWithoutStartAndTwice) {
  sim_reset();
  stopPLC();
  ASSERT_EQ(startPLC(0, nullptr), 0);
  stopPLC();
  stopPLC();
}

} // namespace
