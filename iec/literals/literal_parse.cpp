/*
 * Parses literal text into the raw bytes of a variable. parse_literal finds the base type of the
 * code, trims the text and passes it to the parser for that kind, which strips an optional type
 * prefix, checks syntax and range, and stores the bytes last; a failure therefore sets the error
 * and leaves the value as it was. Durations and calendar kinds go through int64_t nanoseconds and
 * must fit the 32-bit seconds of a TimeSpec before they are stored. parse_duration is also an
 * entry point of its own, without that last limit.
 */
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "iec_literals.h"
#include "literal_types.h"
#include "plc_types.h"

namespace iec {

using namespace literals;

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Strips a leading "NAME#" when NAME is one of `prefixes` (case-insensitive).
bool strip_prefix(std::string_view& text, std::initializer_list<std::string_view> prefixes) {
  // Only the text before the first '#' is compared. "INT#16#FF" loses "INT#" and keeps its base,
  // while in a bare "16#FF" the 16 matches no type name and stays for parse_magnitude.
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos)
    return false;
  for (std::string_view prefix : prefixes)
    if (iequals(text.substr(0, hash), prefix)) {
      text.remove_prefix(hash + 1);
      return true;
    }
  return false;
}

// An unsigned magnitude in decimal or in base 2, 8 or 16 ("16#FF"), with
// underscores between digits.
bool parse_magnitude(std::string_view text, uint64_t& magnitude) {
  unsigned base = 10;
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    const std::string_view prefix = text.substr(0, hash);
    if (prefix == "2")
      base = 2;
    else if (prefix == "8")
      base = 8;
    else if (prefix == "16")
      base = 16;
    else
      return false;
    text.remove_prefix(hash + 1);
  }
  // An underscore may not open or close the digits; inside them it is skipped, even when doubled.
  if (text.empty() || text.front() == '_' || text.back() == '_')
    return false;
  magnitude = 0;
  for (char c : text) {
    if (c == '_')
      continue;
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (upper(c) >= 'A' && upper(c) <= 'F')
      digit = static_cast<unsigned>(upper(c) - 'A' + 10);
    else
      return false;
    if (digit >= base)
      return false;
    // Tests before multiplying, so the product never wraps. With 1844674407370955161 read so far
    // in base 10, a next digit 5 gives exactly the 64-bit maximum and passes, and a 6 is refused.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base)
      return false;
    magnitude = magnitude * base + digit;
  }
  return true;
}

bool parse_integer(std::string_view text, const BaseType& type, std::vector<uint8_t>& value,
                   std::string& error) {
  strip_prefix(text, {type.name});
  bool negative = false;
  // The sign stands after the type name and before the base, so "INT#-16#10" is -16.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  if (!parse_magnitude(text, magnitude)) {
    error = std::string("not an integer literal for ") + type.name;
    return false;
  }
  const uint32_t bits = type.size * 8;
  if (type.kind == Kind::Unsigned) {
    // A shift by 64 is undefined, so the 64-bit maximum is taken apart from the others.
    const uint64_t max = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
    // "-0" is accepted for an unsigned type, any other negative number is not.
    if ((negative && magnitude != 0) || magnitude > max) {
      error = std::string("out of range for ") + type.name + " (0 to " + std::to_string(max) + ")";
      return false;
    }
    store_le(value, magnitude, type.size);
    return true;
  }
  const uint64_t max_positive = (uint64_t{1} << (bits - 1)) - 1;
  // The negative side reaches one further than the positive: for 8 bits max_positive is 127, and a
  // magnitude of 128 passes only with a minus sign.
  if (magnitude > max_positive + (negative ? 1 : 0)) {
    error = std::string("out of range for ") + type.name + " (" + std::to_string(-int64_t(max_positive) - 1) +
            " to " + std::to_string(max_positive) + ")";
    return false;
  }
  // Two's complement in unsigned arithmetic, which cannot overflow. For -128 the low byte is
  // 16#80, and type.size sets how many of the low bytes are kept.
  const uint64_t bits_value = negative ? (~magnitude + 1) : magnitude;
  store_le(value, bits_value, type.size);
  return true;
}

