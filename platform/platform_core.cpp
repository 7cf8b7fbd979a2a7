// The platform core: the handles, semaphores, timers and threads of
// platform.h for every backend, over the primitives of os.h.
//
// The core owns the whole protocol of an object's life: a generation-tagged
// slot (handle_pool.h), the semaphore's count, the threads waiting in a slot,
// the stop signal at close, and the reclaiming of a closed object's native
// objects by the last thread to leave it. A backend only creates, waits on,
// signals and destroys native objects; it never sees a handle.
//
// Closing never destroys a native object under a waiter: the close marks the
// slot closed and signals its wake-up event; each waiter that leaves a closed
// slot passes the signal on to the next, and the last one destroys the
// natives. Until then the slot cannot be claimed again.
#include <atomic>
#include <mutex>

#include "handle_pool.h"
#include "os.h"
#include "platform.h"
#include "platform_faults.h"

thread_local uint32_t last_error = 0;

namespace {

using Lock = SlotLock;

// ---- Fault injection ----------------------------------------------------------
// Lock-free, as the PLC thread's timer wait checks it every cycle.

struct Fault {
  std::atomic<int> countdown{0}; // calls until the failure; 0 = none armed
  std::atomic<uint32_t> error{0};
};
Fault faults[kPlatPrimitives];

bool fault_due(PlatPrimitive primitive) {
  Fault& fault = faults[static_cast<int>(primitive)];
  int left = fault.countdown.load();
  while (left > 0 && !fault.countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1)
    return false;
  last_error = fault.error.load();
  return true;
}

// One call of a primitive, unless an injected failure is due for it.
template <typename Call> bool call(PlatPrimitive primitive, Call primitive_call) {
  return !fault_due(primitive) && primitive_call();
}

bool fail_with(OsError error) {
  last_error = os_error_code(error);
  return false;
}

// ---- Slots ---------------------------------------------------------------------

struct SemSlot : SlotState {
  OsHandle event = 0; // wakes the waiters
  uint32_t count = 0;
  uint32_t maximum = 1;
  OsHandle wake_event() const { return event; }
  void destroy_natives() const { os_event_destroy(event); }
};

struct TimerSlot : SlotState {
  OsHandle timer = 0;
  OsHandle stop = 0; // the stop signal, set at close
  OsHandle wake_event() const { return stop; }
  void destroy_natives() const {
    os_timer_destroy(timer);
    os_event_destroy(stop);
  }
};

struct ThreadSlot : SlotState {
  OsHandle thread = 0;
  PlatThreadBody body = nullptr;
  void* parameter = nullptr;
  bool joined = false; // joined, or a join under way
};

HandlePool<SemSlot, 64> sem_pool;
HandlePool<TimerSlot, 16> timer_pool;
HandlePool<ThreadSlot, 16> thread_pool;

// Claims a slot and makes its native objects; gives the slot back when they
// cannot be made.
template <typename Pool, typename Make> PlcHandle create(Pool& pool, Make make_natives) {
  PlcHandle handle = nullptr;
  Lock lock;
  auto* slot = pool.claim(&handle, lock);
  if (!slot) {
    fail_with(OsError::NoSlot);
    return nullptr;
  }
  if (make_natives(*slot))
    return handle;
  slot->open = false;
  return nullptr;
}

// A closed slot (locked): its natives go with the last thread inside it; while
// threads are still inside, the next one is woken to leave.
template <typename Slot> void pass_on_close(Slot& slot) {
  if (slot.waiters == 0)
    slot.destroy_natives();
  else
    os_event_signal(slot.wake_event());
}

// A thread leaves a wait in `slot` (locked).
template <typename Slot> void leave_wait(Slot& slot) {
  --slot.waiters;
  if (!slot.open)
    pass_on_close(slot);
}

// The close of a semaphore or timer: it fails every wait under way and later.
template <typename Pool> void close_waitable(Pool& pool, PlcHandle handle) {
  Lock lock;
  auto* slot = pool.lock_current(handle, lock);
  if (!slot)
    return;
  slot->open = false;
  pass_on_close(*slot);
}

uint32_t sem_wait(PlcHandle sem, bool wait_forever) {
  Lock lock;
  SemSlot* slot = sem_pool.lock_current(sem, lock);
  if (!slot)
    return PLAT_WAIT_FAILED;
  if (slot->count == 0 && !wait_forever)
    return PLAT_WAIT_TIMEOUT;
  if (slot->count == 0) {
    ++slot->waiters;
    bool waited = true;
    while (waited && slot->count == 0 && sem_pool.current(*slot, sem)) {
      const OsHandle event = slot->event;
      lock.unlock();
      waited = call(PlatPrimitive::EventWait, [&] { return os_event_wait(event); });
      lock.lock();
    }
    leave_wait(*slot);
    // A release that came before the close was meant for a waiter and is
    // taken although the close followed; with nothing released, the close
    // (or a failed wait) fails the wait.
    if (slot->count == 0 || !waited)
      return PLAT_WAIT_FAILED;
  }
  --slot->count;
  // Signals do not add up: a count still left goes on to the next waiter.
  if (slot->count > 0 && slot->waiters > 0)
    os_event_signal(slot->event);
  return PLAT_WAIT_OK;
}

} // namespace

// ---- Semaphores -----------------------------------------------------------------

