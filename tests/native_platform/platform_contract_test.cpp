// The handle and waiting contract of platform.h that every backend keeps,
// built once against each (the native backend of the system and the
// simulated one): pools that give every slot back, waits that a close ends
// however many threads wait, natives that outlive their last waiter only, and
// a failure of any primitive reported to the caller without a trace left
// behind. Failures are injected into the backend's primitives through
// platform_faults.h. Written against platform.h and platform_faults.h alone;
// no test here needs a timer to expire.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "platform_faults.h"
#include "waiting.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kInjected = 1234;

// `count` threads, each blocked in `wait` once this returns.
std::vector<std::future<uint32_t>> start_waiters(size_t count, const std::function<uint32_t()>& wait) {
  std::vector<std::future<uint32_t>> waiters;
  waiters.reserve(count);
  for (size_t i = 0; i < count; ++i)
    waiters.push_back(std::async(std::launch::async, wait));
  let_waiters_block();
  return waiters;
}

class PlatformContract : public testing::Test {
protected:
  void TearDown() override { plat_clear_faults(); }
};

int body_returning_parameter(void* parameter) { return *static_cast<int*>(parameter); }
int thread_value = 7;

// Each kind of object: how to make one and how to be rid of it, and how many
// its pool holds.
struct Kind {
  const char* name;
  std::function<PlcHandle()> create;
  std::function<void(PlcHandle)> close;
  int capacity;
};

const Kind kinds[] = {
    {"semaphore", [] { return plat_sem_create(0, 1); }, plat_sem_close, 64},
    {"timer", plat_timer_create, plat_timer_close, 16},
    {"thread", [] { return plat_thread_create(body_returning_parameter, &thread_value); },
     [](PlcHandle thread) {
       plat_thread_join(thread);
       plat_thread_close(thread);
     },
     16},
};

// Creates as many as the pool gives; every handle distinct and not null.
std::vector<PlcHandle> fill(const Kind& kind) {
  std::vector<PlcHandle> handles;
  for (int i = 0; i < kind.capacity + 1; ++i) {
    PlcHandle handle = kind.create();
    if (!handle)
      break;
    handles.push_back(handle);
  }
  return handles;
}

void empty(const Kind& kind, const std::vector<PlcHandle>& handles) {
  for (PlcHandle handle : handles)
    kind.close(handle);
}

// A full pool refuses the next create; every closed slot is given back.
TEST_F(PlatformContract, EveryPoolGivesBackWhatIsClosed) {
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (int round = 0; round < 2; ++round) {
      const std::vector<PlcHandle> handles = fill(kind);
      EXPECT_EQ(handles.size(), static_cast<size_t>(kind.capacity)) << "round " << round;
      EXPECT_NE(plat_last_error(), 0u) << "the refused create says why";
      empty(kind, handles);
    }
  }
}

struct CreateFault {
  const char* what;
  PlatPrimitive primitive;
  const Kind& kind;
};

// A create whose primitive fails returns null with the primitive's error
// and takes no slot: the next create succeeds and the pool is whole.
TEST_F(PlatformContract, AFailedPrimitiveFailsTheCreateAndLeavesNoTrace) {
  const CreateFault faults[] = {
      {"semaphore", PlatPrimitive::EventCreate, kinds[0]},
      {"timer's stop event", PlatPrimitive::EventCreate, kinds[1]},
      {"timer", PlatPrimitive::TimerCreate, kinds[1]},
      {"thread", PlatPrimitive::ThreadStart, kinds[2]},
  };
  for (const CreateFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    plat_fail_primitive(fault.primitive, 1, kInjected);
    EXPECT_EQ(fault.kind.create(), nullptr);
    EXPECT_EQ(plat_last_error(), kInjected);
    PlcHandle next = fault.kind.create();
    EXPECT_NE(next, nullptr) << "the fault was not spent by the failed create";
    fault.kind.close(next);
    const std::vector<PlcHandle> handles = fill(fault.kind);
    EXPECT_EQ(handles.size(), static_cast<size_t>(fault.kind.capacity)) << "a failed create kept its slot";
    empty(fault.kind, handles);
  }
}

