// The log rings against a small model of them: a byte array per level that
// remembers which record each byte belongs to, and the list of the records
// written since the last reset. Random writes (refused ones
// included), reads and resets, from a fixed seed.
#include <stdint.h>
#include <string.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_test_support.h"
#include "runtime_internal.h"
#include "sim_control.h"

using namespace logtest;

namespace {

struct ModelRecord {
  // Indices start at 0 again after a reset while old bytes keep their owners. Comparing by index
  // would let stale bytes pass for a new record's; the serial keeps them apart.
  uint64_t serial; // unique across resets
  uint32_t offset;
  uint32_t length;
  uint32_t tick;
  int32_t sec;
  int32_t nsec;
};

struct ModelLevel {
  std::array<char, kRingSize> bytes{};
  std::array<uint64_t, kRingSize> owner_of{}; // serial of the record a byte holds; 0 = none
  uint32_t offset = 0;
  std::vector<ModelRecord> records; // records[i] has index i
};

class LogModel {
public:
  // Returns what log_text() should return for the same input. A message that is too long stores
  // nothing at its own level but leaves an error record at level 0 with the same stamps. That text
  // is 32 bytes because its terminating NUL is included, so the nested call cannot be refused in
  // turn.
  int write(uint8_t level, const std::string& text, uint32_t tick, int32_t sec, int32_t nsec) {
    if (text.size() > kMaxMessage) {
      write(0, std::string("Logging error : message too big", 32), tick, sec, nsec);
      return 0;
    }
    ModelLevel& m = levels_[level];
    // Incremented before use, so the first serial is 1 and 0 stays free to mean that no record
    // owns the byte.
    const ModelRecord record{++serial_, m.offset, static_cast<uint32_t>(text.size()), tick, sec, nsec};
    uint32_t p = m.offset;
    for (const char c : text)
      put(m, p++, c, record.serial);
    // The trailer follows the message as index, length, tick, seconds and nanoseconds. The index
    // is the number of records so far, so this must come before the push_back below.
    const uint32_t fields[5] = {static_cast<uint32_t>(m.records.size()), record.length, tick,
                                static_cast<uint32_t>(sec), static_cast<uint32_t>(nsec)};
    char trailer[kTrailerSize];
    memcpy(trailer, fields, sizeof trailer); // the test host is little-endian
    for (const char c : trailer)
      put(m, p++, c, record.serial);
    m.offset = p % kRingSize;
    m.records.push_back(record);
    return 1;
  }

  // Bytes, owners and the serial counter are deliberately left alone: clearing the records is
  // enough to make their indices unknown, and later serials cannot match the old owners.
  void reset() {
    for (ModelLevel& m : levels_) {
      m.offset = 0;
      m.records.clear();
    }
  }

  uint32_t count(uint8_t level) const { return static_cast<uint32_t>(levels_[level].records.size()); }

  // Found while every byte of it, message and trailer, is still its own
  // (then so are the bytes of every newer record).
  bool found(uint8_t level, uint32_t index) const {
    const ModelLevel& m = levels_[level];
    if (index >= m.records.size())
      return false;
    const ModelRecord& r = m.records[index];
    for (uint32_t i = 0; i < r.length + kTrailerSize; ++i)
      if (m.owner_of[(r.offset + i) % kRingSize] != r.serial)
        return false;
    return true;
  }

  // Does not check the index or whether the bytes survive; call found() first, as check_read()
  // does.
  const ModelRecord& record(uint8_t level, uint32_t index) const { return levels_[level].records[index]; }

  std::string bytes_of(uint8_t level, uint32_t index) const {
    const ModelLevel& m = levels_[level];
    const ModelRecord& r = m.records[index];
    std::string text;
    for (uint32_t i = 0; i < r.length; ++i)
      text += m.bytes[(r.offset + i) % kRingSize];
    return text;
  }

private:
  // Positions may run past the end of the ring; the modulo here wraps them, so write() can simply
  // count upwards through message and trailer.
  static void put(ModelLevel& m, uint32_t p, char c, uint64_t serial) {
    m.bytes[p % kRingSize] = c;
    m.owner_of[p % kRingSize] = serial;
  }

