// brevanti-host killed with SIGKILL at random moments while it runs and saves
// its retained values (a save every second), then started again in the same
// directory, a few times over. After each kill the files on disk are judged
// on their own (CRC-32 by zlib, identity) and the restart must restore what
// the library's rules pick: the primary when it is valid (the last save), or
// else the backup (the previous one), and never the defaults while a save
// had completed. Each run forces the retained edge memory to a value of its
// own, so the value restored tells which save it came from.
#include <signal.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kRetainWarning[] = "RETAIN memory invalid - defaults used";
const char kIdentity[] = "0A1B";
constexpr uint32_t kIntactResidue = 0x2144DF1Cu;

Bytes read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The retained byte of a valid file of this program (one retained BOOL), or
// nothing when the file is missing, damaged or another program's.
std::optional<uint8_t> retained_in(const char* name) {
  if (!std::filesystem::exists(name))
    return std::nullopt;
  const Bytes f = read_file(name);
  const Bytes header{1, 0, 0, 0, 2, 0, 0, 0, 0x0A, 0x1B}; // data size 1, identity 0A1B
  if (f.size() != 15 || !std::equal(header.begin(), header.end(), f.begin()) ||
      crc32(0, f.data(), static_cast<uInt>(f.size())) != kIntactResidue)
    return std::nullopt;
  return f[10];
}

// Polls the primary's size until a save is seen under way; false when none
// was seen within `limit`.
bool caught_mid_save(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code error;
    const auto size = std::filesystem::file_size("retain_buffer_file", error);
    if (error || size < 15)
      return true;
  }
  return false;
}

} // namespace

TEST(HostCrash, KilledWhileSavingRestartsFromTheLastOrThePreviousSave) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  constexpr int kKills = 6;
  bool saved_before = false; // some run has completed a save
  int from_backup = 0;
  int killed_mid_save = 0;
  for (int run = 0; run <= kKills; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    const std::optional<uint8_t> primary = retained_in("retain_buffer_file");
    const std::optional<uint8_t> backup = retained_in("retain_buffer_file.bak");
    if (saved_before) {
      ASSERT_TRUE(primary || backup) << "no valid retain file left after a kill";
    }
    const std::optional<uint8_t> expected = primary ? primary : backup;
    if (!primary && backup)
      ++from_backup;

    HostProcess host;
    ASSERT_TRUE(host.start(HOST_EXE, {"--id", kIdentity, "--watch", "FIRST_CYCLE", "--no-python"}));
    // FIRST_CYCLE in the first sample: TRUE when the restored memory was FALSE.
    const std::optional<std::string> first = host.wait_for(" FIRST_CYCLE = ");
    ASSERT_TRUE(first) << host.all_output();
    const bool first_cycle = first->find("TRUE") != std::string::npos;
    if (expected)
      EXPECT_EQ(first_cycle, *expected == 0)
          << "restored from the " << (primary ? "primary" : "backup") << ": " << host.all_output();
    else
      EXPECT_TRUE(first_cycle) << host.all_output();

    if (run < kKills) {
      // This run's own value for the retained memory (the program sets it
      // TRUE every cycle; a force holds it FALSE), then a kill at a random
      // moment after at least one save of it.
      if (run % 2 == 0)
        host.send("force START_EDGE.CLK_PREV FALSE");
      std::uniform_int_distribution<int> pause_ms(1300, 3300);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      // Every other run is killed the moment a save is seen under way (the
      // primary missing or shorter than a whole file), if one is seen within
      // a second and a half.
      if (run % 4 >= 2 && caught_mid_save(std::chrono::milliseconds(1500)))
        ++killed_mid_save;
      host.signal(SIGKILL);
      ASSERT_EQ(host.wait_exit(), 128 + SIGKILL) << host.all_output();
    } else {
      host.signal(SIGTERM);
      ASSERT_EQ(host.wait_exit(), 0) << host.all_output();
    }
    // The defaults warning, printed by the log reader within the run, iff no
    // valid file was left.
    EXPECT_EQ(mentions(host.out_lines(), kRetainWarning), !expected) << host.all_output();
    saved_before = true;
  }
  RecordProperty("restarts_from_backup", from_backup);
  RecordProperty("killed_mid_save", killed_mid_save);
}
