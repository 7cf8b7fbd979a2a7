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
#include <vector>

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
  EXPECT_TRUE(mentions(host.out_lines(), "^modbus: first connection from 127\\.0\\.0\\.1 "))
      << host.all_output();
}

// A loopback connection on Winsock, with a receive time-out.
SOCKET connect_loopback(int port) {
  const SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(sock);
    return INVALID_SOCKET;
  }
  const DWORD timeout_ms = 8000;
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  return sock;
}

// Stalled connections delay no one and are dropped; a POST without a body
// is answered at once.
TEST(HostNetwork, TheWebConsoleServesBesideStalledConnections) {
  HostProcess host;
  ASSERT_TRUE(
      host.start(HOST_EXE, {"--no-python", "--simulate", "--http", "127.0.0.1:0", "--duration", "60s"}));
  const auto started = host.wait_for("^started .*web console http://127\\.0\\.0\\.1:[0-9]+/$");
  ASSERT_TRUE(started) << host.all_output();
  const int port = port_in(*started);
  std::vector<SOCKET> stalled;
  const ULONGLONG opened = GetTickCount64();
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(connect_loopback(port));
    ASSERT_NE(stalled.back(), INVALID_SOCKET);
    ASSERT_EQ(send(stalled.back(), "GET /api/sta", 12, 0), 12);
  }
  httplib::Client web("127.0.0.1", port);
  const ULONGLONG asked = GetTickCount64();
  const auto page = web.Get("/");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  EXPECT_LT(GetTickCount64() - asked, 1000u);

  const SOCKET post = connect_loopback(port);
  const std::string open = "POST /api/door/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(post, open.data(), static_cast<int>(open.size()), 0), static_cast<int>(open.size()));
  const ULONGLONG posted = GetTickCount64();
  char answer[512] = {};
  EXPECT_GT(recv(post, answer, sizeof answer - 1, 0), 0);
  EXPECT_LT(GetTickCount64() - posted, 1000u);
  EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 202", 0), 0u) << answer;
  closesocket(post);

  for (SOCKET sock : stalled) {
    char byte = 0;
    EXPECT_EQ(recv(sock, &byte, 1, 0), 0) << "a stalled connection was not dropped";
    closesocket(sock);
  }
  EXPECT_LT(GetTickCount64() - opened, 6000u);
  const auto status = web.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("\"dropped_stalled\":20"), std::string::npos) << status->body;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

// Functions the server does not serve get exception 01 whatever their data,
// Read Device Identification answers, and a connection that sends nothing
// is closed (here after the 1 s idle time, shorter than the 5 s allowed
// for a first request).
TEST(HostNetwork, ModbusAnswersEveryFunctionAndClosesSilentConnections) {
  HostProcess host;
  ASSERT_TRUE(host.start(
      HOST_EXE, {"--no-python", "--modbus", "127.0.0.1:0", "--modbus-idle", "1s", "--duration", "60s"}));
  const auto serving = host.wait_for("^modbus: serving [0-9]+ variables on 127\\.0\\.0\\.1:[0-9]+$");
  ASSERT_TRUE(serving) << host.all_output();
  const int port = port_in(*serving);

  modbus_t* client = modbus_new_tcp("127.0.0.1", port);
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
  uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
  const uint8_t unknown[] = {1, 100, 1, 2, 3, 4};
  ASSERT_GT(modbus_send_raw_request(client, unknown, sizeof unknown), 0);
  ASSERT_EQ(modbus_receive_confirmation(client, reply), 9) << modbus_strerror(errno);
  EXPECT_EQ(reply[7], 100 | 0x80);
  EXPECT_EQ(reply[8], 1);
  uint16_t value = 0;
  EXPECT_EQ(modbus_read_registers(client, 32, 1, &value), 1) << modbus_strerror(errno);
  const uint8_t identification[] = {1, 0x2B, 0x0E, 1, 0};
  ASSERT_GT(modbus_send_raw_request(client, identification, sizeof identification), 0);
  ASSERT_GT(modbus_receive_confirmation(client, reply), 8) << modbus_strerror(errno);
  EXPECT_EQ(reply[7], 0x2B);
  EXPECT_EQ(reply[8], 0x0E);
  modbus_close(client);
  modbus_free(client);

  const SOCKET silent = connect_loopback(port);
  ASSERT_NE(silent, INVALID_SOCKET);
  const ULONGLONG start = GetTickCount64();
  char byte = 0;
  EXPECT_LE(recv(silent, &byte, 1, 0), 0);
  EXPECT_LT(GetTickCount64() - start, 6000u) << "the silent connection was not closed";
  closesocket(silent);

  host.send("status");
  const auto status = host.wait_for("^status: ");
  ASSERT_TRUE(status) << host.all_output();
  EXPECT_NE(status->find("2 connections (0 refused, 0 taken over, 1 closed silent"), std::string::npos)
      << *status;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

} // namespace
