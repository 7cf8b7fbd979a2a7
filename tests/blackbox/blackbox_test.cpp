// Black-box tests of the built library: it is loaded by path and reached only
// through its exported names, as a host reaches it. Nothing of the runtime is
// linked in; the same source runs against libBrevanti1.so on Linux and
// against Brevanti1.dll under Wine. The cycles run on the real timer, so the
// time bounds are generous.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brevanti1.h"
#include "brevanti1_export_list.h"
#include "config0.h" // the door, which this library runs
#include "library_loader.h"
#include "library_under_test.h"

namespace {

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.string().c_str(), "rb")) {
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
      bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
  }
  return bytes;
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Ten cycles of 20 ms take 200 ms; a slow or loaded machine (Wine beside a
// full test run) gets fifty times that. Every wait ends on its event.
constexpr int kCycles = 10;
constexpr auto kCyclesDeadline = 10s;
// A call that must return at once and does not within this is hanging. A
// busy Wine can hold a new thread or a contended lock for seconds; a call
// that waits for a signal nobody sends never returns.
constexpr auto kHangLimit = 30s;

class Library : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(library_.load(library_under_test())) << library_.error();
    start_ = function<decltype(&startPLC)>("startPLC");
    stop_ = function<decltype(&stopPLC)>("stopPLC");
    tick_ = data<uint32_t>("__tick");
    shutdown_ = data<int32_t>("PLC_shutdown");
  }

  template <typename F> F function(const char* name) {
    F f = library_.function<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  template <typename T> T* data(const char* name) {
    T* d = library_.data<T>(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
  }

  uint32_t tick() const { return std::atomic_ref<uint32_t>(*tick_).load(); }
  int32_t shutdown() const { return std::atomic_ref<int32_t>(*shutdown_).load(); }

  bool start() {
    static char program[] = "blackbox";
    char* argv[] = {program, nullptr};
    return start_(1, argv) == 0;
  }

  // Polls __tick until it reaches `target`; false at the deadline.
  bool wait_for_tick(uint32_t target, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (static_cast<int32_t>(tick() - target) < 0) {
      if (Clock::now() > until)
        return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  LibraryLoader library_;
  decltype(&startPLC) start_ = nullptr;
  decltype(&stopPLC) stop_ = nullptr;
  uint32_t* tick_ = nullptr;
  int32_t* shutdown_ = nullptr;
};

// Ends the test process when a call it watches does not return within
// kHangLimit (a hung gate would otherwise hold the test until its ctest
// time-out). One thread for the whole process, made on first use: the calls
// run on the test's own thread, so no thread is made or ends around each one
// (under a busy Wine, a detached thread per call could stall for longer than
// any limit, with the call itself long returned).
class HangWatchdog {
public:
  // Never destroyed: its thread waits on it until the process ends.
  static HangWatchdog& instance() {
    static HangWatchdog* watchdog = new HangWatchdog;
    return *watchdog;
  }
  void arm(const char* what) {
    std::lock_guard<std::mutex> guard(mutex_);
    what_ = what;
    deadline_ = std::chrono::steady_clock::now() + kHangLimit;
    armed_ = true;
    changed_.notify_one();
  }
  void disarm() {
    std::lock_guard<std::mutex> guard(mutex_);
    armed_ = false;
    changed_.notify_one();
  }

private:
  HangWatchdog() {
    std::thread([this] { watch(); }).detach();
  }
  [[noreturn]] void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return armed_; });
      if (!changed_.wait_until(lock, deadline_, [this] { return !armed_; })) {
        std::fprintf(stderr, "%s did not return\n", what_);
        std::fflush(stderr);
        std::_Exit(3);
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* what_ = "";
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false;
};

// Runs `call` and gives its result, or ends the test process when it hangs.
template <typename Call> auto within_hang_limit(const char* what, Call call) {
  HangWatchdog& watchdog = HangWatchdog::instance();
  watchdog.arm(what);
  auto result = call();
  watchdog.disarm();
  return result;
}

TEST(Exports, EveryExportResolvesByName) {
  LibraryLoader library;
  ASSERT_TRUE(library.load(library_under_test())) << library.error();
  std::vector<std::string> missing;
  for (const BrevantiExport& entry : brevanti_exports)
    if (!library.symbol(entry.name))
      missing.push_back(entry.name);
  EXPECT_TRUE(missing.empty()) << "unresolved: " << testing::PrintToString(missing);
}

TEST(Exports, LoadHooksAndEntryPointAreNotExported) {
  LibraryLoader library;
  ASSERT_TRUE(library.load(library_under_test())) << library.error();
  for (const char* name : {"vantrel_dll_init", "vantrel_dll_destroy", "DllMain", "init_level"})
    EXPECT_EQ(library.symbol(name), nullptr) << name;
}

// The load hook initialised Atomic64CS: the 64-bit compare-and-exchange
// works right after loading, from several threads at once.
TEST_F(Library, CompareExchange64WorksFromTheLoadOn) {
  auto cas64 = function<decltype(&AtomicCompareExchange64)>("AtomicCompareExchange64");
  alignas(8) volatile int64_t value = 0x100000002LL;
  EXPECT_EQ(within_hang_limit("AtomicCompareExchange64", [&] { return cas64(&value, 0x2, 7); }),
            0x100000002LL)
      << "the high half differs: no store";
  EXPECT_EQ(value, 0x100000002LL);
  constexpr int kThreads = 4;
  constexpr int kIncrements = 2000;
  const int done = within_hang_limit("AtomicCompareExchange64", [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kIncrements; ++i)
          // Only calls of the exchange touch `value` meanwhile: each one
          // that fails tells the value to try next.
          for (int64_t seen = 0, held; (held = cas64(&value, seen, seen + 1)) != seen; seen = held) {
          }
      });
    for (std::thread& thread : threads)
      thread.join();
    return 1;
  });
  EXPECT_EQ(done, 1);
  EXPECT_EQ(value, 0x100000002LL + kThreads * kIncrements);
}

