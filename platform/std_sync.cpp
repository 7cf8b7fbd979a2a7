// Binary semaphores without owner on std::mutex and std::condition_variable,
// behind generation-tagged handles (see handle_pool.h).
#include "std_sync.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "handle_pool.h"

namespace {

struct SemSlot {
  bool open = false;
  uint32_t generation = 0;
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t count = 0;
  uint32_t maximum = 1;
  // Threads blocked in a wait. Atomic because a create looks at it without
  // the slot's lock, to keep a slot that a waiter still sleeps in from being
  // reused (the waiter may still take the old semaphore's count).
  std::atomic<uint32_t> waiters{0};
};

HandlePool<SemSlot, 64> sem_pool;

} // namespace

PlcHandle std_sem_create(uint32_t initial, uint32_t maximum) {
  PlcHandle handle = nullptr;
  SemSlot* slot =
      sem_pool.claim(&handle, [](const SemSlot& candidate) { return candidate.waiters.load() == 0; });
  if (!slot)
    return nullptr;
  std::lock_guard<std::mutex> guard(slot->mutex);
  slot->count = initial;
  slot->maximum = maximum;
  return handle;
}

uint32_t std_sem_wait(PlcHandle sem, bool wait_forever) {
  SemSlot* slot = sem_pool.slot_of(sem);
  if (!slot)
    return PLAT_WAIT_FAILED;
  std::unique_lock<std::mutex> lock(slot->mutex);
  if (!sem_pool.current(*slot, sem))
    return PLAT_WAIT_FAILED;
  if (slot->count == 0 && !wait_forever)
    return PLAT_WAIT_TIMEOUT;
  ++slot->waiters;
  slot->changed.wait(lock, [&] { return slot->count > 0 || !sem_pool.current(*slot, sem); });
  --slot->waiters;
  // A release that came before the close was meant for a waiter and is taken
  // even though the close followed at once (as a release that satisfies a
  // waiter does on Win32); with nothing released the close fails the wait.
  if (slot->count == 0)
    return PLAT_WAIT_FAILED;
  --slot->count;
  return PLAT_WAIT_OK;
}

bool std_sem_release(PlcHandle sem) {
  std::unique_lock<std::mutex> lock;
  SemSlot* slot = sem_pool.lock_current(sem, lock);
  if (!slot || slot->count >= slot->maximum)
    return false;
  ++slot->count;
  slot->changed.notify_one();
  return true;
}

uint32_t std_sem_waiters(PlcHandle sem) {
  std::unique_lock<std::mutex> lock;
  const SemSlot* slot = sem_pool.lock_current(sem, lock);
  return slot ? slot->waiters.load() : 0u;
}

void std_sem_close(PlcHandle sem) {
  std::unique_lock<std::mutex> pool_lock;
  std::unique_lock<std::mutex> lock;
  SemSlot* slot = sem_pool.lock_for_close(sem, pool_lock, lock);
  if (!slot)
    return;
  slot->open = false;
  slot->changed.notify_all();
}

// ---- Critical section ---------------------------------------------------

static_assert(sizeof(std::mutex) <= sizeof(PlcCriticalSection), "critical section storage");
static_assert(alignof(std::mutex) <= alignof(PlcCriticalSection), "critical section alignment");

void plat_cs_init(PlcCriticalSection* cs) { new (cs->opaque) std::mutex(); }
void plat_cs_enter(PlcCriticalSection* cs) {
  std::launder(reinterpret_cast<std::mutex*>(cs->opaque))->lock();
}
void plat_cs_leave(PlcCriticalSection* cs) {
  std::launder(reinterpret_cast<std::mutex*>(cs->opaque))->unlock();
}
void plat_cs_delete(PlcCriticalSection* cs) {
  std::launder(reinterpret_cast<std::mutex*>(cs->opaque))->~mutex();
}

int32_t plat_cas32(volatile int32_t* target, int32_t expected, int32_t desired) {
  __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
