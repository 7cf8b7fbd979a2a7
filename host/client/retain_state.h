// The retain files' state as the host shows it in `status`, the --stats
// objects and the web console. The library's retain writer says what
// happens to its saves on the log at level 1 (the warning level); the log
// reader hands every record to record(), which keeps the last word on each:
// whether saves are failing (since when, why, how many failure episodes so
// far), the last file refused at start, the last other retain notice (a
// directory moved aside, the writer not started). The last save time is the
// primary file's modification time, read when asked.
//
// One JSON object everywhere (the `retain` object):
//   state     "ok" or "failing"
//   since     the failing episode's first record time, else null
//   reason    "STEP FILE: REASON" of that episode, else null
//   failures  failure episodes since the host started (a recovery ends one)
//   refused   "NAME: WHY" of the last file refused at start, or null
//   notice    the last other retain notice, or null
//   saved     the primary's modification time, null while there is none
//   retain_buffer_file, retain_buffer_file.bak
//             {"bytes", "saved"} of each file, null where it is missing
// Any thread may call any member.
#pragma once

#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>

#include "event.h"

namespace host {

struct RetainFacts {
  bool failing = false;
  std::string since;  // log record time when the episode began
  std::string reason; // "create retain_buffer_file.tmp: Is a directory"
  uint32_t failures = 0;
  std::optional<std::string> refused;
  std::optional<std::string> notice;
};

class RetainState {
public:
  explicit RetainState(std::string workdir) : workdir_(std::move(workdir)) {}

  // One log record: level, its time as the log reader shows it, its text.
  void record(uint8_t level, const std::string& time, const std::string& text);

  RetainFacts facts() const;
  Json to_json() const;
  // "retain ok, saved 2026-12-22 13:04:05.020 +0100" or
  // "retain failing since ... (create retain_buffer_file.tmp: ...), 1 failure episode"
  std::string describe() const;

private:
  const std::string workdir_;
  mutable std::mutex mutex_;
  RetainFacts facts_;
};

// Local time with milliseconds and the zone's offset: "2026-12-22 13:04:05.020 +0100".
std::string clock_text(int64_t seconds, int nanoseconds);

} // namespace host
