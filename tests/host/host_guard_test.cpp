// brevanti-host end to end, guarding its working directory: one host per
// directory, and retain files of another program neither restored nor
// overwritten.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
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
    EXPECT_TRUE(mentions(refused.err_lines(),
                         std::string("^brevanti-host: ") + name + " in " + here +
                             " belongs to another program: identity 0A0B \\(2 bytes\\), 1 byte of "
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
            "retain_buffer_file in .* belongs to another program: identity 0A0B \\(2 bytes\\), 1 byte of "
            "retained data"},
        GuardCase{"NoIdentity", retain_file("", "\x01"), 3,
                  "retain_buffer_file in .* belongs to another program: identity none, 1 byte"},
        GuardCase{"ALongerIdentity", retain_file("\x0C\x0D\x0E", "\x01"), 3,
                  "belongs to another program: identity 0C0D0E \\(3 bytes\\), "},
        // The whole identity, however much longer than the running one's.
        GuardCase{"AMuchLongerIdentity", retain_file("\x0A\x1B\x2C\x3D\x4E\x5F\x60\x71", "\x01"), 3,
                  "belongs to another program: identity 0A1B2C3D4E5F6071 \\(8 bytes\\), 1 byte of retained "
                  "data"},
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
                       "missing\"\\},\"reasons\":\\{\"retain_buffer_file\":\"missing\"\\}\\}\\}$"))
      << missing.all_output();
}

// ---- The retain event: the file restored, and why the other was not used ------------

// The library logs nothing about a regular file it refuses for its CRC, its
// length or its identity; the host's retain event says it, from its own
// reading of the files, in text and in JSON. Each case is a start of the
// program with identity 0C0D beside a valid backup (or none).
struct EventCase {
  const char* what;
  void (*make)();
  std::vector<std::string> extra_args;
  const char* restored;       // the file restored, or null
  nlohmann::json reasons;     // {file: code} of the files not used
  const char* text;           // the retain line, on either stream
  const char* library_record; // the library's own level-1 refusal, or null
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.what; }

const std::string kOurs = retain_file("\x0C\x0D", "\x01");

std::string crc_broken() {
  std::string file = kOurs;
  file[10] ^= 0x01;
  return file;
}
// The primary as given, beside a valid backup.
void beside_backup(const std::string& primary) {
  write_file(kPrimary, primary);
  write_file(kBackup, kOurs);
}

class HostRetainEvent : public testing::TestWithParam<EventCase> {
protected:
  // The files as the case wants them, then a run of the host.
  static void run(bool json, HostProcess& host) {
    for (const char* name : {kPrimary, kBackup, "retain_buffer_file.invalid"})
      fs::remove_all(name);
    GetParam().make();
    std::vector<std::string> args = {"--id", "0C0D", "--no-python", "--duration", "300ms"};
    args.insert(args.end(), GetParam().extra_args.begin(), GetParam().extra_args.end());
    if (json)
      args.push_back("--json");
    ASSERT_EQ(run_host_to_end(args, host), 0) << host.all_output();
  }
};

