// Values as the library stores them, for tests that build sample or register
// bytes by hand: little-endian integers and TIME as a TimeSpec.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "plc_types.h"

inline std::vector<uint8_t> le(uint64_t bits, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return bytes;
}

inline std::vector<uint8_t> timespec_bytes(int32_t seconds, int32_t nanoseconds) {
  const TimeSpec t{seconds, nanoseconds};
  std::vector<uint8_t> bytes(sizeof t);
  memcpy(bytes.data(), &t, sizeof t);
  return bytes;
}