// ---- Semaphores -----------------------------------------------------------------

// A close fails every one of several waiters (for a timer it is the stop
// signal); the slot is given back only once the last has left, and then the
// whole pool is there again.
TEST_F(PlatformContract, CloseFailsEveryWaiterAndTheLastOneGivesTheSlotBack) {
  struct Waitable {
    const Kind& kind;
    void (*prepare)(PlcHandle);
    uint32_t (*wait)(PlcHandle);
  };
  const Waitable waitables[] = {
      {kinds[0], [](PlcHandle) {}, plat_sem_wait},
      {kinds[1], [](PlcHandle timer) { plat_timer_set(timer, -100000000, 10000); },
       plat_timer_wait}, // in 10 s
  };
  for (const Waitable& waitable : waitables) {
    SCOPED_TRACE(waitable.kind.name);
    PlcHandle handle = waitable.kind.create();
    ASSERT_NE(handle, nullptr);
    waitable.prepare(handle);
    std::vector<std::future<uint32_t>> waiters = start_waiters(3, [&] { return waitable.wait(handle); });
    waitable.kind.close(handle);
    for (std::future<uint32_t>& waiter : waiters)
      EXPECT_EQ(result_of(waiter, "waiter"), PLAT_WAIT_FAILED);
    const std::vector<PlcHandle> handles = fill(waitable.kind);
    EXPECT_EQ(handles.size(), static_cast<size_t>(waitable.kind.capacity));
    empty(waitable.kind, handles);
  }
}

// The release just before a close goes to the waiter it woke; the others fail.
TEST_F(PlatformContract, AReleaseJustBeforeTheCloseGoesToOneWaiter) {
  PlcHandle sem = plat_sem_create(0, 1);
  ASSERT_NE(sem, nullptr);
  std::vector<std::future<uint32_t>> waiters = start_waiters(2, [sem] { return plat_sem_wait(sem); });
  ASSERT_TRUE(plat_sem_release(sem));
  plat_sem_close(sem);
  int taken = 0;
  for (std::future<uint32_t>& waiter : waiters) {
    const uint32_t result = result_of(waiter, "semaphore waiter");
    EXPECT_TRUE(result == PLAT_WAIT_OK || result == PLAT_WAIT_FAILED) << result;
    taken += result == PLAT_WAIT_OK ? 1 : 0;
  }
  EXPECT_EQ(taken, 1);
}

// A wait whose primitive fails reports the failure and leaves the count to
// the next wait.
TEST_F(PlatformContract, AFailedWaitFailsAndTheSemaphoreWorksOn) {
  PlcHandle sem = plat_sem_create(0, 1);
  ASSERT_NE(sem, nullptr);
  plat_fail_primitive(PlatPrimitive::EventWait, 1, kInjected);
  EXPECT_EQ(plat_sem_wait(sem), PLAT_WAIT_FAILED);
  EXPECT_EQ(plat_last_error(), kInjected);
  EXPECT_TRUE(plat_sem_release(sem));
  EXPECT_EQ(plat_sem_wait(sem), PLAT_WAIT_OK);
  plat_sem_close(sem);
}

// A release that cannot wake the waiter fails and counts nothing; the next
// release wakes it.
TEST_F(PlatformContract, AReleaseThatCannotWakeTheWaiterFailsAndCountsNothing) {
  PlcHandle sem = plat_sem_create(0, 1);
  ASSERT_NE(sem, nullptr);
  std::future<uint32_t> waiter = std::async(std::launch::async, [sem] { return plat_sem_wait(sem); });
  let_waiters_block();
  plat_fail_primitive(PlatPrimitive::EventSignal, 1, kInjected);
  EXPECT_FALSE(plat_sem_release(sem));
  EXPECT_EQ(plat_last_error(), kInjected);
  EXPECT_EQ(plat_sem_trywait(sem), PLAT_WAIT_TIMEOUT) << "the failed release counted";
  EXPECT_TRUE(plat_sem_release(sem));
  EXPECT_EQ(result_of(waiter, "semaphore waiter"), PLAT_WAIT_OK);
  plat_sem_close(sem);
}

