// Simulated backend for deterministic tests. Semaphores, threads and files are
// real; the wall clock reads what the test sets, and the periodic timer
// expires only when the test fires it (sim_control.h). Faults are injected on
// demand: failed creations of semaphores, timers and threads. The file layer
// with its faults and power cuts is sim_files.cpp.
#include <errno.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "handle_pool.h"
#include "platform.h"
#include "sim_control.h"
#include "std_sync.h"

namespace {

// A sequence that does not complete within this limit is a broken test, not a
// slow machine: fail it instead of hanging the suite.
constexpr auto kSafetyLimit = std::chrono::seconds(20);

thread_local uint32_t last_error = 0;

std::atomic<int64_t> clock_ms{0};

// ---- Faults -----------------------------------------------------------------

struct CreateFault {
  int countdown = 0; // 0 = none armed
  uint32_t error = 0;
};

std::mutex fault_mutex;
CreateFault create_faults[3];

bool creation_fails(SimObject kind) {
  std::lock_guard<std::mutex> guard(fault_mutex);
  CreateFault& fault = create_faults[static_cast<int>(kind)];
  if (fault.countdown == 0 || --fault.countdown != 0)
    return false;
  last_error = fault.error;
  return true;
}

// ---- Timer ------------------------------------------------------------------
// One lock for the timer pool and the bookkeeping the test controls read.

struct TimerSlot {
  bool open = false;
  uint32_t generation = 0;
  std::mutex mutex; // required by HandlePool; the sim uses `sim_mutex` for state
  bool armed = false;
  bool pending = false;
};

HandlePool<TimerSlot, 16> timer_pool;
std::mutex sim_mutex;
std::condition_variable sim_changed;
PlcHandle current_timer = nullptr;
uint64_t waits_entered = 0;
uint64_t waits_returned = 0;
int threads_running = 0;
SimTimerProgram last_program{};
int resolution_requests = 0;

TimerSlot* timer_locked(PlcHandle timer) {
  TimerSlot* slot = timer_pool.slot_of(timer);
  return slot && timer_pool.current(*slot, timer) ? slot : nullptr;
}

// ---- Threads ----------------------------------------------------------------

struct ThreadSlot {
  bool open = false;
  uint32_t generation = 0;
  std::mutex mutex;
  std::thread thread;
};

HandlePool<ThreadSlot, 16> thread_pool;

} // namespace

// ---- Semaphores ---------------------------------------------------------------

PlcHandle plat_sem_create(uint32_t initial, uint32_t maximum) {
  if (creation_fails(SimObject::Semaphore))
    return nullptr;
  return std_sem_create(initial, maximum);
}
uint32_t plat_sem_wait(PlcHandle sem) { return std_sem_wait(sem, true); }
uint32_t plat_sem_trywait(PlcHandle sem) { return std_sem_wait(sem, false); }
bool plat_sem_release(PlcHandle sem) { return std_sem_release(sem); }
void plat_sem_close(PlcHandle sem) { std_sem_close(sem); }

// ---- Timer --------------------------------------------------------------------

PlcHandle plat_timer_create() {
  if (creation_fails(SimObject::Timer))
    return nullptr;
  PlcHandle handle = nullptr;
  std::lock_guard<std::mutex> guard(sim_mutex);
  TimerSlot* slot = timer_pool.claim(&handle);
  if (!slot) {
    last_error = EMFILE;
    return nullptr;
  }
  slot->armed = false;
  slot->pending = false;
  current_timer = handle;
  return handle;
}

bool plat_timer_set(PlcHandle timer, int64_t due_100ns, int32_t period_ms) {
  std::lock_guard<std::mutex> guard(sim_mutex);
  TimerSlot* slot = timer_locked(timer);
  if (!slot) {
    last_error = 6; // the invalid-handle code a host would see on Windows
    return false;
  }
  if (period_ms < 0) { // refused, as the Windows timer refuses it
    last_error = 87;   // the invalid-parameter code
    return false;
  }
  slot->armed = true;
  slot->pending = false; // re-programming discards an expiry not yet waited for
  last_program.due_100ns = due_100ns;
  last_program.period_ms = period_ms;
  last_program.set_count += 1;
  last_program.armed = true;
  sim_changed.notify_all();
  return true;
}

uint32_t plat_timer_wait(PlcHandle timer) {
  std::unique_lock<std::mutex> lock(sim_mutex);
  TimerSlot* slot = timer_locked(timer);
  if (!slot)
    return PLAT_WAIT_FAILED;
  ++waits_entered;
  sim_changed.notify_all();
  sim_changed.wait(lock, [&] { return slot->pending || !timer_pool.current(*slot, timer); });
  const bool expired = timer_pool.current(*slot, timer);
  if (expired)
    slot->pending = false;
  ++waits_returned;
  sim_changed.notify_all();
  return expired ? PLAT_WAIT_OK : PLAT_WAIT_FAILED;
}

void plat_timer_close(PlcHandle timer) {
  std::lock_guard<std::mutex> guard(sim_mutex);
  std::lock_guard<std::mutex> pool_guard(timer_pool.mutex());
  TimerSlot* slot = timer_locked(timer);
  if (!slot)
    return;
  slot->open = false;
  slot->armed = false;
  if (current_timer == timer)
    current_timer = nullptr;
  sim_changed.notify_all();
}

