#include "probe_app.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plc_runtime.h"
#include "variable_table.h"

namespace {
constexpr auto kSafetyLimit = std::chrono::seconds(20);
std::mutex mutex;
std::condition_variable changed;
int init_count = 0;
std::vector<ProbeCycle> cycles;
bool block_next = false;
bool blocked = false;
ValueCell(BOOL) probe_cell;
} // namespace

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {
  std::lock_guard<std::mutex> guard(mutex);
  ++init_count;
}

void config_run__(uint32_t tick) {
  // TryLockPython fails here exactly when the PLC thread already holds the lock.
  const bool lock_busy = TryLockPython() == 0;
  if (!lock_busy)
    UnLockPython();
  std::unique_lock<std::mutex> lock(mutex);
  cycles.push_back(ProbeCycle{tick, PLC_shutdown, __CURRENT_TIME, lock_busy});
  changed.notify_all();
  if (block_next) {
    block_next = false;
    blocked = true;
    changed.notify_all();
    changed.wait(lock, [] { return !blocked; });
  }
}
}

#define PROBE_VARIABLES(ROW) ROW("PROBE", &probe_cell, TC_BOOL)
BREVANTI_DEFINE_VARIABLE_TABLE(PROBE_VARIABLES)

void probe_reset() {
  std::lock_guard<std::mutex> guard(mutex);
  init_count = 0;
  cycles.clear();
  block_next = blocked = false;
}

int probe_init_count() {
  std::lock_guard<std::mutex> guard(mutex);
  return init_count;
}

std::vector<ProbeCycle> probe_cycles() {
  std::lock_guard<std::mutex> guard(mutex);
  return cycles;
}

void probe_block_next_cycle() {
  std::lock_guard<std::mutex> guard(mutex);
  block_next = true;
}

bool probe_wait_until_blocked() {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, kSafetyLimit, [] { return blocked; });
}

void probe_release_cycle() {
  std::lock_guard<std::mutex> guard(mutex);
  blocked = false;
  changed.notify_all();
}

bool probe_wait_for_cycles(size_t count) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, kSafetyLimit, [&] { return cycles.size() >= count; });
}
