// The host's Python worker against a library whose program calls one
// PYTHON_EVAL block every cycle. Its SCRIPT and TRIGGER are forced through
// the debugger; the answer is read back from ANSWER.
#include <signal.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "host_process.h"

using namespace std::chrono_literals;

namespace {

std::vector<std::string> python_app_args(std::vector<std::string> more) {
  std::vector<std::string> args{"--library", PYTHON_APP_LIBRARY, "--watch", "PY.ANSWER,PY.DONE"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Starts the host with SCRIPT forced to `script` and TRIGGER forced TRUE.
bool start_with_script(HostProcess& host, const std::string& script, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--force",         "PY.SCRIPT=" + script, "--force",
                                "PY.TRIGGER=TRUE", "--duration",          "60s"};
  args.insert(args.end(), more.begin(), more.end());
  return host.start(HOST_EXE, python_app_args(args));
}

// A new evaluation needs a rising edge of TRIGGER.
void evaluate_next(HostProcess& host, const std::string& script) {
  host.send("force PY.TRIGGER FALSE");
  ASSERT_TRUE(host.wait_for(" PY.DONE TRUE -> FALSE$")) << host.all_output();
  host.send("force PY.SCRIPT " + script);
  host.send("force PY.TRIGGER TRUE");
}

struct PythonCase {
  const char* name;
  const char* script;         // IEC literal forced into SCRIPT
  const char* worker_line;    // what the worker reports
  const char* answer_literal; // ANSWER as the host prints it
};

void PrintTo(const PythonCase& c, std::ostream* os) { *os << c.script; }

class HostPython : public testing::TestWithParam<PythonCase> {};

TEST_P(HostPython, AnswersTheBlock) {
  const PythonCase& c = GetParam();
  HostProcess host;
  ASSERT_TRUE(start_with_script(host, c.script));
  EXPECT_TRUE(host.wait_for(c.worker_line)) << host.all_output();
  // Collected in one cycle: DONE (row 2) prints before ANSWER (row 3).
  EXPECT_TRUE(host.wait_for(" PY.DONE FALSE -> TRUE$")) << host.all_output();
  EXPECT_TRUE(host.wait_for(std::string(" PY.ANSWER '' -> ") + c.answer_literal + "$")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HostPython,
    testing::Values(
        PythonCase{"Expression", "'6 * 7'", "^python \"6 \\* 7\" -> \"42\"$", "'42'"},
        PythonCase{"Raising", "'1 / 0'", "^python \"1 / 0\" -> \"ZeroDivisionError: division by zero\"$",
                   "'ZeroDivisionError: division by zero'"},
        PythonCase{"SyntaxError", "'1 +'", "^python \"1 \\+\" -> \"SyntaxError: ", "'SyntaxError: .*'"},
        // 200 characters come back as the first 126.
        PythonCase{"LongAnswer", "'$'ab$' * 100'", "^python .* -> \"(ab){100}\"$", "'(ab){63}'"}),
    [](const testing::TestParamInfo<PythonCase>& info) { return info.param.name; });

TEST(HostPythonSession, StatementsRunAndKeepTheirNamesForLaterTexts) {
  HostProcess host;
  ASSERT_TRUE(start_with_script(host, "'x = 6'"));
  // A statement answers nothing.
  ASSERT_TRUE(host.wait_for("^python \"x = 6\" -> \"\"$")) << host.all_output();
  ASSERT_TRUE(host.wait_for(" PY.DONE FALSE -> TRUE$")) << host.all_output();
  evaluate_next(host, "'x * 7'");
  EXPECT_TRUE(host.wait_for("^python \"x \\* 7\" -> \"42\"$")) << host.all_output();
  EXPECT_TRUE(host.wait_for(" PY.ANSWER '' -> '42'$")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

TEST(HostPythonSession, ARaisingTextDoesNotStopTheWorker) {
  HostProcess host;
  ASSERT_TRUE(start_with_script(host, "'undefined_name'"));
  ASSERT_TRUE(
      host.wait_for("^python \"undefined_name\" -> \"NameError: name 'undefined_name' is not defined\"$"))
      << host.all_output();
  ASSERT_TRUE(host.wait_for(" PY.DONE FALSE -> TRUE$")) << host.all_output();
  evaluate_next(host, "'str(2 ** 10)'");
  EXPECT_TRUE(host.wait_for(" PY.ANSWER .* -> '1024'$")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

TEST(HostPythonSession, StopInterruptsAnEndlessText) {
  HostProcess host;
  ASSERT_TRUE(start_with_script(host, "'exec($'while True: pass$')'", {"--watch", "PY.PHASE"}));
  // Taken by the worker (phase 2), whose evaluation then never ends.
  ASSERT_TRUE(host.wait_for(" PY.PHASE 1 -> 2$")) << host.all_output();
  // The text never ends on its own; quit must still end the run.
  host.send("status");
  ASSERT_TRUE(host.wait_for("^status: ")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(20s), 0) << host.all_output();
}

// The cycle count RUNS that a run in this directory restored from its
// retain file; -1 when the file was not restored. Read from the first sample
// of a second run, at whatever tick the host's first sample comes: RUNS then
// holds the restored count plus the cycles of the new run up to that tick.
long restored_runs() {
  HostProcess again;
  if (!again.start(HOST_EXE,
                   {"--library", PYTHON_APP_LIBRARY, "--watch", "RUNS", "--no-python", "--duration", "60s"}))
    return -1;
  const auto first = again.wait_for("^[0-9]+ RUNS = [0-9]+$");
  again.send("quit");
  if (again.wait_exit() != 0 || !first || mentions(again.out_lines(), "RETAIN memory invalid"))
    return -1;
  const std::regex sample("^([0-9]+) RUNS = ([0-9]+)$");
  std::smatch match;
  if (!std::regex_search(*first, match, sample))
    return -1;
  return std::stol(match[2]) - std::stol(match[1]);
}

TEST(HostPythonSession, QuitLeavesATextBlockedInACallAfterTheFinalSave) {
  long last_tick = 0;
  {
    HostProcess host;
    // time.sleep waits in C: the KeyboardInterrupt of the stop never reaches it.
    ASSERT_TRUE(start_with_script(host, "'import time; time.sleep(100)'", {"--watch", "PY.PHASE"}));
    ASSERT_TRUE(host.wait_for(" PY.PHASE 1 -> 2$")) << host.all_output();
    host.send("quit");
    // Within the two seconds the stop waits (and what a busy machine adds),
    // not the hundred of the text.
    EXPECT_EQ(host.wait_exit(30s), 0) << host.all_output();
    const auto stopped = host.wait_for("^stopped \\(quit\\) after tick [0-9]+$", 0s);
    ASSERT_TRUE(stopped) << host.all_output();
    last_tick = std::stol(stopped->substr(stopped->rfind(' ')));
    EXPECT_TRUE(
        host.wait_for_error("^brevanti-host: python: \"import time; time.sleep\\(100\\)\" is still running; "
                            "exiting without waiting for it",
                            0s))
        << host.all_output();
  }
  ASSERT_TRUE(std::filesystem::exists("retain_buffer_file"));
  // Saved in the final cycle: the count of every cycle that ran.
  EXPECT_EQ(restored_runs(), last_tick);
}

TEST(HostPythonSession, ASecondSignalDuringTheStopExitsAtOnce) {
  HostProcess host;
  ASSERT_TRUE(start_with_script(host, "'import time; time.sleep(100)'", {"--watch", "PY.PHASE"}));
  ASSERT_TRUE(host.wait_for(" PY.PHASE 1 -> 2$")) << host.all_output();
  // Two different signals stay two: the command loop takes SIGINT (the
  // lower number) and starts the stop, the stop's watcher gets SIGTERM.
  host.signal(SIGINT);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait_exit(10s), 128 + SIGTERM) << host.all_output();
  EXPECT_TRUE(host.wait_for_error("^brevanti-host: SIGTERM during the stop: exiting at once", 0s))
      << host.all_output();
}

TEST(HostPythonSession, NoPythonLeavesTheRequestUnanswered) {
  HostProcess host;
  ASSERT_TRUE(
      host.start(HOST_EXE, python_app_args({"--no-python", "--watch", "PY.PHASE", "--force", "PY.SCRIPT='1'",
                                            "--force", "PY.TRIGGER=TRUE", "--duration", "60s"})));
  // Posted (phase 1) and never taken.
  ASSERT_TRUE(host.wait_for(" PY.PHASE (= |0 -> )1$")) << host.all_output();
  host.send("status");
  ASSERT_TRUE(host.wait_for("^status: ")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  for (const std::string& line : host.out_lines())
    EXPECT_EQ(line.rfind("python ", 0), std::string::npos) << line;
}

// A copy of the host without its interpreter module beside it: the first
// text finds no interpreter, which the host says once; the text stays
// unanswered as with --no-python, and the run still stops cleanly.
TEST(HostPythonSession, WithoutTheInterpreterModuleTheRequestIsLeftUnanswered) {
  const std::filesystem::path alone = std::filesystem::current_path() / "brevanti-host";
  std::filesystem::copy_file(HOST_EXE, alone);
  HostProcess host;
  ASSERT_TRUE(
      host.start(alone.string(), python_app_args({"--watch", "PY.PHASE", "--force", "PY.SCRIPT='1'",
                                                  "--force", "PY.TRIGGER=TRUE", "--duration", "60s"})));
  ASSERT_TRUE(host.wait_for_error("^brevanti-host: warning: python: cannot load .*brevanti-host-python"))
      << host.all_output();
  // Taken by the worker (phase 2) and never answered.
  ASSERT_TRUE(host.wait_for(" PY.PHASE 1 -> 2$")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  const std::string output = host.all_output();
  const auto said = [&output](const std::string& what) {
    int times = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1))
      ++times;
    return times;
  };
  EXPECT_EQ(said("python: cannot load"), 1) << output;
  EXPECT_EQ(said("python \"1\" -> "), 0) << output; // no answer
}

// The JSON stream with the Python worker printing.
TEST(HostJson, TextsAreUtf8AndWhatTheLibraryOrPythonPrintsGoesToStandardError) {
  HostProcess host;
  // A Python text that prints to standard output, as the library's own
  // start errors do: with --json that must not reach the JSON stream.
  ASSERT_TRUE(host.start(HOST_EXE, {"--json", "--library", PYTHON_APP_LIBRARY, "--force",
                                    "PY.SCRIPT='print(\"printed by python\")'", "--force", "PY.TRIGGER=TRUE",
                                    "--duration", "60s"}));
  ASSERT_TRUE(host.wait_for("^\\{\"python\":")) << host.all_output();
  // A level by its name; the record carries both.
  host.send("log info T\xC3\xBCr offen");
  ASSERT_TRUE(
      host.wait_for("^\\{\"log\":\\{\"level\":2,\"name\":\"info\",.*\"text\":\"T\xC3\xBCr offen\"\\}\\}$"))
      << host.all_output();
  host.send("force NOPE 1");
  EXPECT_TRUE(host.wait_for("^\\{\"error\":\\{\"text\":\"unknown variable 'NOPE'\"\\}\\}$"))
      << host.all_output();
  host.send("quit");
  ASSERT_EQ(host.wait_exit(), 0) << host.all_output();
  for (const std::string& line : host.out_lines())
    EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
  EXPECT_TRUE(mentions(host.err_lines(), "^printed by python$")) << host.all_output();
  EXPECT_TRUE(mentions(host.err_lines(), "^brevanti-host: unknown variable 'NOPE'$")) << host.all_output();
}

} // namespace
