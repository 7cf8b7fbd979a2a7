// How saves reach the disk, on an application whose retained counter goes up
// in every cycle (so each save carries its own value): the writer thread and
// its hand-over, the shutdown save, saves called by a host outside a run,
// replacement of the primary when the backup's or the primary's name is
// taken by a directory, failures told once, and power cuts at every step of
// one save and of two in a row.
#include <errno.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counter_app.h"
#include "plc_runtime.h"
#include "retain_store.h"
#include "retain_support.h"
#include "runtime_session.h"
#include "sim_control.h"

namespace {

// The counter in a retain file with an empty identity: 8 header bytes, the
// 4-byte counter, the CRC.
constexpr size_t kFileSize = 16;

bool valid(const Bytes& file) { return file.size() == kFileSize && crc_intact(file); }
UDINT value_in(const Bytes& file) { return valid(file) ? le32_at(file, 8) : 0xFFFFFFFFu; }
UDINT primary_value() { return value_in(read_file(kPrimary)); }

class RetainSave : public testing::Test, public RuntimeSession {
protected:
  void SetUp() override {
    sim_reset();
    sim_clock_set(5000, 0);
    PLC_ID = nullptr;
    retain_syncs_enabled = true;
  }
  void TearDown() override {
    sim_files_hold(false);
    stop_if_running();
    retain_syncs_enabled = true;
  }
  // One cycle `milliseconds` after the last, its save written.
  static void cycle_after(int32_t milliseconds) {
    sim_clock_advance_ms(milliseconds);
    ASSERT_TRUE(run_cycle());
  }
  // A stop whose shutdown save may fail: its stderr line is not the test's.
  void quiet_stop() {
    testing::internal::CaptureStderr();
    stop();
    testing::internal::GetCapturedStderr();
  }
};

// ---- The writer ------------------------------------------------------------------

TEST_F(RetainSave, CycleNeverWaitsForTheDiskAndTheNewestWaitingImageIsWritten) {
  start();
  sim_files_hold(true);
  const RetainSaveCounts before = retain_save_counts();
  ASSERT_TRUE(sim_run_cycle()); // saves 1: the writer takes it and waits on the disk
  ASSERT_TRUE(sim_files_wait_until_held());
  for (int cycle = 0; cycle < 2; ++cycle) { // 2 waits, then 3 replaces it
    sim_clock_advance_ms(2000);
    ASSERT_TRUE(sim_run_cycle()) << "the cycle ran while the writer was stuck";
  }
  RetainSaveCounts now = retain_save_counts();
  EXPECT_EQ(now.handed_over - before.handed_over, 3u);
  EXPECT_EQ(now.replaced - before.replaced, 1u);
  EXPECT_EQ(now.written - before.written, 0u);
  sim_files_hold(false);
  retain_writer_wait_idle();
  now = retain_save_counts();
  EXPECT_EQ(now.written - before.written, 2u) << "saves 1 and 3";
  EXPECT_EQ(primary_value(), 3u);
  EXPECT_EQ(value_in(read_file(kBackup)), 1u);
}

TEST_F(RetainSave, ShutdownSaveIsOnDiskWhenStopReturns) {
  start();
  ASSERT_TRUE(run_cycle());
  for (int cycle = 0; cycle < 3; ++cycle) { // within the second: no save
    sim_clock_advance_ms(100);
    ASSERT_TRUE(sim_run_cycle());
  }
  stop();
  EXPECT_EQ(primary_value(), 5u) << "the final cycle's value";
  const RetainSaveCounts counts = retain_save_counts();
  EXPECT_EQ(counts.written + counts.replaced, counts.handed_over);
  EXPECT_FALSE(file_exists(kRetainTempFile));
}

// Without a run, a host calling the store's operations itself finds the file
// written when the last of them returns.
TEST_F(RetainSave, HostCallsOutsideARunWriteBeforeReturning) {
  start();
  ASSERT_TRUE(run_cycle());
  stop();
  sim_clock_advance_ms(2000);
  InValidateRetainBuffer();
  const UDINT value = 77;
  Retain(0, sizeof value, &value);
  ValidateRetainBuffer();
  EXPECT_EQ(primary_value(), 77u);
  EXPECT_EQ(value_in(read_file(kBackup)), 2u) << "the shutdown save";
  start();
  EXPECT_EQ(counter_value(), 77u);
}

// ---- Names taken by directories ---------------------------------------------------

// A directory in the backup's place: no save can rotate, yet each replaces the
// primary whole, so a crash at any byte of a save leaves a valid primary (the
// old store truncated the only valid file in place). The failure is told once.
TEST_F(RetainSave, BackupNameTakenByADirectoryStillReplacesThePrimaryWhole) {
  std::filesystem::create_directory(kBackup);
  start();
  ASSERT_TRUE(run_cycle());
  const uint32_t first = GetLogCount(1);
  for (int save = 0; save < 3; ++save) {
    cycle_after(2000);
    EXPECT_EQ(primary_value(), counter_value());
  }
  EXPECT_EQ(
      count_containing(level1_records(first), "Retain save failing: rename to the backup retain_buffer_file"),
      1);
  for (int64_t bytes = 0; bytes < static_cast<int64_t>(kFileSize); ++bytes) {
    SCOPED_TRACE(bytes);
    const UDINT saved = primary_value();
    sim_files_crash_after(bytes);
    cycle_after(2000);
    quiet_stop();
    sim_files_recover();
    EXPECT_EQ(primary_value(), saved);
    start();
    EXPECT_EQ(counter_value(), saved);
    ASSERT_TRUE(run_cycle());
  }
  EXPECT_TRUE(std::filesystem::is_directory(kBackup));
}

// ---- Failures told -------------------------------------------------------------------

struct SaveFault {
  const char* name;
  SimFileOp op;
  uint32_t code;
  const char* step; // the record names the step and the file
};

class RetainSaveFault : public RetainSave, public testing::WithParamInterface<SaveFault> {};

TEST_P(RetainSaveFault, OneRecordWhenSavingStartsToFailAndOneWhenItSucceedsAgain) {
  const SaveFault fault = GetParam();
  start();
  ASSERT_TRUE(run_cycle());
  const uint32_t first = GetLogCount(1);
  sim_files_fail(fault.op, fault.code, -1);
  testing::internal::CaptureStderr();
  for (int save = 0; save < 4; ++save)
    cycle_after(2000);
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string expected =
      std::string("Retain save failing: ") + fault.step + ": " + strerror(fault.code);
  std::vector<std::string> records = level1_records(first);
  EXPECT_EQ(count_containing(records, "Retain save failing"), 1);
  EXPECT_EQ(count_containing(records, expected), 1) << (records.empty() ? "" : records[0]);
  const size_t create_lines = fault.op == SimFileOp::Create ? 4 : 0;
  std::string lines;
  for (size_t i = 0; i < create_lines; ++i)
    lines += "Failed to create retain file : retain_buffer_file\n";
  EXPECT_EQ(errors, lines) << "the stderr line of a failed create, every time";
  EXPECT_EQ(primary_value(), 1u) << "no failed save touched the primary";

  sim_files_fail(fault.op, 0, 0);
  cycle_after(2000);
  cycle_after(2000);
  records = level1_records(first);
  EXPECT_EQ(count_containing(records, "Retain save failing"), 1);
  EXPECT_EQ(count_containing(records, "Retain saves succeed again"), 1);
  EXPECT_EQ(primary_value(), counter_value());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RetainSaveFault,
    testing::Values(SaveFault{"DiskFullAtCreate", SimFileOp::Create, ENOSPC, "create retain_buffer_file.tmp"},
                    SaveFault{"ReadOnlyDirectory", SimFileOp::Create, EROFS, "create retain_buffer_file.tmp"},
                    SaveFault{"RemovedDirectory", SimFileOp::Create, ENOENT, "create retain_buffer_file.tmp"},
                    SaveFault{"DiskFullAtWrite", SimFileOp::Write, ENOSPC, "write retain_buffer_file.tmp"},
                    SaveFault{"SyncFails", SimFileOp::Sync, EIO, "sync retain_buffer_file.tmp"},
                    SaveFault{"CloseFails", SimFileOp::Close, EIO, "close retain_buffer_file.tmp"},
                    SaveFault{"RenameFails", SimFileOp::Rename, EROFS, "rename to retain_buffer_file"},
                    SaveFault{"DirectorySyncFails", SimFileOp::DirSync, EIO,
                              "sync the directory of retain_buffer_file"}),
    [](const testing::TestParamInfo<SaveFault>& info) { return std::string(info.param.name); });

// ---- Power cuts ------------------------------------------------------------------------

// What power returns to: the unsynced directory changes kept (a prefix) and
// the unsynced file data.
struct PowerOn {
  int kept;
  SimUnsyncedData data;
};
constexpr int kAllChanges = 1000;
const PowerOn kEveryPowerOn[] = {{0, SimUnsyncedData::Lost},           {0, SimUnsyncedData::Half},
                                 {0, SimUnsyncedData::Kept},           {1, SimUnsyncedData::Lost},
                                 {1, SimUnsyncedData::Half},           {1, SimUnsyncedData::Kept},
                                 {2, SimUnsyncedData::Lost},           {2, SimUnsyncedData::Kept},
                                 {kAllChanges, SimUnsyncedData::Lost}, {kAllChanges, SimUnsyncedData::Half},
                                 {kAllChanges, SimUnsyncedData::Kept}};
const PowerOn kSomePowerOns[] = {{0, SimUnsyncedData::Kept},
                                 {1, SimUnsyncedData::Lost},
                                 {kAllChanges, SimUnsyncedData::Lost},
                                 {kAllChanges, SimUnsyncedData::Half}};

std::string describe(int steps, PowerOn on) {
  static const char* const data[] = {"lost", "half", "kept"};
  return "cut after " + std::to_string(steps) + " steps, " + std::to_string(on.kept) +
         " directory changes kept, data " + data[static_cast<int>(on.data)];
}

class RetainPowerCut : public RetainSave, public testing::WithParamInterface<int> {
protected:
  // Steps of one save that the cut can fall between (measured, not assumed).
  int steps_of_one_save() {
    fresh_directory();
    start();
    EXPECT_TRUE(run_cycle());
    cycle_after(2000);
    const int64_t before = sim_files_steps();
    cycle_after(2000);
    const int steps = static_cast<int>(sim_files_steps() - before);
    stop();
    return steps;
  }
  static void fresh_directory() {
    remove_retain_files();
    sim_files_reset();
  }
  // The save of the next value with the power cut after `steps` of its steps;
  // power returns as `on` says; a restart. The value it restored.
  UDINT cut_and_restart(int steps, PowerOn on) {
    sim_files_cut_power_after(steps);
    sim_clock_advance_ms(2000);
    EXPECT_TRUE(run_cycle());
    quiet_stop();
    sim_files_power_on(on.kept, on.data);
    start();
    return counter_value();
  }
  // The restored value must be the save that was cut or the one before it,
  // never an older one or the defaults.
  static void expect_last_or_previous(UDINT restored, UDINT cut_save, const std::string& what,
                                      std::vector<std::string>& violations) {
    if (restored != cut_save && restored != cut_save - 1)
      violations.push_back(what + ": restored " + std::to_string(restored) + ", saved " +
                           std::to_string(cut_save - 1) + " then " + std::to_string(cut_save));
  }
  // Two valid saves (1 and 2), then the save of 3 cut at `first_steps`, a
  // restart, and (unless `second` is empty) the restart's first save cut at
  // every step in turn and another restart. Returns every violation.
  std::vector<std::string> sweep(int first_steps, const PowerOn* second, size_t second_count) {
    const int save_steps = steps_of_one_save();
    std::vector<std::string> violations;
    for (const PowerOn& first_on : kEveryPowerOn) {
      for (int second_steps = 0; second_steps <= (second_count > 0 ? save_steps : 0); ++second_steps) {
        for (size_t s = 0; s < (second_count > 0 ? second_count : 1); ++s) {
          fresh_directory();
          start();
          EXPECT_TRUE(run_cycle());
          cycle_after(2000);
          const std::string first_what = describe(first_steps, first_on);
          const UDINT restored = cut_and_restart(first_steps, first_on);
          expect_last_or_previous(restored, 3, first_what, violations);
          if (second_count > 0) {
            const UDINT again = cut_and_restart(second_steps, second[s]);
            expect_last_or_previous(again, restored + 1,
                                    first_what + "; then " + describe(second_steps, second[s]), violations);
          }
          stop();
        }
      }
    }
    return violations;
  }
};

TEST_P(RetainPowerCut, EveryStepOfASaveRestoresTheLastOrThePreviousSave) {
  const std::vector<std::string> violations = sweep(GetParam(), nullptr, 0);
  EXPECT_TRUE(violations.empty()) << violations.size() << " cases, first: " << violations.front();
}

TEST_P(RetainPowerCut, EveryStepOfTwoSavesInARowRestoresTheLastOrThePreviousSave) {
  const std::vector<std::string> violations = sweep(GetParam(), kSomePowerOns, std::size(kSomePowerOns));
  EXPECT_TRUE(violations.empty()) << violations.size() << " cases, first: " << violations.front();
}

// The same sweeps against a store that skips every sync: they must catch it.
TEST_P(RetainPowerCut, WithoutTheSyncsTheSweepFindsALostSave) {
  retain_syncs_enabled = false;
  const std::vector<std::string> violations = sweep(GetParam(), kSomePowerOns, std::size(kSomePowerOns));
  EXPECT_FALSE(violations.empty());
}

// The first cut after 0 to 9 steps: one save is nine steps (create, write,
// sync, close, directory sync, rotation, directory sync, rename, directory
// sync); 9 cuts just after the save, in the shutdown save.
INSTANTIATE_TEST_SUITE_P(Steps, RetainPowerCut, testing::Range(0, 10));

TEST_F(RetainPowerCut, OneSaveTakesNineSteps) { EXPECT_EQ(steps_of_one_save(), 9); }

} // namespace
