// What the tests do to the Config0 instance: store inputs, force and release
// cells as the debugger does (value first, then FORCE_FLAG), and read values,
// all through the same relaxed accesses as the program.
#pragma once

#include <stdint.h>

#include <ostream>

#include "config0.h"
#include "iec_cells.h"

template <typename Cell, typename V> void store_value(Cell& cell, V value) {
  iec::store(cell.value, static_cast<decltype(cell.value)>(value));
}

template <typename Cell, typename V> void force_cell(Cell& cell, V value) {
  store_value(cell, value);
  iec::or_flags(cell.flags, FORCE_FLAG);
}

template <typename Cell> void release_cell(Cell& cell) {
  iec::and_flags(cell.flags, static_cast<uint8_t>(~FORCE_FLAG));
}

// A clock reading of `ms` milliseconds (not negative), as PLC_GetTime gives it.
inline TimeSpec time_of_ms(int64_t ms) {
  return TimeSpec{static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000000)};
}

// A TIME in milliseconds, for TIMEs in normal form.
inline int64_t ms_of(TimeSpec t) { return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000; }

inline bool operator==(TimeSpec a, TimeSpec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
inline void PrintTo(TimeSpec t, std::ostream* out) { *out << "{" << t.tv_sec << ", " << t.tv_nsec << "}"; }
