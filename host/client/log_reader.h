// Follows the library's four log levels: every new record is printed once,
// with its level (number and name), index, tick and time; records that the ring overwrote
// before they could be read are counted and reported as lost. Polls at a
// modest interval; the wait between polls is a condition-variable wait that
// stop() interrupts, so the reader never spins and stops at once.
#pragma once

#include <stdint.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "exports.h"
#include "output.h"

namespace host {

class LogReader {
public:
  static constexpr int kLevels = 4;

  LogReader(const Exports& exports, Output& output, int poll_ms = 50);
  ~LogReader();

  // Called on the reader's thread with every record read (level, time as
  // shown with its zone, text), before the record is printed; set before
  // start().
  using Listener = std::function<void(uint8_t level, const std::string& time, const std::string& text)>;
  void set_listener(Listener listener) { listener_ = std::move(listener); }

  void start();
  // Reads what is left, then ends the thread.
  void stop();
  // One pass over all levels (the thread's work; public for the final read).
  void poll();

  std::array<uint32_t, kLevels> counts() const;
  uint64_t lost() const;

private:
  void run();
  void read_level(uint8_t level);
  bool read_record(uint8_t level, uint32_t index);
  bool record_exists(uint8_t level, uint32_t index);

  const Exports& exports_;
  Output& output_;
  const int poll_ms_;
  Listener listener_;
  std::array<uint32_t, kLevels> next_{}; // next index to print, per level
  std::array<uint64_t, kLevels> lost_{};
  std::string buffer_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// The levels' names as the host shows them: 0 critical (the log's own error
// record goes there), 1 warning (the retain warning, the cycle monitor's),
// 2 info (LOGGER's default), 3 debug. The library knows only the numbers.
const char* log_level_name(uint8_t level);
// A level given as its number or its name; false for neither.
bool parse_log_level(const std::string& text, uint8_t& level);

// A log record's message as a printable text: a terminating zero byte that
// the writer counted is dropped, other control bytes are shown as \xNN.
std::string printable_message(const char* bytes, size_t size);

} // namespace host
