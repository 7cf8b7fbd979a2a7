// Log rings: four rings of log records, one per level 0 to 3, written by any
// thread without a lock of their own and read back by the host by level and
// message index.
//
// A record is the message bytes followed at once by a 20-byte little-endian
// trailer (index, length, tick, seconds, nanoseconds), both written
// circularly. Each level's 64-bit cursor holds the write position (low half:
// bytes reserved since load or reset, modulo 2^32, whose low 14 bits are the
// ring offset where the next record starts) and the message count (high half,
// the index the next record gets). A writer reserves its L + 20 bytes with one
// AtomicCompareExchange64 on the cursor, then copies outside any lock. A
// reader walks back from the cursor along the trailers' lengths; a trailer
// that does not carry the index the walk expects ends the walk, which is how
// records whose bytes were reused, or that are reserved but not yet copied,
// drop out of sight. After copying a record the reader loads the position
// again: if writers have reserved bytes up to the record's place one ring
// further on, they may have changed what it copied, and the record counts as
// not found, as an overwritten one does. A read is therefore whole or not
// found. (Whole positions rather than offsets make this exact: the distance
// from a record to the write position is known however many records were
// written meanwhile.)
//
// Ring bytes and cursors are shared without a lock by design: every access to
// them is an atomic one, byte by byte for ring bytes, so the race is well
// defined and ThreadSanitizer needs no suppressions. Nothing is allocated,
// and the writing path takes no lock beyond the compare-and-exchange.
//
// Levels above 3 name no ring: every operation refuses them with 0 and touches
// nothing (ResetLogCount takes no level).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "runtime_internal.h"

namespace {

constexpr uint32_t kLevels = 4;
constexpr uint32_t kRingSize = 16384;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kTrailerSize = 20;
constexpr uint32_t kIndexSize = 4; // msg_index, the trailer's first field
// A record (message + trailer) is at most one byte shorter than its ring.
constexpr uint32_t kMaxMessage = kRingSize - kTrailerSize - 1;

static_assert((kRingSize & kRingMask) == 0, "the ring size is a power of two");

constexpr char kTooBigText[] = "Logging error : message too big";
static_assert(sizeof kTooBigText == 32, "the error record counts its terminating zero");

struct LogTrailer {
  uint32_t msg_index;
  uint32_t msg_length;
  uint32_t msg_tick;
  TimeSpec msg_time;
};

struct Cursor {
  uint32_t position; // bytes reserved, modulo 2^32; the next record starts at position & kRingMask
  uint32_t count;    // records written since load or reset; the next record's index
};

} // namespace

// The rings start filled with 0xFF, not zero. The first record of a level is
// found once its trailer is written; before that the walk reads the bytes
// that lie at its trailer's place, and zero bytes read as a trailer of index
// 0, length 0 and zero stamps, which the walk would take for that first
// record while its writer is still copying it. 0xFF bytes read as index
// 0xFFFFFFFF, which no early record has.
struct Rings {
  uint8_t bytes[kLevels][kRingSize];
};
static constexpr Rings unwritten_rings() {
  Rings rings{};
  for (auto& ring : rings.bytes)
    for (uint8_t& byte : ring)
      byte = 0xFF;
  return rings;
}
static Rings rings = unwritten_rings();
static auto& LogBuff = rings.bytes;
// Aligned so that the 64-bit compare-and-exchange and loads act on it whole.
alignas(8) static int64_t LogCursor[kLevels];

static bool level_exists(uint8_t level) { return level < kLevels; }

static int64_t pack_cursor(Cursor cursor) {
  return static_cast<int64_t>((static_cast<uint64_t>(cursor.count) << 32) | cursor.position);
}

// The cursor's two halves as 32-bit words. AtomicCompareExchange64 stores the
// cursor whole (a relaxed 64-bit atomic store under Atomic64CS); readers load
// each half on its own with a relaxed 32-bit atomic load. Every access to a cursor is an atomic one (the
// halves seen here as 32-bit words), never a plain load or store.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int kPositionHalf = 1, kCountHalf = 0;
#else
constexpr int kPositionHalf = 0, kCountHalf = 1;
#endif

// A 32-bit word that may alias the 64-bit cursor it is part of.
typedef uint32_t __attribute__((may_alias)) CursorHalf;

static uint32_t cursor_half(uint8_t level, int half) {
  const CursorHalf* halves = reinterpret_cast<const CursorHalf*>(&LogCursor[level]);
  return __atomic_load_n(&halves[half], __ATOMIC_RELAXED);
}

static uint32_t write_position(uint8_t level) { return cursor_half(level, kPositionHalf); }

static Cursor read_cursor(uint8_t level) {
  const uint32_t position = write_position(level);
  const uint32_t count = cursor_half(level, kCountHalf);
  return Cursor{position, count};
}