TEST_F(Library, CyclesOnTheTimerStopsAndRestartsContinuingTheTick) {
  auto force_save = function<decltype(&ForceSaveRetainReq)>("ForceSaveRetainReq");
  const uint32_t before = tick();

  ASSERT_TRUE(start());
  const auto started = Clock::now();
  ASSERT_TRUE(wait_for_tick(before + kCycles, kCyclesDeadline)) << "cycles run: " << tick() - before;
  // Paced by the 20 ms timer, not free-running: ten cycles need about 200 ms.
  EXPECT_GE(Clock::now() - started, 150ms);
  EXPECT_EQ(force_save(), 0);

  stop_();
  const uint32_t at_stop = tick();
  EXPECT_EQ(shutdown(), 1);
  EXPECT_EQ(force_save(), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(tick(), at_stop) << "cycles after stopPLC";

  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for_tick(at_stop + 3, kCyclesDeadline)) << "cycles after restart: " << tick() - at_stop;
  EXPECT_EQ(shutdown(), 0);
  stop_();
  EXPECT_EQ(shutdown(), 1);
}

TEST_F(Library, GatesFailAtOnceBeforeStartAndAfterStop) {
  auto wait_debug = function<decltype(&WaitDebugData)>("WaitDebugData");
  auto try_lock_python = function<decltype(&TryLockPython)>("TryLockPython");
  auto lock_python = function<decltype(&LockPython)>("LockPython");
  auto wait_python = function<decltype(&WaitPythonCommands)>("WaitPythonCommands");
  auto try_debug = function<decltype(&TryEnterDebugSection)>("TryEnterDebugSection");

  auto expect_closed_gates = [&](const char* when) {
    SCOPED_TRACE(when);
    uint32_t sample_tick = 0;
    EXPECT_EQ(within_hang_limit("WaitDebugData", [&] { return wait_debug(&sample_tick); }), 1);
    EXPECT_EQ(try_lock_python(), 0);
    EXPECT_EQ(try_debug(), 0);
    EXPECT_NE(within_hang_limit("LockPython", [&] { return lock_python(); }), 0);
    EXPECT_NE(within_hang_limit("WaitPythonCommands", [&] { return wait_python(); }), 0);
  };

  expect_closed_gates("before the first start");
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for_tick(tick() + 2, kCyclesDeadline));
  stop_();
  expect_closed_gates("after stop");
}

// Two debug readers wait when the runtime stops. The clean-up's one signal
// wakes one of them; closing the semaphore must fail the other, not leave it
// hanging.
TEST_F(Library, StopEndsEveryPendingDebugWait) {
  auto wait_debug = function<decltype(&WaitDebugData)>("WaitDebugData");
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for_tick(tick() + 1, kCyclesDeadline));

  std::vector<std::future<int>> readers;
  for (int i = 0; i < 2; ++i)
    readers.push_back(std::async(std::launch::async, [wait_debug] {
      uint32_t sample_tick = 0;
      return wait_debug(&sample_tick);
    }));
  std::this_thread::sleep_for(100ms); // let both block in their wait
  stop_();

  std::vector<int> results;
  for (std::future<int>& reader : readers) {
    if (reader.wait_for(kHangLimit) != std::future_status::ready) {
      std::fprintf(stderr, "a debug reader still waits after stopPLC\n");
      std::fflush(stderr);
      std::_Exit(3);
    }
    results.push_back(reader.get());
  }
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<int>{0, 1}));
}

