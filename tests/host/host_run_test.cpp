// brevanti-host end to end: the built host runs as a process in the test's
// fresh working directory against the built Brevanti1 library.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kRetainWarning[] = "RETAIN memory invalid - defaults used";

// The tick at the start of a printed line ("154 door closed at 0%").
uint32_t tick_of(const std::string& line) { return static_cast<uint32_t>(std::stoul(line)); }

// ---- Door simulation -------------------------------------------------------------

TEST(HostDoor, FullCycleOpenHoldCloseClosedAgain) {
  // Travel 400 ms, hold forced down to 1 s: open, hold, close, closed again.
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--simulate", "--travel", "400ms", "--force", "HOLD_TIMER.PT=T#1s",
                                    "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for(" door closed at 0%")) << host.all_output();
  host.send("open");
  const auto request = host.wait_for(" door open request");
  ASSERT_TRUE(request) << host.all_output();
  const auto opening = host.wait_for(" door opening");
  ASSERT_TRUE(opening) << host.all_output();
  const auto open = host.wait_for(" door open at 100%");
  ASSERT_TRUE(open) << host.all_output();
  const auto closing = host.wait_for(" door closing");
  ASSERT_TRUE(closing) << host.all_output();
  const auto closed = host.wait_for(" door closed at 0%");
  ASSERT_TRUE(closed) << host.all_output();

  // The travel takes 20 cycles of 20 ms each way.
  EXPECT_NEAR(static_cast<double>(tick_of(*open) - tick_of(*opening)), 20.0, 2.0) << host.all_output();
  EXPECT_NEAR(static_cast<double>(tick_of(*closed) - tick_of(*closing)), 20.0, 2.0) << host.all_output();
  // The hold timer starts when the pulse ends, a few cycles after the
  // request, and runs 50 cycles; the door waited open for the rest of it.
  const uint32_t hold_end = tick_of(*closing) - tick_of(*request);
  EXPECT_GE(hold_end, 50u) << host.all_output();
  EXPECT_LE(hold_end, 60u) << host.all_output();
  EXPECT_GE(tick_of(*closing) - tick_of(*open), 25u) << host.all_output();

  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

TEST(HostDoor, ScriptedOpenAndCommandsWhileRunning) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--simulate", "--travel", "200ms", "--open-at", "100ms", "--no-python",
                                    "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for(" door open request")) << host.all_output();
  ASSERT_TRUE(host.wait_for(" door open at 100%")) << host.all_output();
  // The door stays open for the program's 10 s hold; the status says so.
  host.send("status");
  const auto status = host.wait_for("^status: ");
  ASSERT_TRUE(status) << host.all_output();
  EXPECT_NE(status->find("door open at 100%"), std::string::npos) << *status;
  EXPECT_NE(status->find("OPEN_LIMIT_NC=FALSE"), std::string::npos) << *status;
  EXPECT_NE(status->find("CLOSED_LIMIT_NC=TRUE"), std::string::npos) << *status;
  host.send("help");
  EXPECT_TRUE(host.wait_for("^commands: open")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

TEST(HostDoor, TheStartLineComesFirstAndTheDoorStateBeforeARequest) {
  HostProcess host;
  ASSERT_EQ(run_host_to_end({"--simulate", "--open-at", "0s", "--no-python", "--duration", "500ms"}, host), 0)
      << host.all_output();
  const auto& lines = host.out_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("started ", 0), 0u) << host.all_output();
  const auto at = [&](const std::string& pattern) {
    const std::regex expression(pattern);
    for (size_t i = 0; i < lines.size(); ++i)
      if (std::regex_search(lines[i], expression))
        return static_cast<int>(i);
    return -1;
  };
  // At the host's first sample, whatever tick that is.
  const int closed = at("^[0-9]+ door closed at 0%$"), request = at("^[0-9]+ door open request$");
  ASSERT_GE(closed, 0) << host.all_output();
  EXPECT_GT(request, closed) << host.all_output();
}

TEST(HostDoor, AUserForceOnTheRequestInputWinsOverThePulse) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--simulate", "--travel", "200ms", "--force", "OPEN_REQUEST=FALSE",
                                    "--open-at", "100ms", "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for(" door open request skipped: OPEN_REQUEST is forced")) << host.all_output();
  host.send("status");
  const auto status = host.wait_for("^status: ");
  ASSERT_TRUE(status) << host.all_output();
  EXPECT_NE(status->find("OPEN_REQUEST=FALSE"), std::string::npos) << *status;
  EXPECT_NE(status->find("door closed at 0%"), std::string::npos) << *status;
  // Released, the next request pulses again and the door opens.
  host.send("release OPEN_REQUEST");
  host.send("open");
  EXPECT_TRUE(host.wait_for(" door open request$")) << host.all_output();
  EXPECT_TRUE(host.wait_for(" door opening at ")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

// ---- Forcing -----------------------------------------------------------------------

TEST(HostForce, ForceAndReleaseChangeWhatTheProgramDoes) {
  HostProcess host;
  // VALUE_OUT := VALUE_COPY := VALUE_IN every cycle; a forced VALUE_COPY
  // cuts VALUE_OUT off from VALUE_IN.
  ASSERT_TRUE(host.start(
      HOST_EXE, {"--watch", "VALUE_OUT", "--force", "VALUE_COPY=7", "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for(" VALUE_OUT (= |.* -> )7$")) << host.all_output();
  host.send("force VALUE_IN 16#2A");
  EXPECT_TRUE(host.wait_for("^forced VALUE_IN := 42")) << host.all_output();
  host.send("status");
  ASSERT_TRUE(host.wait_for("^status: .*VALUE_IN=42")) << host.all_output();
  // Released, VALUE_COPY is written by the program again: VALUE_OUT follows
  // the (still forced) VALUE_IN.
  host.send("release VALUE_COPY");
  EXPECT_TRUE(host.wait_for(" VALUE_OUT 7 -> 42$")) << host.all_output();
  // Released, VALUE_IN keeps 42: nothing in the program writes it.
  host.send("release");
  EXPECT_TRUE(host.wait_for("^released 1 variable")) << host.all_output();
  host.send("force VALUE_IN 5");
  EXPECT_TRUE(host.wait_for(" VALUE_OUT 42 -> 5$")) << host.all_output();
  host.send("force VALUE_IN 70000");
  EXPECT_TRUE(host.wait_for_error("VALUE_IN .*out of range")) << host.all_output();
  host.send("force NO_SUCH 1");
  EXPECT_TRUE(host.wait_for_error("unknown variable 'NO_SUCH'")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

TEST(HostForce, WatchAllPrintsEveryVariableAndJsonGivesOneObjectPerSample) {
  HostProcess host;
  ASSERT_EQ(run_host_to_end({"--watch", "all", "--json", "--no-python", "--duration", "300ms"}, host), 0)
      << host.all_output();
  int samples = 0;
  for (const std::string& line : host.out_lines()) {
    ASSERT_TRUE(line.front() == '{' && line.back() == '}') << line;
    if (line.rfind("{\"tick\":", 0) != 0)
      continue;
    ++samples;
    EXPECT_NE(line.find("\"HOLD_TIMER.PT\":\"T#10s\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"OPEN_REQUEST\":false"), std::string::npos) << line;
    EXPECT_NE(line.find("\"VALUE_COPY\":0"), std::string::npos) << line;
  }
  EXPECT_GE(samples, 5) << host.all_output();
}

TEST(HostForce, AWatchThatMissesCyclesSaysSo) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--json", "--watch", "all", "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for("^\\{\"tick\":")) << host.all_output();
  // Not reading for a while: standard output's pipe fills (every sample of
  // every row is a long line), the reader blocks in its write, and the
  // library samples no cycle meanwhile.
  std::this_thread::sleep_for(1500ms);
  const auto skipped = host.wait_for("^\\{\"samples_skipped\":\\{\"from\":[0-9]+,\"cycles\":[0-9]+\\}\\}$");
  ASSERT_TRUE(skipped) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

TEST(HostJson, EveryLineOfStandardOutputIsAJsonObject) {
  HostProcess host;
  ASSERT_EQ(run_host_to_end({"--json", "--simulate", "--travel", "200ms", "--open-at", "100ms",
                             "--sync-period", "20", "--sync-calibrate", "3", "--watch", "OPEN_REQUEST",
                             "--no-python", "--duration", "2500ms"},
                            host),
            0)
      << host.all_output();
  // A strict parser: one whole JSON object per line, nothing after it.
  for (const std::string& line : host.out_lines()) {
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << line;
    EXPECT_TRUE(value.is_object()) << line;
  }
  // The events that once printed plain text are there, as objects.
  for (const char* pattern :
       {"^\\{\"door\":\\{\"tick\":[0-9]+,\"event\":\"open request\"\\}\\}$",
        "^\\{\"door\":\\{\"tick\":[0-9]+,\"phase\":\"opening\"",
        "^\\{\"sync_calibrated\":\\{\"events\":3,\"period\":\"T#20ms\"\\}\\}$",
        "^\\{\"sync\":\\{\"event\":[0-9]+,\"lead\":[0-9.]+,\"of\":\"T#20ms\",\"wanted\":25\\}\\}$",
        "^\\{\"log\":\\{\"level\":1,\"name\":\"warning\",\"index\":0,"})
    EXPECT_TRUE(mentions(host.out_lines(), pattern)) << pattern << "\n" << host.all_output();
  EXPECT_TRUE(mentions(host.err_lines(), "^started ")) << host.all_output();
}

TEST(HostJson, StartErrorsAreJsonOnStandardOutputAndTextOnStandardError) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--json", "--sync-phase", "x"}, "--sync-phase: 'x' is not a percentage"},
      {{"--json", "--library", "no/such/libBrevanti1.so"}, "cannot load the library"},
      {{"--json", "--watch", "NOPE"}, "--watch: unknown variable 'NOPE'"}};
  for (const auto& [args, message] : cases) {
    HostProcess host;
    EXPECT_NE(run_host_to_end(args, host), 0) << args[1];
    EXPECT_TRUE(mentions(host.err_lines(), "^brevanti-host: " + message)) << host.all_output();
    ASSERT_FALSE(host.out_lines().empty()) << host.all_output();
    for (const std::string& line : host.out_lines())
      EXPECT_EQ(line.rfind("{\"error\":{\"text\":", 0), 0u) << line;
    EXPECT_TRUE(mentions(host.out_lines(), message)) << host.all_output();
  }
}

// ---- Configuration file and status -------------------------------------------------

TEST(HostConfig, AFileGivesTheOptionsTheCommandLineWinsAndStatusNamesWhoForced) {
  std::ofstream("plant.toml") << "watch = [\"VALUE_OUT\"]\n"
                                 "force = [\"VALUE_COPY=7\"]\n"
                                 "no-python = true\n"
                                 "duration = \"1s\"\n"
                                 "[sync]\n"
                                 "period = 40\n"
                                 "calibrate = 3\n";
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--config", "plant.toml", "--duration", "60s"}));
  // The first sample, at whatever tick the host's reader starts.
  ASSERT_TRUE(host.wait_for("^[0-9]+ VALUE_OUT = 7$")) << host.all_output();
  EXPECT_TRUE(host.wait_for("^sync: calibrated over 3 events of T#40ms$")) << host.all_output();
  host.send("force VALUE_IN 42");
  ASSERT_TRUE(host.wait_for("^forced VALUE_IN := 42$")) << host.all_output();
  host.send("status");
  const auto status = host.wait_for("^status: ");
  ASSERT_TRUE(status) << host.all_output();
  EXPECT_NE(status->find("VALUE_COPY=7 (console)"), std::string::npos) << *status;
  EXPECT_NE(status->find("VALUE_IN=42 (console)"), std::string::npos) << *status;
  // Still running after the file's 1 s: the command line's 60 s won.
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  EXPECT_TRUE(mentions(host.out_lines(), "^stopped \\(quit\\)")) << host.all_output();

  std::ofstream("typo.toml") << "wach = [\"VALUE_OUT\"]\n";
  HostProcess refused;
  EXPECT_EQ(run_host_to_end({"--config", "typo.toml"}, refused), 2);
  EXPECT_TRUE(mentions(refused.err_lines(), "--config typo.toml: no option 'wach'")) << refused.all_output();
}

// ---- Retain and stop ---------------------------------------------------------------

TEST(HostRetain, RestartInTheSameDirectoryShowsNoFirstCycle) {
  {
    HostProcess first;
    ASSERT_EQ(
        run_host_to_end({"--id", "0A1B2C3D", "--watch", "FIRST_CYCLE", "--no-python", "--duration", "1500ms"},
                        first),
        0)
        << first.all_output();
    // No retain file yet: the library warns, and the program sees its first cycle.
    EXPECT_TRUE(mentions(first.out_lines(), kRetainWarning)) << first.all_output();
    EXPECT_TRUE(mentions(first.out_lines(), "^1 FIRST_CYCLE = TRUE$")) << first.all_output();
  }
  ASSERT_TRUE(fs::exists("retain_buffer_file"));
  HostProcess second;
  ASSERT_EQ(run_host_to_end({"--id", "0A1B2C3D", "--watch", "FIRST_CYCLE", "--no-python", "--duration", "1s"},
                            second),
            0)
      << second.all_output();
  EXPECT_FALSE(mentions(second.out_lines(), kRetainWarning)) << second.all_output();
  EXPECT_TRUE(mentions(second.out_lines(), " FIRST_CYCLE = FALSE$")) << second.all_output();
  EXPECT_FALSE(mentions(second.out_lines(), "FIRST_CYCLE.*TRUE")) << second.all_output();
}

TEST(HostRetain, TheProgramIdentityReachesTheLibraryBeforeTheStart) {
  // The retain file is bound to PLC_ID: the library writes the identity the
  // host was given into the file's header, and does not restore the file
  // under another identity (the host keeps it aside with --retain-replace).
  HostProcess first;
  ASSERT_EQ(run_host_to_end({"--id", "0A0B", "--no-python", "--duration", "1500ms"}, first), 0)
      << first.all_output();
  {
    // Closed before the next run: Windows renames no file that is open.
    std::ifstream file("retain_buffer_file", std::ios::binary);
    char header[10] = {};
    ASSERT_TRUE(file.read(header, sizeof header));
    EXPECT_EQ(std::string(header + 4, 6), std::string("\x02\0\0\0\x0A\x0B", 6));
  }
  HostProcess other;
  ASSERT_EQ(run_host_to_end({"--id", "0C0D", "--retain-replace", "--watch", "FIRST_CYCLE", "--no-python",
                             "--duration", "500ms"},
                            other),
            0)
      << other.all_output();
  EXPECT_TRUE(mentions(other.out_lines(), kRetainWarning)) << other.all_output();
  EXPECT_TRUE(mentions(other.out_lines(), "^1 FIRST_CYCLE = TRUE$")) << other.all_output();
}

TEST(HostRetain, WorkdirIsCreatedAndHoldsTheRetainFiles) {
  HostProcess host;
  ASSERT_EQ(run_host_to_end({"--workdir", "plc/run", "--no-python", "--duration", "1500ms"}, host), 0)
      << host.all_output();
  EXPECT_TRUE(fs::exists("plc/run/retain_buffer_file")) << host.all_output();
}

TEST(HostRetain, StatusSaysWhenSavesFailAndWhenTheyRecover) {
  // A directory where the writer creates its temporary file: every save's
  // create fails until it is gone. The library saves about once a second.
  fs::create_directories("plc/retain_buffer_file.tmp/inside");
  HostProcess host;
  ASSERT_TRUE(
      host.start(HOST_EXE, {"--workdir", "plc", "--json", "--stats", "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for("Retain save failing: create retain_buffer_file.tmp: ", 20s))
      << host.all_output();
  host.send("status");
  const auto failing = host.wait_for_error("^status: ");
  ASSERT_TRUE(failing) << host.all_output();
  EXPECT_TRUE(
      std::regex_search(*failing, std::regex("retain failing since [-0-9: .+]+ \\(create "
                                             "retain_buffer_file.tmp: [^)]+\\), .*1 failure episode")))
      << *failing;
  // The --stats objects carry the same state.
  const auto stats = host.wait_for("^\\{\"stats\":.*\"state\":\"failing\"");
  ASSERT_TRUE(stats) << host.all_output();
  const nlohmann::json retain = nlohmann::json::parse(*stats)["stats"]["retain"];
  EXPECT_EQ(retain["reason"].get<std::string>().rfind("create retain_buffer_file.tmp: ", 0), 0u) << *stats;
  EXPECT_EQ(retain["failures"], 1);

  fs::remove_all("plc/retain_buffer_file.tmp");
  ASSERT_TRUE(host.wait_for("Retain saves succeed again", 20s)) << host.all_output();
  host.send("status");
  const auto recovered = host.wait_for_error("^status: ");
  ASSERT_TRUE(recovered) << host.all_output();
  EXPECT_TRUE(std::regex_search(*recovered, std::regex("retain ok, saved [-0-9: .+]+, 1 failure episode")))
      << *recovered;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

class HostStop : public testing::TestWithParam<int> {};

TEST_P(HostStop, SignalStopsCleanlyWithAValidRetainFile) {
  if (!can_send_stop_request(GetParam()))
    GTEST_SKIP() << stop_request_name(GetParam()) << " cannot be sent here";
  {
    HostProcess host;
    ASSERT_TRUE(host.start(HOST_EXE, {"--watch", "HOLD_TIMER.ET", "--duration", "60s"}));
    // Running: the hold timer counts (from whatever value the first sample showed).
    ASSERT_TRUE(host.wait_for(" HOLD_TIMER.ET T#[0-9a-z.]+ -> ")) << host.all_output();
    host.signal(GetParam());
    EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
    EXPECT_TRUE(mentions(host.out_lines(), "^stopped \\(" + stop_request_name(GetParam())))
        << host.all_output();
  }
  ASSERT_TRUE(fs::exists("retain_buffer_file"));
  // Valid: the next start restores it instead of warning.
  HostProcess again;
  ASSERT_EQ(run_host_to_end({"--no-python", "--duration", "500ms"}, again), 0) << again.all_output();
  EXPECT_FALSE(mentions(again.out_lines(), kRetainWarning)) << again.all_output();
}

INSTANTIATE_TEST_SUITE_P(Signals, HostStop, testing::Values(SIGTERM, SIGINT));

TEST(HostStopOutput, AClosedStandardOutputStopsTheRunCleanly) {
  {
    HostProcess host;
    // Like `brevanti-host --watch HOLD_TIMER.ET | head -3`.
    ASSERT_TRUE(host.start(HOST_EXE, {"--watch", "HOLD_TIMER.ET", "--no-python", "--duration", "60s"}));
    ASSERT_TRUE(host.wait_for(" HOLD_TIMER.ET T#[0-9a-z.]+ -> ")) << host.all_output();
    host.close_output();
    EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
    EXPECT_TRUE(host.err_lines().empty()) << host.all_output();
  }
  // The final save happened: the backup of the previous save is there and
  // the next start restores the file instead of warning.
  EXPECT_TRUE(fs::exists("retain_buffer_file"));
  EXPECT_TRUE(fs::exists("retain_buffer_file.bak"));
  HostProcess again;
  ASSERT_EQ(run_host_to_end({"--no-python", "--duration", "500ms"}, again), 0) << again.all_output();
  EXPECT_FALSE(mentions(again.out_lines(), kRetainWarning)) << again.all_output();
}

// ---- Refusals ----------------------------------------------------------------------

TEST(HostRefuses, LibraryWithoutAnExportItNeeds) {
  HostProcess host;
  EXPECT_EQ(run_host_to_end(
                {"--library", MISSING_EXPORT_LIBRARY, "--vars", HOST_VARS, "--workdir", "never_made"}, host),
            1);
  ASSERT_EQ(host.err_lines().size(), 1u) << host.all_output();
  // The host names the library by its absolute path, in the system's form.
  EXPECT_NE(host.err_lines()[0].find(fs::path(MISSING_EXPORT_LIBRARY).filename().string() +
                                     " does not export GetLogMessage"),
            std::string::npos)
      << host.all_output();
  EXPECT_FALSE(fs::exists("never_made")); // refused before anything ran
}

TEST(HostRefuses, LibraryThatCannotBeLoaded) {
  HostProcess host;
  EXPECT_EQ(run_host_to_end({"--library", "no/such/libBrevanti1.so"}, host), 1);
  EXPECT_TRUE(mentions(host.err_lines(), "cannot load the library .*no[/\\\\]such[/\\\\]libBrevanti1.so"))
      << host.all_output();
}

TEST(HostRefuses, WorkdirThatCannotBeMade) {
  std::ofstream("a_file") << "not a directory";
  HostProcess host;
  EXPECT_EQ(run_host_to_end({"--workdir", "a_file/run"}, host), 1);
  EXPECT_TRUE(mentions(host.err_lines(), "^brevanti-host: cannot work in a_file/run: ")) << host.all_output();
}

TEST(HostRefuses, MalformedProgramIdentity) {
  for (const char* id : {"XYZ", "ABC", "0x1234", ""}) {
    HostProcess host;
    EXPECT_EQ(run_host_to_end({"--id", id}, host), 2) << id;
    EXPECT_TRUE(
        mentions(host.err_lines(), "--id: '.*' is not a program identity: give pairs of hexadecimal digits"))
        << host.all_output();
  }
}

TEST(HostRefuses, VariableListThatDoesNotMatchTheLibrary) {
  // The list claims HOLD_TIMER.PT is a DINT (code 0), the library says TIME.
  std::ifstream in(HOST_VARS);
  std::ofstream out("wrong.vars");
  std::string line;
  while (std::getline(in, line))
    out << std::regex_replace(line, std::regex("^27 HOLD_TIMER.PT 10 "), "27 HOLD_TIMER.PT 0 ") << "\n";
  out.close();
  HostProcess host;
  EXPECT_EQ(run_host_to_end({"--vars", "wrong.vars"}, host), 1);
  EXPECT_TRUE(mentions(host.err_lines(),
                       "does not match .*row 27 HOLD_TIMER.PT is DINT \\(code 0\\) in the list but code 10"))
      << host.all_output();
}

TEST(HostRefuses, UnknownVariablesAndBadValuesOnTheCommandLine) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--watch", "NOPE"}, "--watch: unknown variable 'NOPE'"},
      {{"--force", "NOPE=1"}, "--force: unknown variable 'NOPE'"},
      {{"--force", "HOLD_TIMER.PT=10"}, "--force HOLD_TIMER.PT \\(TIME\\): '10'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--realtime", "50"}, "write --realtime=50"},
      {{"--sync-phase", "25"}, "--sync-phase needs --sync-period"}};
  for (const auto& [args, message] : cases) {
    HostProcess host;
    EXPECT_EQ(run_host_to_end(args, host), 2) << args[0];
    EXPECT_TRUE(mentions(host.err_lines(), message)) << host.all_output();
  }
}

// Everything the options name, and every port they ask for, is refused
// before startPLC: no cycle runs, no retain file is written, the working
// directory the run made goes again. The ports are held by a first host.
TEST(HostRefuses, EveryOptionAndEveryPortBeforeTheStart) {
  HostProcess holder;
  ASSERT_TRUE(holder.start(HOST_EXE, {"--no-python", "--workdir", "holder", "--http", "127.0.0.1:0",
                                      "--modbus", "127.0.0.1:0", "--duration", "60s"}));
  const auto started = holder.wait_for("^started .*web console http://127.0.0.1:[0-9]+/");
  const auto serving = holder.wait_for("^modbus: serving .* on 127.0.0.1:[0-9]+");
  ASSERT_TRUE(started && serving) << holder.all_output();
  const std::string http_port = std::regex_replace(*started, std::regex(".*:([0-9]+)/.*"), "$1");
  const std::string modbus_port = std::regex_replace(*serving, std::regex(".*:([0-9]+).*"), "$1");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--modbus", "127.0.0.1:0", "--modbus-read-only=NOPE"},
       2,
       "--modbus-read-only: unknown variable 'NOPE'"},
      {{"--modbus", "127.0.0.1:" + modbus_port}, 1, "--modbus: cannot listen on 127.0.0.1:" + modbus_port},
      {{"--http", http_port}, 1, "--http: cannot listen on 127.0.0.1:" + http_port},
      {{"--watch", "OPEN_REQUEST,NOPE"}, 2, "--watch: unknown variable 'NOPE'"},
      {{"--travel", "2s"}, 2, "--travel needs --simulate"},
      {{"--workdir", "x"}, 2, "--workdir is given twice; it takes one value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--no-python", "--workdir", "refused", "--duration", "5s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    HostProcess host;
    EXPECT_EQ(run_host_to_end(args, host), c.status) << host.all_output();
    EXPECT_TRUE(mentions(host.err_lines(), "^brevanti-host: " + c.message)) << host.all_output();
    EXPECT_TRUE(host.out_lines().empty()) << host.all_output();
    EXPECT_FALSE(fs::exists("refused")) << host.all_output();
  }
  holder.send("quit");
  EXPECT_EQ(holder.wait_exit(), 0) << holder.all_output();
}

TEST(HostHelp, VersionAndTheVariableList) {
  HostProcess version;
  ASSERT_EQ(run_host_to_end({"--version"}, version), 0);
  ASSERT_EQ(version.out_lines().size(), 1u) << version.all_output();
  EXPECT_TRUE(std::regex_match(version.out_lines()[0], std::regex("brevanti-host [0-9]+\\.[0-9]+\\.[0-9]+")));
  // --list reads the library without starting it: no working directory.
  HostProcess list;
  ASSERT_EQ(run_host_to_end({"--list", "--workdir", "never_made"}, list), 0) << list.all_output();
  EXPECT_TRUE(mentions(list.out_lines(), "^40 variables \\(1 retained\\):$")) << list.all_output();
  EXPECT_TRUE(mentions(list.out_lines(), "^  START_EDGE.CLK_PREV +BOOL +retained$")) << list.all_output();
  EXPECT_TRUE(mentions(list.out_lines(), "^  HOLD_TIMER.PT +TIME$")) << list.all_output();
  EXPECT_FALSE(fs::exists("never_made"));
}

// Commands are case-insensitive, refuse stray words, and a list of names
// applies whole or not at all.
TEST(HostConsole, CommandsAreCaseInsensitiveStrictAndAllOrNothing) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--watch", "VALUE_OUT", "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for("^started ")) << host.all_output();
  const struct {
    const char* command;
    const char* reply; // on standard output, or
    const char* error; // on standard error
  } steps[] = {
      {"STATUS", "^status: tick ", nullptr},
      {"open now", nullptr, "^brevanti-host: open takes nothing after it \\(not 'now'\\)$"},
      {"status please", nullptr, "^brevanti-host: status takes nothing after it"},
      {"watch VALUE_COPY,NOPE", nullptr, "^brevanti-host: watch: unknown variable 'NOPE'; nothing changed$"},
      {"Watch", "^watching VALUE_OUT$", nullptr},
      {"WATCH value_copy", " VALUE_COPY = 0$", nullptr},
      {"unwatch VALUE_OUT", "^no longer watching VALUE_OUT$", nullptr},
      {"watch", "^watching VALUE_COPY$", nullptr},
      {"unwatch VALUE_COPY,NOPE", nullptr, "unwatch: unknown variable 'NOPE'; nothing changed$"},
      {"unwatch all", "^no longer watching 1 variable$", nullptr},
      {"watch", "^watching nothing$", nullptr},
      {"release A B", nullptr, "release takes one name"},
      {"Vars", "^  START_EDGE.CLK_PREV +BOOL +retained$", nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    host.send(step.command);
    if (step.reply)
      EXPECT_TRUE(host.wait_for(step.reply)) << host.all_output();
    else
      EXPECT_TRUE(host.wait_for_error(step.error)) << host.all_output();
  }
  host.send("QUIT");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

TEST(HostHelp, ListsEveryOption) {
  HostProcess host;
  ASSERT_EQ(run_host_to_end({"--help"}, host), 0);
  std::string text;
  for (const std::string& line : host.out_lines())
    text += line + "\n";
  for (const char* option : {"--library", "--vars", "--id", "--workdir", "--duration", "--watch", "--force",
                             "--json", "--no-python", "--sync-period", "--sync-phase", "--sync-calibrate",
                             "--realtime", "--simulate", "--travel", "--open-at"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
}

// ---- Log reader --------------------------------------------------------------------

TEST(HostLog, PrintsEachRecordOnceAndReportsRecordsLostToTheRing) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--no-python", "--duration", "60s"}));
  // The reader has polled: it printed the first start's warning.
  ASSERT_TRUE(host.wait_for(kRetainWarning)) << host.all_output();
  host.send("log 2 door inspected");
  const auto record = host.wait_for("^log 2#0 info tick [0-9]+ [0-9-]+ [0-9:.]+ door inspected$");
  ASSERT_TRUE(record) << host.all_output();
  // Forty records of 4000 bytes in one burst: a 16 KiB ring holds four, so
  // the reader, polling between bursts, finds most of them overwritten.
  std::string burst;
  for (int i = 0; i < 40; ++i)
    burst += "log 3 " + std::to_string(i) + ":" + std::string(4000, 'x') + "\n";
  burst.pop_back();
  host.send(burst);
  EXPECT_TRUE(host.wait_for("^log 3: [0-9]+ records? from #0 lost \\(the ring wrapped")) << host.all_output();
  EXPECT_TRUE(host.wait_for("^log 3#39 debug tick .* 39:x")) << host.all_output();
  host.send("log");
  EXPECT_TRUE(host.wait_for("^log counts: critical 0, warning [01], info 1, debug 40; [0-9]+ lost"))
      << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
  // Each record at most once.
  int seen = 0;
  for (const std::string& line : host.out_lines())
    seen += line.rfind("log 2#0 ", 0) == 0;
  EXPECT_EQ(seen, 1);
}

// ---- Sync source ---------------------------------------------------------------------

TEST(HostSync, CalibratesThenReportsTheMeasuredPhase) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--sync-period", "40", "--sync-phase", "25", "--sync-calibrate", "5",
                                    "--no-python", "--duration", "60s"}));
  EXPECT_TRUE(host.wait_for("^sync: calibrated over 5 events of T#40ms$")) << host.all_output();
  const auto report = host.wait_for("^sync: event [0-9]+, cycle lead [0-9.]+% of T#20ms \\(wanted 25%\\)$");
  EXPECT_TRUE(report) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  EXPECT_FALSE(mentions(host.out_lines(), "SetWaitableTimer failed")) << host.all_output();
}

// ---- Cycle monitor ------------------------------------------------------------------

// The value of `key` (a number) in a JSON line, or -1.
double json_number(const std::string& line, const std::string& key) {
  const std::smatch none;
  std::smatch match;
  if (!std::regex_search(line, match, std::regex("\"" + key + "\":(-?[0-9.]+)")))
    return -1;
  return std::stod(match[1]);
}

TEST(HostMonitor, ReportsFiftyCyclesPerSecondAtTwentyMilliseconds) {
  HostProcess host;
  ASSERT_EQ(run_host_to_end({"--json", "--stats", "--no-python", "--duration", "3500ms"}, host), 0)
      << host.all_output();
  std::vector<std::string> stats;
  for (const std::string& line : host.out_lines())
    if (line.rfind("{\"stats\":", 0) == 0)
      stats.push_back(line);
  // One object per second.
  ASSERT_GE(stats.size(), 2u) << host.all_output();
  EXPECT_LE(stats.size(), 4u) << host.all_output();
  const std::string& last = stats.back();
  EXPECT_NEAR(json_number(last, "cycles_per_s"), 50.0, 2.5) << last;
  EXPECT_NEAR(json_number(last, "mean"), 20.0, 1.0) << last;
  EXPECT_GE(json_number(last, "min"), 1.0) << last;
  EXPECT_LE(json_number(last, "min"), json_number(last, "mean")) << last;
  EXPECT_GE(json_number(last, "p99"), json_number(last, "mean")) << last;
  EXPECT_GE(json_number(last, "max"), json_number(last, "p99")) << last;
  EXPECT_LE(json_number(last, "periods_lost"), 5) << last;
  EXPECT_EQ(json_number(last, "configured_ms"), 20.0) << last;
  EXPECT_FALSE(mentions(host.out_lines(), "cycle_warning")) << host.all_output();
}

TEST(HostMonitor, StatusShowsTheFiguresAndASyncSourceThatStretchesTheCycleIsWarnedAbout) {
  HostProcess host;
  // A sync period a little shorter than the cycle stretches each cycle to
  // two sync periods: said at the start, and measured once it happens.
  ASSERT_TRUE(host.start(HOST_EXE, {"--sync-period", "19", "--no-python", "--duration", "60s"}));
  EXPECT_TRUE(host.wait_for_error(
      "warning: the sync period T#19ms is shorter than the cycle \\(T#20ms\\): each cycle will stretch to "
      "T#38ms \\(2 sync periods\\)"))
      << host.all_output();
  ASSERT_TRUE(host.wait_for("^sync: calibrated over 10 events of T#19ms$")) << host.all_output();
  const auto calibrated = std::chrono::steady_clock::now();
  // The check runs every second: the warning comes at the latest at the
  // second check after the stretch began, within 2 s (0.85 s measured; the
  // bound leaves half a second for a loaded machine).
  const auto warning =
      host.wait_for("^cycle: the period over the last second is [0-9.]+ ms, configured T#20ms", 4s);
  ASSERT_TRUE(warning) << host.all_output();
  EXPECT_LT(std::chrono::steady_clock::now() - calibrated, 2500ms);
  // The same text as a level-1 log record.
  EXPECT_TRUE(host.wait_for("^log 1#[0-9]+ warning tick .* cycle: the period over the last second"))
      << host.all_output();
  ASSERT_TRUE(host.wait_for("^sync: event [0-9]+, cycle lead ")) << host.all_output();
  host.send("status");
  const auto status = host.wait_for("^status: ");
  ASSERT_TRUE(status) << host.all_output();
  EXPECT_TRUE(
      std::regex_search(*status, std::regex("[0-9.]+ cycles/s, period mean [0-9.]+ ms \\(min [0-9.]+, "
                                            "max [0-9.]+, p99 [0-9.]+; configured T#20ms\\), [0-9]+ "
                                            "periods? lost, sync phase [0-9.]+%")))
      << *status;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

TEST(HostSync, PhasesThatRaceOrBunchAreWarnedAbout) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "--sync-phase 0: below 5 % the alignment call .* races the tick"},
      {"100", "--sync-phase 100: at 100 % and above .* cycles bunch"}};
  for (const auto& [phase, message] : cases) {
    HostProcess host;
    EXPECT_EQ(run_host_to_end(
                  {"--sync-period", "20", "--sync-phase", phase, "--no-python", "--duration", "100ms"}, host),
              0);
    EXPECT_TRUE(mentions(host.err_lines(), "^brevanti-host: warning: " + message)) << host.all_output();
  }
  HostProcess quiet;
  EXPECT_EQ(run_host_to_end({"--sync-period", "20", "--no-python", "--duration", "100ms"}, quiet), 0);
  EXPECT_TRUE(quiet.err_lines().empty()) << quiet.all_output();
}

// ---- On a terminal --------------------------------------------------------------------

TEST(HostTerminal, TheLiveStatusLineRunsBesideTheReaderAndTheSyncSource) {
  // The door model's status line reads the monitor and the sync source from
  // the sample reader's thread: under ThreadSanitizer this run shows that
  // they are in place before that thread starts.
  if (!terminals_available())
    GTEST_SKIP() << "no pseudo-terminal here";
  HostProcess host;
  ASSERT_TRUE(host.start_on_terminal(HOST_EXE, {"--simulate", "--travel", "200ms", "--open-at", "100ms",
                                                "--sync-period", "20", "--no-python", "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for(" door open at 100%")) << host.all_output();
  ASSERT_TRUE(host.wait_for("\\[#+\\] +100%  motor .*/s  sync .* cycle [0-9]+")) << host.all_output();
  host.send("status");
  ASSERT_TRUE(host.wait_for("status: tick ")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  EXPECT_TRUE(host.err_lines().empty()) << host.all_output();
}

} // namespace
