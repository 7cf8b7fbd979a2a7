// What the web console reads of the running host, kept off the PLC's path:
// the latest decoded sample as one immutable snapshot (a reader takes the
// shared pointer and formats at leisure, with no lock held and never the
// debugger section), the log records read so far as a history numbered in
// reading order, and the cycle period measured from the samples' arrival.
//
// Fed by the sample reader (a DebugClient listener) and the log reader (its
// record listener), both on their own threads; read by the web threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "debug_client.h"
#include "log_reader.h"
#include "variables.h"

namespace host::web {

// A log record with its place in the history: `seq` counts every record the
// host has read, across the four levels, from 0.
struct LogEntry {
  uint64_t seq = 0;
  LogRecord record;
};

// The cycle as measured over the last `window_ns`: the period between two
// samples divided by the cycles between them (samples the library skipped
// count by their ticks), and the periods lost since the first sample (the
// time elapsed against the ticks counted).
struct CycleFigures {
  size_t periods = 0; // cycles measured in the window; 0: no figures yet
  double min_ms = 0, mean_ms = 0, max_ms = 0;
  int64_t lost = 0;
};

class LiveState {
public:
  static constexpr size_t kLogHistory = 1000;
  static constexpr int64_t kWindowNs = 10000000000; // the cycle monitor's 10 s

  explicit LiveState(int64_t cycle_ns) : cycle_ns_(cycle_ns) {}

  // Selects every variable for sampling and listens to both readers; before
  // the log reader starts.
  void attach(DebugClient& debug, const VariableList& variables, LogReader* log);

  void on_sample(const Sample& sample);
  void on_log(const LogRecord& record);

  std::shared_ptr<const Sample> latest() const;
  // Up to `limit` records from `seq` on; `first` gets the oldest seq still
  // held and `next` the seq the next record will get.
  std::vector<LogEntry> log_from(uint64_t seq, size_t limit, uint64_t& first, uint64_t& next) const;
  CycleFigures cycle() const;
  int64_t cycle_ns() const { return cycle_ns_; }

private:
  const int64_t cycle_ns_;

  mutable std::mutex sample_mutex_;
  std::shared_ptr<const Sample> latest_;

  mutable std::mutex log_mutex_;
  std::deque<LogEntry> log_;
  uint64_t next_seq_ = 0;

  mutable std::mutex cycle_mutex_;
  struct Arrival {
    int64_t ns;
    uint32_t tick;
  };
  std::deque<Arrival> arrivals_; // the window's samples, oldest first
  bool have_first_ = false;
  Arrival first_{};
  int64_t lost_ = 0;
};

} // namespace host::web
