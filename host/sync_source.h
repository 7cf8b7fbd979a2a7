// A periodic sync event for tick alignment. A thread wakes at a steady
// period from the monotonic clock (absolute clock_nanosleep, so its own work
// never shifts the phase); at each of the first N events it calls
// align_tick(-1) (calibration), then align_tick(phase) at every later one.
// About once a second it reports the measured phase: how long before the
// sync event the last PLC cycle ended, taken from the arrival times of the
// debug samples (a sample arrives right after its cycle's program ran).
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>

#include "debug_client.h"
#include "exports.h"
#include "output.h"

namespace host {

struct SyncSettings {
  int64_t period_ns = 0;
  int phase_percent = 0;
  int calibration_events = 10;
};

class SyncSource {
public:
  SyncSource(const Exports& exports, const DebugClient& debug, Output& output, SyncSettings settings);
  ~SyncSource();

  void start();
  void stop();

  // The last measured lead of the cycle before the sync event, in percent of
  // the reference period; negative while calibrating or unknown.
  double measured_phase() const { return measured_phase_.load(); }
  std::string status() const;

private:
  void run();

  const Exports& exports_;
  const DebugClient& debug_;
  Output& output_;
  const SyncSettings settings_;
  std::atomic<double> measured_phase_{-1.0};
  std::atomic<uint64_t> events_{0};

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace host
