// STRING for the standard functions: the character functions (LEN, LEFT,
// RIGHT, MID, CONCAT, INSERT, DELETE, REPLACE, FIND), the ordering of
// strings, and the text of every elementary value both ways (*_TO_STRING,
// STRING_TO_*), without allocation.
//
// Every result is a whole STRING value: its characters in use, the rest of
// the 127 bytes zero. A result longer than STRING_CAPACITY (126) keeps its
// first 126 characters. Positions are 1-based as in the standard and clamp
// to the string: a position before the first character counts as the
// first, one after the last leaves nothing to take; a negative length is 0.
//
// The text of a value is its IEC literal as the host prints it: TRUE,
// -5, 255, 1.5, 1.0E+20 as 1e+20, T#1m30s, D#2024-05-01, TOD#12:30:00.5,
// DT#2024-05-01-12:30:00. STRING_TO_* reads those forms and the typed and
// based ones (INT#-5, 16#FF, 2#1010_0101, TIME#1.5s, bare 1h2m), with
// spaces around; a text that is none of them gives the type's default (0,
// FALSE, T#0s, D#1970-01-01), a number beyond the type's range its nearest
// limit. Internal to the library.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <type_traits>

#include "iec_calendar.h"
#include "iec_cells.h"
#include "iec_ops.h"
#include "plc_types.h"