// The lock-free try and release (no waiter inside) racing a wait that blocks:
// every count a release gave is taken exactly once, by the waiter or by a try,
// and a waiter that blocks is woken by the next release however the tries
// interleave. A lost wake-up hangs the round trip (result_of ends the test);
// a count made or lost breaks the sum.
TEST_F(PlatformContract, TriesAndReleasesRacingABlockedWaitLoseNoCountAndNoWakeUp) {
  constexpr int kRoundTrips = 1000;
  PlcHandle sem = plat_sem_create(0, 1);
  PlcHandle ack = plat_sem_create(0, 1);
  ASSERT_NE(sem, nullptr);
  ASSERT_NE(ack, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> released{0};
  std::atomic<int> tried_taken{0};
  std::atomic<int> waited{0};
  // Tries all the time; what it takes it gives back at once, so that the
  // waiter's count comes and goes under it, at most once a round trip: where
  // a wake-up is slow (Wine) a trier taking it every time would leave the
  // waiter crawling.
  std::future<void> trier = std::async(std::launch::async, [&] {
    int round_taken = -1;
    while (!done.load()) {
      const int round = waited.load();
      if (round == round_taken) {
        std::this_thread::yield();
        continue;
      }
      if (plat_sem_trywait(sem) == PLAT_WAIT_OK) {
        ++tried_taken;
        round_taken = round;
        if (plat_sem_release(sem))
          ++released;
      }
    }
  });
  std::future<void> waiter = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRoundTrips; ++i) {
      if (plat_sem_wait(sem) != PLAT_WAIT_OK)
        break;
      ++waited;
      plat_sem_release(ack);
    }
  });
  std::future<int> releaser = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRoundTrips; ++i) {
      if (plat_sem_release(sem))
        ++released;
      if (plat_sem_wait(ack) != PLAT_WAIT_OK)
        return i;
    }
    return kRoundTrips;
  });
  EXPECT_EQ(result_of(releaser, "the releaser (a lost wake-up)"), kRoundTrips);
  result_of(waiter, "the waiter (a lost wake-up)");
  done.store(true);
  trier.get();
  EXPECT_EQ(waited.load(), kRoundTrips);
  const int left = plat_sem_trywait(sem) == PLAT_WAIT_OK ? 1 : 0;
  EXPECT_EQ(released.load(), waited.load() + tried_taken.load() + left) << "a count was made or lost";
  EXPECT_EQ(plat_sem_trywait(sem), PLAT_WAIT_TIMEOUT);
  plat_sem_close(sem);
  plat_sem_close(ack);
}

// Releases and tries on a handle racing its close: none succeeds once the
// close has returned, and none reaches the semaphore created next in the same
// slot (nobody releases that one, so it stays empty).
TEST_F(PlatformContract, ReleasesAndTriesRacingACloseFailAfterItAndNeverReachTheNextSemaphore) {
  for (int round = 0; round < 20; ++round) {
    PlcHandle sem = plat_sem_create(1, 1);
    ASSERT_NE(sem, nullptr);
    std::atomic<bool> closed{false};
    std::atomic<bool> stop{false};
    auto hammer = [&] {
      int late_successes = 0;
      while (!stop.load()) {
        const bool was_closed = closed.load();
        const bool released = plat_sem_release(sem);
        const bool taken = plat_sem_trywait(sem) == PLAT_WAIT_OK;
        if (was_closed && (released || taken))
          ++late_successes;
      }
      return late_successes;
    };
    std::future<int> first = std::async(std::launch::async, hammer);
    std::future<int> second = std::async(std::launch::async, hammer);
    std::this_thread::sleep_for(2ms);
    plat_sem_close(sem);
    closed.store(true);
    PlcHandle next = plat_sem_create(0, 1);
    ASSERT_NE(next, nullptr);
    std::this_thread::sleep_for(2ms);
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(plat_sem_trywait(next), PLAT_WAIT_TIMEOUT) << "a stale release reached the next semaphore";
    stop.store(true);
    EXPECT_EQ(result_of(first, "hammer"), 0) << "a call succeeded after the close";
    EXPECT_EQ(result_of(second, "hammer"), 0) << "a call succeeded after the close";
    EXPECT_EQ(plat_sem_wait(sem), PLAT_WAIT_FAILED);
    plat_sem_close(next);
  }
}

