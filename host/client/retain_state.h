// The retain files' state as the host shows it in `status`, the --stats
// objects and the web console. The library's retain writer says what
// happens to its saves on the log at level 1 (the warning level); the log
// reader hands every record to record(), which keeps the last word on each:
// whether saves are failing (since when, why, how many failure episodes so
// far), the last file refused at start, the last other retain notice (a
// directory moved aside, the writer not started). The library tells only of
// files it could not read; which file the start restored and why the other
// was not used (a CRC, a length, an identity) come from the retain guard's
// own reading (set_start). The last save time is the primary file's
// modification time, read when asked.
//
// One JSON object everywhere (the `retain` object):
//   state     "ok" or "failing"
//   since     the failing episode's first record time, else null
//   reason    "STEP FILE: REASON" of that episode, else null
//   failures  failure episodes since the host started (a recovery ends one)
//   refused   "NAME: WHY" of the last file refused at start, or null
//   notice    the last other retain notice, or null
//   restored  the file restored at the start, or null (initial values, or
//             before the guard told)
//   not_used  {file: why} of the files not used at the start that mattered
//             (see RetainStart), or null before the guard told
//   reasons   {file: code} of the same files (see RetainNotUsed), or null
//   saved     the primary's modification time, null while there is none
//   retain_buffer_file, retain_buffer_file.bak
//             {"bytes", "saved"} of each file, null where it is missing
// Any thread may call any member.
#pragma once

#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event.h"

namespace host {

// A file the library did not restore from at the start, as the retain
// guard read it: why in words, and as a code: "missing", "unreadable" (no
// regular file, or it cannot be opened or read), "size" (larger than any
// retain file), "crc", "length" (too short for its header or its
// identity), "identity" (another program's), "layout" (this identity, but
// another data size: kept aside with --retain-replace).
struct RetainNotUsed {
  std::string file;
  std::string reason;
  std::string why;
};

// Where the retained values came from at the start: the file restored (none
// for the initial values) and each file not used that mattered: the primary
// when the backup was restored, both for the initial values.
struct RetainStart {
  std::optional<std::string> restored;
  std::vector<RetainNotUsed> not_used;
};

struct RetainFacts {
  bool failing = false;
  std::string since;  // log record time when the episode began
  std::string reason; // "create retain_buffer_file.tmp: Is a directory"
  uint32_t failures = 0;
  std::optional<std::string> refused;
  std::optional<std::string> notice;
  std::optional<RetainStart> start; // null until the guard told it
};

class RetainState {
public:
  explicit RetainState(std::string workdir) : workdir_(std::move(workdir)) {}

  // One log record: level, its time as the log reader shows it, its text.
  void record(uint8_t level, const std::string& time, const std::string& text);
  // The retain guard's reading of the start (a program that retains
  // nothing has none).
  void set_start(RetainStart start);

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