namespace iec::text {

// A read-only view of characters (a STRING's in use, or a literal).
struct Span {
  const char* data;
  uint32_t size;
};

inline Span chars_of(const STRING& s) { return Span{s.chars, string_length(s)}; }

// A STRING under construction: appends beyond the capacity are dropped.
struct Builder {
  STRING value{};
  void put(char c) {
    if (value.length < STRING_CAPACITY)
      value.chars[value.length++] = c;
  }
  void put(Span s) {
    for (uint32_t i = 0; i < s.size; ++i)
      put(s.data[i]);
  }
  void put(const char* text) { put(Span{text, static_cast<uint32_t>(strlen(text))}); }
};

// Clamps a length or position of any integer type into [0, limit].
template <typename N> constexpr uint32_t clamp_count(N n, uint32_t limit) {
  if constexpr (std::is_signed_v<N>) {
    if (n < 0)
      return 0;
  }
  return static_cast<uint64_t>(n) > limit ? limit : static_cast<uint32_t>(n);
}

// ---- Character functions ------------------------------------------------------------

// The characters [first, first + count) of `in`, both already within it.
inline STRING substring(const STRING& in, uint32_t first, uint32_t count) {
  Builder b;
  b.put(Span{in.chars + first, count});
  return b.value;
}

template <typename N> inline STRING left(const STRING& in, N l) {
  return substring(in, 0, clamp_count(l, string_length(in)));
}

template <typename N> inline STRING right(const STRING& in, N l) {
  const uint32_t length = string_length(in);
  const uint32_t count = clamp_count(l, length);
  return substring(in, length - count, count);
}

// The index of the character at 1-based position `p`, clamped: positions
// below 1 are the first character, beyond the end the end.
template <typename P> constexpr uint32_t index_of(P p, uint32_t length) {
  const uint32_t clamped = clamp_count(p, length + 1);
  return clamped == 0 ? 0 : clamped - 1;
}

// L characters from position P.
template <typename L, typename P> inline STRING mid(const STRING& in, L l, P p) {
  const uint32_t length = string_length(in);
  const uint32_t first = index_of(p, length);
  return substring(in, first, clamp_count(l, length - first));
}

inline STRING concat(const STRING& a, const STRING& b) {
  Builder r;
  r.put(chars_of(a));
  r.put(chars_of(b));
  return r.value;
}

// IN2 inserted after the P-th character of IN1 (P 0 inserts in front).
template <typename P> inline STRING insert(const STRING& in1, const STRING& in2, P p) {
  const uint32_t length = string_length(in1);
  const uint32_t at = clamp_count(p, length);
  Builder r;
  r.put(Span{in1.chars, at});
  r.put(chars_of(in2));
  r.put(Span{in1.chars + at, length - at});
  return r.value;
}

// IN1 with L characters from position P replaced by IN2 (REPLACE), or
// removed (DELETE: IN2 empty).
template <typename L, typename P> inline STRING replace(const STRING& in1, const STRING& in2, L l, P p) {
  const uint32_t length = string_length(in1);
  const uint32_t first = index_of(p, length);
  const uint32_t count = clamp_count(l, length - first);
  Builder r;
  r.put(Span{in1.chars, first});
  r.put(chars_of(in2));
  r.put(Span{in1.chars + first + count, length - first - count});
  return r.value;
}

// The 1-based position of the first IN2 in IN1; 0 when there is none or IN2
// is empty.
inline uint32_t find(const STRING& in1, const STRING& in2) {
  const uint32_t length = string_length(in1);
  const uint32_t wanted = string_length(in2);
  if (wanted == 0 || wanted > length)
    return 0;
  for (uint32_t i = 0; i + wanted <= length; ++i)
    if (memcmp(in1.chars + i, in2.chars, wanted) == 0)
      return i + 1;
  return 0;
}

// Negative, zero or positive: byte by byte as unsigned characters, a prefix
// before the longer string.
inline int compare(const STRING& a, const STRING& b) {
  const uint32_t la = string_length(a);
  const uint32_t lb = string_length(b);
  const int order = memcmp(a.chars, b.chars, la < lb ? la : lb);
  if (order != 0)
    return order;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// A STRING of at most `limit` characters (a declared STRING[n]).
template <typename N> inline STRING truncated(const STRING& in, N limit) {
  return left(in, clamp_count(limit, STRING_CAPACITY));
}

// ---- Values as text -------------------------------------------------------------------

inline STRING from_bool(bool value) {
  Builder b;
  b.put(value ? "TRUE" : "FALSE");
  return b.value;
}

template <typename I> inline STRING from_integer(I value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  Builder b;
  b.put(Span{digits, static_cast<uint32_t>(result.ptr - digits)});
  return b.value;
}

// The shortest text that reads back as the same value, with a fraction or an
// exponent as an IEC real literal has; NAN, INF, -INF.
template <typename R> inline STRING from_real(R value) {
  Builder b;
  if (value != value) {
    b.put("NAN");
    return b.value;
  }
  if (value == std::numeric_limits<R>::infinity() || value == -std::numeric_limits<R>::infinity()) {
    b.put(value > 0 ? "INF" : "-INF");
    return b.value;
  }
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  const Span s{digits, static_cast<uint32_t>(result.ptr - digits)};
  b.put(s);
  if (memchr(s.data, '.', s.size) == nullptr && memchr(s.data, 'e', s.size) == nullptr)
    b.put(".0");
  return b.value;
}

inline void put_unsigned(Builder& b, uint64_t n, unsigned min_digits = 1) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  const auto count = static_cast<unsigned>(result.ptr - digits);
  for (unsigned i = count; i < min_digits; ++i)
    b.put('0');
  b.put(Span{digits, count});
}

// T#0s, T#1d2h3m4s5ms6us7ns, T#-1s500ms: the non-zero units, largest first.
inline STRING from_time(TimeSpec t) {
  Builder b;
  const int64_t ns = calendar::to_ns(t);
  b.put("T#");
  if (ns == 0) {
    b.put("0s");
    return b.value;
  }
  if (ns < 0)
    b.put('-');
  uint64_t rest = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  static constexpr struct {
    const char* name;
    uint64_t ns;
  } kUnits[] = {
      {"d", 86400000000000ull}, {"h", 3600000000000ull}, {"m", 60000000000ull}, {"s", 1000000000ull},
      {"ms", 1000000ull},       {"us", 1000ull},         {"ns", 1ull}};
  for (const auto& unit : kUnits) {
    const uint64_t count = rest / unit.ns;
    rest %= unit.ns;
    if (count != 0) {
      put_unsigned(b, count);
      b.put(unit.name);
    }
  }
  return b.value;
}

inline void put_date(Builder& b, int64_t days) {
  const calendar::CivilDate d = calendar::civil_from_days(days);
  if (d.year < 0)
    b.put('-');
  put_unsigned(b, static_cast<uint64_t>(d.year < 0 ? -d.year : d.year), 4);
  b.put('-');
  put_unsigned(b, d.month, 2);
  b.put('-');
  put_unsigned(b, d.day, 2);
}

// hh:mm:ss and a fraction without trailing zeros.
inline void put_clock(Builder& b, int64_t ns_in_day) {
  const auto seconds = static_cast<uint64_t>(ns_in_day / calendar::kNsPerSecond);
  auto fraction = static_cast<uint64_t>(ns_in_day % calendar::kNsPerSecond);
  put_unsigned(b, seconds / 3600, 2);
  b.put(':');
  put_unsigned(b, seconds / 60 % 60, 2);
  b.put(':');
  put_unsigned(b, seconds % 60, 2);
  if (fraction == 0)
    return;
  unsigned digits = 9;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  b.put('.');
  put_unsigned(b, fraction, digits);
}

inline STRING from_date(TimeSpec d) {
  Builder b;
  b.put("D#");
  put_date(b, calendar::floor_days(calendar::to_ns(d)));
  return b.value;
}

inline STRING from_tod(TimeSpec t) {
  Builder b;
  b.put("TOD#");
  put_clock(b, calendar::within_day(calendar::to_ns(t)));
  return b.value;
}

inline STRING from_dt(TimeSpec t) {
  Builder b;
  const int64_t ns = calendar::to_ns(t);
  b.put("DT#");
  put_date(b, calendar::floor_days(ns));
  b.put('-');
  put_clock(b, calendar::within_day(ns));
  return b.value;
}

// ---- Text as values -------------------------------------------------------------------

constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool iequals(Span a, const char* b) {
  const auto size = static_cast<uint32_t>(strlen(b));
  if (a.size != size)
    return false;
  for (uint32_t i = 0; i < size; ++i)
    if (upper(a.data[i]) != b[i])
      return false;
  return true;
}

inline Span trimmed(const STRING& s) {
  Span t = chars_of(s);
  while (t.size > 0 && (t.data[0] == ' ' || t.data[0] == '\t')) {
    ++t.data;
    --t.size;
  }
  while (t.size > 0 && (t.data[t.size - 1] == ' ' || t.data[t.size - 1] == '\t'))
    --t.size;
  return t;
}

// Drops "NAME#" when NAME is one of `names` (upper case, null-terminated list).
inline void strip_prefix(Span& s, std::initializer_list<const char*> names) {
  const void* hash = memchr(s.data, '#', s.size);
  if (hash == nullptr)
    return;
  const auto at = static_cast<uint32_t>(static_cast<const char*>(hash) - s.data);
  for (const char* name : names)
    if (iequals(Span{s.data, at}, name)) {
      s.data += at + 1;
      s.size -= at + 1;
      return;
    }
}

inline bool take(Span& s, char c) {
  if (s.size == 0 || s.data[0] != c)
    return false;
  ++s.data;
  --s.size;
  return true;
}

inline int digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (upper(c) >= 'A' && upper(c) <= 'F')
    return upper(c) - 'A' + 10;
  return 99;
}

