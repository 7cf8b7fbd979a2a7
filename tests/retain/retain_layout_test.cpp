// Where retained variables lie in the retain file, what is saved for forced
// and sampled ones, and how a restart reads them back, on an application with
// a retained BOOL, STRING and (optionally) TIME output reference.
#include <string.h>

#include <gtest/gtest.h>

#include "debugger/debugger_internal.h"
#include "layout_app.h"
#include "plc_runtime.h"
#include "retain_support.h"
#include "runtime_session.h"
#include "sim_control.h"

namespace {

template <typename T> Bytes bytes_of(const T& value) {
  Bytes bytes(sizeof value);
  memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

STRING make_string(const char* text) {
  STRING value{};
  value.length = static_cast<uint8_t>(strlen(text));
  memcpy(value.chars, text, value.length);
  return value;
}

class RetainLayout : public testing::Test, public RuntimeSession {
protected:
  void SetUp() override {
    sim_reset();
    sim_clock_set(1000, 0);
    layout_with_stamp = false;
  }
  void TearDown() override {
    stop_if_running();
    ResetDebugVariables();
  }
  static void select(std::initializer_list<std::pair<uint32_t, const void*>> rows) {
    select_debug_rows(rows);
  }
  static Bytes data_block() {
    const Bytes file = read_file(kPrimary);
    EXPECT_TRUE(crc_intact(file));
    return file.size() < 12 ? Bytes{} : Bytes(file.begin() + 8, file.end() - 4);
  }
};

// A BOOL at offset 0 and a STRING with all its 127 bytes at offset 1, whether
// or not the STRING is being sampled (the sample holds only 4 of them).
TEST_F(RetainLayout, BoolThenFullStringWhetherSampledOrNot) {
  for (bool sampled : {false, true}) {
    SCOPED_TRACE(sampled ? "sampled" : "not sampled");
    remove_retain_files();
    sim_clock_advance_ms(2000);
    start();
    EXPECT_EQ(retain_walk_offset(), 0u) << "after the restore";
    EXPECT_EQ(GetRetainSize(), 128u);
    EXPECT_EQ(GetRetainSize(), 128u) << "summed afresh";
    EXPECT_EQ(retain_size, 128u);
    STRING text = make_string("abc");
    text.chars[100] = 'z'; // beyond the length, still part of the value
    layout.text.value = text;
    if (sampled)
      select({{kText, nullptr}});
    ASSERT_TRUE(run_cycle());
    EXPECT_EQ(retain_walk_offset(), 128u);
    EXPECT_EQ(data_block(), Bytes{1} + bytes_of(text));
    if (sampled) {
      uint32_t tick = 0, size = 0;
      void* buffer = nullptr;
      ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);
      EXPECT_EQ(size, 4u);
      FreeDebugData();
    }
    ASSERT_TRUE(run_cycle()); // no save due: the walk still covers the block
    EXPECT_EQ(retain_walk_offset(), 128u);
    stop();
    ResetDebugVariables();
  }
}

TEST_F(RetainLayout, RestartRestoresEveryRetainedByte) {
  start();
  STRING text = make_string("hello");
  text.chars[125] = '!';
  layout.text.value = text;
  ASSERT_TRUE(run_cycle());
  stop();
  sim_clock_advance_ms(2000);
  start();
  EXPECT_EQ(layout.flag.value, 1);
  EXPECT_EQ(bytes_of(layout.text.value), bytes_of(text));
  EXPECT_EQ(layout.count.value, 0) << "not retained";
}

// A forced output is saved with its forced value (the write-back comes before
// the save) and comes back with it; the forced field itself is never saved.
TEST_F(RetainLayout, ForcedRetainedOutputIsSavedWithItsForcedValue) {
  layout_with_stamp = true;
  start();
  EXPECT_EQ(GetRetainSize(), 136u);
  const TIME forced = {77, 500};
  select({{kStamp, &forced}});
  ASSERT_TRUE(run_cycle());
  uint32_t tick = 0, size = 0;
  void* buffer = nullptr;
  ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);
  FreeDebugData();
  const Bytes block = data_block();
  ASSERT_EQ(block.size(), 136u);
  EXPECT_EQ(Bytes(block.begin() + 128, block.end()), bytes_of(forced));
  stop();
  ResetDebugVariables();
  sim_clock_advance_ms(2000);
  start();
  EXPECT_EQ(layout.stamp_target.tv_sec, 77);
  EXPECT_EQ(layout.stamp_target.tv_nsec, 500);
}

// A file from a start with fewer retained variables: accepted (same identity),
// and the variable it cannot supply keeps its initial value rather than the
// bytes of the CRC and beyond.
TEST_F(RetainLayout, ShorterFileLeavesTheRestAtInitialValues) {
  start();
  layout.text.value = make_string("kept");
  ASSERT_TRUE(run_cycle());
  stop();
  ASSERT_EQ(read_file(kPrimary).size(), 140u);
  layout_with_stamp = true;
  sim_clock_advance_ms(2000);
  const bool logs = log_rings_present();
  const int warnings = logs ? retain_warnings() : 0;
  start();
  EXPECT_EQ(layout.flag.value, 1);
  EXPECT_EQ(bytes_of(layout.text.value), bytes_of(make_string("kept")));
  EXPECT_EQ(layout.stamp_target.tv_sec, kInitialStamp.tv_sec);
  EXPECT_EQ(layout.stamp_target.tv_nsec, kInitialStamp.tv_nsec);
  if (logs) {
    EXPECT_EQ(retain_warnings(), warnings) << "the file was accepted";
  }
}

TEST_F(RetainLayout, HeldSampleDoesNotStopSaving) {
  start();
  select({{kCount, nullptr}});
  ASSERT_TRUE(run_cycle());
  uint32_t tick = 0, size = 0;
  void* buffer = nullptr;
  ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0); // held from now on
  const STRING later = make_string("later");
  layout.text.value = later;
  sim_clock_advance_ms(2000);
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(data_block(), Bytes{1} + bytes_of(later));
  EXPECT_EQ(FreeDebugData(), 1);
}

} // namespace