// Counts beyond what the semaphore's state word holds are refused at create.
TEST_F(PlatformContract, ASemaphoreCountTooLargeIsRefusedAtCreate) {
  EXPECT_EQ(plat_sem_create(0, 128), nullptr);
  EXPECT_NE(plat_last_error(), 0u);
  EXPECT_EQ(plat_sem_create(128, 1), nullptr);
  PlcHandle sem = plat_sem_create(0, 127);
  ASSERT_NE(sem, nullptr);
  plat_sem_close(sem);
}

// ---- Timer ---------------------------------------------------------------------

TEST_F(PlatformContract, FailedTimerPrimitivesReachTheCaller) {
  PlcHandle timer = plat_timer_create();
  ASSERT_NE(timer, nullptr);
  plat_fail_primitive(PlatPrimitive::TimerArm, 1, kInjected);
  EXPECT_FALSE(plat_timer_set(timer, -100000000, 10000));
  EXPECT_EQ(plat_last_error(), kInjected);
  EXPECT_TRUE(plat_timer_set(timer, -100000000, 10000));
  plat_fail_primitive(PlatPrimitive::TimerWait, 1, kInjected);
  EXPECT_EQ(plat_timer_wait(timer), PLAT_WAIT_FAILED);
  EXPECT_EQ(plat_last_error(), kInjected);
  plat_timer_close(timer);
}

// ---- Thread ----------------------------------------------------------------------

// A join that fails leaves the thread joinable; a stale handle reaches nothing.
TEST_F(PlatformContract, AFailedJoinCanBeTriedAgainAndAClosedThreadIsGone) {
  PlcHandle thread = plat_thread_create(body_returning_parameter, &thread_value);
  ASSERT_NE(thread, nullptr);
  plat_fail_primitive(PlatPrimitive::ThreadJoin, 1, kInjected);
  EXPECT_FALSE(plat_thread_join(thread));
  EXPECT_EQ(plat_last_error(), kInjected);
  EXPECT_TRUE(plat_thread_join(thread));
  plat_thread_close(thread);
  PlcHandle next = plat_thread_create(body_returning_parameter, &thread_value);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(plat_thread_join(thread)) << "a stale handle joined the new thread";
  EXPECT_TRUE(plat_thread_join(next));
  plat_thread_close(next);
}

// A thread closed before it ran keeps its own body: its slot is not handed
// to the next thread until it has started.
TEST_F(PlatformContract, AThreadClosedAtOnceStillRunsItsOwnBody) {
  static std::atomic<int> first_runs{0};
  static std::atomic<int> second_runs{0};
  for (int i = 0; i < 50; ++i) {
    plat_thread_close(plat_thread_create(
        [](void*) {
          ++first_runs;
          return 0;
        },
        nullptr));
    PlcHandle second = plat_thread_create(
        [](void*) {
          ++second_runs;
          return 0;
        },
        nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(plat_thread_join(second));
    plat_thread_close(second);
  }
  for (int i = 0; i < 500 && first_runs.load() < 50; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(first_runs.load(), 50);
  EXPECT_EQ(second_runs.load(), 50);
}

} // namespace
