// brevanti-host --realtime on Linux: the PLC thread runs SCHED_FIFO, the
// host's own threads do not (read from /proc/<pid>/task).
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "host_process.h"

namespace fs = std::filesystem;

namespace {

bool mentions(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex expression(pattern);
  for (const std::string& line : lines)
    if (std::regex_search(line, expression))
      return true;
  return false;
}

struct ThreadInfo {
  pid_t tid;
  std::string name;
  int policy; // field 41 of the stat line
};

std::vector<ThreadInfo> thread_policies(pid_t pid) {
  std::vector<ThreadInfo> threads;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int number = 3; fields >> field; ++number)
      if (number == 41) {
        threads.push_back(
            {static_cast<pid_t>(std::stoi(task.path().filename().string())), name, std::stoi(field)});
        break;
      }
  }
  return threads;
}

TEST(HostRealtime, OnlyThePlcThreadRunsFifoOrAClearWarning) {
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--realtime=10", "--sync-period", "100", "--duration", "60s"}));
  const auto started = host.wait_for("^started ");
  ASSERT_TRUE(started) << host.all_output();
  if (started->find(", realtime") == std::string::npos) {
    EXPECT_TRUE(
        mentions(host.err_lines(), "--realtime: SCHED_FIFO priority 10 is not permitted .*normal priority"))
        << host.all_output();
    host.send("quit");
    EXPECT_EQ(host.wait_exit(), 0);
    GTEST_SKIP() << "SCHED_FIFO is not permitted here";
  }
  // "started" comes before the host's threads do; a command's answer after
  // them (the command loop begins once every thread runs).
  host.send("status");
  ASSERT_TRUE(host.wait_for("^status: ")) << host.all_output();
  const auto threads = thread_policies(host.pid());
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  // The host's own threads are named host-*; the main thread went back to
  // normal after startPLC; the PLC thread (unnamed, so "brevanti-host")
  // kept SCHED_FIFO.
  int fifo = 0, own = 0;
  for (const ThreadInfo& thread : threads) {
    if (thread.name.rfind("host-", 0) == 0 || thread.tid == host.pid()) {
      own += thread.tid != host.pid();
      EXPECT_EQ(thread.policy, SCHED_OTHER) << thread.name;
    }
    fifo += thread.policy == SCHED_FIFO;
  }
  EXPECT_EQ(own, 4) << "sample reader, log reader, Python worker, sync source";
  EXPECT_GE(fifo, 1) << "the PLC thread";
}

} // namespace