void plat_request_timer_resolution() {
  std::lock_guard<std::mutex> guard(sim_mutex);
  ++resolution_requests;
}

// ---- Thread -------------------------------------------------------------------

PlcHandle plat_thread_create(PlatThreadBody body, void* parameter) {
  if (creation_fails(SimObject::Thread))
    return nullptr;
  PlcHandle handle = nullptr;
  ThreadSlot* slot = thread_pool.claim(&handle, [](const ThreadSlot& s) { return !s.thread.joinable(); });
  if (!slot) {
    last_error = EAGAIN;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(sim_mutex);
    ++threads_running;
  }
  slot->thread = std::thread([body, parameter] {
    body(parameter);
    std::lock_guard<std::mutex> guard(sim_mutex);
    --threads_running;
    sim_changed.notify_all();
  });
  return handle;
}

bool plat_thread_join(PlcHandle thread) {
  ThreadSlot* slot = thread_pool.slot_of(thread);
  if (!slot || !thread_pool.current(*slot, thread) || !slot->thread.joinable())
    return false;
  slot->thread.join();
  return true;
}

void plat_thread_close(PlcHandle thread) {
  ThreadSlot* slot = thread_pool.slot_of(thread);
  std::lock_guard<std::mutex> pool_guard(thread_pool.mutex());
  if (!slot || !thread_pool.current(*slot, thread))
    return;
  if (slot->thread.joinable())
    slot->thread.detach();
  slot->open = false;
}

void plat_thread_normal_priority() {}

// ---- Clock and errors ---------------------------------------------------------

void plat_clock_now(int32_t* seconds, int32_t* milliseconds) {
  const int64_t now = clock_ms.load();
  int64_t whole = now / 1000;
  int64_t part = now % 1000;
  if (part < 0) { // keep the millisecond part in 0..999 before the epoch too
    part += 1000;
    whole -= 1;
  }
  *seconds = static_cast<int32_t>(whole);
  *milliseconds = static_cast<int32_t>(part);
}

uint32_t plat_last_error() { return last_error; }

// The file layer (sim_files.cpp) reports its reasons through the same code.
void sim_set_last_error(uint32_t code) { last_error = code; }

// ---- Test controls --------------------------------------------------------------

void sim_reset() {
  clock_ms.store(0);
  {
    std::lock_guard<std::mutex> guard(fault_mutex);
    for (CreateFault& fault : create_faults)
      fault = CreateFault{};
  }
  {
    std::lock_guard<std::mutex> guard(sim_mutex);
    last_program = SimTimerProgram{};
    resolution_requests = 0;
  }
  sim_files_reset();
}

void sim_clock_set(int32_t seconds, int32_t milliseconds) {
  clock_ms.store(static_cast<int64_t>(seconds) * 1000 + milliseconds);
}
void sim_clock_advance_ms(int64_t milliseconds) { clock_ms.fetch_add(milliseconds); }
int64_t sim_clock_ms() { return clock_ms.load(); }

void sim_timer_fire() {
  std::lock_guard<std::mutex> guard(sim_mutex);
  TimerSlot* slot = timer_locked(current_timer);
  if (!slot || !slot->armed)
    return; // an unarmed timer never expires
  slot->pending = true;
  sim_changed.notify_all();
}

static bool someone_waits() { return waits_entered > waits_returned; }

bool sim_wait_until_timer_waited_on() {
  std::unique_lock<std::mutex> lock(sim_mutex);
  return sim_changed.wait_for(lock, kSafetyLimit, [] { return someone_waits(); });
}

bool sim_run_cycle() {
  std::unique_lock<std::mutex> lock(sim_mutex);
  if (!sim_changed.wait_for(lock, kSafetyLimit, [] { return someone_waits() || threads_running == 0; }))
    return false;
  TimerSlot* slot = timer_locked(current_timer);
  if (!someone_waits() || !slot || !slot->armed)
    return false;
  const uint64_t returned_before = waits_returned;
  slot->pending = true;
  sim_changed.notify_all();
  // The cycle is over when the thread has left its wait and is back in the
  // next one, or has ended.
  return sim_changed.wait_for(lock, kSafetyLimit, [&] {
    return waits_returned > returned_before && (someone_waits() || threads_running == 0);
  });
}

bool sim_run_cycles(int count) {
  for (int i = 0; i < count; ++i)
    if (!sim_run_cycle())
      return false;
  return true;
}

uint64_t sim_timer_wait_returns() {
  std::lock_guard<std::mutex> guard(sim_mutex);
  return waits_returned;
}

SimTimerProgram sim_timer_program() {
  std::lock_guard<std::mutex> guard(sim_mutex);
  SimTimerProgram program = last_program;
  TimerSlot* slot = timer_locked(current_timer);
  program.armed = slot && slot->armed;
  return program;
}

int sim_timer_resolution_requests() {
  std::lock_guard<std::mutex> guard(sim_mutex);
  return resolution_requests;
}

uint32_t sim_sem_waiters(PlcHandle sem) { return std_sem_waiters(sem); }

void sim_fail_create(SimObject kind, int nth, uint32_t error_code) {
  std::lock_guard<std::mutex> guard(fault_mutex);
  create_faults[static_cast<int>(kind)] = CreateFault{nth, error_code};
}
