/*
 * Turns raw value bytes into IEC literal text, the reverse direction of the parser. A caller with
 * a stream of samples asks sampled_size how many bytes the next value takes, then passes that many
 * to format_literal. That one looks up the base type of the code, answers "?" for a buffer that is
 * too short, loads the bytes as an integer, a real or nanoseconds, and hands over to the helper
 * for the kind. No state is kept between calls.
 */
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

#include "iec_literals.h"
#include "literal_types.h"
#include "plc_types.h"

namespace iec {

using namespace literals;

namespace {

std::string two_digits(int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Expects 0 up to one nanosecond less than a day; format_calendar brings its remainder into that
// range first.
std::string format_clock(int64_t nanoseconds_in_day) {
  const int64_t seconds = nanoseconds_in_day / kNsPerSecond;
  const int64_t fraction = nanoseconds_in_day % kNsPerSecond;
  std::string text =
      two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" + two_digits(seconds % 60);
  if (fraction != 0) {
    char digits[16];
    // Padding to nine digits keeps the place value: 5000000 ns gives ".005000000", trimmed to
    // ".005". The trimming stops at a digit because the fraction is not zero here.
    snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
    std::string f(digits);
    while (f.back() == '0')
      f.pop_back();
    text += f;
  }
  return text;
}

std::string format_calendar(Kind kind, int64_t nanoseconds) {
  const int64_t day_ns = 86400 * kNsPerSecond;
  int64_t days = nanoseconds / day_ns;
  int64_t in_day = nanoseconds % day_ns;
  // Division truncates toward zero, so a moment before 1970 leaves a negative remainder. For -1
  // ns, day 0 and -1 become day -1 and the last nanosecond of that day, which prints as
  // 1969-12-31.
  if (in_day < 0) {
    in_day += day_ns;
    --days;
  }
  if (kind == Kind::TimeOfDay)
    return "TOD#" + format_clock(in_day);
  namespace chrono = std::chrono;
  const chrono::year_month_day calendar{chrono::sys_days{chrono::days{days}}};
  char date[32];
  snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(calendar.year()),
           static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()));
  if (kind == Kind::Date)
    return std::string("D#") + date;
  return std::string("DT#") + date + "-" + format_clock(in_day);
}

std::string format_real(double number, bool single) {
  if (std::isnan(number))
    return "NAN";
  if (std::isinf(number))
    return number < 0 ? "-INF" : "INF";
  char text[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same value of
  // its argument's type. A REAL must therefore go back to float: 0.1 prints as "0.1", while the
  // widened double would show 0.10000000149011612.
  const auto result = single ? std::to_chars(text, text + sizeof text, static_cast<float>(number))
                             : std::to_chars(text, text + sizeof text, number);
  std::string s(text, result.ptr);
  // An IEC real literal always has a fraction or an exponent.
  if (s.find_first_of(".eE") == std::string::npos)
    s += ".0";
  return s;
}

std::string format_string(const uint8_t* bytes, size_t size) {
  std::string text = "'";
  // Byte 0 is the length byte and is skipped, not consulted: size alone decides how many
  // characters are printed, so it should be the one sampled_size returned.
  for (size_t i = 1; i < size; ++i) {
    const unsigned char c = bytes[i];
    if (c == '\'')
      text += "$'";
    else if (c == '$')
      text += "$$";
    else if (c == '\n')
      text += "$N";
    else if (c == '\r')
      text += "$R";
    else if (c == '\t')
      text += "$T";
    else if (c < 0x20 || c >= 0x7F) {
      // Room for the dollar sign, two hex digits and the terminator.
      char escape[4];
      snprintf(escape, sizeof escape, "$%02X", c);
      text += escape;
    } else
      text.push_back(static_cast<char>(c));
  }
  return text + "'";
}

} // namespace

std::string format_duration(int64_t nanoseconds) {
  // Zero would add no unit in the loop below and leave a bare "T#".
  if (nanoseconds == 0)
    return "T#0s";
  std::string text = "T#";
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
  // signed counterpart.
  uint64_t rest =
      nanoseconds < 0 ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
  if (nanoseconds < 0)
    text += "-";
  static constexpr struct {
    const char* name;
    uint64_t ns;
  } kUnits[] = {{"d", 86400ull * kNsPerSecond},
                {"h", 3600ull * kNsPerSecond},
                {"m", 60ull * kNsPerSecond},
                {"s", kNsPerSecond},
                {"ms", 1000000},
                {"us", 1000},
                {"ns", 1}};
  // Units go from largest to smallest, the order parse_duration demands, and zero counts are left
  // out: 90 s prints as T#1m30s, 1.5 s as T#1s500ms.
  for (const auto& unit : kUnits) {
    const uint64_t count = rest / unit.ns;
    rest %= unit.ns;
    if (count != 0)
      text += std::to_string(count) + unit.name;
  }
  return text;
}

size_t sampled_size(uint32_t code, const uint8_t* bytes, size_t available) {
  const BaseType* type = base_type(code);
  if (!type || available == 0)
    return 0;
  size_t size = type->size;
  if (type->kind == Kind::String) {
    // The length byte may exceed the capacity, so it is clamped before it decides how far a reader
    // goes.
    const size_t length = bytes[0] > STRING_CAPACITY ? STRING_CAPACITY : bytes[0];
    size = 1 + length;
  }
  return size <= available ? size : 0;
}

std::string format_literal(uint32_t code, const uint8_t* bytes, size_t size) {
  const BaseType* type = base_type(code);
  if (!type || size == 0)
    return "?";
  // Strings leave before the size check below, since a sampled one is usually shorter than the
  // full type.
  if (type->kind == Kind::String)
    return format_string(bytes, size);
  if (size < type->size)
    return "?";
  switch (type->kind) {
  case Kind::Signed: {
    const uint64_t bits = load_le(bytes, type->size);
    // Signed types are 1 to 8 bytes wide, so the shift is 0 to 56.
    const unsigned shift = 64 - (type->size > 0 && type->size <= 8 ? type->size : 8) * 8;
    // Moves the value's sign bit to bit 63 and shifts back, which copies the sign down. A one-byte
    // 16#FB is shifted by 56 both ways and comes out as -5.
    const int64_t number = static_cast<int64_t>(bits << shift) >> shift;
    return std::to_string(number);
  }
  case Kind::Unsigned:
    return std::to_string(load_le(bytes, type->size));
  case Kind::Real: {
    if (type->size == 4) {
      float single;
      memcpy(&single, bytes, 4);
      return format_real(single, true);
    }
    double number;
    memcpy(&number, bytes, 8);
    return format_real(number, false);
  }
  case Kind::Bool:
    return bytes[0] ? "TRUE" : "FALSE";
  case Kind::Time:
    return format_duration(load_timespec(bytes));
  case Kind::Date:
  case Kind::TimeOfDay:
  case Kind::DateTime:
    return format_calendar(type->kind, load_timespec(bytes));
  case Kind::String:
    break;
  }
  return "?";
}

} // namespace iec