bool parse_real(std::string_view text, const BaseType& type, std::vector<uint8_t>& value,
                std::string& error) {
  strip_prefix(text, {type.name});
  std::string digits;
  for (char c : text)
    if (c != '_')
      digits.push_back(c);
  // from_chars takes a minus sign but no plus sign, so the plus is removed first.
  if (!digits.empty() && digits.front() == '+')
    digits.erase(0, 1);
  double number = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The number must use up the whole text; "1.5x" stops before the x and is refused.
  if (digits.empty() || status != std::errc() || end != digits.data() + digits.size()) {
    error = std::string("not a number literal for ") + type.name;
    return false;
  }
  if (type.size == 4) {
    const float single = static_cast<float>(number);
    // 1E39 is finite as a double but too large for a float, so it is an error. INF written as such
    // is infinite in both and passes.
    if (std::isinf(single) && !std::isinf(number)) {
      error = "out of range for REAL";
      return false;
    }
    uint32_t bits;
    memcpy(&bits, &single, 4);
    store_le(value, bits, 4);
  } else {
    uint64_t bits;
    memcpy(&bits, &number, 8);
    store_le(value, bits, 8);
  }
  return true;
}

bool parse_bool(std::string_view text, std::vector<uint8_t>& value, std::string& error) {
  strip_prefix(text, {"BOOL"});
  if (iequals(text, "TRUE") || text == "1")
    store_le(value, 1, 1);
  else if (iequals(text, "FALSE") || text == "0")
    store_le(value, 0, 1);
  else {
    error = "a BOOL is TRUE or FALSE";
    return false;
  }
  return true;
}

bool parse_string(std::string_view text, std::vector<uint8_t>& value, std::string& error) {
  strip_prefix(text, {"STRING"});
  // The length test keeps a single quote character from counting as both the opening and the
  // closing quote.
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') {
    error = "a STRING is written in single quotes, like 'text'";
    return false;
  }
  text = text.substr(1, text.size() - 2);
  std::string chars;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      error = "a quote inside a STRING is written $'";
      return false;
    }
    if (c != '$') {
      chars.push_back(c);
      continue;
    }
    // Moves on to the character after the dollar sign. In 'abc$' the last quote was already taken
    // as the closing one, so the dollar sign has nothing to escape.
    if (++i >= text.size()) {
      error = "a STRING ends in a lone $";
      return false;
    }
    const char e = upper(text[i]);
    if (e == '$' || e == '\'' || e == '"')
      chars.push_back(text[i]);
    else if (e == 'L' || e == 'N')
      chars.push_back('\n');
    else if (e == 'R')
      chars.push_back('\r');
    else if (e == 'T')
      chars.push_back('\t');
    else if (e == 'P')
      chars.push_back('\f');
    else {
      // What remains must be two hex digits, as in $41 for "A". Adding "16#" lets parse_magnitude
      // check them, and it also refuses an underscore in either place. The test of i + 1 comes
      // first because substr would quietly return a single digit at the end of the text.
      uint64_t code = 0;
      if (i + 1 >= text.size() ||
          !parse_magnitude(std::string("16#") + std::string(text.substr(i, 2)), code)) {
        error = "unknown escape in STRING: $" + std::string(1, text[i]);
        return false;
      }
      chars.push_back(static_cast<char>(code));
      // Steps onto the second hex digit; the loop's own increment then leaves it.
      ++i;
    }
  }
  // Counts characters after the escapes are resolved, so $41 takes one place and not three.
  if (chars.size() > STRING_CAPACITY) {
    error = "a STRING holds at most 126 characters, this one has " + std::to_string(chars.size());
    return false;
  }
  // Fills the whole value with zeros first, which gives the unused characters their required zero.
  value.assign(sizeof(IEC_STRING), 0);
  value[0] = static_cast<uint8_t>(chars.size());
  memcpy(value.data() + 1, chars.data(), chars.size());
  return true;
}

