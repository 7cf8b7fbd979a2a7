// Start, stop, the PLC thread's loop and the order and pacing of cycles, on
// the simulated platform: the thread is real, its timer expires only when the
// test fires it.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "application.h"
#include "platform.h"
#include "plc_runtime.h"
#include "probe_app.h"
#include "sim_control.h"

namespace {

// Takes the runtime through start, cycles and stop on a simulated clock and timer, then checks
// what the probe application recorded: ticks, clock stamps, the shutdown flag and the lock state.
// The PLC thread moves when a test runs a cycle or fires the timer; blocking and releasing the
// probe holds a cycle inside the program while expiries or stops arrive. The parameterized
// fixtures derive from this one to reuse its reset and its stop. Cycle counts taken after a stop
// include the final cycle that the stop runs.
class Lifecycle : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    probe_reset();
    sim_clock_set(1700000000, 0);
  }
  void TearDown() override { stopPLC(); }

  static std::vector<uint32_t> ticks() {
    std::vector<uint32_t> result;
    for (const ProbeCycle& cycle : probe_cycles())
      result.push_back(cycle.tick);
    return result;
  }
};

TEST_F(Lifecycle, StartArmsTheTimerWithOnePeriodAndTheFirstCycleSeesTickOne) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  const SimTimerProgram program = sim_timer_program();
  EXPECT_TRUE(program.armed);
  // A negative due time is relative, as for a Windows waitable timer: 20,000,000 ns / 100 =
  // 200,000 units.
  EXPECT_EQ(program.due_100ns, -200000); // first expiry one 20 ms period after arming
  EXPECT_EQ(program.period_ms, 20);
  EXPECT_EQ(sim_timer_resolution_requests(), 1);
  EXPECT_EQ(probe_init_count(), 1);
  EXPECT_TRUE(probe_cycles().empty()); // nothing runs before the first expiry

  ASSERT_TRUE(sim_run_cycles(3));
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(__tick, 3u);
}

TEST_F(Lifecycle, EachCycleIsStampedWithTheClockBeforeTheProgramRuns) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  sim_clock_set(1700000123, 456);
  ASSERT_TRUE(sim_run_cycle());
  sim_clock_advance_ms(20);
  ASSERT_TRUE(sim_run_cycle());
  const std::vector<ProbeCycle> cycles = probe_cycles();
  ASSERT_EQ(cycles.size(), 2u);
  // Both stamps differ from the time set in SetUp, so the clock is read per cycle and not once at
  // start. 456 ms become 456,000,000 ns, and 20 ms later the second stamp is 476,000,000.
  EXPECT_EQ(cycles[0].stamp.tv_sec, 1700000123);
  EXPECT_EQ(cycles[0].stamp.tv_nsec, 456000000);
  EXPECT_EQ(cycles[1].stamp.tv_sec, 1700000123);
  EXPECT_EQ(cycles[1].stamp.tv_nsec, 476000000);
}

TEST_F(Lifecycle, PlcGetTimeHasMillisecondResolution) {
  // No start comes first: reading the clock does not need a running PLC. 999 is the largest
  // millisecond part, and it must not carry into the seconds.
  sim_clock_set(42, 999);
  TimeSpec now{};
  PLC_GetTime(&now);
  EXPECT_EQ(now.tv_sec, 42);
  EXPECT_EQ(now.tv_nsec, 999000000);
}

TEST_F(Lifecycle, TickWrapsAtTheModulusWhenOneIsSet) {
  // The tick is advanced before the program runs and then reduced by the modulus: after 2 comes 3
  // mod 3 = 0, so 3 itself is never seen.
  greatest_tick_count__ = 3;
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycles(6));
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 2, 0, 1, 2, 0}));
}

TEST_F(Lifecycle, TickWrapsAt32BitsWithoutModulus) {
  // Start does not clear __tick. The first cycle advances this to 0xFFFFFFFF, and the next
  // unsigned increment wraps to 0.
  __tick = 0xFFFFFFFEu;
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycles(3));
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{0xFFFFFFFFu, 0, 1}));
}

struct TickTimeCase {
  uint64_t ticktime;
  uint64_t ticktime_after_init;
  int64_t due_100ns;
  int32_t period_ms;
};