// In an empty directory with an empty PLC_ID the library writes a 13-byte
// retain file after its first cycle: data size 1, identity length 0, the edge
// memory's byte, and a CRC-32 that zlib confirms. A restart restores from it:
// the edge memory is TRUE before the first cycle and no warning is logged.
TEST_F(Library, WritesAValidRetainFileAndARestartRestoresIt) {
  const std::filesystem::path retain_file = "retain_buffer_file";
  ASSERT_FALSE(std::filesystem::exists(retain_file));
  auto log_count = function<decltype(&GetLogCount)>("GetLogCount");
  auto* instance = data<BREVANTI1>("RES0__INSTANCE0");
  ASSERT_TRUE(start());
  // __tick moves at the start of a cycle: two moves mean the first one ended.
  ASSERT_TRUE(wait_for_tick(tick() + 2, kCyclesDeadline));
  // The retain writer thread puts the save on disk soon after the cycle, and
  // the file appears whole (it is renamed into place).
  const auto until = Clock::now() + kCyclesDeadline;
  while (!std::filesystem::exists(retain_file) && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(std::filesystem::exists(retain_file));
  stop_();

  const std::vector<uint8_t> file = read_bytes(retain_file);
  ASSERT_EQ(file.size(), 13u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 9),
            (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 1}));
  const uLong crc = crc32(0L, file.data(), 9);
  EXPECT_EQ(file[9] | file[10] << 8 | file[11] << 16 | uint32_t(file[12]) << 24, uint32_t(crc));

  const uint32_t warnings = log_count(1);
  ASSERT_TRUE(start());
  EXPECT_EQ(std::atomic_ref<uint8_t>(instance->START_EDGE.CLK_PREV.value).load(), 1);
  EXPECT_EQ(log_count(1), warnings);
  stop_();
}

// ---- Several processes --------------------------------------------------------------

#ifdef _WIN32
FILE* open_pipe(const std::string& command) { return _popen(command.c_str(), "r"); }
int close_pipe(FILE* pipe) { return _pclose(pipe); }
#else
FILE* open_pipe(const std::string& command) { return popen(command.c_str(), "r"); }
int close_pipe(FILE* pipe) { return pclose(pipe); }
#endif

// The test program's cycle period: 20 ms, 50 cycles a second.
constexpr double kCyclesPerSecond = 50.0;

// What one cycle counter process ran: its cycles per second, from its own
// count and time.
struct CounterRun {
  unsigned cycles = 0;
  long long elapsed_ms = 0;
  double rate() const { return elapsed_ms > 0 ? cycles * 1000.0 / elapsed_ms : 0.0; }
};

std::string describe(const std::vector<CounterRun>& runs) {
  std::string text;
  for (const CounterRun& run : runs)
    text += (text.empty() ? "" : ", ") + std::to_string(run.cycles) + " cycles in " +
            std::to_string(run.elapsed_ms) + " ms";
  return text;
}

// Runs `count` cycle counter processes at once for 3 s, each in a directory
// of its own (for its retain files), and gives what each ran.
std::vector<CounterRun> run_counters(int count, const std::string& name) {
  std::vector<FILE*> pipes;
  for (int i = 0; i < count; ++i) {
    const std::string directory = name + std::to_string(i);
    std::filesystem::create_directory(directory);
    pipes.push_back(
        open_pipe("cd " + directory + " && " + cycle_counter() + " " + library_under_test() + " 3000"));
  }
  std::vector<CounterRun> runs;
  for (FILE* pipe : pipes) {
    CounterRun run;
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
      continue;
    EXPECT_EQ(std::fscanf(pipe, "%u %lld", &run.cycles, &run.elapsed_ms), 2)
        << "no cycle count from a process";
    EXPECT_EQ(close_pipe(pipe), 0);
    // Paced by the 20 ms timer, never free-running.
    EXPECT_LE(run.cycles, run.elapsed_ms / 20 + 2) << run.cycles << " cycles in " << run.elapsed_ms << " ms";
    runs.push_back(run);
  }
  return runs;
}

// Each process that loads the library has a timer of its own: two processes
// running at once each cycle at the full 50 cycles a second. A timer shared
// between them gives each at most half of that (every expiry wakes only one
// of them, and each re-programs the other's timer), however idle the
// machine. The bound sits well above that half, and a machine busy with
// other work gets a few tries at it; the lone process beside each try tells
// a starved machine from the fault when none passes.
TEST(Processes, TwoRunningAtOnceEachCycleAtTheFullRate) {
  constexpr double kBound = 0.65 * kCyclesPerSecond;
  constexpr int kTries = 4;
  std::string tries;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const std::string name = "try" + std::to_string(attempt);
    const std::vector<CounterRun> together = run_counters(2, name + "together");
    ASSERT_EQ(together.size(), 2u);
    if (std::all_of(together.begin(), together.end(),
                    [&](const CounterRun& run) { return run.rate() >= kBound; }))
      return;
    const std::vector<CounterRun> alone = run_counters(1, name + "alone");
    tries += "\n  together " + describe(together) + "; alone " + describe(alone);
  }
  ADD_FAILURE() << "two processes at once never both reached " << kBound << " cycles a second:" << tries;
}

} // namespace
