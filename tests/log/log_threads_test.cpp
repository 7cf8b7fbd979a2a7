// Several threads logging at once while another reads: every record gets its
// own index, none is lost from the count, and every record found afterwards
// is one that a writer wrote whole. Under the thread sanitizer this is also
// the check that the ring's by-design races are all atomic accesses.
//
// A writer held up between its reservation and its copy while the others
// write a whole ring's worth of newer records copies into their bytes: the
// log accepts that, and under the thread sanitizer's scheduling it happens.
// So the writers meet at a barrier after every burst, and a burst of all
// writers together stays below one ring: within it no reserved range is
// reused before its writer has finished.
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "log_test_support.h"
#include "runtime_internal.h"
#include "sim_control.h"

using namespace logtest;

namespace {

constexpr uint32_t kWriters = 4;
constexpr uint32_t kPerBurst = 40; // per writer; at most 79 bytes a record
constexpr uint32_t kBursts = 75;
constexpr uint32_t kPerWriter = kPerBurst * kBursts;
static_assert(kWriters * kPerBurst * 79 < 16384 - 20, "a burst fits into one ring");
// Stamps without a zero byte. Where the walk reaches bytes that newer
// records have reused, it reads a trailer made of pieces of others; with
// zero stamps such a piece reads as index 0 and is taken for record 0.
constexpr uint32_t kStampTick = 0x01020304u;
constexpr int32_t kStampSeconds = 0x11223344;
constexpr int32_t kStampMilliseconds = 123; // 123 000 000 ns = 0x0754D4C0
constexpr int32_t kStampNanoseconds = kStampMilliseconds * 1000000;
constexpr uint32_t kTooLongEvery = 500; // writer 0 also sends a message too long now and then

// The writers' meeting point after each burst, reusable. (Not std::barrier:
// GCC 12's can hang where atomic waits have no futex, as on Windows.)
class BurstBarrier {
public:
  explicit BurstBarrier(uint32_t parties) : parties_(parties) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t burst = burst_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++burst_;
      all_arrived_.notify_all();
      return;
    }
    all_arrived_.wait(lock, [&] { return burst_ != burst; });
  }

private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  const uint32_t parties_;
  uint32_t arrived_ = 0;
  uint64_t burst_ = 0;
};

// Writer id and sequence number up front, then filler that depends on both.
std::string message_of(uint32_t writer, uint32_t sequence) {
  std::string text = "w" + std::to_string(writer) + " s" + std::to_string(sequence) + " |";
  const uint32_t filler = (sequence * 7 + writer) % 50;
  for (uint32_t i = 0; i < filler; ++i)
    text += static_cast<char>('a' + (writer * 13 + sequence + i) % 26);
  return text;
}

bool parse(const std::string& text, uint32_t& writer, uint32_t& sequence) {
  int used = 0;
  if (sscanf(text.c_str(), "w%u s%u |%n", &writer, &sequence, &used) != 2 || used == 0)
    return false;
  return writer < kWriters && sequence < kPerWriter;
}

void write_all(uint32_t writer, const std::atomic<bool>& go, BurstBarrier& burst_done) {
  const std::string too_long(kMaxMessage + 1, 'x');
  while (!go.load())
    std::this_thread::yield();
  for (uint32_t sequence = 0; sequence < kPerWriter; ++sequence) {
    log_text(2, message_of(writer, sequence));
    if (writer == 0 && sequence % kTooLongEvery == 0)
      log_text(2, too_long);
    if (sequence % kPerBurst == kPerBurst - 1)
      burst_done.arrive_and_wait();
  }
}

bool is_found(const Read& r) { return r.tick != kTickSentinel; }

bool carries_writer_stamps(const Read& r) {
  return r.length > 0 && r.length <= 79 && r.tick == kStampTick && r.sec == kStampSeconds &&
         r.nsec == kStampNanoseconds;
}

