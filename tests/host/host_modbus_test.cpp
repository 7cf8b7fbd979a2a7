// brevanti-host's Modbus TCP server end to end, against clients no one here
// wrote: pymodbus (driven by modbus_clients.py) and mbpoll. The host serves
// on a port the system picks (--modbus 127.0.0.1:0) and prints it.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "host_process.h"

using namespace std::chrono_literals;

namespace {

// Starts the host with `args` and returns the port it serves Modbus on.
int start_serving(HostProcess& host, std::vector<std::string> args) {
  args.insert(args.end(), {"--no-python", "--modbus", "127.0.0.1:0", "--duration", "90s"});
  if (!host.start(HOST_EXE, args))
    return -1;
  // The text line, or with --json the event.
  const auto line =
      host.wait_for("^modbus: serving \\d+ variables on 127\\.0\\.0\\.1:\\d+(, unit \\d+)?$|"
                    "^\\{\"modbus\":\\{\"event\":\"listening\",\"address\":\"127\\.0\\.0\\.1:\\d+\"");
  return line ? std::stoi(line->substr(line->rfind(':') + 1)) : -1;
}

// Runs a client to its end; returns its exit status and keeps its output.
int run_client(const std::string& program, const std::vector<std::string>& args, std::string& output) {
  HostProcess client;
  if (!client.start(program, args))
    return -1;
  client.close_input();
  const std::optional<int> status = client.wait_exit(60s);
  output = client.all_output();
  return status ? *status : -2;
}

int run_scenario(const char* scenario, int port, std::string& output) {
  return run_client(PYTHON, {MODBUS_CLIENTS, scenario, std::to_string(port)}, output);
}

int mbpoll(int port, std::vector<std::string> args, std::string& output) {
  std::vector<std::string> all{"-m", "tcp", "-p", std::to_string(port), "-1"};
  all.insert(all.end(), args.begin(), args.end());
  return run_client(MBPOLL, all, output);
}

// The tick of a "status: tick N, ..." line.
uint32_t status_tick(HostProcess& host, std::string& line) {
  host.send("status");
  const auto status = host.wait_for("^status: tick ");
  line = status ? *status : "";
  return status ? static_cast<uint32_t>(std::stoul(line.substr(13))) : 0;
}

TEST(HostModbus, PymodbusReadsTheDoorAndDrivesItsInputs) {
  HostProcess host;
  const int port = start_serving(host, {"--simulate", "--modbus-read-only=VALUE_COPY"});
  ASSERT_GT(port, 0) << host.all_output();
  std::string output;
  EXPECT_EQ(run_scenario("door", port, output), 0) << output;
  // The writes are forces owned by Modbus; the five refusals are counted.
  std::string status;
  status_tick(host, status);
  EXPECT_NE(status.find("OPEN_REQUEST=TRUE (modbus)"), std::string::npos) << status;
  EXPECT_NE(status.find("HOLD_TIMER.PT=T#2s500ms (modbus)"), std::string::npos) << status;
  // Each write is a line at the console, saying who made it.
  EXPECT_TRUE(mentions(host.out_lines(), "^modbus forced HOLD_TIMER.PT := T#2s500ms$")) << host.all_output();
  EXPECT_TRUE(mentions(host.out_lines(), "^modbus forced OPEN_REQUEST := TRUE$")) << host.all_output();
  EXPECT_TRUE(
      std::regex_search(status, std::regex("modbus 127\\.0\\.0\\.1:\\d+ 0 clients, \\d+ requests \\(5 "
                                           "exceptions\\), 2 writes")))
      << status;
  // A console force replaces the Modbus one: the latest wins.
  host.send("force HOLD_TIMER.PT T#4s");
  ASSERT_TRUE(host.wait_for("^forced HOLD_TIMER.PT"));
  status_tick(host, status);
  EXPECT_NE(status.find("HOLD_TIMER.PT=T#4s (console)"), std::string::npos) << status;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostModbus, MbpollSeesTheCoilsChangeAndWritesAPreset) {
  HostProcess host;
  const int port = start_serving(
      host, {"--simulate", "--travel", "1s", "--open-at", "1s", "--modbus-read-only=HOLD_TIMER.ET"});
  ASSERT_GT(port, 0) << host.all_output();
  // Coils 1-8 (mbpoll counts from 1): MOTOR_RUN is the 7th, off while the
  // door is closed, on while it opens.
  const std::regex motor_run("\\[7\\]:\\s+([01])");
  bool seen[2] = {false, false};
  std::string output;
  // Bounded by time, not by a count of polls: the door opens 1 s after the
  // start, however fast mbpoll runs.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(seen[0] && seen[1]) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(mbpoll(port, {"-t", "0", "-r", "1", "-c", "8", "127.0.0.1"}, output), 0) << output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, motor_run)) << output;
    seen[match[1] == "1"] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "MOTOR_RUN did not change: " << output;

  // HOLD_TIMER.PT, registers 17-18 in mbpoll's count, high word first.
  ASSERT_EQ(mbpoll(port, {"-t", "4:int", "-B", "-r", "17", "-c", "1", "127.0.0.1"}, output), 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\\[17\\]:\\s+10000"))) << output;
  ASSERT_EQ(mbpoll(port, {"-t", "4:int", "-B", "-r", "17", "127.0.0.1", "3000"}, output), 0) << output;
  bool written = false;
  const auto written_by = std::chrono::steady_clock::now() + 10s;
  while (!written && std::chrono::steady_clock::now() < written_by) {
    mbpoll(port, {"-t", "4:int", "-B", "-r", "17", "-c", "1", "127.0.0.1"}, output);
    written = std::regex_search(output, std::regex("\\[17\\]:\\s+3000"));
  }
  EXPECT_TRUE(written) << output;
  // Refusals as mbpoll reports them.
  EXPECT_NE(mbpoll(port, {"-t", "4:int", "-B", "-r", "19", "127.0.0.1", "5"}, output), 0);
  EXPECT_NE(output.find("Illegal data address"), std::string::npos) << output;
  EXPECT_NE(mbpoll(port, {"-t", "4:hex", "-r", "17", "127.0.0.1", "0x8000", "0"}, output), 0);
  EXPECT_NE(output.find("Illegal data value"), std::string::npos) << output;
  EXPECT_NE(mbpoll(port, {"-t", "0", "-r", "65", "127.0.0.1"}, output), 0);
  EXPECT_NE(output.find("Illegal data address"), std::string::npos) << output;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostModbus, LowWordFirstAndReadOnlyOnRequest) {
  // mbpoll reads 32-bit values low word first unless told -B.
  HostProcess host;
  const int port = start_serving(host, {"--modbus-word-order", "little", "--modbus-read-only"});
  ASSERT_GT(port, 0) << host.all_output();
  std::string output;
  ASSERT_EQ(mbpoll(port, {"-t", "4:int", "-r", "17", "-c", "1", "127.0.0.1"}, output), 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\\[17\\]:\\s+10000"))) << output;
  ASSERT_EQ(mbpoll(port, {"-t", "4:hex", "-r", "17", "-c", "2", "127.0.0.1"}, output), 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\\[17\\]:\\s+0x2710[^]*\\[18\\]:\\s+0x0000"))) << output;
  // --modbus-read-only alone refuses every write, coils and registers.
  EXPECT_NE(mbpoll(port, {"-t", "0", "-r", "1", "127.0.0.1", "1"}, output), 0);
  EXPECT_NE(output.find("Illegal data address"), std::string::npos) << output;
  EXPECT_NE(mbpoll(port, {"-t", "4", "-r", "1", "127.0.0.1", "5"}, output), 0);
  EXPECT_NE(output.find("Illegal data address"), std::string::npos) << output;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostModbus, EightClientsPollWhileTheDoorRuns) {
  HostProcess host;
  const int port =
      start_serving(host, {"--simulate", "--travel", "1s", "--open-at", "2s", "--modbus-max-clients", "8"});
  ASSERT_GT(port, 0) << host.all_output();
  std::string output;
  EXPECT_EQ(run_scenario("pollers", port, output), 0) << output;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostModbus, BadFramesCloseOnlyTheirConnectionAndTheHostKeepsCycling) {
  HostProcess host;
  const int port = start_serving(host, {"--simulate", "--modbus-idle", "1s"});
  ASSERT_GT(port, 0) << host.all_output();
  std::string line;
  const uint32_t before = status_tick(host, line);
  std::string output;
  EXPECT_EQ(run_scenario("malformed", port, output), 0) << output;
  // The PLC kept its cycle: the ticks advanced with the time the run took.
  const uint32_t after = status_tick(host, line);
  EXPECT_GT(after, before + 50) << line;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostModbus, EveryFunctionIsAnsweredAndTheDeviceIdentifiesItself) {
  HostProcess host;
  const int port = start_serving(host, {});
  ASSERT_GT(port, 0) << host.all_output();
  std::string output;
  EXPECT_EQ(run_scenario("functions", port, output), 0) << output;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostModbus, OneUnitIdentifierOnRequest) {
  HostProcess host;
  const int port = start_serving(host, {"--modbus-unit", "5"});
  ASSERT_GT(port, 0) << host.all_output();
  EXPECT_TRUE(mentions(host.out_lines(), "^modbus: serving 40 variables on 127\\.0\\.0\\.1:\\d+, unit 5$"))
      << host.all_output();
  std::string output;
  EXPECT_EQ(run_scenario("unit", port, output), 0) << output;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

// Sockets that connect and say nothing hold slots for 5 s at most, and at
// the cap a newcomer takes the slot of one silent for 2 s; pollers keep theirs.
TEST(HostModbus, SilentConnectionsCannotLockPollersOut) {
  HostProcess host;
  const int port = start_serving(host, {"--modbus-max-clients", "4"});
  ASSERT_GT(port, 0) << host.all_output();
  std::string output;
  EXPECT_EQ(run_scenario("slots", port, output), 0) << output;
  std::string status;
  status_tick(host, status);
  EXPECT_TRUE(std::regex_search(
      status, std::regex("5 connections \\(1 refused, 1 taken over, 2 closed silent, 0 for bad frames\\)")))
      << status << "\n"
      << output;
  // The refusal and the slot taken over are lines; the closes are not.
  EXPECT_TRUE(mentions(host.out_lines(), "^modbus: 127\\.0\\.0\\.1:\\d+ refused: 4 clients connected"))
      << host.all_output();
  EXPECT_TRUE(mentions(host.out_lines(),
                       "^modbus: 127\\.0\\.0\\.1:\\d+ closed, silent for 2\\.\\d s: its slot goes to "))
      << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

// A burst of refusals is one line, and the next line, a second later,
// counts those without one.
TEST(HostModbus, RefusalsArePrintedAtMostOnceASecond) {
  HostProcess host;
  const int port = start_serving(host, {"--modbus-max-clients", "1"});
  ASSERT_GT(port, 0) << host.all_output();
  std::string output;
  ASSERT_EQ(run_scenario("refusals", port, output), 0) << output;
  std::string status;
  status_tick(host, status);
  EXPECT_NE(status.find("(11 refused,"), std::string::npos) << status;
  std::vector<std::string> lines;
  for (const std::string& line : host.out_lines())
    if (line.find(" refused: 1 client connected") != std::string::npos)
      lines.push_back(line);
  ASSERT_GE(lines.size(), 2u) << host.all_output();
  EXPECT_LE(lines.size(), 3u) << host.all_output(); // the burst may straddle a second
  EXPECT_TRUE(std::regex_search(lines.back(), std::regex("\\((\\d+) more refused since the last line\\)$")))
      << lines.back();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

// An HMI that connects for every poll: one line for its address, counts in
// status and --stats; with --json every connection is still an event.
TEST(HostModbus, ReconnectsAreCountedNotPrinted) {
  for (const bool json : {false, true}) {
    HostProcess host;
    std::vector<std::string> args{"--stats"};
    if (json)
      args.push_back("--json");
    const int port = start_serving(host, args);
    ASSERT_GT(port, 0) << host.all_output();
    std::string output;
    ASSERT_EQ(run_scenario("reconnects", port, output), 0) << output;
    if (json) {
      ASSERT_TRUE(host.wait_for("^\\{\"stats\":.*\"modbus\":\\{\"clients\":0,\"connections\":5,", 5s))
          << host.all_output();
      size_t connected = 0, first = 0;
      for (const std::string& line : host.out_lines()) {
        connected += line.find("\"event\":\"connected\"") != std::string::npos;
        first += line.find("\"first\":true") != std::string::npos;
      }
      EXPECT_EQ(connected, 5u) << host.all_output();
      EXPECT_EQ(first, 1u) << host.all_output();
    } else {
      ASSERT_TRUE(host.wait_for("^stats: .*; modbus 0 clients, 5 connections, 0 refused$", 5s))
          << host.all_output();
      size_t lines = 0;
      for (const std::string& line : host.out_lines())
        lines += line.rfind("modbus: ", 0) == 0;
      // "serving" and the first connection.
      EXPECT_EQ(lines, 2u) << host.all_output();
      EXPECT_TRUE(mentions(host.out_lines(), "^modbus: first connection from 127\\.0\\.0\\.1 \\("))
          << host.all_output();
      std::string status;
      status_tick(host, status);
      EXPECT_NE(status.find("0 clients, 5 requests (0 exceptions), 0 writes, 5 connections"),
                std::string::npos)
          << status;
    }
    host.send("quit");
    EXPECT_EQ(host.wait_exit(), 0);
  }
}

// The table in docs/modbus.md is the one the host prints.
TEST(HostModbus, MapIsTheDocumentedOne) {
  HostProcess host;
  ASSERT_EQ(run_host_to_end({"--modbus-map=markdown", "--vars", HOST_VARS}, host), 0) << host.all_output();
  std::ifstream doc(MODBUS_DOC);
  std::stringstream text;
  text << doc.rdbuf();
  std::string table;
  for (const std::string& line : host.out_lines())
    table += line + "\n";
  ASSERT_GT(table.size(), 100u);
  EXPECT_NE(text.str().find(table), std::string::npos) << table;

  HostProcess marked;
  ASSERT_EQ(
      run_host_to_end({"--modbus-map", "--modbus-read-only=HOLD_TIMER.PT", "--vars", HOST_VARS}, marked), 0);
  const std::string plain = marked.all_output();
  EXPECT_TRUE(std::regex_search(plain, std::regex("register +16-17 +3 / 4 +HOLD_TIMER.PT +TIME +read-only")))
      << plain;
  EXPECT_TRUE(std::regex_search(plain, std::regex("coil +0 +1, 5, 15 / 2 +OPEN_REQUEST +BOOL +read-write")))
      << plain;
}

TEST(HostModbus, UnsafeOrIncompleteSettingsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--modbus", "0.0.0.0:1502"}, "no authentication"},
      {{"--modbus-idle", "5s"}, "need --modbus"},
      {{"--modbus=host:1502"}, "not \\[ADDRESS:\\]PORT"},
      {{"--modbus", "--modbus-read-only=NOPE"}, "unknown variable 'NOPE'"},
  };
  for (const Case& c : cases) {
    HostProcess host;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--no-python", "--duration", "5s"});
    EXPECT_NE(run_host_to_end(args, host), 0) << c.args[0];
    EXPECT_TRUE(std::regex_search(host.all_output(), std::regex(c.message))) << host.all_output();
  }
}

} // namespace
