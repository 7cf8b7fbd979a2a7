// The log rings, one thread: record layout across the ring end, the longest
// and the refused message, short buffers, lost and unknown indices, reset,
// levels that name no ring, and trailers that no writer could have written.
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "log_test_support.h"
#include "runtime_internal.h"
#include "sim_control.h"

using namespace logtest;

namespace {

class LogRings : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    ResetLogCount();
    plc_store(__tick, 0u);
  }
  // Logs `text` after setting the tick and the clock it is stamped with.
  static void log_at(uint8_t level, const std::string& text, uint32_t tick, int32_t sec, int32_t ms) {
    plc_store(__tick, tick);
    sim_clock_set(sec, ms);
    ASSERT_EQ(log_text(level, text), 1);
  }
  static void expect_record(uint8_t level, uint32_t index, const std::string& text, uint32_t tick,
                            int32_t sec, int32_t ms) {
    const Read r = read_whole(level, index);
    ASSERT_EQ(r.length, text.size()) << "index " << index;
    EXPECT_EQ(first_difference(r.bytes, text), std::string::npos) << "index " << index;
    EXPECT_EQ(r.tick, tick);
    EXPECT_EQ(r.sec, sec);
    EXPECT_EQ(r.nsec, ms * 1000000);
  }
};

TEST_F(LogRings, LongestMessageReadsBackWholeAndOneByteMoreIsReplacedByTheErrorRecord) {
  const std::string longest = pattern(kMaxMessage, 1);
  log_at(1, longest, 5, 1700000000, 123);
  expect_record(1, 0, longest, 5, 1700000000, 123);

  const std::string too_long = pattern(kMaxMessage + 1, 2);
  plc_store(__tick, 6u);
  EXPECT_EQ(log_text(1, too_long), 0);
  EXPECT_EQ(GetLogCount(1), 1u) << "nothing of the refused message is stored";
  EXPECT_EQ(first_difference(read_whole(1, 0).bytes, longest), std::string::npos);

  ASSERT_EQ(GetLogCount(0), 1u);
  const Read error = read_whole(0, 0);
  ASSERT_EQ(error.length, 32u);
  EXPECT_EQ(error.bytes, std::string("Logging error : message too big", 32));
  EXPECT_EQ(error.bytes.back(), '\0');
  EXPECT_EQ(error.tick, 6u);
}

TEST_F(LogRings, EmptyMessageIsABareTrailerThatStillGivesItsStamps) {
  log_at(2, "", 77, 1600000000, 250);
  EXPECT_EQ(LogMessage(2, nullptr, 0), 1);
  ASSERT_EQ(GetLogCount(2), 2u);
  for (uint32_t index = 0; index < 2; ++index) {
    const Read r = read_record(2, index, 8);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.bytes, std::string(8, kFill)) << "nothing copied";
    EXPECT_EQ(r.tick, 77u);
    EXPECT_EQ(r.sec, 1600000000);
    EXPECT_EQ(r.nsec, 250000000);
  }
}

// Where the second record starts and how long it is, so that its message or
// its trailer crosses the end of the ring (or ends exactly on it).
struct SplitCase {
  const char* name;
  uint32_t start;
  uint32_t length;
};

class LogRingEnd : public LogRings, public testing::WithParamInterface<SplitCase> {};

TEST_P(LogRingEnd, RecordsAcrossTheEndReadBackIntact) {
  const SplitCase c = GetParam();
  const std::string filler = pattern(c.start - kTrailerSize, 3);
  const std::string crossing = pattern(c.length, 4);
  const std::string after = pattern(33, 5);
  // Tick and time with four distinct bytes each, so a trailer put together
  // from the wrong pieces shows.
  log_at(3, filler, 0x01020304, 0x11223344, 101);
  log_at(3, crossing, 0x05060708, 0x55667788, 202);
  log_at(3, after, 0x090A0B0C, 0x7A7B7C7D, 303);
  ASSERT_EQ(GetLogCount(3), 3u);
  // The two newer records wrap onto the beginning of the filler, which is
  // then no longer whole and not found.
  const Read reused = read_record(3, 0, kRingSize);
  EXPECT_EQ(reused.length, 0u);
  EXPECT_TRUE(reused.results_untouched());
  expect_record(3, 1, crossing, 0x05060708, 0x55667788, 202);
  expect_record(3, 2, after, 0x090A0B0C, 0x7A7B7C7D, 303);
}