std::ostream& operator<<(std::ostream& out, const TickTimeCase& c) {
  return out << "ticktime " << c.ticktime;
}

// Lifecycle already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CycleTime : public Lifecycle, public testing::WithParamInterface<TickTimeCase> {};

TEST_P(CycleTime, InitReplacesZeroAndTheTimerDropsFractionsOfAMillisecond) {
  // Has to be set before the start, which both replaces a zero and programs the timer from the
  // result.
  common_ticktime__ = GetParam().ticktime;
  ASSERT_EQ(startPLC(0, nullptr), 0);
  EXPECT_EQ(common_ticktime__, GetParam().ticktime_after_init);
  const SimTimerProgram program = sim_timer_program();
  EXPECT_EQ(program.due_100ns, GetParam().due_100ns);
  EXPECT_EQ(program.period_ms, GetParam().period_ms);
}

// For 1,500,000 ns the due time keeps the half millisecond (15,000 units), but the period is cut
// to 1 ms, so later expiries come faster than the tick time says. A tick time of 0 becomes
// 1,000,000 ns, which gives 10,000 units and 1 ms.
INSTANTIATE_TEST_SUITE_P(Table, CycleTime,
                         testing::Values(TickTimeCase{0, 1000000, -10000, 1},
                                         TickTimeCase{1500000, 1500000, -15000, 1},
                                         TickTimeCase{20000000, 20000000, -200000, 20}));

struct SetTimerCase {
  uint64_t next;
  uint64_t period;
  int64_t due_100ns;
  int32_t period_ms;
};

std::ostream& operator<<(std::ostream& out, const SetTimerCase& c) {
  // Printed as signed, so a negative next that was wrapped into the unsigned type reads as
  // -5000000 and not as a huge number.
  return out << "next " << static_cast<int64_t>(c.next) << " period " << c.period;
}

class SetTimer : public Lifecycle, public testing::WithParamInterface<SetTimerCase> {};

TEST_P(SetTimer, ProgramsDueTimeIn100nsUnitsAndPeriodInWholeMilliseconds) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  // Replaces the programming that the start made, so the values read back come from this call.
  PLC_SetTimer(GetParam().next, GetParam().period);
  const SimTimerProgram program = sim_timer_program();
  EXPECT_EQ(program.due_100ns, GetParam().due_100ns);
  EXPECT_EQ(program.period_ms, GetParam().period_ms);
}

// Both divisions drop the remainder: 1,999,999 ns gives 19,999 units and 1 ms. Periods under a
// millisecond are raised to 1, because a period of 0 would make a Windows timer expire only once.
// A next of 99 gives 0 units and 150 gives 1. The last case has nanosecond values beyond 32 bits,
// so the arithmetic must stay 64-bit until after the division.
INSTANTIATE_TEST_SUITE_P(
    Table, SetTimer,
    testing::Values(SetTimerCase{20000000, 20000000, -200000, 20}, SetTimerCase{1999999, 1999999, -19999, 1},
                    SetTimerCase{0, 999999, 0, 1}, SetTimerCase{99, 0, 0, 1},
                    SetTimerCase{150, 1000000, -1, 1},
                    // a negative next counts from now backwards: already past, expire at once
                    SetTimerCase{static_cast<uint64_t>(-5000000), 20000000, 50000, 20},
                    SetTimerCase{3000000000ULL, 5000000000ULL, -30000000, 5000}));

TEST_F(Lifecycle, SetTimerWithoutATimerReportsAndTouchesNothing) {
  testing::internal::CaptureStdout();
  PLC_SetTimer(20000000, 20000000); // before any start
  ASSERT_EQ(startPLC(0, nullptr), 0);
  stopPLC();
  // Read after the stop, so the programming done by the start is already counted and only the late
  // call could change it.
  const uint64_t sets = sim_timer_program().set_count;
  PLC_SetTimer(20000000, 20000000); // after stop
  fflush(stdout);
  const std::string output = testing::internal::GetCapturedStdout();
  // 6 is the Windows code for an invalid handle. The whole output is compared, so the start and
  // stop between the two calls must print nothing.
  EXPECT_EQ(output, "SetWaitableTimer failed (6)\nSetWaitableTimer failed (6)\n");
  EXPECT_EQ(sim_timer_program().set_count, sets);
}

