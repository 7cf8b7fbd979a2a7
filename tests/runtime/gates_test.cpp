// The cross-thread gates before start, while running and after stop, and the
// two compare-and-exchange operations.
#include <atomic>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "platform.h"
#include "plc_runtime.h"
#include "probe_app.h"
#include "sim_control.h"

namespace {

// Drives the runtime's debug and Python gates through their public calls and checks return codes,
// the debugging flag and leftover semaphore counts in three states: never started, running and
// stopped. Tests begin from a reset simulator and probe, call start() themselves when they need
// semaphores, and are stopped in TearDown. The compare-and-exchange tests need no runtime: two
// tables check the returned and stored values, and a threaded counter checks that no update is
// lost.
class Gates : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    probe_reset();
  }
  // Also runs when a fatal assertion ended the test early, so no PLC thread outlives it. Tests
  // that never started or already stopped rely on an extra stop being harmless.
  void TearDown() override { stopPLC(); }
  void start() { ASSERT_EQ(startPLC(0, nullptr), 0); }
  // Takes a count without blocking and puts it back, so asking does not change what a later wait
  // sees. The answer holds only while no other thread uses the semaphore.
  static bool pending(PlcHandle sem) {
    if (plat_sem_trywait(sem) != PLAT_WAIT_OK)
      return false;
    plat_sem_release(sem);
    return true;
  }
};

// Every gate fails at once and touches nothing while no semaphore exists.
void expect_every_gate_fails_at_once() {
  // The two values differ, so reading 77 below proves that the wait wrote the tick and did not
  // just leave the variable alone.
  uint32_t tick = 0xDEADBEEF;
  __tick = 77;
  InitiateDebugTransfer(); // a release without semaphore: no effect beyond the tick
  EXPECT_EQ(WaitDebugData(&tick), 1);
  EXPECT_EQ(tick, 77u); // written even though the wait failed
  EXPECT_EQ(TryEnterDebugSection(), 0);
  EXPECT_EQ(TryLockPython(), 0);
  EXPECT_NE(LockPython(), 0);
  EXPECT_NE(WaitPythonCommands(), 0);
  // The argument means "disable": 0 leaves __DEBUG at 1, 1 sets it to 0. Both calls report success
  // and switch the flag even with no section to take.
  EXPECT_EQ(suspendDebug(0), 0);
  EXPECT_EQ(__DEBUG, 1);
  resumeDebug();
  EXPECT_EQ(suspendDebug(1), 0);
  EXPECT_EQ(__DEBUG, 0);
  LeaveDebugSection();
  UnLockPython();
  UnBlockPythonCommands();
}

TEST_F(Gates, BeforeTheFirstStartEveryGateFailsAtOnce) { expect_every_gate_fails_at_once(); }

TEST_F(Gates, AfterStopEveryGateFailsAtOnce) {
  start();
  ASSERT_TRUE(sim_run_cycle());
  stopPLC();
  expect_every_gate_fails_at_once();
}

TEST_F(Gates, DebugSectionWithDebuggingOffIsLeftFree) {
  start();
  // With 1 the call switches debugging off and does not keep the section; with 0 the caller keeps
  // it until resumeDebug.
  suspendDebug(1);
  EXPECT_EQ(TryEnterDebugSection(), 0);
  EXPECT_EQ(suspendDebug(0), 0);        // would block forever if the try had kept the section
  EXPECT_EQ(TryEnterDebugSection(), 0); // the host holds it now
  resumeDebug();
  EXPECT_EQ(TryEnterDebugSection(), 1);
  EXPECT_EQ(TryEnterDebugSection(), 0); // held by the first try
  LeaveDebugSection();
  EXPECT_EQ(TryEnterDebugSection(), 1);
  LeaveDebugSection();
}

TEST_F(Gates, ResumeWithoutSuspendTurnsDebuggingOnAndLeavesOneCount) {
  start();
  suspendDebug(1);
  resumeDebug(); // the release has no effect: the section is already free
  EXPECT_EQ(__DEBUG, 1);
  EXPECT_EQ(TryEnterDebugSection(), 1);
  // A count that had risen to two would let this second try in as well, and two threads could then
  // share the section.
  EXPECT_EQ(TryEnterDebugSection(), 0);
  LeaveDebugSection();
}

TEST_F(Gates, SampleSignalsDoNotAccumulateAndCarryTheLatestTick) {
  start();
  __tick = 10;
  InitiateDebugTransfer();
  __tick = 11;
  InitiateDebugTransfer();
  uint32_t tick = 0;
  EXPECT_EQ(WaitDebugData(&tick), 0);
  EXPECT_EQ(tick, 11u);
  // The one wait used up both signals, so a reader that falls behind gets tick 11 once, not 10 and
  // then 11.
  EXPECT_FALSE(pending(debug_wait_sem)); // the next wait would block
}

TEST_F(Gates, TwoWakeUpsOfThePythonWorkerWakeItOnce) {
  start();
  UnBlockPythonCommands();
  UnBlockPythonCommands();
  EXPECT_EQ(WaitPythonCommands(), 0);
  EXPECT_FALSE(pending(python_wait_sem));
}

TEST_F(Gates, TryLockPythonFailsAtOnceWhileTheWorkerHoldsTheLock) {
  start();
  // The return conventions are opposite: LockPython gives 0 on success, TryLockPython gives 1.
  EXPECT_EQ(LockPython(), 0);
  EXPECT_EQ(TryLockPython(), 0);
  UnLockPython();
  EXPECT_EQ(TryLockPython(), 1);
  UnLockPython();
}