  std::array<ModelLevel, 4> levels_;
  uint64_t serial_ = 0;
};

// Fixed so that a failing step can be repeated. The standard does not fix the algorithm of
// uniform_int_distribution, so another standard library may draw a different sequence.
constexpr uint32_t kSeed = 20240611;

class LogRingsModel : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    ResetLogCount();
  }

  uint32_t draw(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(rng_);
  }

  // Of the lengths, 70 % are at most 64 bytes, 20 % reach 2000 and 8 % reach the maximum, so rings
  // fill with many records but also wrap in large steps. The last 2 % are too long and exercise
  // the refusal.
  uint32_t draw_length() {
    const uint32_t kind = draw(0, 99);
    if (kind < 70)
      return draw(0, 64);
    if (kind < 90)
      return draw(65, 2000);
    if (kind < 98)
      return draw(2001, kMaxMessage);
    return draw(kMaxMessage + 1, kMaxMessage + 600);
  }

  void write_one() {
    const uint8_t level = static_cast<uint8_t>(draw(0, 3));
    const uint32_t tick = draw(0, 0xFFFFFFFFu);
    const int32_t sec = static_cast<int32_t>(draw(0, 0x7FFFFFFF));
    const int32_t ms = static_cast<int32_t>(draw(0, 999));
    std::string text(draw_length(), '\0');
    for (char& c : text)
      c = static_cast<char>(draw(0, 255));
    // Tick and clock are set before logging because the record is stamped with them during the
    // call.
    plc_store(__tick, tick);
    sim_clock_set(sec, ms);
    ASSERT_EQ(log_text(level, text), model_.write(level, text, tick, sec, ms * 1000000));
  }

  void check_read(uint8_t level, uint32_t index, uint32_t size) {
    const Read r = read_record(level, index, size);
    if (!model_.found(level, index)) {
      ASSERT_EQ(r.length, 0u) << "level " << int(level) << " index " << index;
      ASSERT_TRUE(r.results_untouched());
      return;
    }
    const ModelRecord& m = model_.record(level, index);
    ASSERT_EQ(r.length, m.length) << "level " << int(level) << " index " << index;
    ASSERT_EQ(r.tick, m.tick);
    ASSERT_EQ(r.sec, m.sec);
    ASSERT_EQ(r.nsec, m.nsec);
    // A short buffer still reports the full length, so the comparison covers just the bytes that
    // fit; the check after it requires the rest of the buffer to keep its fill.
    const uint32_t copied = size < m.length ? size : m.length;
    ASSERT_EQ(r.bytes.substr(0, copied), model_.bytes_of(level, index).substr(0, copied));
    ASSERT_EQ(r.bytes.find_first_not_of(kFill, copied), std::string::npos);
  }

  void read_one() {
    const uint8_t level = static_cast<uint8_t>(draw(0, 3));
    const uint32_t count = model_.count(level);
    // One draw in four covers the whole range up to two past the newest index plus one. The others
    // count back at most 41 from count + 1, where records are likely to survive: with count = 100
    // they give 60 to 101. Below 40 records the step is limited to count + 1, so the unsigned
    // subtraction cannot go below 0.
    const uint32_t index =
        draw(0, 3) == 0 ? draw(0, count + 2) : count + 1 - draw(0, count < 40 ? count + 1 : 41);
    const uint32_t size = draw(0, 1) == 0 ? kMaxMessage : draw(0, 300);
    check_read(level, index, size);
  }

  // Every index of every level, each compared with the model.
  void sweep() {
    for (uint8_t level = 0; level < 4; ++level) {
      ASSERT_EQ(GetLogCount(level), model_.count(level));
      // The bound is inclusive, so the first index not yet written is read as well and must not be
      // found.
      for (uint32_t index = 0; index <= model_.count(level); ++index)
        ASSERT_NO_FATAL_FAILURE(check_read(level, index, kMaxMessage));
    }
  }

  std::mt19937 rng_{kSeed};
  LogModel model_;
};

TEST_F(LogRingsModel, RandomWritesReadsAndResetsAgreeWithTheModel) {
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    // About 55 % writes, 45 % reads and 0.2 % resets, or some 40 resets in the run; that leaves
    // the rings time to wrap in between.
    const uint32_t kind = draw(0, 999);
    if (kind < 550) {
      // A fatal assertion inside a helper returns from that helper alone. This wrapper ends the
      // test too, so it does not go on with ring and model already apart.
      ASSERT_NO_FATAL_FAILURE(write_one());
    } else if (kind < 998) {
      ASSERT_NO_FATAL_FAILURE(read_one());
    } else {
      ResetLogCount();
      model_.reset();
    }
    if (step % 2000 == 1999) {
      ASSERT_NO_FATAL_FAILURE(sweep());
    }
  }
  ASSERT_NO_FATAL_FAILURE(sweep());
}

} // namespace
