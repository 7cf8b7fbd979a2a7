// The cycle as the web console shows it, measured from the samples'
// arrival at the host over the last 10 s: the period between two samples
// divided by the cycles between them (samples the library skipped count by
// their ticks), and the periods lost since the first sample (the time
// elapsed against the ticks counted). Fed by a debug client listener on
// the sample reader's thread; read by the web threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>

#include "debug_client.h"

namespace host::web {

struct CycleFigures {
  size_t periods = 0; // cycles measured in the window; 0: no figures yet
  double min_ms = 0, mean_ms = 0, max_ms = 0;
  int64_t lost = 0;
};

class CycleWindow {
public:
  static constexpr int64_t kWindowNs = 10000000000;

  explicit CycleWindow(int64_t cycle_ns) : cycle_ns_(cycle_ns) {}

  void on_sample(const Sample& sample);
  CycleFigures figures() const;
  int64_t cycle_ns() const { return cycle_ns_; }

private:
  struct Arrival {
    int64_t ns;
    uint32_t tick;
  };

  const int64_t cycle_ns_;
  mutable std::mutex mutex_;
  std::deque<Arrival> arrivals_; // the window's samples, oldest first
  bool have_first_ = false;
  Arrival first_{};
  int64_t lost_ = 0;
};

} // namespace host::web
