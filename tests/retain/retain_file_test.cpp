// The retain file of an application with one retained BOOL (Config0's edge
// memory, or its stand-in): format, identity, restore, rotation, fallback,
// throttle, and saves cut off by a crash. Built once per application;
// RETAIN_FIXTURE names the suite.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>

#include <gtest/gtest.h>

#include "debugger/debugger_internal.h"
#include "platform.h"
#include "plc_runtime.h"
#include "retain_store.h"
#include "retain_support.h"
#include "retain_target.h"
#include "runtime_session.h"
#include "sim_control.h"

namespace {

// 8 header bytes, the retained BOOL, the CRC.
constexpr size_t kEmptyIdFileSize = 13;

class RETAIN_FIXTURE : public testing::Test, public RuntimeSession {
protected:
  void SetUp() override {
    if (!target_has_program())
      GTEST_SKIP() << "the application does not retain its edge memory yet";
    sim_reset();
    PLC_ID = nullptr;
    retain_identity_alloc = malloc;
    sim_clock_set(1000, 0);
  }
  void TearDown() override {
    stop_if_running();
    PLC_ID = nullptr;
    retain_identity_alloc = malloc;
  }

  // Run cycles `seconds` apart on the simulated clock.
  static void cycle_after(int32_t milliseconds) {
    sim_clock_advance_ms(milliseconds);
    ASSERT_TRUE(run_cycle());
  }
  // One start with a first cycle: TRUE when that cycle ran from restored values.
  bool restart_restores() {
    sim_clock_advance_ms(2000);
    start();
    const bool restored_at_start = target_edge_memory() == 1;
    EXPECT_TRUE(run_cycle());
    const bool first_cycle = target_first_cycle() == 1;
    stop();
    EXPECT_NE(restored_at_start, first_cycle) << "FIRST_CYCLE is TRUE exactly without a restore";
    return restored_at_start;
  }
  // A run that leaves a valid primary and a valid backup.
  void make_primary_and_backup() {
    start();
    ASSERT_TRUE(run_cycle());
    cycle_after(2000);
    stop();
    ASSERT_TRUE(crc_intact(read_file(kPrimary)));
    ASSERT_TRUE(crc_intact(read_file(kBackup)));
  }
};

TEST_F(RETAIN_FIXTURE, FirstCycleWritesTheFileWithTheRetainedValue) {
  start();
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(target_first_cycle(), 1) << "no file: defaults";
  EXPECT_EQ(target_edge_memory(), 1);
  const Bytes file = read_file(kPrimary);
  ASSERT_EQ(file.size(), kEmptyIdFileSize);
  EXPECT_EQ(le32_at(file, 0), 1u) << "data size";
  EXPECT_EQ(le32_at(file, 4), 0u) << "identity length";
  EXPECT_EQ(file[8], 1) << "the edge memory after cycle 1";
  EXPECT_EQ(le32_at(file, 9), zlib_crc(file, 9));
  EXPECT_EQ(zlib_crc(file, file.size()), 0x2144DF1Cu) << "the residue of an intact file";
  EXPECT_FALSE(file_exists(kBackup)) << "nothing to rotate at the first save";
  EXPECT_EQ(retain_walk_offset(), 1u);
}

TEST_F(RETAIN_FIXTURE, RestartRestoresAndFirstCycleStaysFalse) {
  start();
  ASSERT_TRUE(run_cycle());
  stop();
  EXPECT_TRUE(restart_restores());
  EXPECT_TRUE(restart_restores()) << "and again from the file the last run saved";
}

struct IdentityCase {
  const char* text;
  Bytes bytes;
};

class RETAIN_IDENTITY : public RETAIN_FIXTURE, public testing::WithParamInterface<IdentityCase> {};

TEST_P(RETAIN_IDENTITY, HeaderCarriesTheDecodedIdentity) {
  const IdentityCase c = GetParam();
  std::string text = c.text ? c.text : "";
  PLC_ID = c.text ? text.data() : nullptr;
  start();
  ASSERT_TRUE(run_cycle());
  stop();
  const Bytes file = read_file(kPrimary);
  ASSERT_EQ(file.size(), kEmptyIdFileSize + c.bytes.size());
  EXPECT_EQ(file, retain_file(1, c.bytes, {1}));
  EXPECT_TRUE(restart_restores()) << "the same identity reads its own file back";
}

INSTANTIATE_TEST_SUITE_P(Texts, RETAIN_IDENTITY,
                         testing::Values(IdentityCase{nullptr, {}}, IdentityCase{"", {}},
                                         IdentityCase{"0a1B", {0x0A, 0x1B}}, IdentityCase{"ABC", {0xAB}},
                                         IdentityCase{"zz7f", {0x00, 0x7F}}));

TEST_F(RETAIN_FIXTURE, EachSaveMovesThePreviousPrimaryToTheBackup) {
  start();
  ASSERT_TRUE(run_cycle());
  const Bytes first = read_file(kPrimary);
  cycle_after(2000);
  EXPECT_EQ(read_file(kBackup), first);
  EXPECT_TRUE(crc_intact(read_file(kPrimary)));
  // The primary that the start-up check accepted is rotated too.
  stop();
  write_file(kBackup, {});
  sim_clock_advance_ms(2000);
  start();
  const Bytes accepted = read_file(kPrimary);
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(read_file(kBackup), accepted);
}

// Primaries the start-up check must refuse; each is tried with a valid backup
// (restored from it) and without one (defaults).
struct Damage {
  const char* name;
  Bytes (*make)(const Bytes& valid);
};

class RETAIN_DAMAGE : public RETAIN_FIXTURE, public testing::WithParamInterface<Damage> {};

TEST_P(RETAIN_DAMAGE, BackupIsUsedAndWithoutItDefaults) {
  make_primary_and_backup();
  write_file(kPrimary, GetParam().make(read_file(kPrimary)));
  EXPECT_TRUE(restart_restores()) << "from the backup";

  make_primary_and_backup();
  write_file(kPrimary, GetParam().make(read_file(kPrimary)));
  remove(kBackup);
  EXPECT_FALSE(restart_restores()) << "no valid file";
}

INSTANTIATE_TEST_SUITE_P(
    Primaries, RETAIN_DAMAGE,
    testing::Values(
        Damage{"FlippedDataByte",
               [](const Bytes& valid) {
                 Bytes file = valid;
                 file[8] ^= 0x01;
                 return file;
               }},
        Damage{"CrcMissing", [](const Bytes& valid) { return Bytes(valid.begin(), valid.end() - 4); }},
        Damage{"CrcCut", [](const Bytes& valid) { return Bytes(valid.begin(), valid.end() - 1); }},
        Damage{"FourZeroBytes", [](const Bytes&) { return Bytes(4, 0); }},
        Damage{"Empty", [](const Bytes&) { return Bytes{}; }},
        Damage{"OtherIdentityLength", [](const Bytes&) { return retain_file(1, {0x12}, {1}); }}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// ---- What a start finds in the primary's place ------------------------------------

// Files of the identity 0A1B; the retained BOOL is 1 in each file that holds it.
const Bytes kId = {0x0A, 0x1B};
const Bytes kValid = retain_file(1, kId, {1});
const char kNotRegular[] = "Retain file retain_buffer_file refused: not a regular file";

Bytes cut(size_t length) { return Bytes(kValid.begin(), kValid.begin() + static_cast<ptrdiff_t>(length)); }
// A valid file of `length` bytes in all: the BOOL, then zeros.
Bytes valid_of_length(size_t length) {
  Bytes data(length - kValid.size() + 1, 0);
  data[0] = 1;
  return retain_file(1, kId, data);
}
void put(const Bytes& primary) { write_file(kPrimary, primary); }

struct StartupCase {
  const char* name;
  void (*make)();     // puts the object in the primary's place
  bool restored;      // the primary's value is restored
  const char* record; // the one level-1 record the refusal adds, or null
};

void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

class RETAIN_STARTUP : public RETAIN_FIXTURE, public testing::WithParamInterface<StartupCase> {
protected:
  void SetUp() override {
    RETAIN_FIXTURE::SetUp();
    PLC_ID = id_text;
  }
  // A start beside a valid backup or none: the edge memory after the restore
  // and the level-1 records the start added.
  std::pair<BOOL, std::vector<std::string>> start_with(bool backup) {
    remove_retain_files();
    if (backup)
      write_file(kBackup, kValid);
    GetParam().make();
    const uint32_t first = GetLogCount(1);
    start();
    const BOOL restored = target_edge_memory();
    std::vector<std::string> records = level1_records(first);
    stop();
    return {restored, records};
  }

  char id_text[5] = "0a1B";
};

// A regular file refused for its CRC, its length or its identity adds no
// record: beside a valid backup the start restores from it in silence, and
// without one the retain warning is the only record. The data-size word
// decides nothing. Objects that cannot be read at all are named.
TEST_P(RETAIN_STARTUP, RestoredValueAndLevel1Records) {
  const StartupCase c = GetParam();
  if (!log_rings_present())
    GTEST_SKIP() << "the log rings are not in this build yet";
#ifndef _WIN32
  if (strcmp(c.name, "Unreadable") == 0) {
    c.make();
    FILE* probe = fopen(kPrimary, "rb");
    if (probe) {
      fclose(probe);
      GTEST_SKIP() << "this process (root) reads a file without read permission: nothing to refuse";
    }
  }
#endif
  const std::vector<std::string> named =
      c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{};

  const auto [beside_backup, backup_records] = start_with(true);
  EXPECT_EQ(beside_backup, 1) << "from the primary or the backup";
  EXPECT_EQ(backup_records, named);

  const auto [alone, alone_records] = start_with(false);
  EXPECT_EQ(alone, c.restored ? 1 : 0);
  std::vector<std::string> expected = named;
  if (!c.restored)
    expected.emplace_back(kRetainWarning);
  EXPECT_EQ(alone_records, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Primaries, RETAIN_STARTUP,
    testing::Values(
        StartupCase{"Missing", [] {}, false, nullptr},
        StartupCase{"Valid", [] { put(kValid); }, true, nullptr},
        StartupCase{"CrcBroken",
                    [] {
                      Bytes file = kValid;
                      file[10] ^= 0x01;
                      put(file);
                    },
                    false, nullptr},
        StartupCase{"Empty", [] { put({}); }, false, nullptr},
        StartupCase{"CutInTheSizeWords", [] { put(cut(6)); }, false, nullptr},
        StartupCase{"CutInTheIdentity", [] { put(cut(9)); }, false, nullptr},
        StartupCase{"CutBeforeTheCrc", [] { put(cut(11)); }, false, nullptr},
        StartupCase{"CutInTheCrc", [] { put(cut(14)); }, false, nullptr},
        StartupCase{"FourZeroBytes", [] { put(Bytes(4, 0)); }, false, nullptr},
        StartupCase{"OtherIdentity",
                    [] {
                      put(retain_file(1, {0x0A, 0x1C}, {1}));
                    },
                    false, nullptr},
        StartupCase{"ShorterIdentity", [] { put(retain_file(1, {0x0A}, {1})); }, false, nullptr},
        StartupCase{"LongerIdentity",
                    [] {
                      put(retain_file(1, {0x0A, 0x1B, 0x00}, {1}));
                    },
                    false, nullptr},
        StartupCase{"DataSizeWordZero", [] { put(retain_file(0, kId, {1})); }, true, nullptr},
        StartupCase{"DataSizeWordLarger", [] { put(retain_file(9, kId, {1})); }, true, nullptr},
        StartupCase{"MoreBytesThanTheHeaderDescribes",
                    [] {
                      put(retain_file(1, kId, {1, 0, 0, 0, 0}));
                    },
                    true, nullptr},
        StartupCase{"LargestRetainFile", [] { put(valid_of_length(kRetainFileCapacity)); }, true, nullptr},
        StartupCase{"LargerThanAnyRetainFile", [] { put(valid_of_length(kRetainFileCapacity + 1)); }, false,
                    "Retain file retain_buffer_file refused: larger than any retain file"},
        StartupCase{"Directory", [] { std::filesystem::create_directory(kPrimary); }, false, kNotRegular}
#ifndef _WIN32
        ,
        StartupCase{"Fifo", [] { ASSERT_EQ(mkfifo(kPrimary, 0600), 0); }, false, kNotRegular},
        StartupCase{"Unreadable",
                    [] {
                      put(kValid);
                      ASSERT_EQ(chmod(kPrimary, 0), 0);
                    },
                    false, "Retain file retain_buffer_file refused: cannot be opened: Permission denied"}
#endif
        ),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// A primary whose reads fail (not at the end of the file) ends the CRC check
// with 0 instead of reading on forever; the file is named in a record and the
// backup is used.
TEST_F(RETAIN_FIXTURE, ReadErrorEndsTheCheck) {
  make_primary_and_backup();
  PlatFile* file = plat_file_open_read(kPrimary);
  ASSERT_NE(file, nullptr);
  sim_files_fail(SimFileOp::Read, EIO, 1);
  EXPECT_EQ(CheckFileCRC(file), 0);
  EXPECT_TRUE(plat_file_close(file));

  const uint32_t first = GetLogCount(1);
  sim_files_fail(SimFileOp::Read, EIO, 1); // the primary's first read
  EXPECT_TRUE(restart_restores());
  EXPECT_EQ(count_containing(level1_records(first), "Retain file retain_buffer_file refused: read error: "),
            1);
}

// A directory in the primary's place is refused at start (it is no regular
// file), and the next save moves it aside, never over the backup.
TEST_F(RETAIN_FIXTURE, DirectoryInThePrimarysPlaceIsMovedAside) {
  make_primary_and_backup();
  const Bytes backup = read_file(kBackup);
  std::filesystem::remove(kPrimary);
  std::filesystem::create_directory(kPrimary);
  std::filesystem::create_directory(std::string(kPrimary) + "/inside");
  const uint32_t first = GetLogCount(1);
  EXPECT_TRUE(restart_restores()) << "from the backup";
  const std::vector<std::string> records = level1_records(first);
  EXPECT_EQ(count_containing(records, "Retain file retain_buffer_file refused: not a regular file"), 1);
  EXPECT_EQ(count_containing(records, "Retain file retain_buffer_file is a directory: moved aside to "
                                      "retain_buffer_file.invalid"),
            1);
  EXPECT_TRUE(crc_intact(read_file(kPrimary)));
  EXPECT_EQ(read_file(kBackup), backup) << "an unproven primary is never rotated";
  EXPECT_TRUE(std::filesystem::is_directory(std::string(kRetainInvalidFile) + "/inside"));
  EXPECT_TRUE(restart_restores()) << "from the new primary";
}

TEST_F(RETAIN_FIXTURE, IntactFileOfAnotherIdentityIsRefused) {
  char written_under[] = "0a1B";
  PLC_ID = written_under;
  start();
  ASSERT_TRUE(run_cycle());
  stop();
  char other[] = "0a1C";
  PLC_ID = other;
  EXPECT_FALSE(restart_restores());
}

TEST_F(RETAIN_FIXTURE, OtherDataSizeWithTheSameIdentityIsAccepted) {
  write_file(kPrimary, retain_file(5, {}, {1}));
  EXPECT_TRUE(restart_restores());
}

TEST_F(RETAIN_FIXTURE, SavesAreMoreThanOneSecondApart) {
  sim_clock_set(1000, 0);
  start();
  ASSERT_TRUE(run_cycle()); // saves: the first call after load
  remove_retain_files();
  sim_clock_set(1001, 0);
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(file_exists(kPrimary)) << "exactly 1.000 s later";
  sim_clock_set(1001, 1);
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(file_exists(kPrimary)) << "1.001 s later";
  EXPECT_EQ(retain_walk_offset(), 1u) << "every walk covers the block";
}

TEST_F(RETAIN_FIXTURE, ShutdownSavesWhateverTheThrottle) {
  start();
  ASSERT_TRUE(run_cycle());
  remove_retain_files();
  stop(); // the same millisecond
  EXPECT_TRUE(crc_intact(read_file(kPrimary)));
}

TEST_F(RETAIN_FIXTURE, ClockSetBackDefersSavesUntilItPassesTheLastSave) {
  sim_clock_set(1000, 0);
  start();
  ASSERT_TRUE(run_cycle());
  remove_retain_files();
  for (int32_t seconds : {900, 1000, 1001}) {
    sim_clock_set(seconds, 0);
    ASSERT_TRUE(run_cycle());
    EXPECT_FALSE(file_exists(kPrimary)) << "at " << seconds;
  }
  sim_clock_set(1001, 1);
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(file_exists(kPrimary));
}

// Nothing is moved before the new file is complete: a save whose create
// fails leaves the primary and the backup as they were.
TEST_F(RETAIN_FIXTURE, FailedCreateIsReportedAndLeavesBothFiles) {
  make_primary_and_backup();
  start();
  ASSERT_TRUE(run_cycle());
  const Bytes primary = read_file(kPrimary), backup = read_file(kBackup);
  sim_files_fail_open("w", 2); // this save and the shutdown save
  testing::internal::CaptureStderr();
  cycle_after(2000);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report, "Failed to create retain file : retain_buffer_file\n");
  EXPECT_EQ(read_file(kPrimary), primary);
  EXPECT_EQ(read_file(kBackup), backup);
  testing::internal::CaptureStderr();
  stop();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(kPrimary), primary);
  EXPECT_TRUE(restart_restores());
}

// A save cut off by a crash leaves a partial temporary file; the primary and
// the backup are untouched, so the restart restores from the primary. A
// second cut-off save leaves them untouched again.
class RETAIN_CRASH : public RETAIN_FIXTURE, public testing::WithParamInterface<int> {
protected:
  // One cycle whose save is cut off after `bytes`; the shutdown save finds the
  // disk frozen. The disk then comes back as a restart would find it.
  void crash_during_save(int bytes) {
    sim_files_crash_after(bytes);
    cycle_after(2000);
    EXPECT_TRUE(sim_files_frozen());
    testing::internal::CaptureStderr();
    stop();
    testing::internal::GetCapturedStderr();
    sim_files_recover();
    EXPECT_EQ(read_file(kRetainTempFile).size(), static_cast<size_t>(bytes));
    EXPECT_TRUE(crc_intact(read_file(kPrimary)));
  }
};

TEST_P(RETAIN_CRASH, TwoCutOffSavesInARowStillRestore) {
  start();
  ASSERT_TRUE(run_cycle());
  cycle_after(2000);
  crash_during_save(GetParam());
  const Bytes backup = read_file(kBackup);
  ASSERT_TRUE(crc_intact(backup));

  sim_clock_advance_ms(2000);
  start();
  EXPECT_EQ(target_edge_memory(), 1) << "restored";
  crash_during_save(GetParam());
  EXPECT_EQ(read_file(kBackup), backup) << "nothing rotated before the new file was complete";

  EXPECT_TRUE(restart_restores());
  // Once a save went through, rotation resumes.
  EXPECT_TRUE(crc_intact(read_file(kPrimary)));
  EXPECT_TRUE(crc_intact(read_file(kBackup)));
}

// Cut before anything of the new file is written, after the header, and
// before the CRC.
INSTANTIATE_TEST_SUITE_P(CutOffs, RETAIN_CRASH, testing::Values(0, 8, 9));

void* no_memory(size_t) { return nullptr; }

// Without its identity block the store cannot tell which file is its own: it
// restores nothing and writes nothing, so the files on disk survive as they
// are for a later start.
TEST_F(RETAIN_FIXTURE, IdentityBlockNotAllocatedLeavesTheFilesAlone) {
  make_primary_and_backup();
  const Bytes primary = read_file(kPrimary), backup = read_file(kBackup);
  retain_identity_alloc = no_memory;
  EXPECT_FALSE(restart_restores());
  start();
  cycle_after(2000);
  stop();
  EXPECT_EQ(read_file(kPrimary), primary);
  EXPECT_EQ(read_file(kBackup), backup);
  retain_identity_alloc = malloc;
  EXPECT_TRUE(restart_restores());
}

TEST_F(RETAIN_FIXTURE, WarningIsLoggedOnceWhenNoFileIsValid) {
  if (!log_rings_present())
    GTEST_SKIP() << "the log rings are not in this build yet";
  const int before = retain_warnings();
  start();
  EXPECT_EQ(retain_warnings(), before + 1);
  ASSERT_TRUE(run_cycle());
  stop();
  start();
  EXPECT_EQ(retain_warnings(), before + 1) << "a valid file: no warning";
  stop();
}

} // namespace
