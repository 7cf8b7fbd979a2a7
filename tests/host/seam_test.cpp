// The seam's parts without a library: the option table with its
// configuration file, the event history, JSON texts, and the force rule.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "debug_client.h"
#include "history.h"
#include "options.h"
#include "output.h"

namespace {

bool parse(std::vector<std::string> words, host::Options& options, std::string& error) {
  std::vector<char*> argv{const_cast<char*>("brevanti-host")};
  for (std::string& w : words)
    argv.push_back(w.data());
  return host::parse_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

// ---- Configuration file ----------------------------------------------------------

TEST(ConfigFile, GivesEveryKindOfOptionAndTheCommandLineWins) {
  std::ofstream("host.toml") << "# a plant's settings\n"
                                "id = \"0A1B\"\n"
                                "watch = [\"OPEN_REQUEST\", \"HOLD_TIMER.ET\"]\n"
                                "force = [\"HOLD_TIMER.PT=T#2s\"]\n"
                                "simulate = true\n"
                                "no-python = true\n"
                                "travel = \"1s\"\n"
                                "sync-period = 20\n"
                                "sync-phase = 30\n"
                                "realtime = 40\n"
                                "duration = \"5s\"\n";
  host::Options options;
  std::string error;
  ASSERT_TRUE(parse({"--config", "host.toml", "--duration", "2s", "--sync-phase", "50"}, options, error))
      << error;
  EXPECT_EQ(options.id, "0A1B");
  EXPECT_EQ(options.watch, (std::vector<std::string>{"OPEN_REQUEST", "HOLD_TIMER.ET"}));
  ASSERT_EQ(options.forces.size(), 1u);
  EXPECT_EQ(options.forces[0].second, "T#2s");
  EXPECT_TRUE(options.simulate);
  EXPECT_FALSE(options.python);
  EXPECT_EQ(options.travel_ns, 1000000000);
  EXPECT_EQ(options.sync_period_ns, 20000000);
  EXPECT_TRUE(options.realtime);
  EXPECT_EQ(options.realtime_priority, 40);
  // The command line wins over the file.
  EXPECT_EQ(options.duration_ns, 2000000000);
  EXPECT_EQ(options.sync_phase, 50);
}

TEST(ConfigFile, MistakesInTheFileAreNamedLikeOnTheCommandLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bogus = 1\n", "--config"},
      {"id = \"XYZ\"\n", "--id: 'XYZ' is not a program identity"},
      {"sync-phase = 25\n", "--sync-phase needs --sync-period"},
      {"realtime = 100\n", "--realtime: '100' is not a SCHED_FIFO priority"}};
  for (const auto& [text, message] : cases) {
    std::ofstream("bad.toml") << text;
    host::Options options;
    std::string error;
    EXPECT_FALSE(parse({"--config", "bad.toml"}, options, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
  }
  host::Options options;
  std::string error;
  EXPECT_FALSE(parse({"--config", "no_such.toml"}, options, error));
  EXPECT_NE(error.find("no_such.toml"), std::string::npos) << error;
}

TEST(OptionTable, AFrontEndAddsItsOptionsAndChecksBesideTheHosts) {
  host::OptionTable table;
  host::Options options;
  host::add_host_options(table, options);
  int port = 0;
  table.app().add_option("--test-port", port, "a front end's port")->group("Test front end");
  table.add_check([&port] { return port > 65535 ? std::string("--test-port: too big") : std::string(); });
  std::vector<std::string> words{"brevanti-host", "--test-port", "99999", "--simulate"};
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  std::string error;
  EXPECT_FALSE(table.parse(static_cast<int>(argv.size()), argv.data(), error));
  EXPECT_EQ(error, "--test-port: too big");
  EXPECT_NE(table.help().find("--test-port"), std::string::npos);
}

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