// round(0.<digits> * unit_ns), half up, by decimal long multiplication: an
// 18-digit fraction times a 14-digit unit has no room in 64 bits.
int64_t fraction_ns(const std::string& digits, int64_t unit_ns) {
  const size_t k = digits.size();
  // The product of the digits (as an integer) and the unit, least
  // significant decimal digit first.
  std::vector<int64_t> product(k + 20, 0);
  for (size_t i = 0; i < k; ++i)
    product[k - 1 - i] = digits[i] - '0';
  int64_t carry = 0;
  for (int64_t& digit : product) {
    const int64_t value = digit * unit_ns + carry; // below 10 * unit + carry: fits
    digit = value % 10;
    carry = value / 10;
  }
  // Only the digits above the k fraction digits, plus carry, are whole ns.
  int64_t result = carry;
  // Reads the whole nanoseconds from the top digit down to index k. For "5" and a unit of one
  // second, the product 5000000000 without its lowest digit gives 500000000.
  for (size_t i = product.size(); i-- > k;)
    result = result * 10 + product[i];
  // The highest digit dropped decides the rounding: 0.5 ns becomes 1, 0.4 ns becomes 0.
  if (k > 0 && product[k - 1] >= 5)
    ++result;
  return result;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, in
// 64-bit arithmetic (no overflow for any year that parse_date_part takes).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Counts years from March, so that a leap day is the last day of its year and the month formula
  // below needs no leap case. January and February belong to the year before.
  year -= month <= 2;
  // Rounds down for negative years too: January of year 0 counts as year -1 and falls in era -1,
  // which keeps year_of_era within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // March 1 of year 0. That date gives era 4 and day 135080 of it: 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// The month must be 1 to 12, since it indexes the table; parse_date_part checks that before it
// calls.
int days_in_month(int64_t year, int64_t month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A field of 1 to `most` decimal digits.
bool parse_digits(std::string_view text, size_t most, int64_t& value) {
  if (text.empty() || text.size() > most)
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  // Cannot fail here: the text holds digits only, and the callers allow four at most.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return true;
}

// "yyyy-mm-dd" into seconds since the epoch; false for a date that does not
// exist (2024-02-30) or that is not written so.
bool parse_date_part(std::string_view text, int64_t& seconds) {
  const size_t first = text.find('-');
  // Without a first dash the second is missing too, so one test below covers both. A third dash
  // would end up in the day field, where parse_digits refuses it.
  const size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos)
    return false;
  int64_t year = 0, month = 0, day = 0;
  if (!parse_digits(text.substr(0, first), 4, year) ||
      !parse_digits(text.substr(first + 1, second - first - 1), 2, month) ||
      !parse_digits(text.substr(second + 1), 2, day))
    return false;
  // The order matters: the month is known to be in range before days_in_month uses it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return false;
  seconds = days_from_civil(year, month, day) * 86400;
  return true;
}

// "hh:mm:ss[.fff]" into nanoseconds since midnight.
bool parse_time_of_day(std::string_view text, int64_t& nanoseconds) {
  int hours = 0, minutes = 0;
  char colon1 = 0, colon2 = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  int consumed = 0;
  // %n stores how many characters were read and does not add to the result, hence 4. For
  // "12:30:00.5" it stores 6, and the seconds start there.
  if (sscanf(copy.c_str(), "%2d%c%2d%c%n", &hours, &colon1, &minutes, &colon2, &consumed) != 4 ||
      colon1 != ':' || colon2 != ':')
    return false;
  const std::string seconds_text = copy.substr(static_cast<size_t>(consumed));
  double seconds = 0;
  const auto [end, status] =
      std::from_chars(seconds_text.data(), seconds_text.data() + seconds_text.size(), seconds);
  if (status != std::errc() || end != seconds_text.data() + seconds_text.size())
    return false;
  // Seconds stop below 60, so a leap second such as 23:59:60 is refused.
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds >= 60)
    return false;
  // 12:30:00.5 gives 45000 whole seconds and 500000000 ns. Only the seconds field passes through
  // floating point, which keeps the product small enough to round to the nanosecond.
  nanoseconds = (hours * 3600LL + minutes * 60LL) * kNsPerSecond + std::llround(seconds * 1e9);
  return true;
}

