// Atomic64CS on Linux inherits priority: while a SCHED_FIFO thread waits for
// it, the thread that holds it runs at the waiter's priority, so a thread of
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

#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

PlcCriticalSection section;
std::atomic<bool> held{false};
std::atomic<bool> waiting{false};
std::atomic<long long> waited_ms{-1};

void spin_for(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
  }
}

void* holder(void*) {
  plat_cs_enter(&section);
  held = true;
  while (!waiting)
    sched_yield();
  spin_for(50ms);
  plat_cs_leave(&section);
  return nullptr;
}

void* waiter(void*) {
  waiting = true;
  const auto asked = Clock::now();
  plat_cs_enter(&section);
  waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  plat_cs_leave(&section);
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

TEST(Atomic64Section, TheHolderRunsAtTheWaitersPriority) {
  plat_cs_init(&section);
  const int cpu = first_allowed_cpu();
  pthread_t low;
  if (!start_fifo(&low, holder, 10, cpu)) {
    plat_cs_delete(&section);
    GTEST_SKIP() << "SCHED_FIFO not permitted here";
  }
  while (!held)
    std::this_thread::sleep_for(1ms);
  pthread_t high;
  ASSERT_TRUE(start_fifo(&high, waiter, 30, cpu));
  while (!waiting)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms); // the waiter blocks in the section meanwhile
  pthread_t middle;
  ASSERT_TRUE(start_fifo(&middle, spinner, 20, cpu));
  pthread_join(high, nullptr);
  pthread_join(low, nullptr);
  pthread_join(middle, nullptr);
  plat_cs_delete(&section);
  EXPECT_GE(waited_ms.load(), 0);
  EXPECT_LT(waited_ms.load(), 500) << "the holder was kept off the processor by a lower priority";
}

} // namespace
