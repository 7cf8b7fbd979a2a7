// TIME helpers over TimeSpec: component-wise 32-bit arithmetic followed by a
// one-step normalisation, and the ordering by seconds first.
#pragma once

#include <stdint.h>

#include "plc_types.h"

inline int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapping_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Two corrections, each applied at most once; the bounds are strict, so
// {s, 1 000 000 000} stays as it is.
inline TimeSpec NormalizeTime(TimeSpec t) {
  if (t.tv_nsec < -1000000000 || (t.tv_sec > 0 && t.tv_nsec < 0)) {
    t.tv_sec = wrapping_sub(t.tv_sec, 1);
    t.tv_nsec += 1000000000;
  }
  if (t.tv_nsec > 1000000000 || (t.tv_sec < 0 && t.tv_nsec > 0)) {
    t.tv_sec = wrapping_add(t.tv_sec, 1);
    t.tv_nsec -= 1000000000;
  }
  return t;
}

inline TimeSpec AddTime(TimeSpec a, TimeSpec b) {
  return NormalizeTime(TimeSpec{wrapping_add(a.tv_sec, b.tv_sec), wrapping_add(a.tv_nsec, b.tv_nsec)});
}

inline TimeSpec SubtractTime(TimeSpec a, TimeSpec b) {
  return NormalizeTime(TimeSpec{wrapping_sub(a.tv_sec, b.tv_sec), wrapping_sub(a.tv_nsec, b.tv_nsec)});
}

// Negative, zero or positive as a orders before, with or after b.
inline int CompareTime(TimeSpec a, TimeSpec b) {
  if (a.tv_sec != b.tv_sec)
    return a.tv_sec < b.tv_sec ? -1 : 1;
  if (a.tv_nsec != b.tv_nsec)
    return a.tv_nsec < b.tv_nsec ? -1 : 1;
  return 0;
}