bool fits_seconds(int64_t seconds) {
  return seconds >= std::numeric_limits<int32_t>::min() && seconds <= std::numeric_limits<int32_t>::max();
}
// The division drops the part below a second, so 2147483647.999999999 s still fits.
bool fits_timespec(int64_t nanoseconds) { return fits_seconds(nanoseconds / kNsPerSecond); }
// Whole seconds as nanoseconds; false, without scaling, for seconds a
// TimeSpec cannot hold (a date far from 1970 would overflow the product).
bool seconds_to_ns(int64_t seconds, int64_t& nanoseconds) {
  // Within the 32-bit range the product stays near 2.1e18 at most, which leaves room in int64_t
  // for the time of day that parse_calendar adds.
  if (!fits_seconds(seconds))
    return false;
  nanoseconds = seconds * kNsPerSecond;
  return true;
}

bool parse_calendar(std::string_view text, Kind kind, std::vector<uint8_t>& value, std::string& error) {
  int64_t nanoseconds = 0;
  bool ok = false;
  if (kind == Kind::Date) {
    strip_prefix(text, {"D", "DATE"});
    int64_t seconds = 0;
    ok = parse_date_part(text, seconds);
    if (!ok)
      error = "a DATE is written D#yyyy-mm-dd and names a day its month has";
    else if (!seconds_to_ns(seconds, nanoseconds)) {
      error = "out of range";
      return false;
    }
  } else if (kind == Kind::TimeOfDay) {
    strip_prefix(text, {"TOD", "TIME_OF_DAY"});
    ok = parse_time_of_day(text, nanoseconds);
    if (!ok)
      error = "a TIME_OF_DAY is written TOD#hh:mm:ss[.fff]";
  } else {
    strip_prefix(text, {"DT", "DATE_AND_TIME"});
    // The date ends at the third '-': yyyy-mm-dd-hh:mm:ss.
    size_t dash = std::string_view::npos;
    // Splitting at the third dash lets parse_date_part and parse_time_of_day each see just their
    // own half.
    int dashes = 0;
    for (size_t i = 1; i < text.size(); ++i)
      if (text[i] == '-' && ++dashes == 3) {
        dash = i;
        break;
      }
    int64_t seconds = 0, in_day = 0;
    ok = dash != std::string_view::npos && parse_date_part(text.substr(0, dash), seconds) &&
         parse_time_of_day(text.substr(dash + 1), in_day);
    if (!ok)
      error = "a DATE_AND_TIME is written DT#yyyy-mm-dd-hh:mm:ss[.fff] and names a day its month has";
    else if (!seconds_to_ns(seconds, nanoseconds)) {
      error = "out of range";
      return false;
    } else
      nanoseconds += in_day;
  }
  // Checked again because the time of day can push a date over the limit: 2038-01-19 starts at
  // second 2147472000 and fits, but 03:14:08 on that day is 2147483648 and does not.
  if (ok && !fits_timespec(nanoseconds)) {
    error = "out of range";
    ok = false;
  }
  if (ok)
    store_timespec(value, nanoseconds);
  return ok;
}

} // namespace

