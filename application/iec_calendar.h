// TIME, DATE, TIME_OF_DAY and DATE_AND_TIME arithmetic for the standard
// functions, all on TimeSpec as the whole system keeps them: TIME a duration,
// DATE the seconds since 1970-01-01 of a midnight, TOD the time since
// midnight (0 to 24 h), DT the seconds and nanoseconds since 1970-01-01.
//
// Results are computed exactly in 64-bit nanoseconds and come back in the
// strict normal form (both parts of one sign, |tv_nsec| below one second).
// A duration or instant beyond what a TimeSpec holds (about +-68 years around
// its zero) saturates at the nearest limit; a TOD wraps around midnight.
// Internal to the library.
#pragma once

#include <stdint.h>

#include <limits>
#include <type_traits>

#include "iec_ops.h"
#include "plc_types.h"

namespace iec::calendar {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNsPerDay = kSecondsPerDay * kNsPerSecond;
// The nanoseconds a TimeSpec holds: {INT32_MAX, 999 999 999} and its negative.
constexpr int64_t kMaxNs = int64_t{INT32_MAX} * kNsPerSecond + (kNsPerSecond - 1);
constexpr int64_t kMinNs = int64_t{INT32_MIN} * kNsPerSecond - (kNsPerSecond - 1);

constexpr int64_t to_ns(TimeSpec t) { return int64_t{t.tv_sec} * kNsPerSecond + t.tv_nsec; }

// Nanoseconds into a TimeSpec, saturating; truncating division keeps both
// parts of one sign (-1.5 s is {-1, -500 000 000}).
constexpr TimeSpec from_ns(int64_t ns) {
  if (ns > kMaxNs)
    ns = kMaxNs;
  if (ns < kMinNs)
    ns = kMinNs;
  return TimeSpec{static_cast<int32_t>(ns / kNsPerSecond), static_cast<int32_t>(ns % kNsPerSecond)};
}

// a + b and a - b of two values within a TimeSpec's range: no overflow.
constexpr int64_t sum_ns(TimeSpec a, TimeSpec b) { return to_ns(a) + to_ns(b); }
constexpr int64_t difference_ns(TimeSpec a, TimeSpec b) { return to_ns(a) - to_ns(b); }

// Floor division and remainder by a day, for instants before 1970 too.
constexpr int64_t floor_days(int64_t ns) { return ns >= 0 ? ns / kNsPerDay : -((-ns - 1) / kNsPerDay) - 1; }
constexpr int64_t within_day(int64_t ns) { return ns - floor_days(ns) * kNsPerDay; }

// A TIME_OF_DAY from nanoseconds, wrapped into the day.
constexpr TimeSpec tod_from_ns(int64_t ns) { return from_ns(within_day(ns)); }
// The DATE of the day holding an instant.
constexpr TimeSpec date_of_ns(int64_t ns) { return from_ns(floor_days(ns) * kNsPerDay); }

// A count of `unit` nanoseconds (an integer of any type, or a real, whose
// fraction rounds to the nearest nanosecond) as nanoseconds, saturating at
// a TimeSpec's range; 0 for NaN.
template <typename N> inline int64_t scaled_ns(N count, int64_t unit) {
  if constexpr (std::is_floating_point_v<N>) {
    const int64_t ns =
        saturate_integral<int64_t>(round_half_even(static_cast<double>(count) * static_cast<double>(unit)));
    return ns < kMinNs ? kMinNs : (ns > kMaxNs ? kMaxNs : ns);
  } else if constexpr (std::is_signed_v<N>) {
    const int64_t limit = kMaxNs / unit;
    const auto c = static_cast<int64_t>(count); // NOLINT(bugprone-signed-char-misuse): SINT is a number
    return c > limit ? kMaxNs : (c < -limit ? kMinNs : c * unit);
  } else {
    const auto c = static_cast<uint64_t>(count);
    return c > static_cast<uint64_t>(kMaxNs / unit) ? kMaxNs : static_cast<int64_t>(c) * unit;
  }
}

// MULTIME: a TIME times a number, saturating; 0 for a NaN factor.
template <typename N> inline TimeSpec multiply_time(TimeSpec t, N factor) {
  const int64_t ns = to_ns(t);
  if constexpr (std::is_floating_point_v<N>) {
    if (factor != factor)
      return TimeSpec{0, 0};
    return from_ns(saturate_integral<int64_t>(round_half_even(static_cast<double>(ns) * factor)));
  } else {
    if constexpr (std::is_unsigned_v<N> && sizeof(N) == 8) {
      if (factor > static_cast<uint64_t>(INT64_MAX))
        return from_ns(ns == 0 ? 0 : (ns > 0 ? kMaxNs : kMinNs));
    }
    int64_t product = 0;
    if (__builtin_mul_overflow(ns, static_cast<int64_t>(factor), &product))
      return from_ns((ns > 0) == (factor > 0) ? kMaxNs : kMinNs);
    return from_ns(product);
  }
}

// DIVTIME: a TIME divided by a number, truncating toward zero; T#0s for a
// zero (or NaN) divisor, as an integer division by zero gives 0.
template <typename N> inline TimeSpec divide_time(TimeSpec t, N divisor) {
  const int64_t ns = to_ns(t);
  if constexpr (std::is_floating_point_v<N>) {
    if (divisor == 0 || divisor != divisor)
      return TimeSpec{0, 0};
    return from_ns(saturate_integral<int64_t>(trunc(static_cast<double>(ns) / divisor)));
  } else {
    if (divisor == 0)
      return TimeSpec{0, 0};
    if constexpr (std::is_unsigned_v<N> && sizeof(N) == 8) {
      if (divisor > static_cast<uint64_t>(INT64_MAX))
        return TimeSpec{0, 0};
    }
    return from_ns(ns / static_cast<int64_t>(divisor)); // |ns| < 2^62: no overflow
  }
}

// ---- The civil calendar (proleptic Gregorian) ---------------------------------------

struct CivilDate {
  int64_t year;
  unsigned month; // 1-12
  unsigned day;   // 1-31
};

// Days since 1970-01-01 of a civil date, and back (the era arithmetic keeps
// every intermediate non-negative).
constexpr int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

constexpr CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr unsigned days_in_month(int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[(month - 1) % 12];
}

} // namespace iec::calendar
