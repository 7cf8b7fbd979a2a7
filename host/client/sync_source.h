// A periodic sync event for tick alignment. A thread wakes at a steady
// period from the monotonic clock (sleeps to absolute times, so its own work
// never shifts the phase); at each of the first N events it calls
// align_tick(-1) (calibration), then align_tick(phase) at every later one.
// About once a second it reports the measured phase: how long before the
// sync event the last PLC tick came, measured as align_tick sees it (the
// library's clock PLC_GetTime less the start of the current cycle
// __CURRENT_TIME, read at the event), in percent of the reference period.
// The leads are averaged as their differences from the wanted phase, each
// wrapped into [-50, 50), so that leads on both sides of 0 % (99 %, 1 %)
// average to about 0 % and not 50 %.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "exports.h"
#include "host_platform.h"
#include "output.h"

namespace host {

struct SyncSettings {
  int64_t period_ns = 0;
  int phase_percent = 0;
  int calibration_events = 10;
};

// Time from `cycle_start` to `now` (library clock readings), in the same
// 32-bit arithmetic as align_tick: exact below 2.1 s.
int64_t time_into_cycle(TimeSpec now, TimeSpec cycle_start);
// `lead` less `wanted` (percent) wrapped into [-50, 50).
double phase_error(double lead, double wanted);
// wanted + error_sum / count, wrapped into [0, 100); `wanted` for no leads.
double phase_from_errors(double error_sum, size_t count, double wanted);
// The mean of `count` leads (percent) as wanted + their mean phase error,
// wrapped into [0, 100).
double mean_phase(const double* leads, size_t count, double wanted);

// The period the cycles take once aligned to sync events `sync_ns` apart
// (the arithmetic of align_tick): the sync period split into its whole
// cycles, or, when the sync period is the shorter, the smallest multiple
// of it above the cycle period.
int64_t aligned_cycle_ns(int64_t sync_ns, int64_t cycle_ns);
// What the user should know before the source starts: a phase that races
// the tick (below 5 %) or bunches cycles (100 % and above), and a sync
// period that stretches the cycles by more than 10 % (saying to what).
std::vector<std::string> sync_warnings(const SyncSettings& settings, int64_t cycle_ns);

// Whether the measured lead stays off the wanted one: fed each second's
// lead, it says "off" once the lead has been more than kTolerance points
// from the wanted one for kReports reports in a row, and "back" at the
// first report within the tolerance after that; nothing otherwise.
class PhaseWatch {
public:
  static constexpr double kTolerance = 4.0; // percentage points
  static constexpr int kReports = 3;
  enum class Verdict { None, Off, Back };
  explicit PhaseWatch(double wanted) : wanted_(wanted) {}
  Verdict on_report(double lead);

private:
  const double wanted_;
  int off_reports_ = 0;
  bool warned_ = false;
};

class SyncSource {
public:
  SyncSource(const Exports& exports, Output& output, SyncSettings settings);
  ~SyncSource();

  void start();
  void stop();

  // The last measured lead of the cycle before the sync event, in percent of
  // the reference period; negative while calibrating or unknown.
  double measured_phase() const { return measured_phase_.load(); }
  std::string status() const;

private:
  void run();
  void report_phase(PhaseWatch::Verdict verdict, double phase, int64_t reference_ns);

  const Exports& exports_;
  Output& output_;
  const SyncSettings settings_;
  std::atomic<double> measured_phase_{-1.0};
  std::atomic<uint64_t> events_{0};

  platform::Sleeper sleeper_;
  std::thread thread_;
};

} // namespace host