// Reads the newest records while the writers run. A record found must be
// whole: its own trailer (a length a writer can produce and the stamps every
// writer uses; a trailer read while its writer was still copying it would
// pair a new index with older bytes) and exactly the message one writer
// wrote. A reader held up in the middle of a trailer can also see it
// overwritten by newer records; such a record is gone when read again, a
// torn one is not. A record that writers reach while it is copied is not
// found, so no mixed message is ever returned.
void read_while_writing(const std::atomic<bool>& go, const std::atomic<bool>& done, uint32_t& bad_lengths,
                        uint32_t& mixed_messages) {
  while (!go.load())
    std::this_thread::yield();
  uint32_t last_count = 0;
  while (!done.load()) {
    const uint32_t count = GetLogCount(2);
    if (count < last_count)
      ++bad_lengths;
    last_count = count;
    for (uint32_t back = 1; back <= 3 && back <= count; ++back) {
      const Read r = read_record(2, count - back, 80);
      uint32_t writer = 0, sequence = 0;
      if (r.length > kMaxMessage)
        ++bad_lengths;
      else if (is_found(r) && !carries_writer_stamps(r) && is_found(read_record(2, count - back, 80)))
        ++bad_lengths; // torn, yet still there: it was read while its trailer was half written
      else if (is_found(r)) {
        const std::string message = r.bytes.substr(0, r.length);
        if (!parse(message, writer, sequence) || message != message_of(writer, sequence))
          ++mixed_messages;
      }
    }
  }
}

TEST(LogRingsThreads, ConcurrentWritersGetDistinctIndicesAndWholeRecords) {
  sim_reset();
  ResetLogCount();
  plc_store(__tick, kStampTick);
  sim_clock_set(kStampSeconds, kStampMilliseconds);
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  uint32_t bad_lengths = 0;
  uint32_t mixed_messages = 0;
  std::thread reader(read_while_writing, std::cref(go), std::cref(done), std::ref(bad_lengths),
                     std::ref(mixed_messages));
  BurstBarrier burst_done(kWriters);
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w)
    writers.emplace_back(write_all, w, std::cref(go), std::ref(burst_done));
  go.store(true);
  for (std::thread& t : writers)
    t.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(bad_lengths, 0u);
  EXPECT_EQ(mixed_messages, 0u);

  const uint32_t count = GetLogCount(2);
  ASSERT_EQ(count, kWriters * kPerWriter) << "one index per record, none lost";
  const uint32_t errors = kPerWriter / kTooLongEvery;
  ASSERT_EQ(GetLogCount(0), errors);
  for (uint32_t index = 0; index < errors; ++index)
    EXPECT_EQ(read_whole(0, index).bytes, std::string("Logging error : message too big", 32));

  // Newest first: each writer's records appear in its own order, no record
  // twice, every message whole while it fits behind the newer ones.
  std::set<std::pair<uint32_t, uint32_t>> seen;
  std::vector<uint32_t> next_older(kWriters, kPerWriter);
  uint32_t written_after = 0;
  uint32_t index = count;
  while (index-- > 0) {
    const Read r = read_whole(2, index);
    if (r.length == 0)
      break;
    const uint32_t record_size = r.length + kTrailerSize;
    if (written_after + record_size <= kRingSize) {
      uint32_t writer = 0, sequence = 0;
      ASSERT_TRUE(parse(r.bytes, writer, sequence)) << "index " << index << ": " << r.bytes;
      EXPECT_EQ(r.bytes, message_of(writer, sequence)) << "index " << index;
      EXPECT_TRUE(seen.insert({writer, sequence}).second) << "index " << index;
      EXPECT_LT(sequence, next_older[writer]) << "index " << index;
      next_older[writer] = sequence;
    }
    written_after += record_size;
  }
  EXPECT_GT(seen.size(), 100u);
  EXPECT_LT(index, count);
  // Below the first one not found, nothing is found.
  for (uint32_t older = 0; older < index; older += 97)
    EXPECT_EQ(read_record(2, older, 8).length, 0u) << "index " << older;
}

} // namespace
