/*
 * Turns a literal's text into a Constant: iec::parse_literal checks it and yields the value's
 * bytes, which are then decoded by the category of the type. A false return leaves the reason in
 * `error`.
 */
#include "literals.h"

#include <string.h>

#include <vector>

#include "iec_literals.h"

namespace stc {
namespace {

uint64_t load_le(const std::vector<uint8_t>& bytes, size_t size) {
  uint64_t bits = 0;
  // Counts down because the last byte is the highest: 34 12 gives 0x12 and then 0x1234.
  for (size_t i = size; i-- > 0;)
    bits = (bits << 8) | bytes[i];
  return bits;
}

} // namespace

bool literal_value(const std::string& text, Elementary e, Constant& value, std::string& error) {
  const ElementaryInfo& type = info(e);
  std::vector<uint8_t> bytes;
  if (!iec::parse_literal(text, type.code, bytes, error) || bytes.size() < type.size)
    return false;
  value = Constant{};
  value.known = true;
  switch (type.category) {
  case Category::Real:
    value.is_real = true;
    if (e == Elementary::REAL) {
      float f;
      memcpy(&f, bytes.data(), sizeof f);
      value.real = f;
    } else {
      memcpy(&value.real, bytes.data(), sizeof value.real);
    }
    return true;
  case Category::Duration:
  case Category::Calendar: {
    int32_t seconds, nanoseconds;
    memcpy(&seconds, bytes.data(), 4);
    memcpy(&nanoseconds, bytes.data() + 4, 4);
    // Widening before the product avoids 32-bit overflow. The pair 1 and 500000000 gives
    // 1500000000.
    value.integer = static_cast<int64_t>(seconds) * 1000000000 + nanoseconds;
    return true;
  }
  case Category::Signed: {
    const uint64_t bits = load_le(bytes, type.size);
    const int shift = 64 - type.bits;
    // Sign extension: for 8 bits the shift is 56, so 0xFB moves to the top and comes back as -5.
    value.integer = shift ? static_cast<int64_t>(bits << shift) >> shift : static_cast<int64_t>(bits);
    value.bits = static_cast<uint64_t>(value.integer);
    return true;
  }
  case Category::String:
    error = "a string is not a number";
    return false;
  default: // BOOL, unsigned, bits
    value.bits = load_le(bytes, type.size);
    value.integer = static_cast<int64_t>(value.bits);
    return true;
  }
}

bool string_value(const std::string& text, std::string& bytes, std::string& error) {
  std::vector<uint8_t> value;
  if (!iec::parse_literal(text, info(Elementary::STRING).code, value, error))
    return false;
  // Byte 0 is the length; the characters follow it.
  bytes.assign(value.begin() + 1, value.begin() + 1 + value[0]);
  return true;
}

} // namespace stc
