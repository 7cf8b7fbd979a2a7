// Simulated backend for deterministic tests: the primitives of os.h under the
// platform core, as the real backends are. Events and threads are real; the
// wall clock reads what the test sets, and the periodic timer expires only
// when the test fires it (sim_control.h). Faults are injected on demand:
// failed primitives (through the core). The file layer, with its faults and
// power cuts, is sim_files.cpp.
#include <errno.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "os.h"
#include "platform.h"
#include "platform_faults.h"
#include "sim_control.h"

namespace {

// A sequence that does not complete within this limit is a broken test, not a
// slow machine: fail it instead of hanging the suite.
constexpr auto kSafetyLimit = std::chrono::seconds(20);

std::atomic<int64_t> clock_ms{0};

// ---- Events, timers, threads ----------------------------------------------------
// One lock and one condition for every simulated object and the bookkeeping
// the test controls read.

struct SimEvent {
  bool signalled = false;
};

struct SimTimer {
  bool armed = false;
  bool pending = false;
};

template <typename T> T* object(OsHandle handle) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a simulated native object is a pointer
  return reinterpret_cast<T*>(handle);
}
template <typename T> OsHandle handle_of(T* object) { return reinterpret_cast<OsHandle>(object); }

std::mutex sim_mutex;
std::condition_variable sim_changed;
SimTimer* current_timer = nullptr; // the one created last, until destroyed
uint64_t waits_entered = 0;
uint64_t waits_returned = 0;
int threads_running = 0;
SimTimerProgram last_program{};
int resolution_requests = 0;

} // namespace

// ---- Events -----------------------------------------------------------------------
// Allocated here, outside the PLC thread: the core creates natives only when a
// handle is created.

bool os_event_create(OsHandle* event) {
  *event = handle_of(new SimEvent);
  return true;
}
void os_event_destroy(OsHandle event) { delete object<SimEvent>(event); }

bool os_event_signal(OsHandle event) {
  std::lock_guard<std::mutex> guard(sim_mutex);
  object<SimEvent>(event)->signalled = true;
  sim_changed.notify_all();
  return true;
}

bool os_event_wait(OsHandle event) {
  SimEvent* native = object<SimEvent>(event);
  std::unique_lock<std::mutex> lock(sim_mutex);
  sim_changed.wait(lock, [&] { return native->signalled; });
  native->signalled = false;
  return true;
}

// ---- Timer ------------------------------------------------------------------------

bool os_timer_create(OsHandle* timer) {
  std::lock_guard<std::mutex> guard(sim_mutex);
  current_timer = new SimTimer;
  *timer = handle_of(current_timer);
  return true;
}

void os_timer_destroy(OsHandle timer) {
  std::lock_guard<std::mutex> guard(sim_mutex);
  if (current_timer == object<SimTimer>(timer))
    current_timer = nullptr;
  delete object<SimTimer>(timer);
}

bool os_timer_arm(OsHandle timer, int64_t due_100ns, int32_t period_ms) {
  std::lock_guard<std::mutex> guard(sim_mutex);
  SimTimer* native = object<SimTimer>(timer);
  native->armed = true;
  native->pending = false; // re-programming discards an expiry not yet waited for
  last_program.due_100ns = due_100ns;
  last_program.period_ms = period_ms;
  last_program.set_count += 1;
  last_program.armed = true;
  sim_changed.notify_all();
  return true;
}

OsWake os_timer_wait(OsHandle timer, OsHandle stop) {
  SimTimer* native = object<SimTimer>(timer);
  SimEvent* stop_event = object<SimEvent>(stop);
  std::unique_lock<std::mutex> lock(sim_mutex);
  ++waits_entered;
  sim_changed.notify_all();
  sim_changed.wait(lock, [&] { return native->pending || stop_event->signalled; });
  OsWake wake = OsWake::Expired;
  if (stop_event->signalled) {
    stop_event->signalled = false;
    wake = OsWake::Stopped;
  } else {
    native->pending = false;
  }
  ++waits_returned;
  sim_changed.notify_all();
  return wake;
}

void plat_request_timer_resolution() {
  std::lock_guard<std::mutex> guard(sim_mutex);
  ++resolution_requests;
}

// ---- Threads ----------------------------------------------------------------------

bool os_thread_start(OsHandle* thread, void* argument) {
  {
    std::lock_guard<std::mutex> guard(sim_mutex);
    ++threads_running;
  }
  *thread = handle_of(new std::thread([argument] {
    core_thread_main(argument);
    std::lock_guard<std::mutex> guard(sim_mutex);
    --threads_running;
    sim_changed.notify_all();
  }));
  return true;
}

bool os_thread_join(OsHandle thread) {
  object<std::thread>(thread)->join();
  delete object<std::thread>(thread);
  return true;
}

void os_thread_detach(OsHandle thread) {
  object<std::thread>(thread)->detach();
  delete object<std::thread>(thread);
}

void plat_thread_normal_priority() {}

// ---- Critical section, clock, errors -------------------------------------------------

static_assert(sizeof(std::mutex) <= sizeof(PlcCriticalSection), "critical section storage");
static_assert(alignof(std::mutex) <= alignof(PlcCriticalSection), "critical section alignment");

static std::mutex* native(PlcCriticalSection* cs) {
  return std::launder(reinterpret_cast<std::mutex*>(cs->opaque));
}
void plat_cs_init(PlcCriticalSection* cs) { new (cs->opaque) std::mutex(); }
void plat_cs_enter(PlcCriticalSection* cs) { native(cs)->lock(); }
void plat_cs_leave(PlcCriticalSection* cs) { native(cs)->unlock(); }
void plat_cs_delete(PlcCriticalSection* cs) { native(cs)->~mutex(); }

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

// The codes a host would see on Windows for a bad handle and a bad parameter.
uint32_t os_error_code(OsError error) {
  static constexpr uint32_t codes[] = {EMFILE, 6, 87};
  return codes[static_cast<int>(error)];
}

// ---- Test controls --------------------------------------------------------------

void sim_reset() {
  clock_ms.store(0);
  plat_clear_faults();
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
  SimTimer* slot = current_timer;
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
  SimTimer* slot = current_timer;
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
  program.armed = current_timer && current_timer->armed;
  return program;
}

int sim_timer_resolution_requests() {
  std::lock_guard<std::mutex> guard(sim_mutex);
  return resolution_requests;
}

uint32_t sim_sem_waiters(PlcHandle sem) { return core_sem_waiters(sem); }

void sim_fail_create(SimObject kind, int nth, uint32_t error_code) {
  static constexpr PlatPrimitive creations[] = {PlatPrimitive::EventCreate, PlatPrimitive::TimerCreate,
                                                PlatPrimitive::ThreadStart};
  plat_fail_primitive(creations[static_cast<int>(kind)], nth, error_code);
}