// Digits of `base` with single underscores between them, saturating at the
// largest uint64_t; false when there is no digit or a character is foreign.
inline bool parse_magnitude(Span s, unsigned base, uint64_t& value) {
  value = 0;
  bool any = false;
  bool underscore_ok = false;
  for (uint32_t i = 0; i < s.size; ++i) {
    if (s.data[i] == '_' && underscore_ok) {
      underscore_ok = false;
      continue;
    }
    const int d = digit_value(s.data[i]);
    if (d >= static_cast<int>(base))
      return false;
    if (value > (UINT64_MAX - static_cast<unsigned>(d)) / base)
      value = UINT64_MAX;
    else
      value = value * base + static_cast<unsigned>(d);
    any = true;
    underscore_ok = true;
  }
  return any && underscore_ok;
}

// An integer literal: [TYPE#][+|-](digits | 2#.. | 8#.. | 16#..), the sign
// before the base as in INT#-16#10 or -16#10.
struct ParsedInteger {
  bool ok;
  bool negative;
  uint64_t magnitude;
};

inline ParsedInteger parse_integer_text(const STRING& text) {
  Span s = trimmed(text);
  strip_prefix(s, {"SINT", "INT", "DINT", "LINT", "USINT", "UINT", "UDINT", "ULINT", "BYTE", "WORD", "DWORD",
                   "LWORD"});
  const bool negative = take(s, '-');
  if (!negative)
    take(s, '+');
  unsigned base = 10;
  const void* hash = memchr(s.data, '#', s.size);
  if (hash != nullptr) {
    const auto at = static_cast<uint32_t>(static_cast<const char*>(hash) - s.data);
    uint64_t b = 0;
    if (!parse_magnitude(Span{s.data, at}, 10, b) || (b != 2 && b != 8 && b != 16))
      return {false, false, 0};
    base = static_cast<unsigned>(b);
    s.data += at + 1;
    s.size -= at + 1;
  }
  uint64_t magnitude = 0;
  if (!parse_magnitude(s, base, magnitude))
    return {false, false, 0};
  return {true, negative, magnitude};
}

