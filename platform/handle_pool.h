// A fixed pool of platform objects behind generation-tagged handles, for the
// platform core.
//
// A handle is (generation << 8 | slot + 1). Claiming a slot bumps its
// generation, so a stale handle from an earlier start, a null handle and a
// closed handle all fail lookup without touching the slot's new owner. Every
// change of a slot happens under its own lock; a slot is claimed again only
// once it is closed and no thread waits in it any more.
#pragma once

#include <stdint.h>

#include <mutex>

#include "plc_handles.h"

// What every slot has; a pool's Slot type derives from it.
struct SlotState {
  bool open = false;
  uint32_t generation = 0;
  uint32_t waiters = 0; // threads inside a wait on the slot's native objects
  std::mutex mutex;
};

template <typename Slot, unsigned Count> class HandlePool {
  static_assert(Count < 255, "slot index must fit in the handle's low byte");

public:
  // A free slot, opened under a new generation, with its lock held in `lock`;
  // null when every slot is in use.
  Slot* claim(PlcHandle* handle, std::unique_lock<std::mutex>& lock) {
    for (unsigned i = 0; i < Count; ++i) {
      Slot& slot = slots_[i];
      lock = std::unique_lock<std::mutex>(slot.mutex);
      if (slot.open || slot.waiters != 0)
        continue;
      slot.generation = (slot.generation + 1) & 0x7FFFFFu;
      slot.open = true;
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is a tagged index, never dereferenced
      *handle = reinterpret_cast<PlcHandle>(static_cast<uintptr_t>(slot.generation) << 8 | (i + 1));
      return &slot;
    }
    lock = std::unique_lock<std::mutex>();
    return nullptr;
  }

  static bool current(const Slot& slot, PlcHandle handle) {
    return slot.open && slot.generation == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> 8);
  }

  // The slot a handle names, with its lock taken, when the handle is
  // current; null with no lock held otherwise (null, stale, closed, foreign).
  Slot* lock_current(PlcHandle handle, std::unique_lock<std::mutex>& lock) {
    const uintptr_t index = reinterpret_cast<uintptr_t>(handle) & 0xFFu;
    if (index == 0 || index > Count)
      return nullptr;
    Slot* slot = &slots_[index - 1];
    lock = std::unique_lock<std::mutex>(slot->mutex);
    if (current(*slot, handle))
      return slot;
    lock.unlock();
    return nullptr;
  }

private:
  Slot slots_[Count];
};
