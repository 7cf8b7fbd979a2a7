// The retain state kept from the log records the library's retain writer
// and store send at level 1.
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "retain_state.h"

namespace host {
namespace {

struct Record {
  uint8_t level;
  const char* time;
  const char* text;
};

// One sequence of records and the summary expected after it. The optional fields are Json so that
// a nullptr in the table compares as JSON null, meaning there is nothing to report.
struct Case {
  const char* name;
  std::vector<Record> records;
  const char* state;
  Json since, reason;
  uint32_t failures;
  Json refused, notice;
};

// The text after "Retain save failing: " is what the state must give as its reason, so the
// expected reasons below repeat the rest of these strings.
const char* kFail = "Retain save failing: create retain_buffer_file.tmp: Is a directory";
const char* kFailRename = "Retain save failing: rename to retain_buffer_file: Permission denied";
const char* kBack = "Retain saves succeed again";

// The first failure opens an episode, which fixes its start and reason and adds one to the count.
// Further failures change none of these until a success closes the episode. The success clears
// start and reason but keeps the count, so failing, recovering and failing again gives 2. Refusals
// and notices are kept apart and leave the state "ok". Records count only at level 1 and only when
// the text begins with the exact wording.
TEST(RetainState, FollowsTheWritersAndTheStoresRecords) {
  const std::vector<Case> cases = {
      {"nothing said", {}, "ok", nullptr, nullptr, 0, nullptr, nullptr},
      {"failing",
       {{1, "T1", kFail}},
       "failing",
       "T1",
       "create retain_buffer_file.tmp: Is a directory",
       1,
       nullptr,
       nullptr},
      {"recovered", {{1, "T1", kFail}, {1, "T2", kBack}}, "ok", nullptr, nullptr, 1, nullptr, nullptr},
      {"a second episode has its own start and reason",
       {{1, "T1", kFail}, {1, "T2", kBack}, {1, "T3", kFailRename}},
       "failing",
       "T3",
       "rename to retain_buffer_file: Permission denied",
       2,
       nullptr,
       nullptr},
      {"a repeat within an episode keeps its start",
       {{1, "T1", kFail}, {1, "T2", kFailRename}},
       "failing",
       "T1",
       "create retain_buffer_file.tmp: Is a directory",
       1,
       nullptr,
       nullptr},
      {"refused at start, the last one kept",
       {{1, "T1", "Retain file retain_buffer_file refused: shorter than its header"},
        {1, "T1", "Retain file retain_buffer_file.bak refused: checksum does not match"}},
       "ok",
       nullptr,
       nullptr,
       0,
       "retain_buffer_file.bak: checksum does not match",
       nullptr},
      {"other notices",
       {{1, "T1", "Retain file retain_buffer_file is a directory: moved aside to retain_buffer_file.invalid"},
        {1, "T2", "Retain writer not started (error 11): the cycle writes the saves itself"}},
       "ok",
       nullptr,
       nullptr,
       0,
       nullptr,
       "Retain writer not started (error 11): the cycle writes the saves itself"},
      {"unrelated records and other levels",
       {{2, "T1", kFail},
        {0, "T1", kFail},
        {1, "T1", "cycle: the period over the last second is 30.0 ms"},
        {1, "T1", "retain save failing: lower case is someone else's"},
        {1, "T1", "Saved: Retain save failing: not at the start"}},
       "ok",
       nullptr,
       nullptr,
       0,
       nullptr,
       nullptr},
      {"unrelated records leave a failure alone",
       {{1, "T1", kFail}, {2, "T2", kBack}, {1, "T2", "cycle: back"}},
       "failing",
       "T1",
       "create retain_buffer_file.tmp: Is a directory",
       1,
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own state, because failure counts, refusals and notices outlast a
    // recovery.
    RetainState state(".");
    for (const Record& r : c.records)
      state.record(r.level, r.time, r.text);
    const Json json = state.to_json();
    EXPECT_EQ(json["state"], c.state);
    EXPECT_EQ(json["since"], c.since);
    EXPECT_EQ(json["reason"], c.reason);
    EXPECT_EQ(json["failures"], c.failures);
    EXPECT_EQ(json["refused"], c.refused);
    EXPECT_EQ(json["notice"], c.notice);
    // A search with rfind from position 0 can match only at the start, so the result 0 means that
    // the description begins with this state.
    EXPECT_EQ(state.describe().rfind(std::string("retain ") + c.state, 0), 0u) << state.describe();
  }
}

// The same state object is asked before and after the file appears, so the save time must be
// looked up on each call and not remembered from construction. The test needs a working directory
// without a retain_buffer_file at its start.
TEST(RetainState, LastSaveIsThePrimarysModificationTime) {
  RetainState state(".");
  Json json = state.to_json();
  EXPECT_TRUE(json["saved"].is_null());
  EXPECT_TRUE(json["retain_buffer_file"].is_null());
  EXPECT_NE(state.describe().find("not saved yet"), std::string::npos);

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so all 10 bytes are on disk before the next query.
  std::ofstream("retain_buffer_file") << "0123456789";
  json = state.to_json();
  ASSERT_TRUE(json["saved"].is_string());
  EXPECT_EQ(json["saved"], json["retain_buffer_file"]["saved"]);
  EXPECT_EQ(json["retain_buffer_file"]["bytes"], 10);
  EXPECT_TRUE(json["retain_buffer_file.bak"].is_null());
  EXPECT_NE(state.describe().find("saved " + json["saved"].get<std::string>()), std::string::npos);
}

// The time given with a record is shown as passed in, without being parsed, which is why a plain
// "T" also works.
TEST(RetainState, DescribeSaysWhyAndHowOften) {
  RetainState state(".");
  state.record(1, "2026-12-22 13:04:05.020 +0000", kFail);
  EXPECT_NE(state.describe().find("retain failing since 2026-12-22 13:04:05.020 +0000 (create "
                                  "retain_buffer_file.tmp: Is a directory)"),
            std::string::npos)
      << state.describe();
  EXPECT_NE(state.describe().find("1 failure episode"), std::string::npos);
  state.record(1, "T", kBack);
  // Comes after the recovery to show that a refused file is described next to "retain ok" and does
  // not turn the state back to failing.
  state.record(1, "T", "Retain file retain_buffer_file refused: written by another program");
  EXPECT_NE(state.describe().find("retain ok"), std::string::npos);
  EXPECT_NE(state.describe().find("refused at start retain_buffer_file: written by another program"),
            std::string::npos)
      << state.describe();
}

} // namespace
} // namespace host
