// brevanti-host end to end, guarding its working directory: one host per
// directory, and retain files of another program neither restored nor
// overwritten.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "host_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kPrimary[] = "retain_buffer_file";
const char kBackup[] = "retain_buffer_file.bak";

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void append_le32(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// A retain file as the library writes one: sizes, identity, data, CRC-32.
std::string retain_file(const std::string& identity, const std::string& data) {
  std::string bytes;
  append_le32(bytes, static_cast<uint32_t>(data.size()));
  append_le32(bytes, static_cast<uint32_t>(identity.size()));
  bytes += identity + data;
  append_le32(bytes, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                                 static_cast<uInt>(bytes.size()))));
  return bytes;
}

std::vector<fs::path> kept_files() {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator("."))
    if (entry.path().filename().string().find(".replaced-") != std::string::npos)
      kept.push_back(entry.path().filename());
  std::sort(kept.begin(), kept.end());
  return kept;
}

// ---- One host per working directory ------------------------------------------------

TEST(HostInstance, ASecondHostInTheSameDirectoryIsRefusedWithTheFirstOnesProcess) {
  HostProcess first;
  ASSERT_TRUE(first.start(HOST_EXE, {"--id", "0A0B", "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(first.wait_for("^started ")) << first.all_output();
  // The lock file names its holder, for people.
  EXPECT_EQ(contents("brevanti-host.lock"), std::to_string(first.pid()) + "\n");

  // The same directory, named directly or by another path.
  fs::create_directory("sub");
  const std::string here = fs::current_path().string();
  for (const std::vector<std::string>& where : {std::vector<std::string>{}, {"--workdir", "sub/.."}}) {
    HostProcess second;
    std::vector<std::string> args = {"--id", "0A0B", "--no-python", "--duration", "5s"};
    args.insert(args.end(), where.begin(), where.end());
    EXPECT_EQ(run_host_to_end(args, second), 3) << second.all_output();
    EXPECT_TRUE(mentions(second.err_lines(), "^brevanti-host: another brevanti-host \\(process " +
                                                 std::to_string(first.pid()) + "\\) runs in " + here +
                                                 ": one host per working directory"))
        << second.all_output();
    EXPECT_TRUE(second.out_lines().empty()) << second.all_output();
  }
  // Refused before the library was loaded: the first host's files are as
  // they were (a second library instance would have saved within a cycle).
  EXPECT_EQ(contents("brevanti-host.lock"), std::to_string(first.pid()) + "\n");

  first.send("quit");
  ASSERT_EQ(first.wait_exit(), 0) << first.all_output();
  EXPECT_FALSE(fs::exists("brevanti-host.lock"));

  // With the first one gone the directory is free again.
  HostProcess after;
  EXPECT_EQ(run_host_to_end({"--id", "0A0B", "--no-python", "--duration", "200ms"}, after), 0)
      << after.all_output();
}

TEST(HostInstance, AKilledHostLeavesNoLockBehind) {
  HostProcess killed;
  ASSERT_TRUE(killed.start(HOST_EXE, {"--no-python", "--duration", "60s"}));
  ASSERT_TRUE(killed.wait_for("^started ")) << killed.all_output();
  killed.signal(SIGKILL);
  ASSERT_EQ(killed.wait_exit(), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists("brevanti-host.lock")); // the file stays, its lock went with the process
  HostProcess next;
  EXPECT_EQ(run_host_to_end({"--no-python", "--duration", "200ms"}, next), 0) << next.all_output();
  EXPECT_FALSE(fs::exists("brevanti-host.lock"));
}

TEST(HostInstance, TwoDirectoriesRunSideBySide) {
  HostProcess one, two;
  ASSERT_TRUE(one.start(HOST_EXE, {"--workdir", "one", "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(two.start(HOST_EXE, {"--workdir", "two", "--no-python", "--duration", "60s"}));
  EXPECT_TRUE(one.wait_for("^started ")) << one.all_output();
  EXPECT_TRUE(two.wait_for("^started ")) << two.all_output();
  one.send("quit");
  two.send("quit");
  EXPECT_EQ(one.wait_exit(), 0) << one.all_output();
  EXPECT_EQ(two.wait_exit(), 0) << two.all_output();
}

// ---- Retain guard ------------------------------------------------------------------

TEST(HostRetainGuard, AnotherIdentitysFilesStopTheStartAndReplaceKeepsThem) {
  HostProcess owner;
  ASSERT_EQ(run_host_to_end({"--id", "0A0B", "--no-python", "--duration", "1500ms"}, owner), 0)
      << owner.all_output();
  const std::string primary = contents(kPrimary), backup = contents(kBackup);
  ASSERT_FALSE(primary.empty());
  ASSERT_FALSE(backup.empty());

  // Another identity: refused, naming each file, its identity and its size.
  HostProcess refused;
  EXPECT_EQ(run_host_to_end({"--id", "0C0D", "--no-python", "--duration", "5s"}, refused), 3)
      << refused.all_output();
  const std::string here = fs::current_path().string();
  for (const char* name : {kPrimary, kBackup})
    EXPECT_TRUE(mentions(refused.err_lines(), std::string("^brevanti-host: ") + name + " in " + here +
                                                  " belongs to another program: identity 0A0B, 1 byte of "
                                                  "retained data \\(15 bytes, saved [0-9: -]+\\); this "
                                                  "program is identity 0C0D and retains 1 byte$"))
        << refused.all_output();
  EXPECT_TRUE(mentions(refused.err_lines(), "not started, .* give --retain-replace")) << refused.all_output();
  EXPECT_TRUE(refused.out_lines().empty()) << refused.all_output();
  EXPECT_EQ(contents(kPrimary), primary);
  EXPECT_EQ(contents(kBackup), backup);

  // --retain-replace keeps both under a dated name and starts without them.
  HostProcess replacing;
  EXPECT_EQ(run_host_to_end({"--id", "0C0D", "--retain-replace", "--watch", "FIRST_CYCLE", "--no-python",
                             "--duration", "1500ms"},
                            replacing),
            0)
      << replacing.all_output();
  const std::vector<fs::path> kept = kept_files();
  ASSERT_EQ(kept.size(), 2u) << replacing.all_output();
  const std::regex dated("^retain_buffer_file(\\.bak)?\\.replaced-[0-9]{8}T[0-9]{6}Z$");
  for (const fs::path& file : kept)
    EXPECT_TRUE(std::regex_match(file.string(), dated)) << file;
  EXPECT_EQ(contents(kept[0]), backup); // "...file.bak.replaced-" sorts first
  EXPECT_EQ(contents(kept[1]), primary);
  EXPECT_TRUE(
      mentions(replacing.err_lines(), "^brevanti-host: warning: --retain-replace: retain_buffer_file in .* "
                                      "belongs to another program: identity 0A0B.*; kept as " +
                                          kept[1].string() + "$"))
      << replacing.all_output();
  EXPECT_TRUE(mentions(replacing.err_lines(),
                       "retain: no valid retain file; the program starts from its "
                       "initial values \\(retain_buffer_file: it was another program's, "
                       "kept as "))
      << replacing.all_output();
  EXPECT_TRUE(mentions(replacing.out_lines(), "^1 FIRST_CYCLE = TRUE$")) << replacing.all_output();

  // The new program's own files are restored from then on; the kept ones stay.
  HostProcess again;
  EXPECT_EQ(run_host_to_end({"--id", "0C0D", "--no-python", "--duration", "200ms"}, again), 0)
      << again.all_output();
  EXPECT_TRUE(mentions(again.out_lines(), "^retain: restored from retain_buffer_file, saved "))
      << again.all_output();
  EXPECT_EQ(kept_files(), kept);
}

// Crafted files in the directory of a program with identity 0C0D, which
// retains one byte (the edge detector's memory).
struct GuardCase {
  const char* what;
  std::string primary;
  int exit_status;
  const char* message; // on standard error
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.what; }

class HostRetainGuardCases : public testing::TestWithParam<GuardCase> {};

TEST_P(HostRetainGuardCases, RefusesOnlyIntactFilesOfAnotherProgram) {
  const GuardCase& c = GetParam();
  write_file(kPrimary, c.primary);
  HostProcess host;
  EXPECT_EQ(run_host_to_end({"--id", "0C0D", "--no-python", "--duration", "200ms"}, host), c.exit_status)
      << host.all_output();
  EXPECT_TRUE(mentions(host.err_lines(), c.message)) << host.all_output();
  if (c.exit_status != 0) {
    EXPECT_EQ(contents(kPrimary), c.primary);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostRetainGuardCases,
    testing::Values(
        GuardCase{
            "AnotherIdentity", retain_file("\x0A\x0B", "\x01"), 3,
            "retain_buffer_file in .* belongs to another program: identity 0A0B, 1 byte of retained data"},
        GuardCase{"NoIdentity", retain_file("", "\x01"), 3,
                  "retain_buffer_file in .* belongs to another program: identity none, 1 byte"},
        GuardCase{"ALongerIdentity", retain_file("\x0C\x0D\x0E", "\x01"), 3,
                  "belongs to another program: identity 0C0D0E, "},
        GuardCase{"AnotherDataSize", retain_file("\x0C\x0D", std::string("\x01\x02\x03\x04", 4)), 3,
                  "retain_buffer_file in .* has this program's identity 0C0D but 4 bytes of retained data "
                  "\\(18 bytes, saved .*\\); this program is identity 0C0D and retains 1 byte: the retained "
                  "variables have changed$"},
        // Damaged files are no one's data: the library ignores them, the host says why.
        GuardCase{
            "DamagedCrc", retain_file("\x0A\x0B", "\x01").substr(0, 14) + "X", 0,
            "retain: no valid retain file; the program starts from its initial values "
            "\\(retain_buffer_file: its CRC does not match .*; retain_buffer_file.bak: it is missing\\)"},
        GuardCase{"TooShort", std::string(4, '\0'), 0,
                  "retain_buffer_file: it is 4 bytes long, too short for a retain file"}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.what); });

TEST(HostRetainGuard, ABackupRestoreSaysWhyThePrimaryWasNotUsed) {
  HostProcess owner;
  ASSERT_EQ(run_host_to_end({"--id", "0C0D", "--no-python", "--duration", "1500ms"}, owner), 0)
      << owner.all_output();
  // A save cut off after its header: the primary has no CRC yet.
  const std::string primary = contents(kPrimary);
  write_file(kPrimary, primary.substr(0, primary.size() - 4));

  HostProcess host;
  EXPECT_EQ(
      run_host_to_end({"--id", "0C0D", "--watch", "FIRST_CYCLE", "--no-python", "--duration", "200ms"}, host),
      0)
      << host.all_output();
  EXPECT_TRUE(mentions(host.err_lines(),
                       "^brevanti-host: warning: retain: restored from the backup "
                       "retain_buffer_file.bak, saved [0-9: -]+; the primary retain_buffer_file "
                       "was not used: its CRC does not match"))
      << host.all_output();
  // The library restored it too: the program sees no first cycle.
  EXPECT_TRUE(mentions(host.out_lines(), "^1 FIRST_CYCLE = FALSE$")) << host.all_output();

  // A primary missing beside a backup: a save that stopped between its renames.
  fs::remove(kPrimary);
  HostProcess missing;
  EXPECT_EQ(run_host_to_end({"--id", "0C0D", "--json", "--no-python", "--duration", "200ms"}, missing), 0)
      << missing.all_output();
  EXPECT_TRUE(mentions(missing.err_lines(), "the primary retain_buffer_file was not used: it is missing \\(a "
                                            "save stopped after moving the last one to the backup\\)"))
      << missing.all_output();
  // The same as one event for programs.
  EXPECT_TRUE(mentions(missing.out_lines(),
                       "^\\{\"retain\":\\{\"restored\":\"retain_buffer_file.bak\",\"retains\":1,"
                       "\"saved\":\"[0-9: -]+\",\"not_used\":\\{\"retain_buffer_file\":\"it is "
                       "missing\"\\}\\}\\}$"))
      << missing.all_output();
}

TEST(HostRetainGuard, AnotherProgramUnderTheSameIdentityIsRefused) {
  // The door program retains 1 byte; the Python test application, started
  // with the same identity in the same directory, retains 4.
  HostProcess door;
  ASSERT_EQ(run_host_to_end({"--id", "0C0D", "--no-python", "--duration", "200ms"}, door), 0)
      << door.all_output();
  const std::string primary = contents(kPrimary);
  HostProcess python;
  EXPECT_EQ(run_host_to_end({"--library", PYTHON_APP_LIBRARY, "--id", "0C0D", "--duration", "5s"}, python), 3)
      << python.all_output();
  EXPECT_TRUE(mentions(python.err_lines(),
                       "^brevanti-host: retain_buffer_file in .* has this program's identity "
                       "0C0D but 1 byte of retained data \\(15 bytes, saved .*\\); this "
                       "program is identity 0C0D and retains 4 bytes: the retained variables "
                       "have changed$"))
      << python.all_output();
  EXPECT_EQ(contents(kPrimary), primary);
}

} // namespace
