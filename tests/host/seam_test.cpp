// The seam's parts without a library: the event history, JSON texts, the
// force rule, and the sync source's sleep.
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "debug_client.h"
#include "history.h"
#include "host_platform.h"
#include "output.h"

namespace {

// ---- History ---------------------------------------------------------------------

TEST(EventHistory, ReadersFollowByIndexAndLearnWhatTheyMissed) {
  host::EventHistory history(3);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(history.append(host::make_event("n", i, "")), static_cast<uint64_t>(i));
  // Indices 0 and 1 were dropped for the newest three.
  host::HistoryRead read = history.read(0);
  EXPECT_EQ(read.missed, 2u);
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].index, 2u);
  EXPECT_EQ(read.entries[0].event.json["n"], 2);
  EXPECT_EQ(read.next, 5u);
  // Up to date: nothing, and the same index to ask again.
  read = history.read(read.next);
  EXPECT_TRUE(read.entries.empty());
  EXPECT_EQ(read.next, 5u);
  // A limit leaves the rest for the next read.
  read = history.read(3, 1);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.next, 4u);
  // wait() returns at once when something is there, after the time-out if not.
  EXPECT_EQ(history.wait(4, std::chrono::seconds(10)).entries.size(), 1u);
  EXPECT_TRUE(history.wait(5, std::chrono::milliseconds(1)).entries.empty());
}

// ---- JSON texts ------------------------------------------------------------------

TEST(JsonText, Utf8IsKeptAndOtherBytesAreLatin1) {
  struct {
    std::string bytes;
    std::string line;
  } cases[] = {
      {"T\xC3\xBCr", "\"T\xC3\xBCr\""},                 // UTF-8 "Tür" stays "Tür"
      {"T\xFCr", "\"T\xC3\xBCr\""},                     // Latin-1 ü becomes UTF-8 ü
      {"\xE2\x82\xAC 5", "\"\xE2\x82\xAC 5\""},         // three-byte €
      {"\xF0\x9F\x9A\xAA", "\"\xF0\x9F\x9A\xAA\""},     // four bytes
      {"\xC0\xAF", "\"\xC3\x80\xC2\xAF\""},             // an overlong form is no character
      {"\xED\xA0\x80", "\"\xC3\xAD\xC2\xA0\xC2\x80\""}, // nor is a surrogate
      {"a\"b\\\n", "\"a\\\"b\\\\\\n\""},
      {std::string("\x01", 1), "\"\\u0001\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::json_line(host::Json(host::utf8_text(c.bytes))), c.line) << c.bytes;
}

// ---- The force rule --------------------------------------------------------------

TEST(ForceRule, TheLatestWinsExceptThatTheModelNeverReplacesAnotherOwner) {
  host::Exports exports; // not called: forces take effect at the reader's next sample
  host::VariableList variables;
  std::istringstream list("0 A 15 0\n1 B 15 1\n");
  std::string error;
  ASSERT_TRUE(variables.parse(list, error)) << error;
  host::Output output;
  host::DebugClient debug(exports, variables, output);
  const host::Variable& a = *variables.find("A");
  const host::Variable& b = *variables.find("B");
  using host::ForceOwner;
  const std::vector<uint8_t> on{1}, off{0};

  EXPECT_TRUE(debug.force(a, on, ForceOwner::Model));
  EXPECT_TRUE(debug.force(a, off, ForceOwner::User));  // a person replaces the model
  EXPECT_FALSE(debug.force(a, on, ForceOwner::Model)); // the model does not replace a person
  EXPECT_EQ(debug.forced_by(a), ForceOwner::User);
  EXPECT_TRUE(debug.force(a, on, ForceOwner::Web)); // the latest person wins
  EXPECT_EQ(debug.forced_by(a), ForceOwner::Web);
  EXPECT_TRUE(debug.force(b, on, ForceOwner::Modbus));

  const auto forces = debug.forces();
  ASSERT_EQ(forces.size(), 2u);
  EXPECT_EQ(forces[0].value, "TRUE");
  EXPECT_STREQ(host::owner_name(forces[0].owner), "web");
  EXPECT_STREQ(host::owner_name(forces[1].owner), "modbus");

  // "release" of the console releases only the console's forces.
  EXPECT_EQ(debug.release_all(ForceOwner::User), 0u);
  EXPECT_EQ(debug.release_all(ForceOwner::Web), 1u);
  EXPECT_FALSE(debug.forced_by(a));
  EXPECT_TRUE(debug.release(b, ForceOwner::User)); // anyone may release one variable
  EXPECT_FALSE(debug.release(b, ForceOwner::User));

  // Force and release by people are events in the history; the model's are not.
  const host::HistoryRead read = output.history().read(0);
  std::vector<std::string> kinds;
  for (const auto& entry : read.entries)
    kinds.push_back(entry.event.kind + ":" + entry.event.json.front().value("by", ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"force:console", "force:web", "force:modbus", "release:web",
                                             "release:console"}));
}

} // namespace

namespace {

// ---- The sync source's sleep -------------------------------------------------------

TEST(Sleeper, AStopRequestedBeforeOrDuringTheSleepIsNeverLost) {
  using host::platform::monotonic_ns;
  constexpr int64_t kFar = 20LL * 1000000000; // a lost request would hold the test 20 s
  {
    // Requested just before the sleep begins (the sync source's stop came
    // between two events): the sleep does not start.
    host::platform::Sleeper sleeper;
    sleeper.wake_for_good();
    const int64_t before = monotonic_ns();
    EXPECT_FALSE(sleeper.sleep_until(before + kFar));
    EXPECT_LT(monotonic_ns() - before, kFar / 2);
    EXPECT_FALSE(sleeper.sleep_until(before + kFar)); // and stays woken
  }
  {
    host::platform::Sleeper sleeper;
    std::thread stopper([&sleeper] { sleeper.wake_for_good(); });
    const int64_t before = monotonic_ns();
    EXPECT_FALSE(sleeper.sleep_until(before + kFar));
    EXPECT_LT(monotonic_ns() - before, kFar / 2);
    stopper.join();
  }
  // A due time in the past is no wait at all.
  host::platform::Sleeper sleeper;
  EXPECT_TRUE(sleeper.sleep_until(monotonic_ns() - 1000000));
}

} // namespace