// A reader's pair of halves from one record: the count is loaded on both
// sides of the position, with a few attempts while writers move the cursor.
// A pair that still mixes two records only makes the walk find nothing.
static Cursor read_cursor_pair(uint8_t level) {
  Cursor cursor{};
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint32_t count_before = cursor_half(level, kCountHalf);
    cursor = read_cursor(level);
    if (cursor.count == count_before)
      break;
  }
  return cursor;
}

// ---- Circular copies --------------------------------------------------------

// Ring bytes are stored with release and loaded with acquire (free on x86).
// A reader that sees a trailer's bytes also sees the message its writer
// copied before it; and a reader that sees any byte of a writer also sees
// that writer's reservation when it loads the cursor afterwards, which is
// what the check after a copy relies on.
// (The order is a template argument: the builtins need it as a constant.)
template <int Order>
static void ring_write(uint8_t* ring, uint32_t offset, const uint8_t* source, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    __atomic_store_n(&ring[(offset + i) & kRingMask], source[i], Order);
}

template <int Order>
static void ring_read(const uint8_t* ring, uint32_t offset, uint8_t* destination, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    destination[i] = __atomic_load_n(&ring[(offset + i) & kRingMask], Order);
}

// ---- Trailer encoding (little-endian whatever the host order) --------------

