/*
 * Keeps the host's picture of the retain files, built from the library's log texts, the reading
 * made at the start and the files on disk. record() sorts each text by its opening words and
 * updates the facts under the mutex, and set_start() adds the start's reading. to_json() and
 * describe() first take a copy through facts() and only then look at the files, so disk access
 * does not hold up record().
 */
#include "retain_state.h"

#include <stdio.h>
#include <time.h>

#include <chrono>
#include <filesystem>

#include "host_platform.h"

namespace host {

namespace {

// The retain writer's and the retain store's notices, all at level 1.
constexpr uint8_t kRetainLevel = 1;
// These texts are compared with the log word for word. A "Retain " text that matches none of them
// is dropped without notice, so they must follow the library's wording.
constexpr std::string_view kFailing = "Retain save failing: ";
constexpr std::string_view kRecovered = "Retain saves succeed again";
constexpr std::string_view kFilePrefix = "Retain file ";
constexpr std::string_view kRefused = " refused: ";
constexpr std::string_view kWriterPrefix = "Retain writer ";

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(utf8_text(*text)) : Json(nullptr);
}

// {"bytes", "saved"} of a retain file, null where it is missing.
Json file_json(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  // The error_code overloads report a file that is missing, or vanishes between the two calls,
  // without throwing. The size is not asked for after a failed time query, because a success there
  // would clear the error.
  std::error_code failed;
  const auto written = fs::last_write_time(path, failed);
  const auto bytes = failed ? 0 : fs::file_size(path, failed);
  if (failed)
    return nullptr;
  // The file clock may count from another epoch and in another unit, so the time is converted to
  // the system clock and then to nanoseconds before it is split.
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return Json{{"bytes", bytes}, {"saved", clock_text(ns / 1000000000, static_cast<int>(ns % 1000000000))}};
}

} // namespace

std::string clock_text(int64_t seconds, int nanoseconds) {
  const tm broken = platform::local_time(static_cast<time_t>(seconds));
  char date[32], zone[16], text[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &broken);
  strftime(zone, sizeof zone, "%z", &broken);
  // Milliseconds are cut, not rounded: 20999999 ns shows as .020, and 999999999 ns stays .999
  // instead of overflowing into a fourth digit.
  snprintf(text, sizeof text, "%s.%03d %s", date, nanoseconds / 1000000, zone);
  return text;
}

// The order of the tests matters: a refusal also starts with "Retain file ", so it is tested
// before the general notice. "Retain file A refused: B" is stored as "A: B", while other file and
// writer texts are kept whole.
void RetainState::record(uint8_t level, const std::string& time, const std::string& text) {
  if (level != kRetainLevel || !starts_with(text, "Retain "))
    return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (starts_with(text, kFailing)) {
    // The writer tells only the start of an episode; a repeat without a
    // recovery between (not expected) keeps the first start.
    if (!facts_.failing) {
      facts_.failing = true;
      facts_.since = time;
      facts_.reason = text.substr(kFailing.size());
      ++facts_.failures;
    }
  } else if (starts_with(text, kRecovered)) {
    // The failure count, the last refusal and the last notice outlive a recovery, so describe()
    // can say "retain ok" and still count past episodes.
    facts_.failing = false;
    facts_.since.clear();
    facts_.reason.clear();
  } else if (starts_with(text, kFilePrefix) && text.find(kRefused) != std::string::npos)
    facts_.refused = text.substr(kFilePrefix.size(), text.find(kRefused) - kFilePrefix.size()) + ": " +
                     text.substr(text.find(kRefused) + kRefused.size());
  else if (starts_with(text, kFilePrefix) || starts_with(text, kWriterPrefix))
    facts_.notice = text;
}

// Until this is called, start stays empty, which the readers tell apart from a start on initial
// values, where start is set but names no restored file.
void RetainState::set_start(RetainStart start) {
  std::lock_guard<std::mutex> guard(mutex_);
  facts_.start = std::move(start);
}

RetainFacts RetainState::facts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return facts_;
}

Json RetainState::to_json() const {
  const RetainFacts f = facts();
  const std::filesystem::path dir(workdir_);
  Json primary = file_json(dir / "retain_buffer_file");
  Json retain{{"state", f.failing ? "failing" : "ok"},
              {"since", f.failing ? Json(f.since) : Json(nullptr)},
              {"reason", f.failing ? Json(utf8_text(f.reason)) : Json(nullptr)},
              {"failures", f.failures},
              {"refused", optional_json(f.refused)},
              {"notice", optional_json(f.notice)},
              {"saved", primary.is_null() ? Json(nullptr) : primary["saved"]}};
  retain["restored"] = f.start && f.start->restored ? Json(*f.start->restored) : Json(nullptr);
  // Null stands for "no reading yet"; once there is one, both become objects, empty if no file was
  // passed over.
  retain["not_used"] = retain["reasons"] = nullptr;
  if (f.start) {
    Json not_used = Json::object(), reasons = Json::object();
    for (const RetainNotUsed& file : f.start->not_used) {
      not_used[file.file] = utf8_text(file.why);
      reasons[file.file] = file.reason;
    }
    retain["not_used"] = std::move(not_used);
    retain["reasons"] = std::move(reasons);
  }
  // Moved only here, since "saved" above still had to read from it.
  retain["retain_buffer_file"] = std::move(primary);
  retain["retain_buffer_file.bak"] = file_json(dir / "retain_buffer_file.bak");
  return retain;
}

std::string RetainState::describe() const {
  const RetainFacts f = facts();
  const Json primary = file_json(std::filesystem::path(workdir_) / "retain_buffer_file");
  std::string text = f.failing ? "retain failing since " + f.since + " (" + f.reason + ")" : "retain ok";
  text += primary.is_null() ? ", not saved yet" : ", saved " + primary["saved"].get<std::string>();
  if (f.failures > 0)
    text += ", " + std::to_string(f.failures) + (f.failures == 1 ? " failure episode" : " failure episodes");
  if (f.start && f.start->restored)
    text += ", restored at start from " + *f.start->restored;
  else if (f.start)
    text += ", initial values at start";
  // A missing file is left out of this text but stays in the JSON object's not_used and reasons.
  if (f.start)
    for (const RetainNotUsed& file : f.start->not_used)
      if (file.reason != "missing")
        text += ", " + file.file + " not used: " + file.why;
  if (f.refused && !f.start) // else the guard's reading above told it
    text += ", refused at start " + *f.refused;
  return text;
}

} // namespace host
