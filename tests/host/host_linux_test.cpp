// brevanti-host's end-to-end tests that need Linux itself: --realtime (the
// PLC thread runs SCHED_FIFO, the host's own threads do not, read from
// /proc/<pid>/task), and a thread the system refuses and a wall clock set
// back (an LD_PRELOAD shim).
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "host_process.h"

namespace fs = std::filesystem;

namespace {

const char kRetainWarning[] = "RETAIN memory invalid - defaults used";

// Starts the host with the fault shim preloaded and told what to do by
// `variable`, both for the host alone.
bool start_with_fault(HostProcess& host, const char* variable, const char* value) {
  setenv("LD_PRELOAD", FAULT_SHIM, 1);
  setenv(variable, value, 1);
  // The sanitizers' runtimes want to come first; the shim only forwards.
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  const bool started = host.start(HOST_EXE, {"--no-python", "--duration", "60s"});
  unsetenv("LD_PRELOAD");
  unsetenv(variable);
  return started;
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
  // The memory is locked and the PLC thread's stack resident before it runs
  // (not in a sanitizer build, whose shadow memory is too large to lock).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(host.wait_for_error("warning: --realtime: memory not locked in a sanitizer build"))
      << host.all_output();
#else
  EXPECT_NE(started->find(", realtime (memory locked, PLC thread stack of 512 KiB pre-faulted)"),
            std::string::npos)
      << *started;
#endif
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

TEST(HostStopOutput, AThreadTheSystemRefusesAfterTheStartStillEndsWithTheFinalSave) {
  {
    // The PLC thread and the sample reader start; the log reader, the third
    // thread, is refused.
    HostProcess host;
    ASSERT_TRUE(start_with_fault(host, "BREVANTI_TEST_REFUSE_THREAD", "3"));
    EXPECT_EQ(host.wait_exit(), 1) << host.all_output();
    EXPECT_TRUE(mentions(host.err_lines(),
                         "^brevanti-host: cannot start a thread: .*Resource temporarily unavailable"))
        << host.all_output();
    EXPECT_TRUE(mentions(host.out_lines(), "^stopped \\(a part failed to start\\)")) << host.all_output();
  }
  // The final save happened: the next start restores the file.
  ASSERT_TRUE(fs::exists("retain_buffer_file"));
  HostProcess again;
  ASSERT_EQ(run_host_to_end({"--no-python", "--duration", "500ms"}, again), 0) << again.all_output();
  EXPECT_FALSE(mentions(again.out_lines(), kRetainWarning)) << again.all_output();
}

TEST(HostMonitor, AWallClockSetBackIsReported) {
  // A test library preloaded into the host sets the wall clock back an hour
  // a second after the start: IEC timers would wait that hour.
  HostProcess host;
  ASSERT_TRUE(start_with_fault(host, "BREVANTI_TEST_STEP_WALL_CLOCK", "1000:-3600"));
  EXPECT_TRUE(host.wait_for("^wall clock stepped -3600\\.0 s against the monotonic clock: IEC timers and the "
                            "retain throttle follow the wall clock$"))
      << host.all_output();
  EXPECT_TRUE(host.wait_for("^log 1#[0-9]+ warning tick .* wall clock stepped -3600")) << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
}

} // namespace