// The integer of a text, saturating at I's range; 0 when it is none.
template <typename I> inline I to_integer(const STRING& text) {
  const ParsedInteger p = parse_integer_text(text);
  if (!p.ok)
    return 0;
  if (!p.negative)
    return int_saturated<I>(p.magnitude);
  if (p.magnitude > uint64_t{1} << 63)
    return int_saturated<I>(INT64_MIN);
  return int_saturated<I>(static_cast<int64_t>(0 - p.magnitude));
}

inline bool to_bool(const STRING& text) {
  Span s = trimmed(text);
  strip_prefix(s, {"BOOL"});
  if (iequals(s, "TRUE") || iequals(s, "1"))
    return true;
  return false;
}

// A real of a text (1.5, -2, 1e3, 1_000.5, INF, NAN, REAL#1.5); 0 when it
// is none.
template <typename R> inline R to_real(const STRING& text) {
  Span s = trimmed(text);
  strip_prefix(s, {"REAL", "LREAL"});
  take(s, '+');
  char digits[STRING_CAPACITY] = {};
  uint32_t n = 0;
  for (uint32_t i = 0; i < s.size; ++i)
    if (s.data[i] != '_')
      digits[n++] = s.data[i];
  R value = 0;
  const auto result = std::from_chars(digits, digits + n, value);
  if (n == 0 || result.ptr != digits + n)
    return 0;
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the type: an infinity of the number's sign, or 0 for a tiny one.
    const void* e = memchr(digits, 'e', n) ? memchr(digits, 'e', n) : memchr(digits, 'E', n);
    const bool tiny =
        e != nullptr && static_cast<const char*>(e) + 1 < digits + n && static_cast<const char*>(e)[1] == '-';
    if (tiny)
      return 0;
    return digits[0] == '-' ? -std::numeric_limits<R>::infinity() : std::numeric_limits<R>::infinity();
  }
  return result.ec == std::errc() ? value : R{0};
}

// A duration: [T#|TIME#][-] then numbers with units d h m s ms us ns, each
// may have a fraction (1.5h); exact to the nanosecond, saturating. False for
// anything else.
inline bool parse_duration(Span s, int64_t& ns) {
  strip_prefix(s, {"T", "TIME"});
  const bool negative = take(s, '-');
  static constexpr struct {
    const char* name;
    int64_t ns;
  } kUnits[] = {{"D", calendar::kNsPerDay},
                {"H", 3600 * calendar::kNsPerSecond},
                {"M", 60 * calendar::kNsPerSecond},
                {"S", calendar::kNsPerSecond},
                {"MS", 1000000},
                {"US", 1000},
                {"NS", 1}};
  // The magnitude's limit: a negative TIME reaches one nanosecond further.
  const int64_t limit = negative ? -calendar::kMinNs : calendar::kMaxNs;
  int64_t total = 0;
  bool any = false;
  while (s.size > 0) {
    if (any)
      take(s, '_');
    uint32_t whole = 0; // the integer digits, then the fraction's
    while (whole < s.size && (digit_value(s.data[whole]) < 10 || s.data[whole] == '_'))
      ++whole;
    uint32_t end = whole;
    if (end < s.size && s.data[end] == '.') {
      ++end;
      while (end < s.size && digit_value(s.data[end]) < 10)
        ++end;
    }
    uint32_t letters = end;
    while (letters < s.size && upper(s.data[letters]) >= 'A' && upper(s.data[letters]) <= 'Z')
      ++letters;
    const Span unit_name{s.data + end, letters - end};
    const auto* unit = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& candidate) {
      return iequals(unit_name, candidate.name);
    });
    uint64_t count = 0;
    if (unit == std::end(kUnits) || !parse_magnitude(Span{s.data, whole}, 10, count))
      return false;
    double fraction = 0;
    for (uint32_t i = end; i-- > whole + 1;)
      fraction = (fraction + (s.data[i] - '0')) / 10;
    const int64_t term =
        count > static_cast<uint64_t>(limit / unit->ns) ? limit : static_cast<int64_t>(count) * unit->ns;
    total += term + calendar::scaled_ns(fraction, unit->ns);
    if (total > limit)
      total = limit; // each term is within the range: no overflow
    any = true;
    s.data += letters;
    s.size -= letters;
  }
  if (!any)
    return false;
  ns = negative ? -total : total;
  return true;
}

