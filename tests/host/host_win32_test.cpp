// brevanti-host's end-to-end tests of Windows itself: --realtime (the process
// in the high priority class, the PLC thread at time-critical priority, the
// host's own threads at normal priority), and the network front ends on
// Winsock, asked by real clients (cpp-httplib and libmodbus built for
// Windows too).
// clang-format off
#include <httplib.h>
#include <modbus.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <nlohmann/json.hpp>
#include <regex>

#include <gtest/gtest.h>

#include "host_process.h"

namespace {

// The relative priority (THREAD_PRIORITY_*) of every thread of `pid`.
std::vector<int> thread_priorities(DWORD pid) {
  std::vector<int> priorities;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return priorities;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid)
      continue;
    if (HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID)) {
      priorities.push_back(GetThreadPriority(thread));
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
  return priorities;
}

TEST(HostRealtime, HighPriorityClassAndATimeCriticalPlcThread) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--realtime=10", "--sync-period", "100", "--duration", "60s"}));
  const auto started = host.wait_for("^started ");
  ASSERT_TRUE(started) << host.all_output();
  ASSERT_NE(started->find(", realtime"), std::string::npos) << host.all_output();
  host.send("status");
  ASSERT_TRUE(host.wait_for("^status: ")) << host.all_output();
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(host.pid()));
  ASSERT_NE(process, nullptr);
  const DWORD priority_class = GetPriorityClass(process);
  CloseHandle(process);
  const std::vector<int> priorities = thread_priorities(static_cast<DWORD>(host.pid()));
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  EXPECT_EQ(priority_class, static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  int critical = 0, normal = 0;
  for (int priority : priorities) {
    critical += priority == THREAD_PRIORITY_TIME_CRITICAL;
    normal += priority == THREAD_PRIORITY_NORMAL;
  }
  // The PLC thread, and any thread the system made during startPLC (Wine's
  // multimedia timer has one, for timeBeginPeriod).
  EXPECT_GE(critical, 1) << "the PLC thread";
  // The main thread, sample reader, log reader, sync source, input reader.
  EXPECT_GE(normal, 5);
}

// The port at the end of `line` ("...127.0.0.1:PORT" or ".../"), 0 if none.
int port_in(const std::string& line) {
  std::smatch match;
  return std::regex_search(line, match, std::regex("127\\.0\\.0\\.1:([0-9]+)/?$")) ? std::stoi(match[1]) : 0;
}

TEST(HostNetwork, TheWebConsoleAndTheModbusServerAnswerOnLoopback) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--no-python", "--force", "VALUE_COPY=7", "--http", "127.0.0.1:0",
                                    "--modbus", "127.0.0.1:0", "--duration", "60s"}));
  const auto started = host.wait_for("^started .*web console http://127\\.0\\.0\\.1:[0-9]+/$");
  ASSERT_TRUE(started) << host.all_output();
  const auto serving = host.wait_for("^modbus: serving [0-9]+ variables on 127\\.0\\.0\\.1:[0-9]+$");
  ASSERT_TRUE(serving) << host.all_output();

  httplib::Client web("127.0.0.1", port_in(*started));
  const auto answer = web.Get("/api/variables/VALUE_COPY");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200) << answer->body;
  const nlohmann::json variable = nlohmann::json::parse(answer->body, nullptr, false);
  EXPECT_EQ(variable.value("value", -1), 7) << answer->body;
  EXPECT_EQ(variable.value("forced_by", ""), "console") << answer->body;

  // VALUE_COPY is holding register 32 (brevanti-host --modbus-map).
  modbus_t* client = modbus_new_tcp("127.0.0.1", port_in(*serving));
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
  uint16_t value = 0;
  EXPECT_EQ(modbus_read_registers(client, 32, 1, &value), 1) << modbus_strerror(errno);
  EXPECT_EQ(value, 7);
  modbus_close(client);
  modbus_free(client);

  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  EXPECT_TRUE(mentions(host.out_lines(), "^modbus: 127\\.0\\.0\\.1:[0-9]+ connected")) << host.all_output();
}

} // namespace
