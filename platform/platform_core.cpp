// The platform core: the handles, semaphores, timers and threads of
// platform.h for every backend, over the primitives of os.h.
//
// The core owns the whole protocol of an object's life: a generation-tagged
// slot (handle_pool.h), the semaphore's count, the threads waiting in a slot,
// the stop signal at close, and the reclaiming of a closed object's native
// objects by the last thread to leave it. A backend only creates, waits on,
// signals and destroys native objects; it never sees a handle.
//
// A semaphore's count, open flag and waiting flag are one atomic word (see
// SemSlot): a try and a release that wakes nobody never take the slot's lock.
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

// A semaphore's state in one atomic word, so that a try and a release that
// wakes nobody change it with one compare-and-exchange, without the slot's
// lock or a system call: the handle's generation, whether it is open,
// whether a thread waits in it (mirrors `waiters` > 0), and the count. The
// lock is taken only by a wait that must block, a release that must wake a
// waiter, and by create and close; the word changes under it as well, always
// by compare-and-exchange, since the lock-free try and release do not take it.
namespace sem_word {
constexpr uint32_t kCountBits = 7;
constexpr uint32_t kCountMask = (1u << kCountBits) - 1u;
constexpr uint32_t kWaiting = 1u << kCountBits;
constexpr uint32_t kOpen = 1u << (kCountBits + 1);
constexpr uint32_t kGenerationShift = kCountBits + 2;
static_assert(kGenerationShift + 23 <= 32, "the handle's 23-bit generation fits in the word");

uint32_t count(uint32_t word) { return word & kCountMask; }
uint32_t generation_of(PlcHandle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> 8);
}
// The word belongs to the handle's generation (open or not).
bool names(uint32_t word, PlcHandle handle) { return word >> kGenerationShift == generation_of(handle); }
// The handle is current: its generation, and open.
bool current(uint32_t word, PlcHandle handle) { return names(word, handle) && (word & kOpen) != 0; }
} // namespace sem_word

// The largest count a semaphore can hold (the word's count field).
constexpr uint32_t kSemMaxCount = sem_word::kCountMask;

