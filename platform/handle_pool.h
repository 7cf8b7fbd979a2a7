// A fixed pool of platform objects behind generation-tagged handles, for the
// platform core.
//
// A handle is (generation << 8 | slot + 1). Claiming a slot bumps its
// generation, so a stale handle from an earlier start, a null handle and a
// closed handle all fail lookup without touching the slot's new owner. Every
// change of a slot's fields here happens under its own lock (a semaphore's
// count lives in an atomic word beside them, see platform_core.cpp); a slot is
// claimed again only once it is closed and no thread waits in it any more.
#pragma once

#include <stdint.h>

#include <mutex>

#include "platform.h"
#include "plc_handles.h"

// A slot's lock: the backend's critical section, which inherits priority on
// Linux. The PLC thread takes a slot lock when its release must wake a waiter
// (the host's sample reader, the retain writer), and a normal-priority thread
// preempted while holding one must not keep it waiting behind the threads in
// between. Made with the pool, never deleted: the pools
// live as long as the process.
class SlotMutex {
public:
  SlotMutex() { plat_cs_init(&section_); }
  SlotMutex(const SlotMutex&) = delete;
  SlotMutex& operator=(const SlotMutex&) = delete;
  void lock() { plat_cs_enter(&section_); }
  void unlock() { plat_cs_leave(&section_); }

private:
  PlcCriticalSection section_;
};
using SlotLock = std::unique_lock<SlotMutex>;

// What every slot has; a pool's Slot type derives from it.
struct SlotState {
  bool open = false;
  uint32_t generation = 0;
  uint32_t waiters = 0; // threads inside a wait on the slot's native objects
  SlotMutex mutex;
};

template <typename Slot, unsigned Count> class HandlePool {
  static_assert(Count < 255, "slot index must fit in the handle's low byte");

public:
  // A free slot, opened under a new generation, with its lock held in `lock`;
  // null when every slot is in use.
  Slot* claim(PlcHandle* handle, SlotLock& lock) {
    for (unsigned i = 0; i < Count; ++i) {
      Slot& slot = slots_[i];
      lock = SlotLock(slot.mutex);
      if (slot.open || slot.waiters != 0)
        continue;
      slot.generation = (slot.generation + 1) & 0x7FFFFFu;
      slot.open = true;
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is a tagged index, never dereferenced
      *handle = reinterpret_cast<PlcHandle>(static_cast<uintptr_t>(slot.generation) << 8 | (i + 1));
      return &slot;
    }
    lock = SlotLock();
    return nullptr;
  }

  static bool current(const Slot& slot, PlcHandle handle) {
    return slot.open && slot.generation == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> 8);
  }

  // The slot a handle's index names, whether or not the handle is current
  // (the caller checks that itself); null for an index outside the pool.
  Slot* slot_at(PlcHandle handle) {
    const uintptr_t index = reinterpret_cast<uintptr_t>(handle) & 0xFFu;
    return index == 0 || index > Count ? nullptr : &slots_[index - 1];
  }

  // The slot a handle names, with its lock taken, when the handle is
  // current; null with no lock held otherwise (null, stale, closed, foreign).
  Slot* lock_current(PlcHandle handle, SlotLock& lock) {
    Slot* slot = slot_at(handle);
    if (!slot)
      return nullptr;
    lock = SlotLock(slot->mutex);
    if (current(*slot, handle))
      return slot;
    lock.unlock();
    return nullptr;
  }

private:
  Slot slots_[Count];
};
