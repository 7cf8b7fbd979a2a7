// How generated code and the runtime touch cells.
//
// The host forces cells (flags and values) from its own thread while the
// program runs, by design without a lock. Every such shared access is a
// relaxed atomic one, so the race is well defined and the sanitizers stay
// quiet: scalars whole, TIME as its two words, STRING byte by byte.
//
// IEC_SET is the force guard: the store, right-hand side included, is skipped
// while the destination carries FORCE_FLAG. The check and the store are two
// steps: a force that the host sets between them is overwritten by the store,
// and the debugger puts the forced value back at the end of the cycle
// (debugger/plc_debugger.cpp), so no lock is needed here.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <type_traits>

#include "plc_types.h"

namespace iec {

inline void copy_relaxed(void* destination, const void* source, size_t size) {
  auto* to = static_cast<uint8_t*>(destination);
  auto* from = static_cast<uint8_t*>(const_cast<void*>(source));
  for (size_t i = 0; i < size; ++i)
    std::atomic_ref<uint8_t>(to[i]).store(std::atomic_ref<uint8_t>(from[i]).load(std::memory_order_relaxed),
                                          std::memory_order_relaxed);
}

template <typename W> inline W load_word(const W& word) {
  return std::atomic_ref<W>(const_cast<W&>(word)).load(std::memory_order_relaxed);
}
template <typename W> inline void store_word(W& word, W value) {
  std::atomic_ref<W>(word).store(value, std::memory_order_relaxed);
}

template <typename T> inline T load(const T& value) {
  if constexpr (std::is_same_v<T, TimeSpec>) {
    return TimeSpec{load_word(value.tv_sec), load_word(value.tv_nsec)};
  } else if constexpr (sizeof(T) <= 4 && std::is_trivially_copyable_v<T> && alignof(T) == sizeof(T)) {
    return load_word(value);
  } else {
    T copy;
    copy_relaxed(&copy, &value, sizeof(T));
    return copy;
  }
}

template <typename T> inline void store(T& value, const T& desired) {
  if constexpr (std::is_same_v<T, TimeSpec>) {
    store_word(value.tv_sec, desired.tv_sec);
    store_word(value.tv_nsec, desired.tv_nsec);
  } else if constexpr (sizeof(T) <= 4 && std::is_trivially_copyable_v<T> && alignof(T) == sizeof(T)) {
    store_word(value, desired);
  } else {
    copy_relaxed(&value, &desired, sizeof(T));
  }
}

inline uint8_t flags(const uint8_t& flags_byte) { return load_word(flags_byte); }
inline void or_flags(uint8_t& flags_byte, uint8_t bits) {
  std::atomic_ref<uint8_t>(flags_byte).fetch_or(bits, std::memory_order_relaxed);
}
inline void and_flags(uint8_t& flags_byte, uint8_t mask) {
  std::atomic_ref<uint8_t>(flags_byte).fetch_and(mask, std::memory_order_relaxed);
}

template <typename Cell> inline bool forced(const Cell& cell) {
  return (flags(cell.flags) & FORCE_FLAG) != 0;
}

// Initialisation: the value unconditionally (forced or not), RETAIN_FLAG ORed
// in when asked; no flag is ever cleared.
template <typename Cell, typename V> inline void init(Cell& cell, const V& initial, bool retain) {
  store(cell.value, static_cast<decltype(cell.value)>(initial));
  if (retain)
    or_flags(cell.flags, RETAIN_FLAG);
}

inline BOOL to_bool(bool value) { return value ? 1 : 0; }

// The characters in use of a STRING. A length byte above the capacity (only a
// host force can write one) counts as the capacity, so no reader goes past
// the value.
inline uint32_t string_length(uint8_t length_byte) {
  return length_byte <= STRING_CAPACITY ? length_byte : STRING_CAPACITY;
}
inline uint32_t string_length(const STRING& text) { return string_length(text.length); }

// The prologue of every function-block body: with EN FALSE, ENO := FALSE and
// the body ends; otherwise ENO := TRUE and the body runs. Both stores are
// force-guarded. Returns whether the body runs.
template <typename Block> inline bool block_enabled(Block& block) {
  if (load(block.EN.value) == 0) {
    if (!forced(block.ENO))
      store(block.ENO.value, BOOL{0});
    return false;
  }
  if (!forced(block.ENO))
    store(block.ENO.value, BOOL{1});
  return true;
}

} // namespace iec

// The value of a cell, as the program reads it (the forced value while forced).
#define IEC_GET(cell) (::iec::load((cell).value))

// Test programs only (built with BREVANTI_FORCE_GUARD_HOOK): a call between
// the guard's check and its store, where a test sets a force as a host
// thread could.
#ifdef BREVANTI_FORCE_GUARD_HOOK
extern void (*iec_force_guard_hook)(const void* cell);
#define IEC_FORCE_GUARD_GAP_(cell) (iec_force_guard_hook ? iec_force_guard_hook(&(cell)) : (void)0)
#else
#define IEC_FORCE_GUARD_GAP_(cell) ((void)0)
#endif

// The force-guarded store of generated code.
#define IEC_SET(cell, expression)                                                                            \
  do {                                                                                                       \
    if (!::iec::forced(cell)) {                                                                              \
      IEC_FORCE_GUARD_GAP_(cell);                                                                            \
      ::iec::store((cell).value, static_cast<decltype((cell).value)>(expression));                           \
    }                                                                                                        \
  } while (0)

// A reference cell (PtrCell: VAR_IN_OUT, VAR_EXTERNAL, located variables) as
// the program reads it: the forced value while forced, else the value it
// refers to. The debugger also writes a forced output reference's value
// through the pointer, so both agree for those.
#define IEC_GET_REF(cell) (::iec::forced(cell) ? ::iec::load((cell).forced) : ::iec::load(*::iec::load_word((cell).ref)))

// The force-guarded store through a reference cell: skipped, right-hand side
// included, while the cell is forced.
#define IEC_SET_REF(cell, expression)                                                                        \
  do {                                                                                                       \
    if (!::iec::forced(cell)) {                                                                              \
      IEC_FORCE_GUARD_GAP_(cell);                                                                            \
      ::iec::store(*::iec::load_word((cell).ref), static_cast<decltype((cell).forced)>(expression));         \
    }                                                                                                        \
  } while (0)