struct SemSlot : SlotState {
  OsHandle event = 0; // wakes the waiters
  std::atomic<uint32_t> word{0};
  // Written at create, before the word opens the slot; read by the lock-free
  // release of any handle, hence atomic (a stale handle's read is discarded).
  std::atomic<uint32_t> maximum{1};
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
// `before` runs first on the locked slot.
template <typename Pool, typename Before> void close_waitable(Pool& pool, PlcHandle handle, Before before) {
  Lock lock;
  auto* slot = pool.lock_current(handle, lock);
  if (!slot)
    return;
  before(*slot);
  slot->open = false;
  pass_on_close(*slot);
}

// The slot a semaphore handle's index names, current or not; null for an
// index outside the pool (null included). Its word says whether it is current.
SemSlot* sem_slot(PlcHandle sem) { return sem_pool.slot_at(sem); }

enum class Take { Taken, Empty, Gone };

// Takes one count if the word is the handle's and holds one. A try
// (`as_waiter` false) needs the slot open; a waiter (registered, the slot
// locked) also takes a count released before the close. A count still left
// while another thread waits goes on to it (signals do not add up), which
// needs the slot's lock.
Take take(SemSlot& slot, PlcHandle sem, bool as_waiter) {
  uint32_t word = slot.word.load(std::memory_order_acquire);
  for (;;) {
    if (as_waiter ? !sem_word::names(word, sem) : !sem_word::current(word, sem))
      return Take::Gone;
    if (sem_word::count(word) == 0)
      return Take::Empty;
    if (slot.word.compare_exchange_weak(word, word - 1, std::memory_order_acq_rel, std::memory_order_acquire))
      break;
  }
  const uint32_t left = word - 1;
  if (sem_word::count(left) > 0 && (left & sem_word::kWaiting) != 0) {
    if (as_waiter) {
      if (slot.waiters > 1)
        os_event_signal(slot.event);
    } else {
      // Should the slot have been closed and claimed again meanwhile, its new
      // waiters see one wake-up without a signal, which a wait allows.
      Lock lock(slot.mutex);
      if (slot.waiters > 0)
        os_event_signal(slot.event);
    }
  }
  return Take::Taken;
}

// A thread enters or leaves a wait in the semaphore's slot (locked).
void enter_sem_wait(SemSlot& slot) {
  if (slot.waiters++ == 0)
    slot.word.fetch_or(sem_word::kWaiting, std::memory_order_acq_rel);
}
void leave_sem_wait(SemSlot& slot) {
  if (slot.waiters == 1)
    slot.word.fetch_and(~sem_word::kWaiting, std::memory_order_acq_rel);
  leave_wait(slot);
}

// The wait that must block: under the slot's lock, registered as a waiter, so
// that every release from now on takes the lock and signals the event.
uint32_t sem_wait_blocking(SemSlot& slot, PlcHandle sem) {
  Lock lock(slot.mutex);
  if (!sem_pool.current(slot, sem))
    return PLAT_WAIT_FAILED;
  enter_sem_wait(slot);
  Take taken = Take::Empty;
  bool waited = true;
  // A release that came before the close was meant for a waiter and is taken
  // although the close followed; with nothing released, the close (or a
  // failed wait) fails the wait.
  while (waited) {
    taken = take(slot, sem, true);
    if (taken == Take::Taken || !sem_pool.current(slot, sem))
      break;
    const OsHandle event = slot.event;
    lock.unlock();
    waited = call(PlatPrimitive::EventWait, [&] { return os_event_wait(event); });
    lock.lock();
  }
  leave_sem_wait(slot);
  return taken == Take::Taken ? PLAT_WAIT_OK : PLAT_WAIT_FAILED;
}

uint32_t sem_wait(PlcHandle sem, bool wait_forever) {
  SemSlot* slot = sem_slot(sem);
  if (!slot)
    return PLAT_WAIT_FAILED;
  switch (take(*slot, sem, false)) {
  case Take::Taken:
    return PLAT_WAIT_OK;
  case Take::Gone:
    return PLAT_WAIT_FAILED;
  case Take::Empty:
    break;
  }
  return wait_forever ? sem_wait_blocking(*slot, sem) : PLAT_WAIT_TIMEOUT;
}

// A release with a waiter inside (slot locked): the waiter is woken before the
// count rises, and a release that cannot wake it fails and leaves the count as
// it was. Under the lock nothing else raises the count (a lock-free release
// finds the waiting flag and comes here), but a lock-free try may lower it.
bool release_waking(SemSlot& slot, PlcHandle sem) {
  uint32_t word = slot.word.load(std::memory_order_acquire);
  bool woken = false;
  for (;;) {
    if (!sem_word::current(word, sem) ||
        sem_word::count(word) >= slot.maximum.load(std::memory_order_relaxed))
      return false;
    if ((word & sem_word::kWaiting) != 0 && !woken) {
      if (!call(PlatPrimitive::EventSignal, [&] { return os_event_signal(slot.event); }))
        return false;
      woken = true;
    }
    if (slot.word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
      return true;
  }
}

} // namespace

// ---- Semaphores -----------------------------------------------------------------

PlcHandle plat_sem_create(uint32_t initial, uint32_t maximum) {
  if (initial > kSemMaxCount || maximum > kSemMaxCount) {
    fail_with(OsError::InvalidParameter);
    return nullptr;
  }
  return create(sem_pool, [&](SemSlot& slot) {
    slot.maximum.store(maximum, std::memory_order_relaxed);
    if (!call(PlatPrimitive::EventCreate, [&] { return os_event_create(&slot.event); }))
      return false;
    // Opens the slot for the lock-free try and release; the waiting flag is
    // clear, as a slot is claimed only with nobody inside.
    slot.word.store(slot.generation << sem_word::kGenerationShift | sem_word::kOpen | initial,
                    std::memory_order_release);
    return true;
  });
}

uint32_t plat_sem_wait(PlcHandle sem) { return sem_wait(sem, true); }
uint32_t plat_sem_trywait(PlcHandle sem) { return sem_wait(sem, false); }

// Lock-free while nobody waits: one compare-and-exchange raises the count.
bool plat_sem_release(PlcHandle sem) {
  SemSlot* slot = sem_slot(sem);
  if (!slot)
    return false;
  uint32_t word = slot->word.load(std::memory_order_acquire);
  for (;;) {
    if (!sem_word::current(word, sem) ||
        sem_word::count(word) >= slot->maximum.load(std::memory_order_relaxed))
      return false;
    if ((word & sem_word::kWaiting) != 0)
      break;
    if (slot->word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
      return true;
  }
  Lock lock(slot->mutex);
  return release_waking(*slot, sem);
}

void plat_sem_close(PlcHandle sem) {
  // Closed in the word first: from here every try and release fails at once.
  close_waitable(sem_pool, sem,
                 [](SemSlot& slot) { slot.word.fetch_and(~sem_word::kOpen, std::memory_order_acq_rel); });
}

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

void plat_timer_close(PlcHandle timer) {
  close_waitable(timer_pool, timer, [](TimerSlot&) {});
}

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
