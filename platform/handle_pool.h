// A fixed pool of platform objects behind generation-tagged handles.
//
// Objects are never freed: closing a handle bumps nothing but marks the slot
// closed, and the next create of that slot bumps its generation. A handle is
// (generation << 8 | slot + 1), so a stale handle from an earlier start, a
// null handle and a closed handle all fail lookup without touching the slot's
// new owner. A thread still waiting inside a slot when it is closed wakes,
// sees that its generation is no longer current, and fails.
#pragma once

#include <stdint.h>

#include <mutex>

#include "plc_handles.h"

template <typename Slot, unsigned Count> class HandlePool {
  static_assert(Count < 255, "slot index must fit in the handle's low byte");

public:
  // Claims a closed slot (Slot has a `mutex`, held while the slot changes
  // hands; `open` changes only under both locks); `usable` lets the
  // backend refuse a slot (for instance one a thread still waits in).
  template <typename Usable> Slot* claim(PlcHandle* handle, Usable usable) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (unsigned i = 0; i < Count; ++i) {
      Slot& slot = slots_[i];
      if (slot.open || !usable(slot))
        continue;
      std::lock_guard<std::mutex> slot_guard(slot.mutex);
      slot.generation = (slot.generation + 1) & 0x7FFFFFu;
      slot.open = true;
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is a tagged index, never dereferenced
      *handle = reinterpret_cast<PlcHandle>(static_cast<uintptr_t>(slot.generation) << 8 | (i + 1));
      return &slot;
    }
    return nullptr;
  }
  Slot* claim(PlcHandle* handle) {
    return claim(handle, [](const Slot&) { return true; });
  }

  // The slot a handle names, or null for null, foreign or out-of-range handles.
  // The caller still checks `current()` under the slot's own lock.
  Slot* slot_of(PlcHandle handle) {
    const uintptr_t raw = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t index = raw & 0xFFu;
    if (index == 0 || index > Count)
      return nullptr;
    return &slots_[index - 1];
  }

  static uint32_t generation_of(PlcHandle handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> 8);
  }
  static bool current(const Slot& slot, PlcHandle handle) {
    return slot.open && slot.generation == generation_of(handle);
  }

  // The slot a handle names, with its lock taken, when the handle is
  // current; null with no lock held otherwise (null, stale, closed, foreign).
  Slot* lock_current(PlcHandle handle, std::unique_lock<std::mutex>& lock) {
    Slot* slot = slot_of(handle);
    if (!slot)
      return nullptr;
    lock = std::unique_lock<std::mutex>(slot->mutex);
    if (current(*slot, handle))
      return slot;
    lock.unlock();
    return nullptr;
  }

  // As lock_current, for closing: the pool's lock is taken first, so that no
  // create can claim the slot between the check and the close.
  Slot* lock_for_close(PlcHandle handle, std::unique_lock<std::mutex>& pool_lock,
                       std::unique_lock<std::mutex>& lock) {
    if (!slot_of(handle))
      return nullptr;
    pool_lock = std::unique_lock<std::mutex>(mutex_);
    Slot* slot = lock_current(handle, lock);
    if (!slot)
      pool_lock.unlock();
    return slot;
  }

  Slot* begin() { return slots_; }
  Slot* end() { return slots_ + Count; }
  std::mutex& mutex() { return mutex_; }

private:
  std::mutex mutex_;
  Slot slots_[Count];
};
