// Run-time checks of generated code: an array index or a subrange value out
// of range, an integer division or MOD by zero. The program goes on (a write
// is skipped, a read gives the element type's default, a quotient is 0) and
// each check site reports once per start, in a level-0 log record that names
// the source file and line:
//   "Division by zero at door.st:12 - result 0"
//   "Array index out of range at door.st:14 - write skipped"
//   "Array index out of range at door.st:15 - read gives the default"
//   "Subrange value out of range at door.st:16 - write skipped"
// A site is a static of the generated code, `static iec::CheckSite
// site{"door.st", 12};`, constant-initialised (no guard, no allocation).
// "Once per start": the site keeps the start number at which it reported,
// and the generated config_init__ calls iec::begin_start() first. Internal to
// the library; the PLC thread is the only caller of the checks, and
// begin_start runs before it starts.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <limits>
#include <type_traits>

#include "plc_runtime.h"
#include "plc_types.h"

namespace iec {

struct CheckSite {
  const char* file;
  uint32_t line;
  uint32_t reported_start = 0; // the start at which this site last reported
};

// What a failed index check does, for its log text.
enum class Access { Read, Write };

namespace checks {
// The number of the current start; 1 before any, so that a program run
// without config_init__ (a test) still reports once.
inline uint32_t start_number = 1;

// One level-0 record "<what> at <file>:<line> - <outcome>", the first time
// the site fails in this start.
inline void report(CheckSite* site, const char* what, const char* outcome) {
  if (site == nullptr || site->reported_start == start_number)
    return;
  site->reported_start = start_number;
  char text[STRING_CAPACITY + 1];
  const int length = snprintf(text, sizeof text, "%s at %s:%u - %s", what, site->file ? site->file : "?",
                              static_cast<unsigned>(site->line), outcome);
  if (length > 0)
    LogMessage(0, text,
               length < static_cast<int>(sizeof text) ? static_cast<uint32_t>(length) : STRING_CAPACITY);
}

// `value` within [lower, upper], for any integer type of `value` (an
// unsigned 64-bit value above the signed range is out of every range).
template <typename I> constexpr bool within(I value, int64_t lower, int64_t upper) {
  static_assert(std::is_integral_v<I>, "an index is an integer");
  if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(int64_t)) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return false;
  }
  const auto v = static_cast<int64_t>(value); // NOLINT(bugprone-signed-char-misuse): SINT is a number
  return v >= lower && v <= upper;
}
} // namespace checks

// Called first by config_init__: every site may report again.
inline void begin_start() { ++checks::start_number; }

// TRUE when `index` lies within the array's bounds; logs once when not.
template <typename I>
inline bool index_checked(I index, int64_t lower, int64_t upper, CheckSite* site,
                          Access access = Access::Read) {
  if (checks::within(index, lower, upper))
    return true;
  checks::report(site, "Array index out of range",
                 access == Access::Write ? "write skipped" : "read gives the default");
  return false;
}

// TRUE when `value` lies within a subrange; logs once when not (the
// assignment is skipped by the caller).
template <typename I> inline bool range_checked(I value, int64_t lower, int64_t upper, CheckSite* site) {
  if (checks::within(value, lower, upper))
    return true;
  checks::report(site, "Subrange value out of range", "write skipped");
  return false;
}

// a / b, wrapping as the type wraps (MIN / -1 is MIN); 0 and one report when
// b is 0. Floating-point operands divide as IEEE says, without a check.
template <typename T> inline T div_checked(T a, T b, CheckSite* site) {
  if constexpr (std::is_floating_point_v<T>) {
    (void)site;
    return a / b;
  } else {
    if (b == 0) {
      checks::report(site, "Division by zero", "result 0");
      return 0;
    }
    if constexpr (std::is_signed_v<T>) {
      if (b == -1) // the only quotient that can overflow: negate by wrapping
        return static_cast<T>(0u - static_cast<std::make_unsigned_t<T>>(a));
    }
    return static_cast<T>(a / b);
  }
}

// a MOD b with the sign of a (MIN MOD -1 is 0); 0 and one report when b is 0.
template <typename T> inline T mod_checked(T a, T b, CheckSite* site) {
  static_assert(std::is_integral_v<T>, "MOD takes integers");
  if (b == 0) {
    checks::report(site, "Division by zero", "result 0");
    return 0;
  }
  if constexpr (std::is_signed_v<T>) {
    if (b == -1)
      return 0;
  }
  return static_cast<T>(a % b);
}

} // namespace iec
