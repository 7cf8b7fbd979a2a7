// The host's option parsing and configuration file, variable list, sample
// decoding and sync phase.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "debug_client.h"
#include "options.h"
#include "sync_source.h"
#include "variables.h"

namespace {

// Puts the program name in front of the words, as a real command line has it, and runs the host's
// parser on them. The words are taken by value because argv needs writable char pointers; they
// point into this copy, which lives until the parser has returned.
bool parse(std::vector<std::string> words, host::Options& options, std::string& error) {
  std::vector<char*> argv{const_cast<char*>("brevanti-host")};
  for (std::string& w : words)
    argv.push_back(w.data());
  return host::parse_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(Options, ProgramIdentityMustBeHexDigitPairs) {
  // A valid identity has an even, non-zero number of hexadecimal digits and nothing else: "ABC"
  // leaves half a byte over, and the x of "0x12" is no digit. The empty string is still passed as
  // a word of its own, so it is refused as a bad value and not as a missing one.
  struct {
    const char* id;
    bool valid;
  } cases[] = {{"0A1b2C", true}, {"00", true},  {"", false},     {"ABC", false},
               {"0x12", false},  {"GG", false}, {"12 34", false}};
  for (const auto& c : cases) {
    host::Options options;
    std::string error;
    EXPECT_EQ(parse({"--id", c.id}, options, error), c.valid) << "'" << c.id << "'";
    if (!c.valid)
      EXPECT_NE(error.find("hexadecimal"), std::string::npos) << error;
    else
      EXPECT_EQ(options.id, c.id);
  }
}

TEST(Options, ValuesAfterEqualsOrAsNextWord) {
  host::Options options;
  std::string error;
  // --watch adds to its list each time and splits at commas, so "A,B" and then "C" give three
  // names. --simulate is among the words because --travel and --open-at are refused without it.
  ASSERT_TRUE(
      parse({"--watch=A,B", "--watch", "C", "--force", "HOLD_TIMER.PT=T#2s", "--travel", "1m", "--open-at",
             "2s,40s", "--simulate", "--realtime=20", "--sync-period", "2.5", "--duration=T#3s"},
            options, error))
      << error;
  EXPECT_EQ(options.watch, (std::vector<std::string>{"A", "B", "C"}));
  // The size is asserted, not just expected, because the next lines index the first element.
  ASSERT_EQ(options.forces.size(), 1u);
  // The value of --force holds an equals sign itself: the name is what stands before it, and the
  // literal after it is kept as text, not yet converted.
  EXPECT_EQ(options.forces[0].first, "HOLD_TIMER.PT");
  EXPECT_EQ(options.forces[0].second, "T#2s");
  // Times are held in nanoseconds in 64 bits; one minute is 60,000,000,000 and would not fit into
  // 32.
  EXPECT_EQ(options.travel_ns, 60000000000);
  EXPECT_EQ(options.open_at_ns, (std::vector<int64_t>{2000000000, 40000000000}));
  EXPECT_TRUE(options.realtime);
  EXPECT_EQ(options.realtime_priority, 20);
  // A bare number for the sync period counts milliseconds, fractions included: 2.5 becomes
  // 2,500,000 ns.
  EXPECT_EQ(options.sync_period_ns, 2500000);
  EXPECT_EQ(options.duration_ns, 3000000000);
}

TEST(Options, MistakesAreNamed) {
  const std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                       {"--watch"},
                                                       {"--force", "NOVALUE"},
                                                       {"--travel", "0s"},
                                                       {"--realtime=100"},
                                                       {"--sync-phase", "x"},
                                                       {"--open-at", "2s"} /* without --simulate */,
                                                       {"--json=yes"}};
  for (const auto& words : cases) {
    // Options and error text are new for each case, so nothing set by an earlier parse can make a
    // later one pass.
    host::Options options;
    std::string error;
    EXPECT_FALSE(parse(words, options, error)) << words[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(Options, MessagesSayWhatToWrite) {
  // Each message is looked for as a part of the error text, so the words around it may change
  // without breaking the test.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      // The priority is optional, so a number after a space is not taken.
      {{"--realtime", "50"}, "--realtime takes its priority after '=': write --realtime=50"},
      {{"--sync-phase", "1001", "--sync-period", "20"}, "is not a percentage (0 to 1000)"},
      {{"--sync-phase", "25"}, "--sync-phase needs --sync-period"},
      {{"--sync-calibrate", "5"}, "--sync-calibrate needs --sync-period"}};
  for (const auto& [words, message] : cases) {
    host::Options options;
    std::string error;
    EXPECT_FALSE(parse(words, options, error)) << words[0];
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  host::Options options;
  std::string error;
  // The accepted counterpart of the cases above: 1000 is the last percentage allowed, where 1001
  // was refused, and --realtime may stand without a priority.
  EXPECT_TRUE(
      parse({"--sync-phase", "1000", "--sync-period", "20", "--realtime", "--simulate"}, options, error))
      << error;
  EXPECT_EQ(options.sync_phase, 1000);
  // A bare --realtime gives priority 80.
  EXPECT_EQ(options.realtime_priority, 80);
}

// ---- Configuration file ----------------------------------------------------------

TEST(ConfigFile, GivesEveryKindOfOptionAndTheCommandLineWins) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser opens it. The file goes into the working directory, which must be
  // writable.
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
  // Only the duration and the sync phase are given in both places, with different values (5s
  // against 2s, 30 against 50), so the checks below show which source was used.
  ASSERT_TRUE(parse({"--config", "host.toml", "--duration", "2s", "--sync-phase", "50"}, options, error))
      << error;
  EXPECT_EQ(options.id, "0A1B");
  EXPECT_EQ(options.watch, (std::vector<std::string>{"OPEN_REQUEST", "HOLD_TIMER.ET"}));
  ASSERT_EQ(options.forces.size(), 1u);
  EXPECT_EQ(options.forces[0].second, "T#2s");
  EXPECT_TRUE(options.simulate);
  // The file says no-python = true, while the field holds the opposite sense.
  EXPECT_FALSE(options.python);
  EXPECT_EQ(options.travel_ns, 1000000000);
  // A plain TOML number is read like the command line's bare number, in milliseconds: 20 becomes
  // 20,000,000 ns.
  EXPECT_EQ(options.sync_period_ns, 20000000);
  EXPECT_TRUE(options.realtime);
  EXPECT_EQ(options.realtime_priority, 40);
  // The command line wins over the file.
  EXPECT_EQ(options.duration_ns, 2000000000);
  EXPECT_EQ(options.sync_phase, 50);
}

// Every flag takes true and false in the file and after '=' (the shipped
// service's file turns no-python off by `no-python = false`).
TEST(ConfigFile, EveryFlagTakesTrueAndFalse) {
  // Pairs a flag's name with a function that reads its effect. For no-python that function negates
  // the field, so the loop can compare each effect directly with the value written. A new flag
  // needs only a new row.
  struct FlagCase {
    const char* key;
    bool (*read)(const host::Options&); // the option's effect: true when on
  };
  const FlagCase cases[] = {
      {"no-python", [](const host::Options& o) { return !o.python; }},
      {"simulate", [](const host::Options& o) { return o.simulate; }},
      {"json", [](const host::Options& o) { return o.json; }},
      {"stats", [](const host::Options& o) { return o.stats; }},
      {"retain-replace", [](const host::Options& o) { return o.retain_replace; }},
      {"list", [](const host::Options& o) { return o.list; }},
      {"realtime", [](const host::Options& o) { return o.realtime; }},
  };
  for (const FlagCase& c : cases)
    for (const bool value : {true, false}) {
      const std::string text = value ? "true" : "false";
      std::ofstream("flags.toml") << c.key << " = " << text << "\n";
      // Two separate option sets, so a flag taken from the file cannot hide one that the form
      // after '=' failed to set, or the reverse.
      host::Options in_file, after_equals;
      std::string error;
      EXPECT_TRUE(parse({"--config", "flags.toml"}, in_file, error))
          << c.key << " = " << text << ": " << error;
      // The false round matters most for a flag whose field is on by default: it shows that naming
      // the flag does not turn it on regardless of its value.
      EXPECT_EQ(c.read(in_file), value) << c.key << " = " << text;
      EXPECT_TRUE(parse({std::string("--") + c.key + "=" + text}, after_equals, error))
          << c.key << ": " << error;
      EXPECT_EQ(c.read(after_equals), value) << "--" << c.key << "=" << text;
    }
  // Only true and false: not the other words CLI11 would take.
  for (const char* word : {"yes", "1", "on"}) {
    // The word is written as a quoted TOML string, so that it reaches the flag's own check as
    // text.
    std::ofstream("flags.toml") << "simulate = \"" << word << "\"\n";
    host::Options options;
    std::string error;
    EXPECT_FALSE(parse({"--config", "flags.toml"}, options, error)) << word;
    // The message names the option with its dashes even though it came from the file, so both
    // sources give the same text.
    EXPECT_EQ(error, std::string("--simulate takes true or false, not '") + word + "'");
  }
}

// CLI11's own texts come in the host's words.
TEST(Options, ParserMessagesAreTheHostsOwn) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--workdir", "a", "--workdir", "b"}, "--workdir is given twice; it takes one value"},
      {{"--id"}, "--id needs a value"},
      {{"--sync-period"}, "--sync-period needs a value"},
      {{"--travel", "2s"}, "--travel needs --simulate (it is the door model's travel time)"},
      {{"--json=yes"}, "--json takes true or false, not 'yes'"}};
  for (const auto& [words, message] : cases) {
    host::Options options;
    std::string error;
    EXPECT_FALSE(parse(words, options, error)) << words[0];
    // The whole text is compared here, not a part of it, so any wording that slips through from
    // the library fails the test.
    EXPECT_EQ(error, message);
  }
  host::Options options;
  std::string error;
  // Asking for the version is a successful parse that sets a field, not an error.
  ASSERT_TRUE(parse({"--version"}, options, error)) << error;
  EXPECT_TRUE(options.version);
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(host::version_text().rfind("brevanti-host ", 0), 0u);
}

TEST(ConfigFile, MistakesInTheFileAreNamedLikeOnTheCommandLine) {
  // A key that names no option is reported against --config, while a bad value under a known key
  // is reported against that option, as if it had been typed.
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
  // A configuration file that was asked for by name and is absent fails the parse, and the message
  // says which file.
  EXPECT_FALSE(parse({"--config", "no_such.toml"}, options, error));
  EXPECT_NE(error.find("no_such.toml"), std::string::npos) << error;
}

TEST(OptionTable, AFrontEndAddsItsOptionsAndChecksBesideTheHosts) {
  host::OptionTable table;
  host::Options options;
  // The host's options are bound to the same table first; the front end then adds its own through
  // app(), and a single parse handles both.
  host::add_host_options(table, options);
  int port = 0;
  table.app().add_option("--test-port", port, "a front end's port")->group("Test front end");
  // A check returns an empty string when all is well and the error text otherwise. It captures the
  // port by reference because the value is stored only during the parse; 99999 fits an int, so it
  // is this check that refuses it.
  table.add_check([&port] { return port > 65535 ? std::string("--test-port: too big") : std::string(); });
  std::vector<std::string> words{"brevanti-host", "--test-port", "99999", "--simulate"};
  // The argument array is built by hand because the helper above calls parse_options, which takes
  // no table.
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  std::string error;
  EXPECT_FALSE(table.parse(static_cast<int>(argv.size()), argv.data(), error));
  EXPECT_EQ(error, "--test-port: too big");
  EXPECT_NE(table.help().find("--test-port"), std::string::npos);
}

TEST(SyncPhase, LeadsAroundTheWrapAverageNearTheWantedPhase) {
  // Leads are percentages on a circle of 100, so a plain average fails at the wrap: 98, 99, 1 and
  // 2 would give 50. Seen from the wanted 0 they lie at -2, -1, 1 and 2, which average to 0. A
  // wanted 275 is the same point as 75, and with no leads the wanted phase itself comes back.
  struct {
    std::vector<double> leads;
    double wanted;
    double mean;
  } cases[] = {
      {{98, 99, 1, 2}, 0, 0},    // across the wrap: not 50
      {{99, 99, 99, 99}, 0, 99}, // all just below: reported as 99, not -1
      {{24, 26, 25, 25}, 25, 25},
      {{20, 22}, 25, 21},
      {{74, 76}, 275, 75}, // a lead of more than a period compares modulo 100
      {{}, 30, 30},
  };
  for (const auto& c : cases) {
    const double mean = host::mean_phase(c.leads.data(), c.leads.size(), c.wanted);
    EXPECT_NEAR(mean, c.mean, 1e-9) << "wanted " << c.wanted;
    // The range is half open, and checked apart from the tolerance above: a tiny negative result
    // would be near enough to 0 but is still not a valid phase.
    EXPECT_GE(mean, 0.0);
    EXPECT_LT(mean, 100.0);
  }
  // The error is signed and takes the shorter way round: 99 lies 1 point before 0, not 99 after
  // it.
  EXPECT_DOUBLE_EQ(host::phase_error(99, 0), -1);
  EXPECT_DOUBLE_EQ(host::phase_error(50, 0), -50); // [-50, 50)
  EXPECT_DOUBLE_EQ(host::phase_error(49, 0), 49);
}

// 20 % or 30 % where 25 % was asked is said once, after three reports in
// a row, and the return within the tolerance once.
TEST(SyncPhase, ALeadThatStaysOffTheWantedOneIsSaidOnceAndItsReturn) {
  using V = host::PhaseWatch::Verdict;
  // Leads up to 3.9 points off 25 count as on target, while 20 and 30, exactly 5 points off, count
  // as off. A good report starts the count of three again, and Back comes only after an Off: in
  // the fourth case the 25 follows two bad reports, so it gives None.
  struct {
    std::vector<double> leads;
    std::vector<V> verdicts;
  } cases[] = {
      {{24.6, 25.3, 28.9, 21.2}, {V::None, V::None, V::None, V::None}},
      {{30, 30, 30, 30, 25}, {V::None, V::None, V::Off, V::None, V::Back}},
      {{20, 19, 20}, {V::None, V::None, V::Off}},
      {{30, 30, 25, 30, 30}, {V::None, V::None, V::None, V::None, V::None}}, // not in a row
      {{99, 98, 97}, {V::None, V::None, V::Off}},                            // 1 % is 26 points off 25
  };
  for (const auto& c : cases) {
    // The watch remembers earlier reports, so each case needs a new one, and the leads must be fed
    // in order, one call each.
    host::PhaseWatch watch(25);
    for (size_t i = 0; i < c.leads.size(); ++i)
      EXPECT_EQ(watch.on_report(c.leads[i]), c.verdicts[i]) << "report " << i << " lead " << c.leads[i];
  }
  host::PhaseWatch near_zero(2); // 99 % is 3 points before 2 %, across the wrap
  // Four reports are one more than the three in a row that would bring Off.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(near_zero.on_report(99), V::None);
}

// The result is the first time minus the second, both as seconds and nanoseconds.
TEST(SyncPhase, TimeIntoTheCycleFromTheLibrarysClock) {
  EXPECT_EQ(host::time_into_cycle({10, 500000000}, {10, 480000000}), 20000000);
  // 11.005 s minus 10.995 s is 10 ms; the nanosecond fields alone would give -990,000,000, and the
  // second between them adds 1,000,000,000.
  EXPECT_EQ(host::time_into_cycle({11, 5000000}, {10, 995000000}), 10000000); // across a second
  // A first time before the second gives a negative result; it is not cut off at 0.
  EXPECT_EQ(host::time_into_cycle({10, 0}, {10, 1000}), -1000);
}

TEST(VariableList, NamesRowsAndTheListFileBesideTheLibrary) {
  // A line holds row, name, type code and offset. Rows must rise but may leave gaps, as 0, 2 and 5
  // do here, so a row number is not an index into the list.
  std::istringstream in("# comment\n0 OPEN_REQUEST 15 0\n2 HOLD_TIMER.PT 10 40\n5 ELSEWHERE 16 -\n");
  host::VariableList list;
  std::string error;
  ASSERT_TRUE(list.parse(in, error)) << error;
  ASSERT_EQ(list.all().size(), 3u);
  EXPECT_EQ(list.find("hold_timer.pt")->row, 2u); // IEC names ignore case
  // A dash in the offset column is stored as -1, which no real offset can be.
  EXPECT_EQ(list.at_row(5)->offset, -1);
  EXPECT_EQ(list.find("NOPE"), nullptr);
  // The list lies in the library's directory under its name without the lib prefix and the
  // extension. Both path styles are handled whatever system the test runs on.
  EXPECT_EQ(host::default_vars_path("/opt/x/libBrevanti1.so"), "/opt/x/Brevanti1.vars");
  EXPECT_EQ(host::default_vars_path("C:\\plc\\Brevanti1.dll"), "C:\\plc\\Brevanti1.vars");
}

TEST(VariableList, EachRowNamesTheGlobalItsCellLiesIn) {
  // A program's list places every cell in its own instance; a bare offset
  // (the lists of older builds) is one in RES0__INSTANCE0.
  std::istringstream in(
      "0 COUNTING.TOTAL 0 CELL1__COUNTING+24\n1 MIXER.SPEED 8 CELL2__MIXER+0\n2 OLD 15 3\n");
  host::VariableList list;
  std::string error;
  ASSERT_TRUE(list.parse(in, error)) << error;
  // The last column splits at the plus sign into the symbol and the offset within it.
  EXPECT_EQ(list.at_row(0)->symbol, "CELL1__COUNTING");
  EXPECT_EQ(list.at_row(0)->offset, 24);
  EXPECT_EQ(list.at_row(1)->symbol, "CELL2__MIXER");
  EXPECT_EQ(list.at_row(1)->offset, 0);
  EXPECT_EQ(list.at_row(2)->symbol, "RES0__INSTANCE0");
  EXPECT_EQ(list.at_row(2)->offset, 3);
}

TEST(VariableList, MalformedListsAreRefused) {
  // In turn: no offset, rows that fall, a name used twice, a type code that is refused, and no
  // rows at all. The rest break the last column: no number after the plus, no symbol before it, a
  // symbol that starts with a digit, a negative offset, and a dot in the symbol.
  for (const char* text :
       {"0 A 15\n", "1 A 15 0\n0 B 15 1\n", "0 A 15 0\n1 A 15 1\n", "0 A 61 0\n", "", "0 A 15 X+\n",
        "0 A 15 +4\n", "0 A 15 1X+4\n", "0 A 15 X+-4\n", "0 A 15 X.Y+4\n"}) {
    std::istringstream in(text);
    host::VariableList list;
    std::string error;
    EXPECT_FALSE(list.parse(in, error)) << text;
  }
}

TEST(Sample, DecodedInRowOrderWithStringsAsLengthAndCharacters) {
  // The offsets in this list are places in the library's memory. A sample has its values packed
  // one after another instead, so TEXT starts at 1 and COUNT at 5, not at 2 and 130.
  std::istringstream in("0 FLAG 15 0\n1 TEXT 16 2\n2 COUNT 12 130\n3 PT 10 134\n");
  host::VariableList list;
  std::string error;
  ASSERT_TRUE(list.parse(in, error)) << error;
  const std::vector<const host::Variable*> rows{list.at_row(0), list.at_row(1), list.at_row(2),
                                                list.at_row(3)};
  // TRUE, 'abc' (4 bytes, not 127), 513, T#1s
  const std::vector<uint8_t> sample{1, 3, 'a', 'b', 'c', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0};
  std::vector<host::SampleEntry> entries;
  // The sizes must add up to the whole sample: 1 for the flag, 1 + 3 for the string, 2 for the
  // word and 8 for the time make 15 bytes.
  ASSERT_TRUE(host::decode_sample(rows, sample.data(), sample.size(), entries));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].offset, 1u);
  EXPECT_EQ(entries[1].size, 4u);
  EXPECT_EQ(entries[2].offset, 5u);
  host::Sample decoded;
  // The entries only say where each value lies, so they are of use only together with the bytes
  // they were decoded from.
  decoded.bytes = sample;
  decoded.entries = entries;
  // The second arguments here and below differ from the values expected, so a call that merely
  // handed its second argument back would fail.
  EXPECT_TRUE(decoded.boolean(0, false));
  EXPECT_EQ(decoded.literal(1), "'abc'");
  EXPECT_EQ(decoded.integer(2, -1), 513);
  EXPECT_EQ(decoded.duration_ns(3, -1), 1000000000);
  // A sample that is longer or shorter than the selection is not decoded.
  EXPECT_FALSE(host::decode_sample(rows, sample.data(), sample.size() - 1, entries));
  // Three bytes end inside the string: its length byte promises three characters and only one
  // follows.
  EXPECT_FALSE(host::decode_sample(rows, sample.data(), 3, entries));
  std::vector<uint8_t> longer = sample;
  longer.push_back(0);
  EXPECT_FALSE(host::decode_sample(rows, longer.data(), longer.size(), entries));
}

} // namespace