bool parse_duration(std::string_view text, int64_t& nanoseconds, std::string& error) {
  text = trim(text);
  strip_prefix(text, {"T", "TIME"});
  bool negative = false;
  // One sign covers the whole duration: T#-1m30s is -90 s. It is applied at the end, so the sum
  // below only grows.
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  struct Unit {
    std::string_view name;
    int64_t ns;
    int rank; // units come once each, largest first
  };
  // Longer names first, so that "ms" is not read as "m" followed by "s".
  static constexpr Unit kUnits[] = {{"ms", 1000000, 4},
                                    {"us", 1000, 5},
                                    {"ns", 1, 6},
                                    {"d", 86400 * kNsPerSecond, 0},
                                    {"h", 3600 * kNsPerSecond, 1},
                                    {"m", 60 * kNsPerSecond, 2},
                                    {"s", kNsPerSecond, 3}};
  const std::string bad = "not a duration (like T#1m30s, T#200ms or 2.5s)";
  if (text.empty()) {
    error = bad;
    return false;
  }
  // Exact integer arithmetic: a TIME holds up to 68 years in nanoseconds.
  int64_t total = 0;
  size_t i = 0;
  int last_rank = -1;
  while (i < text.size()) {
    const size_t start = i;
    bool fraction = false;
    // Takes one number with at most one point. A second point ends the scan and then fails as a
    // unit.
    while (i < text.size() &&
           ((text[i] >= '0' && text[i] <= '9') || text[i] == '_' || (text[i] == '.' && !fraction))) {
      fraction = fraction || text[i] == '.';
      ++i;
    }
    std::string whole, part;
    bool in_fraction = false;
    for (char c : text.substr(start, i - start)) {
      if (c == '.')
        in_fraction = true;
      else if (c != '_')
        (in_fraction ? part : whole).push_back(c);
    }
    // Either side of the point may be empty, as in ".5s", but not both.
    if (whole.empty() && part.empty()) {
      error = bad;
      return false;
    }
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      const std::string_view rest = text.substr(i);
      if (rest.size() >= candidate.name.size() &&
          iequals(rest.substr(0, candidate.name.size()), candidate.name)) {
        unit = &candidate;
        break;
      }
    }
    // A number without a unit is refused. Up to 18 digits always fit in int64_t, so std::stoll
    // below cannot throw for overflow.
    if (!unit || whole.size() > 18) {
      error = bad;
      return false;
    }
    // The rank must rise strictly, which refuses both a repeated unit (1s2s) and a wrong order
    // (30s1m).
    if (unit->rank <= last_rank) {
      error = "not a duration: each unit comes once, the largest first (d h m s ms us ns)";
      return false;
    }
    last_rank = unit->rank;
    i += unit->name.size();
    const int64_t whole_value = whole.empty() ? 0 : std::stoll(whole);
    int64_t whole_ns = 0;
    // Each step reports overflow instead of wrapping; 106752d is the first whole number of days
    // that does not fit. Fraction digits past the 18th are dropped. For "1.5h" the whole part adds
    // 3600 s and the fraction 1800 s.
    if (__builtin_mul_overflow(whole_value, unit->ns, &whole_ns) ||
        __builtin_add_overflow(total, whole_ns, &total) ||
        __builtin_add_overflow(total, fraction_ns(part.substr(0, 18), unit->ns), &total)) {
      error = "duration out of range";
      return false;
    }
    // Allows a separator between units, as in "1m_30s".
    if (i < text.size() && text[i] == '_')
      ++i;
  }
  nanoseconds = static_cast<int64_t>(total);
  // The total is never negative here, so changing its sign cannot overflow.
  if (negative)
    nanoseconds = -nanoseconds;
  return true;
}

bool parse_literal(std::string_view text, uint32_t code, std::vector<uint8_t>& value, std::string& error) {
  const BaseType* type = base_type(code);
  if (!type) {
    error = "the variable has no value";
    return false;
  }
  text = trim(text);
  switch (type->kind) {
  case Kind::Signed:
  case Kind::Unsigned:
    return parse_integer(text, *type, value, error);
  case Kind::Real:
    return parse_real(text, *type, value, error);
  case Kind::Bool:
    return parse_bool(text, value, error);
  case Kind::String:
    return parse_string(text, value, error);
  case Kind::Time: {
    int64_t nanoseconds = 0;
    if (!parse_duration(text, nanoseconds, error))
      return false;
    // parse_duration accepts anything int64_t holds, about 292 years, but a TIME has 32-bit
    // seconds: T#24855d passes and T#24856d is refused.
    if (!fits_timespec(nanoseconds)) {
      error = "TIME out of range";
      return false;
    }
    store_timespec(value, nanoseconds);
    return true;
  }
  case Kind::Date:
  case Kind::TimeOfDay:
  case Kind::DateTime:
    return parse_calendar(text, type->kind, value, error);
  }
  return false;
}

} // namespace iec