TEST_F(Lifecycle, ANegativePeriodFailsAndTheTimerKeepsItsProgramming) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  const SimTimerProgram before = sim_timer_program();
  testing::internal::CaptureStdout();
  // -25 ms as the unsigned period: its whole milliseconds do not fit a
  // positive 32-bit period, which the platform's timer refuses.
  PLC_SetTimer(static_cast<uint64_t>(-25000000), static_cast<uint64_t>(-25000000));
  fflush(stdout);
  // 87 is the Windows code for an invalid parameter.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SetWaitableTimer failed (87)\n");
  const SimTimerProgram after = sim_timer_program();
  EXPECT_EQ(after.set_count, before.set_count);
  EXPECT_EQ(after.due_100ns, before.due_100ns);
  EXPECT_EQ(after.period_ms, before.period_ms);
}

TEST_F(Lifecycle, StartSetsTheNumericLocaleToC) {
  // Any locale but "C" to start from: glibc has C.UTF-8, msvcrt named ones.
  if (!setlocale(LC_NUMERIC, "C.UTF-8") && !setlocale(LC_NUMERIC, "German_Germany.1252"))
    GTEST_SKIP() << "no other numeric locale to start from";
  ASSERT_EQ(startPLC(0, nullptr), 0);
  // A null locale only queries. Under a locale with a decimal comma, printf and strtod would write
  // and read real numbers differently.
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
}

TEST_F(Lifecycle, AnOverrunIsFollowedByExactlyOneImmediateCycle) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_wait_until_timer_waited_on());
  probe_block_next_cycle();
  sim_timer_fire();
  // The first expiry must be consumed before the others are fired. Otherwise they could merge with
  // it and no catch-up cycle would follow.
  ASSERT_TRUE(probe_wait_until_blocked());
  for (int missed = 0; missed < 4; ++missed) // four periods pass while the cycle runs
    sim_timer_fire();
  probe_release_cycle();
  ASSERT_TRUE(probe_wait_for_cycles(2));
  ASSERT_TRUE(sim_wait_until_timer_waited_on());
  // Waiting again with no expiry pending: exactly one catch-up cycle ran.
  EXPECT_EQ(probe_cycles().size(), 2u);
  // The timer holds at most one pending expiry: one return began the held cycle, and the four
  // missed periods together gave the second.
  EXPECT_EQ(sim_timer_wait_returns(), 2u);
}

TEST_F(Lifecycle, ReprogrammingDiscardsAnExpiryNotYetWaitedFor) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_wait_until_timer_waited_on());
  probe_block_next_cycle();
  sim_timer_fire();
  ASSERT_TRUE(probe_wait_until_blocked());
  sim_timer_fire();                 // an expiry during the cycle...
  PLC_SetTimer(20000000, 20000000); // ...cleared by re-programming
  probe_release_cycle();
  ASSERT_TRUE(sim_wait_until_timer_waited_on());
  // Without the re-programming the pending expiry would have brought a second cycle, as in the
  // overrun test.
  EXPECT_EQ(probe_cycles().size(), 1u);
}

TEST_F(Lifecycle, StopRunsExactlyOneFinalCycleWithShutdownSet) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycles(2));
  EXPECT_EQ(ForceSaveRetainReq(), 0);
  stopPLC();
  // Can be read without waiting, since stopPLC returns only after the final cycle has run.
  const std::vector<ProbeCycle> cycles = probe_cycles();
  ASSERT_EQ(cycles.size(), 3u);
  EXPECT_EQ(cycles[0].shutdown, 0);
  EXPECT_EQ(cycles[1].shutdown, 0);
  EXPECT_EQ(cycles[2].shutdown, 1);
  // The final cycle advances the tick like any other.
  EXPECT_EQ(cycles[2].tick, 3u);
  EXPECT_EQ(ForceSaveRetainReq(), 1);
}

