// The retain store's exported calls made by a host on their own, in a process
// that never starts the runtime: InitRetain knows the retained size (summed
// by the debugger's walk, registered when the library is loaded) whatever
// was called before it, so the save throttle and a save work as at a start.
#include <gtest/gtest.h>

#include "application.h"
#include "plc_runtime.h"
#include "retain_support.h"
#include "sim_control.h"

namespace {

class RetainStoreAlone : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    sim_clock_set(1000, 0);
    PLC_ID = nullptr;
    config_init__(); // marks the retained edge memory
  }
  void TearDown() override { CleanupRetain(); }
};

// The library links every layer whole. This program links the runtime's
// archive, which brings the debugger's walks (and their registration) only
// for a program that names one of them: the GetRetainSize below does, and
// runs only after InitRetain.
TEST_F(RetainStoreAlone, ThrottleSavesFirstThenOncePerSecond) {
  InitRetain();
  EXPECT_EQ(retain_info.data_size, 1u);
  EXPECT_EQ(retain_info.data_size, GetRetainSize());
  EXPECT_EQ(RetainSaveNeeded(), 1) << "the first call after load";
  EXPECT_EQ(RetainSaveNeeded(), 0) << "the same millisecond";
  sim_clock_set(1001, 0);
  EXPECT_EQ(RetainSaveNeeded(), 0) << "exactly 1.000 s later";
  sim_clock_set(1001, 1);
  EXPECT_EQ(RetainSaveNeeded(), 1) << "1.001 s later";
}

TEST_F(RetainStoreAlone, ASaveWritesTheFileOfTheRetainedSize) {
  InitRetain();
  const uint8_t edge = 1;
  InValidateRetainBuffer();
  Retain(0, 1, &edge);
  ValidateRetainBuffer();
  EXPECT_EQ(read_file(kPrimary), retain_file(1, {}, {1}));
}

} // namespace