static void put_u32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint32_t get_u32(const uint8_t* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

static void encode_trailer(const LogTrailer& trailer, uint8_t (&bytes)[kTrailerSize]) {
  put_u32(bytes + 0, trailer.msg_index);
  put_u32(bytes + 4, trailer.msg_length);
  put_u32(bytes + 8, trailer.msg_tick);
  put_u32(bytes + 12, static_cast<uint32_t>(trailer.msg_time.tv_sec));
  put_u32(bytes + 16, static_cast<uint32_t>(trailer.msg_time.tv_nsec));
}

static LogTrailer read_trailer(const uint8_t* ring, uint32_t offset) {
  uint8_t bytes[kTrailerSize];
  ring_read<__ATOMIC_ACQUIRE>(ring, offset, bytes, kTrailerSize);
  LogTrailer trailer;
  trailer.msg_index = get_u32(bytes + 0);
  trailer.msg_length = get_u32(bytes + 4);
  trailer.msg_tick = get_u32(bytes + 8);
  trailer.msg_time.tv_sec = static_cast<int32_t>(get_u32(bytes + 12));
  trailer.msg_time.tv_nsec = static_cast<int32_t>(get_u32(bytes + 16));
  return trailer;
}

// Whether writers have reserved bytes up to a record's place one ring further
// on: the record that starts at write position `start` has then been, or is
// being, overwritten. (So has every record after a ResetLogCount, whose
// smaller position lies far ahead in modular terms.)
static bool overtaken(uint8_t level, uint32_t start) { return write_position(level) - start > kRingSize; }

// ---- Writing ----------------------------------------------------------------

void (*log_after_reserve_hook)(uint8_t level) = nullptr;
void (*log_after_copy_hook)(uint8_t level) = nullptr;

// Reserves length + 20 bytes of the level's ring; returns the record's start
// and index. Repeated while other writers move the cursor first.
static Cursor reserve(uint8_t level, uint32_t length) {
  for (;;) {
    const Cursor seen = read_cursor(level);
    const Cursor next{seen.position + length + kTrailerSize, seen.count + 1};
    const int64_t expected = pack_cursor(seen);
    if (AtomicCompareExchange64(&LogCursor[level], expected, pack_cursor(next)) == expected)
      return seen;
  }
}

extern "C" int LogMessage(uint8_t level, const char* message, uint32_t length) {
  if (!level_exists(level))
    return 0;
  if (length > kMaxMessage) {
    LogMessage(0, kTooBigText, sizeof kTooBigText);
    return 0;
  }
  // Tick and time before the reservation: concurrent writers may therefore
  // get indices in another order than their time stamps.
  LogTrailer trailer;
  trailer.msg_length = length;
  trailer.msg_tick = plc_load(__tick);
  PLC_GetTime(&trailer.msg_time);

  const Cursor slot = reserve(level, length);
  if (log_after_reserve_hook)
    log_after_reserve_hook(level);
  trailer.msg_index = slot.count;
  uint8_t trailer_bytes[kTrailerSize];
  encode_trailer(trailer, trailer_bytes);

  // A writer held up between its reservation and its copy (preempted while
  // others went round the ring) may find newer records reserved over its
  // bytes: its record can no longer be found whole, and copying it would
  // spoil theirs, so it is dropped, as an overwritten record is. The same
  // check before the trailer keeps such a record from ever being found. (A
  // writer held up within its own copy can still spoil a newer record; that
  // takes a whole ring of records written meanwhile.)
  if (overtaken(level, slot.position))
    return 1;
  uint8_t* ring = LogBuff[level];
  const uint32_t start = slot.position & kRingMask;
  ring_write<__ATOMIC_RELEASE>(ring, start, reinterpret_cast<const uint8_t*>(message), length);
  // The index goes in last: until the walk sees it, the record is not found,
  // and once it does, the length, tick and time beside it are this record's.
  // (Written first, a reader could pair the new index with the older bytes
  // still lying behind it.)
  if (overtaken(level, slot.position))
    return 1;
  const uint32_t trailer_at = (start + length) & kRingMask;
  ring_write<__ATOMIC_RELEASE>(ring, (trailer_at + kIndexSize) & kRingMask, trailer_bytes + kIndexSize,
                               kTrailerSize - kIndexSize);
  ring_write<__ATOMIC_RELEASE>(ring, trailer_at, trailer_bytes, kIndexSize);
  return 1;
}

// ---- Reading ----------------------------------------------------------------

extern "C" uint32_t GetLogCount(uint8_t level) {
  if (!level_exists(level))
    return 0;
  return cursor_half(level, kCountHalf);
}

// Walks back from the newest record until a trailer breaks the chain or
// carries an index not above the wanted one; gives the last trailer read, its
// write position, and whether it still continued the chain. The expected
// index falls by one per step, so the walk is bounded.
static LogTrailer walk_back(const uint8_t* ring, Cursor cursor, uint32_t wanted, uint32_t& trailer_position,
                            bool& in_chain) {
  uint32_t t = cursor.position;
  uint32_t previous_length = 0;
  uint32_t expected = cursor.count;
  for (;;) {
    t -= kTrailerSize + previous_length;
    const LogTrailer trailer = read_trailer(ring, t & kRingMask);
    expected -= 1;
    in_chain = trailer.msg_index == expected;
    if (!in_chain || trailer.msg_index <= wanted) {
      trailer_position = t;
      return trailer;
    }
    previous_length = trailer.msg_length;
  }
}

extern "C" uint32_t GetLogMessage(uint8_t level, uint32_t index, char* buffer, uint32_t size, uint32_t* tick,
                                  int32_t* tv_sec, int32_t* tv_nsec) {
  if (!level_exists(level))
    return 0;
  const Cursor cursor = read_cursor_pair(level);
  if (cursor.position == 0 && cursor.count == 0)
    return 0; // nothing logged at this level since load or reset
  const uint8_t* ring = LogBuff[level];
  uint32_t t = 0;
  bool in_chain = false;
  const LogTrailer trailer = walk_back(ring, cursor, index, t, in_chain);
  // A trailer that broke the chain is reused bytes, whatever index it shows:
  // a record is found only where the chain of its newer records leads.
  if (!in_chain || trailer.msg_index != index)
    return 0;
  // Reused or half-written bytes may carry the wanted index by coincidence; a
  // length no record can have marks them, and such a trailer counts as not
  // found, so the copy below never covers more than the ring.
  if (trailer.msg_length > kMaxMessage)
    return 0;
  const uint32_t start = t - trailer.msg_length;
  if (overtaken(level, start))
    return 0;
  // Copied aside first: the caller's buffer and results are written only
  // once the record is known whole, so a record found torn leaves them
  // untouched like any record not found.
  uint8_t message[kMaxMessage];
  const uint32_t copied = size < trailer.msg_length ? size : trailer.msg_length;
  ring_read<__ATOMIC_ACQUIRE>(ring, start & kRingMask, message, copied);
  if (log_after_copy_hook)
    log_after_copy_hook(level);
  if (overtaken(level, start))
    return 0;
  if (copied > 0)
    memcpy(buffer, message, copied);
  *tick = trailer.msg_tick;
  *tv_sec = trailer.msg_time.tv_sec;
  *tv_nsec = trailer.msg_time.tv_nsec;
  return trailer.msg_length;
}

uint8_t* log_ring_bytes(uint8_t level) { return level_exists(level) ? LogBuff[level] : nullptr; }
int64_t* log_ring_cursor(uint8_t level) { return level_exists(level) ? &LogCursor[level] : nullptr; }

// Both halves of every cursor to 0, outside the reservation protocol: a record
// reserved meanwhile may become unreachable. The ring bytes stay; the walk
// never reaches them, since it starts from the new, lower indices.
extern "C" void ResetLogCount(void) {
  for (uint32_t level = 0; level < kLevels; ++level)
    __atomic_store_n(&LogCursor[level], int64_t{0}, __ATOMIC_RELAXED);
}
