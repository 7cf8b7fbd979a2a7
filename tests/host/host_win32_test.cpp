// brevanti-host --realtime on Windows: the process runs in the high priority
// class and the PLC thread at time-critical priority; the host's own threads
// stay at normal priority.
#include <windows.h>

#include <tlhelp32.h>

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

} // namespace
