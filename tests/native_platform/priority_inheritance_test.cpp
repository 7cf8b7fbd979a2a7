// Atomic64CS and the platform core's slot locks on Linux inherit priority:
// while a SCHED_FIFO thread waits for one, the thread that holds it runs at
// the waiter's priority, so a thread of
// a priority between the two cannot keep the holder (and so the waiter) off
// the processor. Three SCHED_FIFO threads on one processor: the holder (10)
// spins 50 ms inside the section; the waiter (30) asks for it; a thread of
// priority 20 spins 800 ms meanwhile. With inheritance the waiter gets the
// section after about the holder's 50 ms; without, only after the 800 ms.
// Skipped where SCHED_FIFO is not permitted.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "handle_pool.h"
#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The lock under test, taken and left by the threads below.
void (*enter_lock)() = nullptr;
void (*leave_lock)() = nullptr;
std::atomic<bool> held{false};
std::atomic<bool> waiting{false};
std::atomic<long long> waited_ms{-1};

void spin_for(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
  }
}

void* holder(void*) {
  enter_lock();
  held = true;
  while (!waiting)
    sched_yield();
  spin_for(50ms);
  leave_lock();
  return nullptr;
}

void* waiter(void*) {
  waiting = true;
  const auto asked = Clock::now();
  enter_lock();
  waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  leave_lock();
  return nullptr;
}

void* spinner(void*) {
  spin_for(800ms);
  return nullptr;
}

// A SCHED_FIFO thread of `priority` on `cpu`; false where that is not permitted.
bool start_fifo(pthread_t* thread, void* (*body)(void*), int priority, int cpu) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
  sched_param param{};
  param.sched_priority = priority;
  pthread_attr_setschedparam(&attributes, &param);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(cpu, &cpus);
  pthread_attr_setaffinity_np(&attributes, sizeof cpus, &cpus);
  const int created = pthread_create(thread, &attributes, body, nullptr);
  pthread_attr_destroy(&attributes);
  return created == 0;
}

int first_allowed_cpu() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &cpus))
      return cpu;
  return 0;
}

// Runs the three threads over the lock that enter_lock and leave_lock take;
// false (and nothing run) where SCHED_FIFO is not permitted.
bool run_inversion_scenario() {
  const int cpu = first_allowed_cpu();
  pthread_t low;
  if (!start_fifo(&low, holder, 10, cpu))
    return false;
  while (!held)
    std::this_thread::sleep_for(1ms);
  pthread_t high;
  EXPECT_TRUE(start_fifo(&high, waiter, 30, cpu));
  while (!waiting)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms); // the waiter blocks on the lock meanwhile
  pthread_t middle;
  EXPECT_TRUE(start_fifo(&middle, spinner, 20, cpu));
  pthread_join(high, nullptr);
  pthread_join(low, nullptr);
  pthread_join(middle, nullptr);
  return true;
}

void expect_no_inversion() {
  EXPECT_GE(waited_ms.load(), 0);
  EXPECT_LT(waited_ms.load(), 500) << "the holder was kept off the processor by a lower priority";
}

PlcCriticalSection section;

TEST(Atomic64Section, TheHolderRunsAtTheWaitersPriority) {
  plat_cs_init(&section);
  enter_lock = [] { plat_cs_enter(&section); };
  leave_lock = [] { plat_cs_leave(&section); };
  const bool ran = run_inversion_scenario();
  plat_cs_delete(&section);
  if (!ran)
    GTEST_SKIP() << "SCHED_FIFO not permitted here";
  expect_no_inversion();
}

// The lock of a semaphore's slot, which the PLC thread takes in a release of a
// gate that wakes a waiter.
SlotMutex slot_lock;

TEST(SlotLock, TheHolderRunsAtTheWaitersPriority) {
  enter_lock = [] { slot_lock.lock(); };
  leave_lock = [] { slot_lock.unlock(); };
  if (!run_inversion_scenario())
    GTEST_SKIP() << "SCHED_FIFO not permitted here";
  expect_no_inversion();
}

} // namespace
