// What the literal parser and printer share: the base types in code order,
// byte layouts and case-insensitive text comparison. Internal to iec/literals.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string_view>
#include <vector>

#include "plc_types.h"

namespace iec::literals {

constexpr int64_t kNsPerSecond = 1000000000;

// How a base code is read and written.
enum class Kind { Signed, Unsigned, Real, Bool, Time, Date, TimeOfDay, DateTime, String };

struct BaseType {
  const char* name;
  Kind kind;
  uint32_t size;
};

// The base type of a code (its code modulo 20), nullptr for TC_NONE.
const BaseType* base_type(uint32_t code);

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i]))
      return false;
  return true;
}

inline void store_le(std::vector<uint8_t>& value, uint64_t bits, uint32_t size) {
  value.assign(size, 0);
  for (uint32_t i = 0; i < size; ++i)
    value[i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline uint64_t load_le(const uint8_t* bytes, uint32_t size) {
  uint64_t bits = 0;
  for (uint32_t i = 0; i < size; ++i)
    bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return bits;
}

inline void store_timespec(std::vector<uint8_t>& value, int64_t nanoseconds) {
  // Truncating division keeps both parts of one sign: -1.5 s is {-1, -500 000 000}.
  const TimeSpec t{static_cast<int32_t>(nanoseconds / kNsPerSecond),
                   static_cast<int32_t>(nanoseconds % kNsPerSecond)};
  value.assign(sizeof t, 0);
  memcpy(value.data(), &t, sizeof t);
}

inline int64_t load_timespec(const uint8_t* bytes) {
  TimeSpec t;
  memcpy(&t, bytes, sizeof t);
  return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

} // namespace iec::literals
