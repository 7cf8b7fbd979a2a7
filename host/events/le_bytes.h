#pragma once

#include <stddef.h>
#include <stdint.h>

namespace host {

// A value's bytes as the library lays them out (little-endian): the first
// `size` bytes (at most 8) as an unsigned number.
inline uint64_t load_le(const uint8_t* bytes, size_t size) {
  uint64_t bits = 0;
  for (size_t i = 0; i < size && i < 8; ++i)
    bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return bits;
}

// The two's complement value of the low `size` bytes of `bits`.
inline int64_t sign_extend(uint64_t bits, size_t size) {
  if (size >= 8 || size == 0)
    return static_cast<int64_t>(bits);
  const uint64_t sign = uint64_t{1} << (8 * size - 1);
  return static_cast<int64_t>((bits ^ sign) - sign);
}

} // namespace host