TEST_F(Lifecycle, StopWhileACycleRunsLetsItFinishThenRunsTheFinalCycle) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_wait_until_timer_waited_on());
  probe_block_next_cycle();
  sim_timer_fire();
  ASSERT_TRUE(probe_wait_until_blocked());
  // On its own thread because stopPLC waits for the cycle held in the program; called here, it
  // would never reach the release below.
  std::thread stopper([] { stopPLC(); });
  probe_release_cycle();
  stopper.join();
  const std::vector<ProbeCycle> cycles = probe_cycles();
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_EQ(cycles[0].shutdown, 0);
  EXPECT_EQ(cycles[1].shutdown, 1);
}

TEST_F(Lifecycle, RestartInitialisesAgainAndContinuesTheTick) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycles(3));
  stopPLC(); // final cycle: tick 4
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycle());
  // The stop had left this request set; the new start clears it, so ordinary cycles do not run as
  // shutdown cycles.
  EXPECT_EQ(ForceSaveRetainReq(), 0);
  EXPECT_EQ(probe_init_count(), 2);
  // Tick 4 belongs to the first run's final cycle, so 5 is the first tick of the second run.
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(Lifecycle, TheCycleHoldsThePythonLockWhileTheProgramRuns) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycle());
  ASSERT_EQ(probe_cycles().size(), 1u);
  EXPECT_TRUE(probe_cycles()[0].python_lock_busy);
  // ...and releases it at the end of the cycle.
  EXPECT_EQ(TryLockPython(), 1);
  // Gives back what the successful try took, so the final cycle run in TearDown finds the lock
  // free.
  UnLockPython();
}

// A host that stops from several threads at once: one stop runs the final
// cycle, the others wait for it, and every call returns once the runtime has
// stopped. The cycle under way when they call is held in the program so that
// all of them are inside stopPLC together.
TEST_F(Lifecycle, ConcurrentStopsAllReturnOnceTheRuntimeHasStopped) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycles(2));
  ASSERT_TRUE(sim_wait_until_timer_waited_on());
  probe_block_next_cycle();
  sim_timer_fire();
  ASSERT_TRUE(probe_wait_until_blocked());

  constexpr int kStoppers = 4;
  std::atomic<int> returned{0};
  // Sized up front, and each stopper writes only its own element, so no lock is needed; the values
  // are read after the joins.
  std::vector<size_t> cycles_seen(kStoppers, 0);
  std::vector<std::thread> stoppers;
  for (int i = 0; i < kStoppers; ++i)
    stoppers.emplace_back([&, i] {
      stopPLC();
      // Counted right after this thread's own stop returns, which shows whether that call came
      // back too early.
      cycles_seen[i] = probe_cycles().size();
      ++returned;
    });
  // A stop that hangs fails here, not at the test's time limit.
  std::thread watchdog([&] {
    for (int waited_ms = 0; returned.load() < kStoppers; waited_ms += 10) {
      if (waited_ms > 30000) {
        fprintf(stderr, "concurrent stops did not return\n");
        // Ends the process without running destructors or exit handlers, since the stuck threads
        // could never be joined.
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  probe_release_cycle();
  for (std::thread& t : stoppers)
    t.join();
  // Ends within about one 10 ms poll, as all four stoppers have counted themselves by now.
  watchdog.join();
  const std::vector<ProbeCycle> cycles = probe_cycles();
  ASSERT_EQ(cycles.size(), 4u) << "two cycles, the one held, one final cycle";
  EXPECT_EQ(cycles[2].shutdown, 0);
  EXPECT_EQ(cycles[3].shutdown, 1);
  for (size_t seen : cycles_seen)
    EXPECT_EQ(seen, 4u) << "a stop returned before the final cycle had run";
}

// A second start while the runtime runs is refused with a message; the
// running PLC thread, its timer and its gates stay as they are, nothing is
// initialised again, and one stop ends it all.
TEST_F(Lifecycle, StartWhileRunningIsRefusedAndTheRuntimeGoesOn) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycle());
  // Copied before the second start, so a handle that was replaced or cleared by it shows up in the
  // comparison.
  const PlcHandle handles[] = {PLC_thread, PLC_timer, debug_sem, debug_wait_sem, python_sem, python_wait_sem};
  testing::internal::CaptureStdout();
  EXPECT_EQ(startPLC(0, nullptr), 1);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("already running"), std::string::npos) << said;
  const PlcHandle after[] = {PLC_thread, PLC_timer, debug_sem, debug_wait_sem, python_sem, python_wait_sem};
  for (size_t i = 0; i < std::size(handles); ++i)
    EXPECT_EQ(after[i], handles[i]) << "handle " << i;
  EXPECT_EQ(probe_init_count(), 1);
  EXPECT_EQ(sim_timer_program().set_count, 1u) << "the timer was not programmed again";
  ASSERT_TRUE(sim_run_cycles(2));
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 2, 3}));
  stopPLC();
  // One cycle before the refused start, two after it and one final cycle; a second PLC thread
  // would have added its own.
  EXPECT_EQ(probe_cycles().size(), 4u);
  EXPECT_EQ(sim_sem_waiters(debug_wait_sem), 0u);
  ASSERT_EQ(startPLC(0, nullptr), 0) << "after the stop a start works again";
}