TEST_P(HostRetainEvent, NamesTheFileRestoredAndWhyTheOtherWasNotUsed) {
  const EventCase& c = GetParam();
  HostProcess text;
  run(false, text);
  std::vector<std::string> lines = text.out_lines();
  const std::vector<std::string> err = text.err_lines();
  lines.insert(lines.end(), err.begin(), err.end());
  EXPECT_TRUE(mentions(lines, c.text)) << text.all_output();

  HostProcess json;
  run(true, json);
  nlohmann::json event;
  std::vector<std::string> records; // the library's level-1 records of the start (tick 0)
  for (const std::string& line : json.out_lines()) {
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.contains("retain"))
      event = value["retain"];
    if (value.contains("log") && value["log"]["level"] == 1 && value["log"]["tick"] == 0)
      records.push_back(value["log"]["text"]);
  }
  ASSERT_TRUE(event.is_object()) << json.all_output();
  EXPECT_EQ(event["restored"], c.restored ? nlohmann::json(c.restored) : nlohmann::json()) << event;
  EXPECT_EQ(event.value("reasons", nlohmann::json::object()), c.reasons) << event;
  for (const auto& [file, code] : c.reasons.items())
    EXPECT_TRUE(event["not_used"][file].is_string()) << file << " has no reason in words: " << event;

  // The library agrees: the retain warning exactly when nothing was
  // restored, and a record of its own only for a file it could not read.
  std::vector<std::string> expected;
  if (c.library_record)
    expected.emplace_back(c.library_record);
  if (!c.restored)
    expected.emplace_back("RETAIN memory invalid - defaults used");
  EXPECT_EQ(records, expected) << json.all_output();
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostRetainEvent,
    testing::Values(
        EventCase{"ThePrimary",
                  [] { beside_backup(kOurs); },
                  {},
                  "retain_buffer_file",
                  nlohmann::json::object(),
                  "^retain: restored from retain_buffer_file, saved [0-9: -]+$",
                  nullptr},
        EventCase{"PrimaryCrcBroken",
                  [] { beside_backup(crc_broken()); },
                  {},
                  "retain_buffer_file.bak",
                  {{"retain_buffer_file", "crc"}},
                  "^brevanti-host: warning: retain: restored from the backup retain_buffer_file.bak, saved "
                  "[0-9: -]+; the primary retain_buffer_file was not used: its CRC does not match",
                  nullptr},
        EventCase{"PrimaryFourZeroBytes",
                  [] { beside_backup(std::string(4, '\0')); },
                  {},
                  "retain_buffer_file.bak",
                  {{"retain_buffer_file", "length"}},
                  "the primary retain_buffer_file was not used: it is 4 bytes long, too short for a "
                  "retain file",
                  nullptr},
        EventCase{"PrimaryIdentityLongerThanTheFile",
                  [] {
                    std::string file;
                    append_le32(file, 1);
                    append_le32(file, 200);
                    file += '\x01';
                    append_le32(file, static_cast<uint32_t>(
                                          crc32(0, reinterpret_cast<const Bytef*>(file.data()), 9)));
                    beside_backup(file);
                  },
                  {},
                  "retain_buffer_file.bak",
                  {{"retain_buffer_file", "length"}},
                  "was not used: its identity length 200 does not fit in its 13 bytes",
                  nullptr},
        EventCase{"PrimaryOfAnotherProgramKeptAside",
                  [] { beside_backup(retain_file("\x0A\x0B", "\x01")); },
                  {"--retain-replace"},
                  "retain_buffer_file.bak",
                  {{"retain_buffer_file", "identity"}},
                  "was not used: it was another program's, kept as retain_buffer_file\\.replaced-[0-9T]+Z",
                  nullptr},
        EventCase{"PrimaryADirectory",
                  [] {
                    fs::create_directory(kPrimary);
                    write_file(kBackup, kOurs);
                  },
                  {},
                  "retain_buffer_file.bak",
                  {{"retain_buffer_file", "unreadable"}},
                  "was not used: it cannot be read: it is a directory",
                  "Retain file retain_buffer_file refused: not a regular file"},
        EventCase{"PrimaryLargerThanAnyRetainFile",
                  [] { beside_backup(std::string(40000, 'x')); },
                  {},
                  "retain_buffer_file.bak",
                  {{"retain_buffer_file", "size"}},
                  "was not used: it is 40000 bytes long, larger than any retain file \\(32768 bytes\\)",
                  "Retain file retain_buffer_file refused: larger than any retain file"},
        EventCase{"NoValidFile",
                  [] { write_file(kPrimary, crc_broken()); },
                  {},
                  nullptr,
                  {{"retain_buffer_file", "crc"}, {"retain_buffer_file.bak", "missing"}},
                  "^brevanti-host: warning: retain: no valid retain file; the program starts from its "
                  "initial values \\(retain_buffer_file: its CRC does not match .*; "
                  "retain_buffer_file.bak: it is missing\\)$",
                  nullptr}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.what); });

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