INSTANTIATE_TEST_SUITE_P(Splits, LogRingEnd,
                         testing::Values(SplitCase{"MessageSplit", 16374, 50},
                                         SplitCase{"TrailerSplit", 16300, 77},
                                         SplitCase{"TrailerStartsAtZero", 16300, 84},
                                         SplitCase{"TrailerEndsOnTheEnd", 16300, 64},
                                         SplitCase{"EmptyMessageTrailerSplit", 16380, 0}),
                         [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST_F(LogRings, AfterThousandsOfRecordsOnlyTheNewestAreFound) {
  constexpr uint32_t kRecords = 5000;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < kRecords; ++i) {
    texts.push_back(pattern(30 + (i * 17) % 31, i));
    log_at(2, texts.back(), i, 1000 + static_cast<int32_t>(i), static_cast<int32_t>(i % 1000));
  }
  ASSERT_EQ(GetLogCount(2), kRecords);

  // A record is found, whole, while its bytes and those of all newer records
  // fit into the ring; an older one, even with its trailer intact, is not.
  uint32_t written_after = 0;
  uint32_t found = 0;
  for (uint32_t index = kRecords; index-- > 0;) {
    const Read r = read_whole(2, index);
    written_after += static_cast<uint32_t>(texts[index].size()) + kTrailerSize;
    if (written_after > kRingSize) {
      EXPECT_EQ(r.length, 0u) << "index " << index;
      EXPECT_TRUE(r.results_untouched()) << "index " << index;
      continue;
    }
    ++found;
    ASSERT_EQ(r.length, texts[index].size()) << "index " << index;
    EXPECT_EQ(r.tick, index);
    EXPECT_EQ(r.sec, 1000 + static_cast<int32_t>(index));
    EXPECT_EQ(first_difference(r.bytes, texts[index]), std::string::npos) << "index " << index;
  }
  EXPECT_GT(found, 200u);
  EXPECT_LT(found, 400u);
  EXPECT_EQ(read_whole(2, 0).length, 0u);
  EXPECT_EQ(read_whole(2, kRecords - found - 1).length, 0u) << "the newest record no longer found";
}

TEST_F(LogRings, UnknownIndicesAndEmptyLevelsFindNothing) {
  EXPECT_EQ(read_record(1, 0, 16).length, 0u) << "empty level";
  log_at(1, "one", 1, 10, 0);
  log_at(1, "two", 2, 20, 0);
  for (const uint32_t index : {2u, 3u, 0xFFFFFFFFu}) {
    const Read r = read_record(1, index, 16);
    EXPECT_EQ(r.length, 0u) << "index " << index;
    EXPECT_TRUE(r.results_untouched()) << "index " << index;
  }
  expect_record(1, 0, "one", 1, 10, 0);
}

TEST_F(LogRings, ShortBufferGetsTheFirstBytesAndTheFullLength) {
  const std::string text = pattern(48, 9);
  log_at(0, text, 3, 30, 0);
  bool guard_intact = false;
  const Read r = read_record(0, 0, 5, &guard_intact);
  EXPECT_EQ(r.length, 48u);
  EXPECT_EQ(r.bytes, text.substr(0, 5));
  EXPECT_TRUE(guard_intact) << "no byte past the buffer";
  EXPECT_EQ(read_record(0, 0, 0).length, 48u) << "a buffer of 0 bytes still gives the length";
}

TEST_F(LogRings, ResetForgetsEveryLevelAndNumbersFromZeroAgain) {
  for (uint8_t level = 0; level < 4; ++level)
    for (int i = 0; i < 3; ++i)
      log_at(level, pattern(40, level * 10 + i), 1, 1, 0);
  ResetLogCount();
  for (uint8_t level = 0; level < 4; ++level) {
    EXPECT_EQ(GetLogCount(level), 0u);
    for (uint32_t index = 0; index < 3; ++index)
      EXPECT_EQ(read_record(level, index, 64).length, 0u) << int(level) << "/" << index;
  }
  log_at(1, "fresh", 9, 90, 5);
  EXPECT_EQ(GetLogCount(1), 1u);
  expect_record(1, 0, "fresh", 9, 90, 5);
  EXPECT_EQ(read_record(1, 1, 64).length, 0u);
  EXPECT_EQ(read_record(2, 0, 64).length, 0u);
}

// The newest record reuses the beginning of the oldest one: that one is no
// longer whole and is not found, although its trailer still lies intact in
// the ring. The ring's bytes show the layout.
TEST_F(LogRings, NewestRecordThatReusesTheBeginningOfTheOldestOneHidesIt) {
  constexpr uint32_t kL1 = 10000, kL2 = 8000;
  static_assert(kL1 + kL2 + 40 > kRingSize && kL2 + 40 <= kRingSize);
  const std::string first = pattern(kL1, 11);
  const std::string second = pattern(kL2, 12);
  log_at(2, first, 0x0A0B0C0D, 1, 0);
  log_at(2, second, 0x01020304, 0x05060708, 9);
  expect_record(2, 1, second, 0x01020304, 0x05060708, 9);

  const Read old = read_whole(2, 0);
  EXPECT_EQ(old.length, 0u);
  EXPECT_TRUE(old.results_untouched());
  constexpr uint32_t kLost = kL1 + kL2 + 40 - kRingSize; // 1656
  // The second record starts at 10020: the end of its message wraps to
  // offset 0, where the first message began, and its trailer follows.
  const std::string ring(reinterpret_cast<const char*>(log_ring_bytes(2)), kRingSize);
  constexpr uint32_t kWrapped = kL2 - (kRingSize - (kL1 + kTrailerSize));
  EXPECT_EQ(first_difference(ring.substr(0, kWrapped), second.substr(kL2 - kWrapped)), std::string::npos);
  const std::string trailer = ring.substr(kWrapped, kTrailerSize);
  const std::string expected_trailer("\x01\x00\x00\x00"  // index 1
                                     "\x40\x1f\x00\x00"  // length 8000
                                     "\x04\x03\x02\x01"  // tick
                                     "\x08\x07\x06\x05"  // seconds
                                     "\x40\x54\x89\x00", // 9 000 000 ns
                                     kTrailerSize);
  EXPECT_EQ(trailer, expected_trailer) << "the trailer is little-endian and packed";
  EXPECT_EQ(first_difference(ring.substr(kLost, kL1 - kLost), first.substr(kLost)), std::string::npos);
}

// Found by fuzzing: a reader that asks only for the length and the stamps
// passes no buffer at all; nothing is copied (no copy from or to null).
TEST_F(LogRings, NoBufferOfSizeZeroGivesTheLengthAndTheStamps) {
  log_at(1, "stamped", 7, 70, 7);
  uint32_t tick = 0;
  int32_t sec = 0, nsec = 0;
  EXPECT_EQ(GetLogMessage(1, 0, nullptr, 0, &tick, &sec, &nsec), 7u);
  EXPECT_EQ(tick, 7u);
  EXPECT_EQ(sec, 70);
  EXPECT_EQ(nsec, 7000000);
}

// Levels 0 to 3 only. Any other level is refused by every operation: 0, no
// record anywhere (not even the error record for a message too long), no
// result written; under the address sanitizer, no byte outside the rings.
TEST_F(LogRings, LevelsAboveThreeAreRefused) {
  for (uint8_t level = 0; level < 4; ++level)
    log_at(level, "kept", 1, 1, 0);
  const std::string too_long = pattern(kMaxMessage + 1, 13);
  for (const int level : {4, 5, 200, 255}) {
    const uint8_t l = static_cast<uint8_t>(level);
    EXPECT_EQ(log_text(l, "x"), 0);
    EXPECT_EQ(log_text(l, too_long), 0);
    EXPECT_EQ(GetLogCount(l), 0u);
    const Read r = read_record(l, 0, 16);
    EXPECT_EQ(r.length, 0u);
    EXPECT_TRUE(r.results_untouched());
  }
  for (uint8_t level = 0; level < 4; ++level) {
    EXPECT_EQ(GetLogCount(level), 1u) << int(level);
    EXPECT_EQ(read_whole(level, 0).bytes, "kept");
  }
}

// A walk can end on bytes that look like a trailer with the wanted index but
// that no writer wrote as one. Here the newest message is built so that its
// bytes cover the oldest trailer with such a forgery. Whatever its length,
// the record it describes would reach into bytes that newer records reused,
// so it is not found (a length no record can have is refused before the
// copy, so the copy never leaves the ring).
class ForgedTrailer : public LogRings, public testing::WithParamInterface<uint32_t> {};

TEST_P(ForgedTrailer, IsNotFound) {
  const uint32_t forged_length = GetParam();
  // Record 0: 100 bytes at 0, trailer at 100. Record 1: 8000 bytes at 120,
  // trailer at 8120. Record 2: 8400 bytes at 8140, wrapping to 0..155, so
  // ring bytes 100..119 are its bytes 8344..8363.
  log_at(3, pattern(100, 20), 1, 1, 0);
  log_at(3, pattern(8000, 21), 2, 2, 0);
  std::string newest = pattern(8400, 22);
  const std::string forged("\x00\x00\x00\x00" // index 0
                           "\x00\x00\x00\x00" // length, below
                           "\xCD\xAB\x00\x00" // tick 0xABCD
                           "\x07\x00\x00\x00" // 7 s
                           "\x00\x00\x00\x00",
                           kTrailerSize);
  newest.replace(8344, kTrailerSize, forged);
  for (int i = 0; i < 4; ++i)
    newest[8348 + i] = static_cast<char>(forged_length >> (8 * i));
  log_at(3, newest, 3, 3, 0);

  const Read r = read_record(3, 0, kRingSize + 100);
  EXPECT_EQ(r.length, 0u);
  EXPECT_TRUE(r.results_untouched());
  EXPECT_EQ(first_difference(read_whole(3, 2).bytes, newest), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ForgedTrailer,
                         testing::Values(0u, 50u, 16363u, 16364u, 20000u, 0xFFFFFFFFu));

// Bytes reused by a newer message can look like a trailer with the wanted
// index at a point of the walk where the chain expects an older record's
// index. Such a trailer breaks the chain: the record is not found, whatever
// index and length the reused bytes show.
TEST_F(LogRings, ATrailerThatBreaksTheChainIsNotFoundEvenWithTheWantedIndex) {
  // Record 0: 80 bytes at 0, trailer at 80. Record 1: 100 bytes at 100,
  // trailer at 200. Record 2: 15900 bytes at 220, trailer at 16120. Record 3:
  // 500 bytes at 16140, wrapping to 0..255, so ring bytes 200..219 (record 1's
  // trailer, where the walk for index 0 expects index 1) are its bytes 444..463.
  log_at(3, pattern(80, 30), 1, 1, 0);
  log_at(3, pattern(100, 31), 2, 2, 0);
  log_at(3, pattern(15900, 32), 3, 3, 0);
  std::string newest = pattern(500, 33);
  const std::string forged("\x00\x00\x00\x00" // index 0, the wanted one
                           "\x32\x00\x00\x00" // length 50, a possible one
                           "\xCD\xAB\x00\x00" // tick 0xABCD
                           "\x07\x00\x00\x00" // 7 s
                           "\x00\x00\x00\x00",
                           kTrailerSize);
  newest.replace(444, kTrailerSize, forged);
  log_at(3, newest, 4, 4, 0);

  const Read r = read_record(3, 0, kRingSize);
  EXPECT_EQ(r.length, 0u);
  EXPECT_TRUE(r.results_untouched());
  EXPECT_EQ(read_record(3, 1, kRingSize).length, 0u); // its trailer is gone too
  EXPECT_EQ(first_difference(read_whole(3, 3).bytes, newest), std::string::npos);
  EXPECT_EQ(read_whole(3, 2).length, 0u) << "record 3 wrapped onto its first bytes";
}

} // namespace

// A reader copies a record while writers go on. Between its copy and its
// check the hook runs writers: when their records reach the one being read
// (their bytes pass one ring beyond its start), the
// read counts as not found and leaves buffer and results untouched; when
// they stop short of it, the read returns it whole.
struct OvertakeCase {
  const char* name;
  std::vector<uint32_t> written_meanwhile; // message lengths
  bool found;
};

class LogReadOvertaken : public testing::TestWithParam<OvertakeCase> {
protected:
  void SetUp() override {
    sim_reset();
    ResetLogCount();
  }
  void TearDown() override { log_after_copy_hook = nullptr; }

  static void write_meanwhile(uint8_t level) {
    log_after_copy_hook = nullptr; // once; the writers' own reads stay plain
    for (uint32_t length : GetParam().written_meanwhile)
      ASSERT_EQ(log_text(level, pattern(length, 50)), 1);
  }
};

TEST_P(LogReadOvertaken, IsWholeOrNotFound) {
  const std::string record = pattern(8000, 40);
  ASSERT_EQ(log_text(1, record), 1); // index 0 at 0..8019
  log_after_copy_hook = write_meanwhile;
  const Read r = read_record(1, 0, 8000);
  EXPECT_EQ(log_after_copy_hook, nullptr) << "the hook ran";
  if (GetParam().found) {
    ASSERT_EQ(r.length, 8000u);
    EXPECT_EQ(first_difference(r.bytes, record), std::string::npos);
  } else {
    EXPECT_EQ(r.length, 0u);
    EXPECT_TRUE(r.results_untouched());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, LogReadOvertaken,
    testing::Values(OvertakeCase{"StopShortOfIt", {8000, 324}, true}, // they end at 16384, just before it
                    OvertakeCase{"ReachItsFirstByte", {8000, 325}, false}, // they end at 16385
                    OvertakeCase{"LapTheRing", {16000, 16000}, false}),
    [](const testing::TestParamInfo<OvertakeCase>& info) { return info.param.name; });

// A writer held up between its reservation and its copy while the others go
// round the ring: the newest record already lies over its bytes. It drops its
// record (not found) instead of copying over the newer ones, which read back
// whole.
class LogWriterOvertaken : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    ResetLogCount();
  }
  void TearDown() override { log_after_reserve_hook = nullptr; }

  static void write_a_ring_meanwhile(uint8_t level) {
    log_after_reserve_hook = nullptr;                  // once
    for (const uint32_t length : {8000u, 7900u, 150u}) // 320 .. 16430: the last wraps over 0 .. 45
      ASSERT_EQ(log_text(level, pattern(length, length)), 1);
  }
};

TEST_F(LogWriterOvertaken, DropsItsRecordAndSpoilsNoNewerOne) {
  log_after_reserve_hook = write_a_ring_meanwhile;
  ASSERT_EQ(log_text(2, pattern(300, 60)), 1)
      << "accepted, as an overwritten record is"; // reserved at 0 .. 319
  ASSERT_EQ(log_after_reserve_hook, nullptr) << "the hook ran";
  ASSERT_EQ(GetLogCount(2), 4u);
  const Read held = read_record(2, 0, kRingSize);
  EXPECT_EQ(held.length, 0u);
  EXPECT_TRUE(held.results_untouched());
  const uint32_t lengths[] = {8000, 7900, 150};
  for (uint32_t index = 1; index <= 3; ++index)
    EXPECT_EQ(first_difference(read_whole(2, index).bytes, pattern(lengths[index - 1], lengths[index - 1])),
              std::string::npos)
        << "index " << index;
}
