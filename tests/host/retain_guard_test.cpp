// The retain guard's reading of the start, as the retain event and the
// retain state carry it: which file the library restored from and why the
// other was not used, for crafted files in the working directory. The
// library logs nothing about a regular file it refuses for its CRC, its
// length or its identity, so this reading is all the operator gets.
#include <zlib.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "output.h"
#include "retain_guard.h"
#include "retain_state.h"

namespace host {
namespace {

namespace fs = std::filesystem;

const char kPrimary[] = "retain_buffer_file";
const char kBackup[] = "retain_buffer_file.bak";

uint32_t zlib_crc(const void* data, uint32_t length, uint32_t seed) {
  return static_cast<uint32_t>(crc32(seed, static_cast<const Bytef*>(data), length));
}

void append_le32(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// A file as the library writes one: data size, identity length, identity,
// data, CRC-32 of all before it.
std::string retain_file(const std::string& identity, const std::string& data) {
  std::string bytes;
  append_le32(bytes, static_cast<uint32_t>(data.size()));
  append_le32(bytes, static_cast<uint32_t>(identity.size()));
  bytes += identity + data;
  append_le32(bytes, zlib_crc(bytes.data(), static_cast<uint32_t>(bytes.size()), 0));
  return bytes;
}

void write_file(const char* name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string kOurs = retain_file("\x0C\x0D", "\x01");

std::string crc_broken() {
  std::string file = kOurs;
  file[10] ^= 0x01;
  return file;
}

struct StartCase {
  const char* name;
  std::string primary; // empty: no primary
  bool backup;         // a valid backup beside it
  const char* restored;
  Json reasons; // {file: code} of the files not used
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class RetainGuardStart : public testing::TestWithParam<StartCase> {};

TEST_P(RetainGuardStart, TheEventAndTheStateSayWhatWasRestoredAndWhy) {
  const StartCase& c = GetParam();
  fs::remove(kPrimary);
  fs::remove(kBackup);
  if (!c.primary.empty())
    write_file(kPrimary, c.primary);
  if (c.backup)
    write_file(kBackup, kOurs);
  const RetainGuard guard({{0x0C, 0x0D}, 1, zlib_crc}, ".");

  Output output;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  guard.report_restore(output);
  const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  const HistoryRead events = output.history().read(0);
  ASSERT_FALSE(events.entries.empty());
  const Json event = events.entries.front().event.json["retain"];
  EXPECT_EQ(event["restored"], c.restored ? Json(c.restored) : Json(nullptr)) << event;
  EXPECT_EQ(event.value("reasons", Json::object()), c.reasons) << event;
  // In words too, in the event and (but that a file is missing, which the
  // first start in a directory does not repeat) in the line for the person.
  for (const auto& [file, code] : c.reasons.items()) {
    ASSERT_TRUE(event["not_used"][file].is_string()) << event;
    if (code == "missing")
      continue;
    const std::string why = event["not_used"][file];
    const bool told = said.find(file + ": " + why) != std::string::npos ||
                      said.find(file + " was not used: " + why) != std::string::npos;
    EXPECT_TRUE(told) << file << ": " << why << " in " << said;
  }
  if (c.restored) {
    const std::string from = c.reasons.empty() ? "restored from " : "restored from the backup ";
    EXPECT_NE(said.find(from + c.restored), std::string::npos) << said;
  }

  // The retain state (status, --stats, the web console) gets the same reading.
  RetainState state(".");
  state.set_start(*guard.start_reading());
  const Json status = state.to_json();
  EXPECT_EQ(status["restored"], event["restored"]);
  EXPECT_EQ(status["reasons"], c.reasons);
  EXPECT_EQ(status["not_used"].size(), c.reasons.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RetainGuardStart,
    testing::Values(
        StartCase{"Primary", kOurs, true, kPrimary, Json::object()},
        StartCase{"BackupBesideACrcBrokenPrimary", crc_broken(), true, kBackup, {{kPrimary, "crc"}}},
        StartCase{"BackupBesideFourZeroBytes", std::string(4, '\0'), true, kBackup, {{kPrimary, "length"}}},
        StartCase{"BackupBesideAFileLargerThanAnyRetainFile",
                  std::string(32 * 1024 + 1, 'x'),
                  true,
                  kBackup,
                  {{kPrimary, "size"}}},
        StartCase{"BackupAlone", "", true, kBackup, {{kPrimary, "missing"}}},
        StartCase{"NoValidFile", crc_broken(), false, nullptr, {{kPrimary, "crc"}, {kBackup, "missing"}}},
        StartCase{"NoFileYet", "", false, nullptr, {{kPrimary, "missing"}, {kBackup, "missing"}}}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(RetainGuardStart, ADirectoryIsNoRegularFile) {
  fs::create_directory(kPrimary);
  write_file(kBackup, kOurs);
  const RetainGuard guard({{0x0C, 0x0D}, 1, zlib_crc}, ".");
  const RetainStart start = *guard.start_reading();
  EXPECT_EQ(start.restored, std::optional<std::string>(kBackup));
  ASSERT_EQ(start.not_used.size(), 1u);
  EXPECT_EQ(start.not_used[0].reason, "unreadable");
  EXPECT_EQ(start.not_used[0].why, "it cannot be read: it is a directory");
}

#ifndef _WIN32
// The guard never opens it (an open would wait for a writer).
TEST(RetainGuardStart, AFifoIsNoRegularFile) {
  ASSERT_EQ(mkfifo(kPrimary, 0600), 0);
  const RetainStart start = *RetainGuard({{0x0C, 0x0D}, 1, zlib_crc}, ".").start_reading();
  EXPECT_FALSE(start.restored);
  ASSERT_EQ(start.not_used.size(), 2u);
  EXPECT_EQ(start.not_used[0].reason, "unreadable");
  EXPECT_EQ(start.not_used[0].why, "it cannot be read: it is not a regular file");
}
#endif

TEST(RetainGuardStart, AProgramThatRetainsNothingHasNoReading) {
  write_file(kPrimary, kOurs);
  EXPECT_FALSE(RetainGuard({{0x0C, 0x0D}, 0, zlib_crc}, ".").start_reading());
}

TEST(RetainState, DescribeSaysWhereTheStartRestoredFromAndWhy) {
  RetainState state(".");
  EXPECT_TRUE(state.to_json()["restored"].is_null());
  EXPECT_TRUE(state.to_json()["not_used"].is_null()) << "nothing told yet";
  state.set_start({kBackup, {{kPrimary, "crc", "its CRC does not match"}}});
  EXPECT_NE(state.describe().find("restored at start from retain_buffer_file.bak, retain_buffer_file not "
                                  "used: its CRC does not match"),
            std::string::npos)
      << state.describe();
  state.set_start(
      {std::nullopt, {{kPrimary, "missing", "it is missing"}, {kBackup, "missing", "it is missing"}}});
  EXPECT_NE(state.describe().find("initial values at start"), std::string::npos) << state.describe();
  EXPECT_EQ(state.describe().find("not used"), std::string::npos) << "missing files are no news";
}

} // namespace
} // namespace host
