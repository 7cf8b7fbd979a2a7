#include "log_reader.h"

#include <stdio.h>
#include <time.h>

#include <chrono>

#include "host_platform.h"
#include "iec_values.h"

namespace host {

namespace {

// A message fits a ring of 16384 bytes less its 20-byte trailer and one byte.
constexpr uint32_t kLongestMessage = 16363;

std::string format_clock(int32_t seconds, int32_t nanoseconds) {
  const time_t t = seconds;
  const tm broken = platform::local_time(t);
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", broken.tm_year + 1900, broken.tm_mon + 1,
           broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec, nanoseconds / 1000000);
  return text;
}

// The zone's offset from UTC at that time: "+0100".
std::string format_zone(int32_t seconds) {
  const tm broken = platform::local_time(static_cast<time_t>(seconds));
  char text[16];
  return strftime(text, sizeof text, "%z", &broken) ? text : "";
}

} // namespace

const char* log_level_name(uint8_t level) {
  static constexpr const char* kNames[LogReader::kLevels] = {"critical", "warning", "info", "debug"};
  return level < LogReader::kLevels ? kNames[level] : "?";
}

bool parse_log_level(const std::string& text, uint8_t& level) {
  for (uint8_t l = 0; l < LogReader::kLevels; ++l)
    if (text == std::to_string(l) || text == log_level_name(l)) {
      level = l;
      return true;
    }
  return false;
}

std::string printable_message(const char* bytes, size_t size) {
  if (size > 0 && bytes[size - 1] == '\0')
    --size;
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    } else
      text.push_back(static_cast<char>(c));
  }
  return text;
}

LogReader::LogReader(const Exports& exports, Output& output, int poll_ms)
    : exports_(exports), output_(output), poll_ms_(poll_ms), buffer_(kLongestMessage, '\0') {}

LogReader::~LogReader() { stop(); }

void LogReader::start() {
  thread_ = std::thread([this] { run(); });
  // Named before start() returns, so that the name is there to be seen.
  platform::name_thread(thread_, "host-log");
}

void LogReader::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void LogReader::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lock.unlock();
    poll();
    lock.lock();
    if (wake_.wait_for(lock, std::chrono::milliseconds(poll_ms_), [this] { return stop_; }))
      break;
  }
  lock.unlock();
  poll(); // what was logged up to the stop
}

std::array<uint32_t, LogReader::kLevels> LogReader::counts() const {
  std::array<uint32_t, kLevels> result{};
  for (int level = 0; level < kLevels; ++level)
    result[level] = exports_.GetLogCount(static_cast<uint8_t>(level));
  return result;
}

uint64_t LogReader::lost() const {
  std::lock_guard<std::mutex> guard(mutex_);
  uint64_t total = 0;
  for (uint64_t n : lost_)
    total += n;
  return total;
}

void LogReader::poll() {
  for (int level = 0; level < kLevels; ++level)
    read_level(static_cast<uint8_t>(level));
}

// Whether the record can be found, without printing it.
bool LogReader::record_exists(uint8_t level, uint32_t index) {
  uint32_t tick = 0;
  int32_t seconds = 0, nanoseconds = -1;
  exports_.GetLogMessage(level, index, buffer_.data(), 0, &tick, &seconds, &nanoseconds);
  // A found record always fills the time; a valid one never has negative
  // nanoseconds, so the untouched sentinel means "not found".
  return nanoseconds >= 0;
}

bool LogReader::read_record(uint8_t level, uint32_t index) {
  uint32_t tick = 0;
  int32_t seconds = 0, nanoseconds = -1;
  const uint32_t length = exports_.GetLogMessage(
      level, index, buffer_.data(), static_cast<uint32_t>(buffer_.size()), &tick, &seconds, &nanoseconds);
  if (nanoseconds < 0)
    return false;
  const uint32_t shown = length < buffer_.size() ? length : static_cast<uint32_t>(buffer_.size());
  const std::string message = printable_message(buffer_.data(), shown);
  const std::string time = format_clock(seconds, nanoseconds);
  // Told first, so that whoever sees the printed record finds it heeded.
  if (listener_)
    listener_(level, time + " " + format_zone(seconds), message);
  output_.emit(make_event("log",
                          Json{{"level", level},
                               {"name", log_level_name(level)},
                               {"index", index},
                               {"tick", tick},
                               {"time", time},
                               {"zone", format_zone(seconds)},
                               {"text", utf8_text(message)}},
                          "log " + std::to_string(level) + "#" + std::to_string(index) + " " +
                              log_level_name(level) + " tick " + std::to_string(tick) + " " + time + " " +
                              message));
  return true;
}

void LogReader::read_level(uint8_t level) {
  const uint32_t count = exports_.GetLogCount(level);
  uint32_t& next = next_[level];
  if (count < next) {
    // The counts were reset (ResetLogCount): start again from index 0.
    output_.emit(make_event("log_reset", Json{{"level", level}},
                            "log " + std::to_string(level) + ": counts were reset"));
    next = 0;
  }
  while (next < count) {
    if (read_record(level, next)) {
      ++next;
      continue;
    }
    // Not found: either overwritten by newer records (the ring wrapped), or
    // the newest record is still being written. Only if the newest one can
    // be found were the missing ones lost; the oldest record still held is
    // then found by bisection, since records vanish oldest first.
    if (!record_exists(level, count - 1))
      return;                              // try again at the next poll
    uint32_t low = next, high = count - 1; // low is gone, high is held
    while (high - low > 1) {
      const uint32_t middle = low + (high - low) / 2;
      if (record_exists(level, middle))
        high = middle;
      else
        low = middle;
    }
    const uint32_t missing = high - next;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      lost_[level] += missing;
    }
    output_.emit(make_event("log_lost", Json{{"level", level}, {"from", next}, {"count", missing}},
                            "log " + std::to_string(level) + ": " + std::to_string(missing) +
                                (missing == 1 ? " record" : " records") + " from #" + std::to_string(next) +
                                " lost (the ring wrapped before they were read)"));
    next = high;
  }
}

} // namespace host