PlcHandle plat_sem_create(uint32_t initial, uint32_t maximum) {
  return create(sem_pool, [&](SemSlot& slot) {
    slot.count = initial;
    slot.maximum = maximum;
    return call(PlatPrimitive::EventCreate, [&] { return os_event_create(&slot.event); });
  });
}

uint32_t plat_sem_wait(PlcHandle sem) { return sem_wait(sem, true); }
uint32_t plat_sem_trywait(PlcHandle sem) { return sem_wait(sem, false); }

bool plat_sem_release(PlcHandle sem) {
  Lock lock;
  SemSlot* slot = sem_pool.lock_current(sem, lock);
  if (!slot || slot->count >= slot->maximum)
    return false;
  // A release that cannot wake its waiter fails and leaves the count as it was.
  if (slot->waiters > 0 && !call(PlatPrimitive::EventSignal, [&] { return os_event_signal(slot->event); }))
    return false;
  ++slot->count;
  return true;
}

void plat_sem_close(PlcHandle sem) { close_waitable(sem_pool, sem); }

uint32_t core_sem_waiters(PlcHandle sem) {
  Lock lock;
  const SemSlot* slot = sem_pool.lock_current(sem, lock);
  return slot ? slot->waiters : 0u;
}

// ---- Timer ------------------------------------------------------------------------

PlcHandle plat_timer_create() {
  return create(timer_pool, [](TimerSlot& slot) {
    if (!call(PlatPrimitive::EventCreate, [&] { return os_event_create(&slot.stop); }))
      return false;
    if (call(PlatPrimitive::TimerCreate, [&] { return os_timer_create(&slot.timer); }))
      return true;
    os_event_destroy(slot.stop);
    return false;
  });
}

bool plat_timer_set(PlcHandle timer, int64_t due_100ns, int32_t period_ms) {
  // Programmed under the slot's lock: a close cannot destroy the timer meanwhile.
  Lock lock;
  TimerSlot* slot = timer_pool.lock_current(timer, lock);
  if (!slot)
    return fail_with(OsError::InvalidHandle);
  // Refused, and the timer keeps its programming.
  if (period_ms < 0)
    return fail_with(OsError::InvalidParameter);
  return call(PlatPrimitive::TimerArm, [&] { return os_timer_arm(slot->timer, due_100ns, period_ms); });
}

uint32_t plat_timer_wait(PlcHandle timer) {
  Lock lock;
  TimerSlot* slot = timer_pool.lock_current(timer, lock);
  if (!slot)
    return PLAT_WAIT_FAILED;
  ++slot->waiters;
  const OsHandle native = slot->timer;
  const OsHandle stop = slot->stop;
  lock.unlock();
  OsWake wake = OsWake::Failed;
  if (!fault_due(PlatPrimitive::TimerWait))
    wake = os_timer_wait(native, stop);
  lock.lock();
  const bool closed = !timer_pool.current(*slot, timer);
  leave_wait(*slot);
  return wake == OsWake::Expired && !closed ? PLAT_WAIT_OK : PLAT_WAIT_FAILED;
}

void plat_timer_close(PlcHandle timer) { close_waitable(timer_pool, timer); }

// ---- Thread -----------------------------------------------------------------------

// The new thread counts as a waiter of its slot until it has taken its body,
// so that a close before then cannot hand the slot to another thread's body.
int core_thread_main(void* argument) {
  auto* slot = static_cast<ThreadSlot*>(argument);
  PlatThreadBody body = nullptr;
  void* parameter = nullptr;
  {
    std::lock_guard<SlotMutex> guard(slot->mutex);
    body = slot->body;
    parameter = slot->parameter;
    --slot->waiters;
  }
  return body(parameter);
}

PlcHandle plat_thread_create(PlatThreadBody body, void* parameter) {
  return create(thread_pool, [&](ThreadSlot& slot) {
    slot.body = body;
    slot.parameter = parameter;
    slot.joined = false;
    slot.waiters = 1;
    if (call(PlatPrimitive::ThreadStart, [&] { return os_thread_start(&slot.thread, &slot); }))
      return true;
    slot.waiters = 0;
    return false;
  });
}

bool plat_thread_join(PlcHandle thread) {
  Lock lock;
  ThreadSlot* slot = thread_pool.lock_current(thread, lock);
  if (!slot || slot->joined)
    return false;
  slot->joined = true;
  const OsHandle native = slot->thread;
  lock.unlock();
  if (call(PlatPrimitive::ThreadJoin, [&] { return os_thread_join(native); }))
    return true;
  // Not joined: the native thread is still held; a later join may try again.
  if (thread_pool.lock_current(thread, lock))
    slot->joined = false;
  return false;
}

void plat_thread_close(PlcHandle thread) {
  Lock lock;
  ThreadSlot* slot = thread_pool.lock_current(thread, lock);
  if (!slot)
    return;
  // A thread not joined runs on unjoined.
  if (!slot->joined)
    os_thread_detach(slot->thread);
  slot->open = false;
}

// ---- Atomics, errors, faults ----------------------------------------------------------

int32_t plat_cas32(volatile int32_t* target, int32_t expected, int32_t desired) {
  __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

uint32_t plat_last_error() { return last_error; }

void plat_fail_primitive(PlatPrimitive primitive, int nth, uint32_t error_code) {
  Fault& fault = faults[static_cast<int>(primitive)];
  fault.error.store(error_code);
  fault.countdown.store(nth);
}

void plat_clear_faults() {
  for (Fault& fault : faults)
    fault.countdown.store(0);
}
