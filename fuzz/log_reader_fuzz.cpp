// GetLogMessage over any ring bytes and cursor. A case writes a few records
// with LogMessage, may then patch ring bytes and set the cursor by hand, and
// reads some indices. Every read must stay inside the ring and the caller's
// buffer, leave the buffer and results untouched when it finds nothing, and
// when it finds a record, give bytes and stamps that lie in the ring as a
// trailer with that index and the message before it. Without patches, a
// model of the written records says exactly which are found: those whose
// bytes no newer record has reached.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plc_runtime.h"
#include "runtime_internal.h"

namespace {

constexpr uint32_t kRingSize = 16384;
constexpr uint32_t kMaxMessage = 16363;
constexpr uint32_t kTrailerSize = 20;
constexpr uint8_t kFill = 0xA5;

struct Written {
  uint32_t start; // write position of its first byte
  std::string text;
};

uint32_t le32(const uint8_t* ring, uint32_t at) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i)
    value |= uint32_t{ring[(at + i) % kRingSize]} << (8 * i);
  return value;
}

std::string message_for(uint32_t index, uint32_t length) {
  std::string text(length, '\0');
  for (uint32_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(index * 31 + i * 7);
  return text;
}

struct Read {
  uint32_t length;
  std::vector<uint8_t> buffer;
  uint32_t tick = 0xDEADBEEF;
  int32_t sec = -111, nsec = -222;
};

Read read(uint8_t level, uint32_t index, uint32_t size) {
  Read r;
  r.buffer.assign(size, kFill);
  r.length =
      GetLogMessage(level, index, reinterpret_cast<char*>(r.buffer.data()), size, &r.tick, &r.sec, &r.nsec);
  return r;
}

// A found record must lie in the ring: some trailer place with this index,
// length and stamps, and the bytes copied equal to those before it.
bool lies_in_ring(const uint8_t* ring, uint32_t index, const Read& r) {
  const uint32_t copied = r.buffer.size() < r.length ? static_cast<uint32_t>(r.buffer.size()) : r.length;
  for (uint32_t t = 0; t < kRingSize; ++t) {
    if (le32(ring, t) != index || le32(ring, t + 4) != r.length || le32(ring, t + 8) != r.tick ||
        le32(ring, t + 12) != static_cast<uint32_t>(r.sec) ||
        le32(ring, t + 16) != static_cast<uint32_t>(r.nsec))
      continue;
    bool same = true;
    for (uint32_t i = 0; i < copied && same; ++i)
      same = ring[(t + kRingSize * 2 - r.length + i) % kRingSize] == r.buffer[i];
    if (same)
      return true;
  }
  return false;
}

bool found(const Read& r) { return r.tick != 0xDEADBEEF || r.sec != -111 || r.nsec != -222; }

bool untouched(const Read& r) {
  for (uint8_t byte : r.buffer)
    if (byte != kFill)
      return false;
  return r.tick == 0xDEADBEEF && r.sec == -111 && r.nsec == -222;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t mode = input.byte();
  const uint8_t level = mode & 3;
  uint8_t* ring = log_ring_bytes(level);
  int64_t* cursor = log_ring_cursor(level);
  memset(ring, 0xFF, kRingSize);
  __atomic_store_n(cursor, int64_t{0}, __ATOMIC_RELAXED);

  std::vector<Written> written;
  uint32_t position = 0;
  const uint32_t records = input.byte() % 32;
  for (uint32_t i = 0; i < records; ++i) {
    uint32_t length = input.u16();
    length = (mode & 4) ? length % 16370 : length % 300; // a few too long ones when bit 2 is set
    std::string text = message_for(i, length);
    if (!LogMessage(level, text.data(), length)) {
      if (level != 0)
        continue;
      text = std::string("Logging error : message too big", 32); // refused: level 0 gains this instead
    }
    written.push_back({position, text});
    position += static_cast<uint32_t>(text.size()) + kTrailerSize;
  }

  const bool patched = (mode & 8) != 0;
  if (patched) {
    for (uint32_t patches = input.byte() % 8; patches > 0; --patches) {
      uint32_t at = input.u16();
      for (uint8_t byte : input.bytes(input.byte()))
        ring[at++ % kRingSize] = byte;
    }
    if (mode & 16)
      __atomic_store_n(cursor, static_cast<int64_t>(uint64_t{input.u32()} | uint64_t{input.u32()} << 32),
                       __ATOMIC_RELAXED);
  }

  const uint32_t count = GetLogCount(level);
  while (input.left() > 0) {
    const uint32_t index = (input.byte() & 1) ? input.u32() : count - 1 - input.byte() % 40;
    const uint32_t buffer_size = input.u16() % (kMaxMessage + 2);
    const Read r = read(level, index, buffer_size);
    if (r.length > kMaxMessage)
      fuzz::fail("a length no record can have: " + std::to_string(r.length));
    if (!found(r)) {
      if (!untouched(r))
        fuzz::fail("not found, yet the buffer or results were written");
      continue;
    }
    if (!lies_in_ring(ring, index, r))
      fuzz::fail("index " + std::to_string(index) + " found with bytes that are no record of the ring");
    if (patched || index >= written.size())
      continue;
    const Written& w = written[index];
    const size_t compared = r.buffer.size() < r.length ? r.buffer.size() : r.length;
    if (r.length != w.text.size() || (compared > 0 && memcmp(r.buffer.data(), w.text.data(), compared) != 0))
      fuzz::fail("index " + std::to_string(index) + " read back other bytes than were written");
  }
  // Without patches the model knows which records are found: exactly those
  // that no newer record has reached.
  if (!patched)
    for (uint32_t index = 0; index < written.size(); ++index) {
      const bool whole = position - written[index].start <= kRingSize;
      const Read r = read(level, index, 16);
      if (found(r) != whole)
        fuzz::fail("index " + std::to_string(index) +
                   (whole ? " not found though whole" : " found though reached"));
    }
  return 0;
}