inline TimeSpec to_time(const STRING& text) {
  int64_t ns = 0;
  return parse_duration(trimmed(text), ns) ? calendar::from_ns(ns) : TimeSpec{0, 0};
}

// Exactly `count` decimal digits.
inline bool fixed_digits(Span& s, uint32_t count, int64_t& value) {
  if (s.size < count)
    return false;
  value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (s.data[i] < '0' || s.data[i] > '9')
      return false;
    value = value * 10 + (s.data[i] - '0');
  }
  s.data += count;
  s.size -= count;
  return true;
}

// yyyy-mm-dd of a day its month has, as days since 1970-01-01.
inline bool parse_date(Span& s, int64_t& days) {
  int64_t year = 0, month = 0, day = 0;
  if (!fixed_digits(s, 4, year) || !take(s, '-') || !fixed_digits(s, 2, month) || !take(s, '-') ||
      !fixed_digits(s, 2, day))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > calendar::days_in_month(year, static_cast<unsigned>(month)))
    return false;
  days = calendar::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return true;
}

// hh:mm:ss[.fraction] within a day, as nanoseconds since midnight; the
// whole span must be used.
inline bool parse_clock(Span s, int64_t& ns) {
  int64_t hours = 0, minutes = 0, seconds = 0;
  if (!fixed_digits(s, 2, hours) || !take(s, ':') || !fixed_digits(s, 2, minutes) || !take(s, ':') ||
      !fixed_digits(s, 2, seconds))
    return false;
  if (hours > 23 || minutes > 59 || seconds > 59)
    return false;
  int64_t fraction = 0;
  if (take(s, '.')) {
    if (s.size == 0)
      return false;
    int64_t scale = calendar::kNsPerSecond;
    for (uint32_t i = 0; i < s.size; ++i) {
      if (s.data[i] < '0' || s.data[i] > '9')
        return false;
      scale /= 10; // digits past the nanoseconds count for nothing
      fraction += (s.data[i] - '0') * scale;
    }
  } else if (s.size != 0) {
    return false;
  }
  ns = ((hours * 60 + minutes) * 60 + seconds) * calendar::kNsPerSecond + fraction;
  return true;
}

inline TimeSpec to_date(const STRING& text) {
  Span s = trimmed(text);
  strip_prefix(s, {"D", "DATE"});
  int64_t days = 0;
  if (!parse_date(s, days) || s.size != 0)
    return TimeSpec{0, 0};
  return calendar::from_ns(calendar::scaled_ns(days, calendar::kNsPerDay));
}

inline TimeSpec to_tod(const STRING& text) {
  Span s = trimmed(text);
  strip_prefix(s, {"TOD", "TIME_OF_DAY"});
  int64_t ns = 0;
  return parse_clock(s, ns) ? calendar::from_ns(ns) : TimeSpec{0, 0};
}

inline TimeSpec to_dt(const STRING& text) {
  Span s = trimmed(text);
  strip_prefix(s, {"DT", "DATE_AND_TIME"});
  int64_t days = 0, in_day = 0;
  if (!parse_date(s, days) || !take(s, '-') || !parse_clock(s, in_day))
    return TimeSpec{0, 0};
  const int64_t midnight = calendar::scaled_ns(days, calendar::kNsPerDay);
  return calendar::from_ns(midnight + in_day); // both within +-2^62: no overflow
}

} // namespace iec::text