TEST_F(Gates, TheSectionTakenOnOneThreadCanBeReleasedOnAnother) {
  start();
  // The taking thread has ended before another one releases. A semaphore allows this; a mutex,
  // which belongs to its locking thread, would not.
  std::thread([] { suspendDebug(0); }).join();
  EXPECT_EQ(TryEnterDebugSection(), 0);
  std::thread([] { resumeDebug(); }).join();
  EXPECT_EQ(TryEnterDebugSection(), 1);
  LeaveDebugSection();
}

TEST_F(Gates, DebuggingStateSurvivesARestart) {
  start();
  suspendDebug(0);
  resumeDebug();
  stopPLC();
  start();
  // Nothing has suspended or resumed since the second start, so this 1 was carried over the stop.
  EXPECT_EQ(__DEBUG, 1);
  EXPECT_EQ(TryEnterDebugSection(), 1);
  LeaveDebugSection();
}

TEST_F(Gates, WaitsStillUnderWayAtStopEndWithAFailure) {
  start();
  // Two readers where the stop releases only one, and a worker blocked on the
  // Python lock the test holds: none of them may hang.
  std::atomic<int> failed_reads{0};
  std::atomic<int> delivered_reads{0};
  auto reader = [&] {
    uint32_t tick = 0;
    (WaitDebugData(&tick) == 0 ? delivered_reads : failed_reads)++;
  };
  std::thread first(reader);
  std::thread second(reader);
  // Taken before the worker starts and never released here, so only the stop can end the worker's
  // wait.
  ASSERT_EQ(LockPython(), 0);
  std::atomic<int> lock_result{-1};
  std::thread worker([&] { lock_result = LockPython(); });
  const PlcHandle wait_sem = debug_wait_sem;
  const PlcHandle lock_sem = python_sem;
  // Stopping earlier would test callers that arrive late instead of waits already under way.
  while (sim_sem_waiters(wait_sem) < 2 || sim_sem_waiters(lock_sem) < 1)
    std::this_thread::yield();
  stopPLC();
  first.join();
  second.join();
  worker.join();
  EXPECT_EQ(delivered_reads + failed_reads, 2);
  // One reader may still get a sample during the stop, so one delivered and one failed is as good
  // as two failed.
  EXPECT_GE(failed_reads, 1);
  EXPECT_NE(lock_result, 0);
}

struct Cas32Case {
  int32_t initial, expected, desired, returned, after;
};

std::ostream& operator<<(std::ostream& out, const Cas32Case& c) {
  return out << c.initial << " ? " << c.expected << " -> " << c.desired;
}

class Cas32 : public testing::TestWithParam<Cas32Case> {};

TEST_P(Cas32, ReturnsThePreviousValueAndStoresOnlyOnAMatch) {
  volatile int32_t target = GetParam().initial;
  EXPECT_EQ(AtomicCompareExchange(&target, GetParam().expected, GetParam().desired), GetParam().returned);
  EXPECT_EQ(target, GetParam().after);
}

// A caller detects success by comparing the result with what it expected: {5, 6, 9, 5, 5} returns
// 5, not 6, so the 9 was not stored.
INSTANTIATE_TEST_SUITE_P(Table, Cas32,
                         testing::Values(Cas32Case{0, 0, 1, 0, 1}, Cas32Case{1, 0, 1, 1, 1},
                                         Cas32Case{1, 1, 0, 1, 0}, Cas32Case{-7, -7, 9, -7, 9},
                                         Cas32Case{5, 6, 9, 5, 5}));

struct Cas64Case {
  int64_t initial, expected, desired, returned, after;
};

std::ostream& operator<<(std::ostream& out, const Cas64Case& c) {
  return out << c.initial << " ? " << c.expected << " -> " << c.desired;
}

class Cas64 : public testing::TestWithParam<Cas64Case> {};

TEST_P(Cas64, ReturnsThePreviousValueAndStoresOnlyWhenBothHalvesMatch) {
  volatile int64_t target = GetParam().initial;
  EXPECT_EQ(AtomicCompareExchange64(&target, GetParam().expected, GetParam().desired), GetParam().returned);
  EXPECT_EQ(target, GetParam().after);
}

// Only bit 32 is set, so adding 5 gives a value whose halves, 1 and 5, can be matched separately.
constexpr int64_t kHigh = int64_t{1} << 32;
INSTANTIATE_TEST_SUITE_P(Table, Cas64,
                         testing::Values(Cas64Case{0, 0, kHigh + 5, 0, kHigh + 5},
                                         Cas64Case{kHigh + 5, 5, 7, kHigh + 5, kHigh + 5}, // low half only
                                         Cas64Case{kHigh + 5, kHigh, 7, kHigh + 5,
                                                   kHigh + 5}, // high half only
                                         Cas64Case{kHigh + 5, kHigh + 5, -1, kHigh + 5, -1}));

TEST(Cas64Threads, ConcurrentIncrementsThroughTheCriticalSectionAreNotLost) {
  volatile int64_t counter = 0;
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        // Exchanging 0 for 0 never changes the counter, which makes it an atomic 64-bit read.
        int64_t seen = AtomicCompareExchange64(&counter, 0, 0);
        // Each step adds one to both halves, so a torn read or write would show. If another thread
        // got in first, the result differs from seen and the step is retried from a fresh read.
        while (AtomicCompareExchange64(&counter, seen, seen + kHigh + 1) != seen)
          seen = AtomicCompareExchange64(&counter, 0, 0);
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  // 4 threads times 20000 steps leave 80000 in each half.
  EXPECT_EQ(AtomicCompareExchange64(&counter, 0, 0), (kHigh + 1) * kThreads * kIncrements);
}

} // namespace
