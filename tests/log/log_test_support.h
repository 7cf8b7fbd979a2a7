// Helpers shared by the log tests: reading a record back into one value, and
// sentinels that show whether GetLogMessage wrote its results.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "plc_runtime.h"

namespace logtest {

constexpr uint32_t kRingSize = 16384;
constexpr uint32_t kTrailerSize = 20;
constexpr uint32_t kMaxMessage = 16363;

constexpr uint32_t kTickSentinel = 0xDEADBEEF;
constexpr int32_t kSecSentinel = -111;
constexpr int32_t kNsecSentinel = -222;
constexpr char kFill = '#';

struct Read {
  uint32_t length = 0; // GetLogMessage's result
  std::string bytes;   // the first `size` bytes of the buffer after the call
  uint32_t tick = kTickSentinel;
  int32_t sec = kSecSentinel;
  int32_t nsec = kNsecSentinel;

  bool results_untouched() const {
    return tick == kTickSentinel && sec == kSecSentinel && nsec == kNsecSentinel &&
           bytes.find_first_not_of(kFill) == std::string::npos;
  }
};

// Reads with a buffer of `size` bytes (pre-filled with kFill) plus a guard
// byte behind it that must stay untouched.
inline Read read_record(uint8_t level, uint32_t index, uint32_t size, bool* guard_intact = nullptr) {
  std::vector<char> buffer(size + 1, kFill);
  Read r;
  r.length = GetLogMessage(level, index, buffer.data(), size, &r.tick, &r.sec, &r.nsec);
  r.bytes.assign(buffer.data(), size);
  if (guard_intact)
    *guard_intact = buffer[size] == kFill;
  return r;
}

inline Read read_whole(uint8_t level, uint32_t index) {
  Read r = read_record(level, index, kMaxMessage);
  if (r.length <= kMaxMessage)
    r.bytes.resize(r.length);
  return r;
}

// Where two byte strings first differ (npos when equal): keeps failure
// messages short for long records.
inline size_t first_difference(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i)
    if (a[i] != b[i])
      return i;
  return a.size() == b.size() ? std::string::npos : common;
}

inline int log_text(uint8_t level, const std::string& text) {
  return LogMessage(level, text.data(), static_cast<uint32_t>(text.size()));
}

// Bytes that differ from position to position and from seed to seed.
inline std::string pattern(uint32_t length, uint32_t seed) {
  std::string text(length, '\0');
  for (uint32_t i = 0; i < length; ++i)
    text[i] = static_cast<char>((i * 131u + seed * 7919u + (i >> 8)) & 0xFF);
  return text;
}

} // namespace logtest
