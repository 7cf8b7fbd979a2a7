// A test application for the real Linux backend: per cycle it records the
// monotonic time, the tick, PLC_shutdown and the PLC thread's scheduling.
#include "rt_probe_app.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/prctl.h>

#include "plc_runtime.h"
#include "variable_table.h"

namespace {
// Guards cycles, which the PLC thread appends to while the test thread waits and copies.
std::mutex mutex;
std::condition_variable changed;
std::vector<RtCycle> cycles;
ValueCell(BOOL) probe_cell;

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before the multiplication, which would overflow where time_t has 32
  // bits.
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}
} // namespace

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;
void config_init__(void) {}
// Runs on the PLC thread, so pthread_self and prctl report that thread's scheduling and slack. The
// time is taken before the mutex, so a wait for the lock cannot shift it.
void config_run__(uint32_t tick) {
  RtCycle cycle{};
  cycle.monotonic_ns = monotonic_ns();
  cycle.tick = tick;
  cycle.shutdown = PLC_shutdown;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &cycle.policy, &param);
  cycle.priority = param.sched_priority;
  cycle.timer_slack_ns = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  std::lock_guard<std::mutex> guard(mutex);
  cycles.push_back(cycle);
  changed.notify_all();
}
}

#define RT_PROBE_VARIABLES(ROW) ROW("PROBE", &probe_cell, TC_BOOL)
BREVANTI_DEFINE_VARIABLE_TABLE(RT_PROBE_VARIABLES)

int64_t rt_monotonic_ns() { return monotonic_ns(); }

// Returns a copy, because a push_back on the PLC thread may move the elements.
std::vector<RtCycle> rt_cycles() {
  std::lock_guard<std::mutex> guard(mutex);
  return cycles;
}

// Counts from process start, not from the call: cycles already recorded satisfy it at once.
// Returns false when the timeout passes first.
bool rt_wait_for_cycles(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return cycles.size() >= count; });
}
