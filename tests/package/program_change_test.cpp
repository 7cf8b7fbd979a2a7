// A program change while the plant runs, end to end: brevanti-host runs the
// plant program (libplant.so) in the test's own working directory, counting
// its retained TOTAL every 10 ms with LIMIT forced, and is
// asked to load another build. Each load of the table either switches (the
// old program's final save restores the new one, or is kept aside) or is
// refused, and then the old program is still running.
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"

using namespace std::chrono_literals;

namespace {

const std::string kDir = PLANT_DIR;

// The value of `name` in a watch line "TICK NAME = V" or "TICK NAME A -> V".
std::optional<long> watched_value(const std::string& line) {
  std::smatch match;
  if (std::regex_search(line, match, std::regex("\\d+ TOTAL (= |-?\\d+ -> )(-?\\d+)")))
    return std::stol(match[2]);
  return std::nullopt;
}

// The host with the plant program, TOTAL watched and LIMIT forced.
class PlantHost {
public:
  // In a working directory of its own per case.
  bool start(std::vector<std::string> extra = {}) {
    static int runs = 0;
    const std::string workdir = "run-" + std::to_string(++runs);
    std::vector<std::string> args{"--library",   kDir + "/libplant.so",
                                  "--no-python", "--workdir",
                                  workdir,       "--watch",
                                  "TOTAL",       "--force",
                                  "LIMIT=5"};
    args.insert(args.end(), extra.begin(), extra.end());
    return process.start(HOST_EXE, args) && process.wait_for("^started ").has_value();
  }
  // The next value of TOTAL the host prints.
  std::optional<long> next_total(std::chrono::milliseconds timeout = 5s) {
    const auto line = process.wait_for("^\\d+ TOTAL ", timeout);
    return line ? watched_value(*line) : std::nullopt;
  }
  ~PlantHost() {
    if (process.pid() > 0) {
      process.send("quit");
      process.wait_exit();
    }
  }
  HostProcess process;
};

struct Load {
  const char* what;
  std::string arguments; // of the load command
  bool switches;
  const char* says; // on standard output (switch) or standard error (refusal)
  bool keeps_total; // after a switch: TOTAL goes on from the old program's
};

TEST(ProgramChange, ATableOfLoads) {
  const Load loads[] = {
      {"the same program rebuilt", kDir + "/libplant_rebuilt.so", true, "retained values kept", true},
      {"one more retained variable", kDir + "/libplant_more.so", false, "also retains BATCH", false},
      {"one more retained variable, replacing the retain files",
       "--retain-replace " + kDir + "/libplant_more.so", true, "the retain files kept aside", false},
      {"another identity", "--id 0B0B " + kDir + "/libplant_rebuilt.so", false, "its identity 0B0B", false},
      {"a library without an export the host needs", MISSING_EXPORT_LIBRARY, false,
       "does not export GetLogMessage", false},
      {"a variable list that does not match",
       "--vars " + std::string(DOOR_VARS) + " " + kDir + "/libplant_rebuilt.so", false, "does not match",
       false},
      {"no library", kDir + "/no_such_library.so", false, "no library", false},
  };
  for (const Load& load : loads) {
    SCOPED_TRACE(load.what);
    PlantHost host;
    ASSERT_TRUE(host.start()) << host.process.all_output();
    // Let it count, then change the program.
    std::optional<long> before;
    for (int i = 0; i < 20; ++i)
      before = host.next_total();
    ASSERT_TRUE(before.has_value()) << host.process.all_output();
    host.process.send("load " + load.arguments);
    if (!load.switches) {
      ASSERT_TRUE(
          host.process.wait_for_error("load: .*" + std::string(load.says) + ".*the running program runs on"))
          << host.process.all_output();
      // The old program is still counting, from where it was.
      const std::optional<long> later = host.next_total();
      ASSERT_TRUE(later.has_value()) << host.process.all_output();
      EXPECT_GT(*later, *before);
      EXPECT_FALSE(mentions(host.process.out_lines(), "^load: stopped"));
      continue;
    }
    const auto switched =
        host.process.wait_for("^load: stopped .*libplant\\.so after tick \\d+ \\(final save "
                              "done\\), started .*: gap .*" +
                              std::string(load.says));
    ASSERT_TRUE(switched) << host.process.all_output();
    // The watch and the force are set again on the new program.
    EXPECT_TRUE(std::regex_search(*switched, std::regex("1 watches and 1 forces set again"))) << *switched;
    const std::optional<long> first = host.next_total();
    ASSERT_TRUE(first.has_value()) << host.process.all_output();
    if (load.keeps_total)
      EXPECT_GT(*first, *before) << "the retained total came back from the old program's final save";
    else
      EXPECT_LE(*first, 3) << "the new program starts from its initial values";
    host.process.send("status");
    EXPECT_TRUE(host.process.wait_for("^status: .*forced LIMIT=5 \\(console\\)"))
        << host.process.all_output();
  }
}

TEST(ProgramChange, TheWebConsoleLoadsOnlyFromTheProgramDirectory) {
  struct Case {
    const char* what;
    bool program_dir;
    std::string body;
    int status;
  } cases[] = {
      {"without --program-dir", false, R"({"library":"libplant_rebuilt.so"})", 403},
      {"a path out of the directory", true, R"({"library":"../package/libplant_rebuilt.so"})", 400},
      {"a body without a library", true, R"({"file":"libplant_rebuilt.so"})", 400},
      {"a refused build", true, R"({"library":"libplant_more.so"})", 409},
      {"a build that passes", true, R"({"library":"libplant_rebuilt.so"})", 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlantHost host;
    std::vector<std::string> extra{"--http", "127.0.0.1:0"};
    if (c.program_dir)
      extra.insert(extra.end(), {"--program-dir", kDir});
    ASSERT_TRUE(host.start(extra)) << host.process.all_output();
    std::smatch match;
    const auto started = host.process.out_lines().front();
    ASSERT_TRUE(std::regex_search(started, match, std::regex("127\\.0\\.0\\.1:(\\d+)/"))) << started;
    const int port = std::stoi(match[1]);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    const auto result = client.Post("/api/program", c.body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << result->body;
    if (c.status == 202) {
      ASSERT_TRUE(host.process.wait_for("^load: stopped .*started .*libplant_rebuilt\\.so"))
          << host.process.all_output();
      // The console listens again on the same port, for the new program.
      bool answered = false;
      for (int i = 0; i < 100 && !answered; ++i) {
        const auto status = httplib::Client("127.0.0.1", port).Get("/api/variables/TOTAL");
        answered = status && status->status == 200;
        if (!answered)
          std::this_thread::sleep_for(20ms);
      }
      EXPECT_TRUE(answered);
    }
  }
}

// Any program runs in the host; only the door model needs the door's
// variables, and says so before anything starts.
TEST(AnyProgram, TheDoorModelNeedsTheDoorsVariables) {
  HostProcess simulate;
  EXPECT_EQ(run_host_to_end({"--library", kDir + "/libplant.so", "--workdir", "run-simulate", "--simulate",
                             "--no-python", "--duration", "1s"},
                            simulate),
            2);
  EXPECT_TRUE(mentions(simulate.err_lines(), "--simulate runs the door model, which needs the door program's "
                                             "variables .*libplant\\.so has none of them"))
      << simulate.all_output();
  EXPECT_FALSE(mentions(simulate.out_lines(), "^started "));

  PlantHost host;
  ASSERT_TRUE(host.start()) << host.process.all_output();
  host.process.send("open");
  EXPECT_TRUE(host.process.wait_for_error("open needs --simulate")) << host.process.all_output();
}

} // namespace