TEST_F(Lifecycle, StopWithoutStartAndTwiceNeitherHangsNorCrashes) {
  stopPLC();
  stopPLC();
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycle());
  stopPLC();
  stopPLC();
  // One ordinary and one final cycle: the repeated stop runs no further one.
  EXPECT_EQ(probe_cycles().size(), 2u);
}

// kind and nth choose which creation call fails, counted from 1 within its kind. inits is how
// often the application was initialised before the start gave up.
struct StartFailure {
  SimObject kind;
  int nth;
  const char* message;
  int inits;
};

std::ostream& operator<<(std::ostream& out, const StartFailure& c) {
  // Indexed by the enumerator's value, so the order must follow that of SimObject.
  static const char* const kinds[] = {"semaphore", "timer", "thread"};
  return out << kinds[static_cast<int>(c.kind)] << " " << c.nth;
}

class FailedStart : public Lifecycle, public testing::WithParamInterface<StartFailure> {};

TEST_P(FailedStart, ReportsTheStepWithTheErrorCodeAndALaterStopIsSafe) {
  sim_fail_create(GetParam().kind, GetParam().nth, 5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(startPLC(0, nullptr), 1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().message);
  EXPECT_EQ(probe_init_count(), GetParam().inits);
  // The failed start may have created some of its objects and not others, and the stop has to cope
  // with either.
  stopPLC();
  EXPECT_TRUE(probe_cycles().empty()); // no thread, no final cycle
  // The library starts normally afterwards.
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycle());
}

// The semaphore rows fix the creation order: debug_sem, debug_wait_sem, python_sem,
// python_wait_sem. The inits column shows that the application is initialised after the timer has
// been created and before the thread is, so only a thread failure leaves a count of 1.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedStart,
    testing::Values(
        StartFailure{SimObject::Semaphore, 1, "startPLC CreateSemaphore debug_sem error: 5\n", 0},
        StartFailure{SimObject::Semaphore, 2, "startPLC CreateSemaphore debug_wait_sem error: 5\n", 0},
        StartFailure{SimObject::Semaphore, 3, "startPLC CreateSemaphore python_sem error: 5\n", 0},
        StartFailure{SimObject::Semaphore, 4, "startPLC CreateSemaphore python_wait_sem error: 5\n", 0},
        StartFailure{SimObject::Timer, 1, "CreateWaitableTimer failed (5)\n", 0},
        StartFailure{SimObject::Thread, 1, "startPLC CreateThread error: 5\n", 1}));

TEST_F(Lifecycle, StopAfterAFailedRestartDoesNotWaitForTheEarlierThread) {
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycle());
  stopPLC();
  // Thread creation is the last step that can fail in the table above, so this restart gets as far
  // as possible without a new thread.
  sim_fail_create(SimObject::Thread, 1, 11);
  testing::internal::CaptureStdout();
  EXPECT_EQ(startPLC(0, nullptr), 1);
  testing::internal::GetCapturedStdout();
  stopPLC(); // must not join or close the thread of the first start again
  // Both belong to the first run, one ordinary and one final; the failed restart and its stop add
  // none.
  EXPECT_EQ(probe_cycles().size(), 2u);
}

} // namespace
