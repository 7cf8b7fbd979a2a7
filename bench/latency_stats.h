// Wake-up latency of PLC cycles from their start stamps, and percentiles:
// shared by the cycle timing harness and the web console's benchmark.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

struct Percentiles {
  double p50, p99, p999, max;
};

inline Percentiles percentiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size())))]; };
  return {at(0.50), at(0.99), at(0.999), values.back()};
}

// Latency of each cycle after the first, in microseconds, against the timer's
// grid: stamps[0] + shift_ns + whole periods. A cycle is due at the first grid
// point after the previous cycle began. When a wake-up comes more than a
// period late, the timer's expiries of that overrun are coalesced into one
// cycle and the rest dropped, so the next cycle is due at a later grid point
// than a plain count of cycles would say; counting them would charge every
// later cycle with the dropped periods. The periods without a cycle are
// counted in `dropped` and shown beside the percentiles.
inline std::vector<double> wake_up_latencies(const std::vector<int64_t>& stamps, int64_t period_ns,
                                             int64_t shift_ns, uint64_t* dropped) {
  const int64_t origin = stamps[0] + shift_ns;
  std::vector<double> latencies;
  int64_t slot = 0;
  *dropped = 0;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const int64_t after_previous = (stamps[i - 1] - origin) / period_ns + 1;
    const int64_t due = std::max(slot + 1, after_previous);
    *dropped += static_cast<uint64_t>(due - slot - 1);
    slot = due;
    latencies.push_back(double(stamps[i] - (origin + slot * period_ns)) / 1000.0);
  }
  return latencies;
}

// The latencies against the grid of the earliest cycle, so that only jitter
// remains, whatever the first cycle's own latency was.
inline std::vector<double> jitter_latencies(const std::vector<int64_t>& stamps, int64_t period_ns,
                                            uint64_t* dropped) {
  std::vector<double> latencies = wake_up_latencies(stamps, period_ns, 0, dropped);
  const double earliest = *std::min_element(latencies.begin(), latencies.end());
  return wake_up_latencies(stamps, period_ns, static_cast<int64_t>(earliest * 1000.0), dropped);
}
