// The cycle monitor: what the program really does, measured from the
// samples on the sample reader's thread. Figures over a sliding window of
// 10 s: cycles per second (ticks against the monotonic time the samples
// arrived), the period between cycle starts (min, mean, max, p99, from the
// cycle time stamps of the samples, __CURRENT_TIME, so with the library
// clock's millisecond steps), periods lost since the start (elapsed time
// against ticks), and the phase to the sync event as the sync source
// measures it at the PLC's side.
//
// Once a second it checks the period of the last second against the
// configured one: when it departs by more than 10 %, and again when it is
// back within 10 %, it says so in one line and one level-1 log record. It
// also compares the library's wall clock with the monotonic clock: a step of
// more than a second is reported the same way (IEC timers and the retain
// throttle follow the wall clock), and a period that spans the step is left
// out of the figures. With --stats every second's figures are printed (one
// "stats" object per second with --json); they are kept in the history in
// any case.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "debug_client.h"
#include "exports.h"
#include "output.h"

namespace host {

struct CycleFigures {
  uint32_t tick = 0;
  int64_t configured_ns = 0;
  double cycles_per_second = 0; // 0 until two samples span some time
  // Between cycle starts over the window; 0 when no period was measured.
  int64_t period_min_ns = 0, period_mean_ns = 0, period_max_ns = 0, period_p99_ns = 0;
  uint64_t periods_lost = 0;
  double sync_phase = -1; // percent, negative without a measurement
  bool period_departed = false;
};

struct CycleMonitorSettings {
  int64_t cycle_ns = 20000000;
  bool print_stats = false; // --stats
  int64_t window_ns = 10000000000;
  int64_t check_ns = 1000000000;      // how often the period and the clocks are checked
  double tolerance = 0.10;            // of the configured period
  int64_t clock_step_ns = 1000000000; // a larger jump of wall against monotonic time is a step
};

class CycleMonitor {
public:
  CycleMonitor(const Exports& exports, Output& output, CycleMonitorSettings settings);

  // The sync source's measured phase, when there is one (before the reader runs).
  void set_sync_phase(std::function<double()> phase) { sync_phase_ = std::move(phase); }
  // Adds fields of other parts to each second's "stats" object (set before
  // the samples flow).
  void set_stats_extra(std::function<void(Json& stats)> extra) { stats_extra_ = std::move(extra); }
  // Text of other parts for the --stats line, after the figures ("" for none).
  void set_stats_text(std::function<std::string()> text) { stats_text_ = std::move(text); }
  // Every decoded sample, on the reader's thread.
  void on_sample(const Sample& sample);
  // From any thread.
  CycleFigures figures() const;
  // For `status`: "cycles 50.0/s, period T#20ms (min 19.0 ms ...), 0 periods lost".
  std::string describe() const;
  // For the live status line: "50.0/s".
  std::string brief() const;

  static std::string describe(const CycleFigures& figures);
  static Json to_json(const CycleFigures& figures);

private:
  struct Period {
    int64_t at_ns; // arrival of the later sample
    int64_t ns;    // one period (the mean of several when samples were skipped)
    uint32_t cycles;
  };
  struct Arrival {
    int64_t at_ns;
    uint32_t tick;
  };
  void check(int64_t now_ns);
  CycleFigures figures_locked() const;
  void warn(const char* kind, Json body, const std::string& text);
  int64_t clock_offset_now() const;

  const Exports& exports_;
  Output& output_;
  const CycleMonitorSettings settings_;
  std::function<double()> sync_phase_;
  std::function<void(Json&)> stats_extra_;
  std::function<std::string()> stats_text_;

  mutable std::mutex mutex_;
  struct Stamp {
    uint32_t tick = 0;
    int64_t arrival_ns = 0;
    int64_t cycle_start_ns = 0; // library clock
    bool cycle_start_known = false;
  };
  bool have_sample_ = false;
  Stamp last_;
  int64_t first_ns_ = 0;
  uint32_t first_tick_ = 0;
  uint64_t ticks_since_first_ = 0;
  std::deque<Period> periods_;
  std::deque<Arrival> arrivals_;
  int64_t last_check_ns_ = 0;
  bool departed_ = false;
  bool have_clock_offset_ = false;
  int64_t clock_offset_ns_ = 0; // wall less monotonic at the first sample, then at each check
};

} // namespace host
