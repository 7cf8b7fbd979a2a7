#include "cycle_monitor.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host_platform.h"
#include "iec_values.h"

namespace host {

namespace {

int64_t timespec_ns(TimeSpec t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::string milliseconds(int64_t ns) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e6);
  return text;
}

double rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

} // namespace

// The wall clock less the monotonic clock, read together.
int64_t CycleMonitor::clock_offset_now() const {
  TimeSpec wall;
  exports_.PLC_GetTime(&wall);
  return timespec_ns(wall) - platform::monotonic_ns();
}

CycleMonitor::CycleMonitor(const Exports& exports, Output& output, CycleMonitorSettings settings)
    : exports_(exports), output_(output), settings_(settings) {}

void CycleMonitor::on_sample(const Sample& sample) {
  Stamp stamp;
  stamp.tick = sample.tick;
  stamp.arrival_ns = sample.arrival_ns;
  stamp.cycle_start_ns = timespec_ns(sample.cycle_start);
  stamp.cycle_start_known = sample.cycle_start_known;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!have_clock_offset_) {
    // The first reference for wall-clock steps.
    clock_offset_ns_ = clock_offset_now();
    have_clock_offset_ = true;
  }
  if (!have_sample_) {
    have_sample_ = true;
    first_ns_ = stamp.arrival_ns;
    first_tick_ = stamp.tick;
    last_check_ns_ = stamp.arrival_ns;
    last_ = stamp;
    arrivals_.push_back({stamp.arrival_ns, stamp.tick});
    return;
  }
  const uint32_t cycles = stamp.tick - last_.tick;
  if (cycles == 0 || cycles > 0x7FFFFFFF)
    return; // not a later cycle (a restart of the counter is not followed)
  ticks_since_first_ += cycles;
  if (stamp.cycle_start_known && last_.cycle_start_known) {
    const int64_t wall = stamp.cycle_start_ns - last_.cycle_start_ns;
    const int64_t monotonic = stamp.arrival_ns - last_.arrival_ns;
    // A period that spans a step of the wall clock says nothing about the
    // cycle: left out (the step itself is reported by check()).
    if (wall >= 0 && std::llabs(wall - monotonic) < settings_.clock_step_ns)
      periods_.push_back({stamp.arrival_ns, wall / cycles, cycles});
  }
  arrivals_.push_back({stamp.arrival_ns, stamp.tick});
  last_ = stamp;
  const int64_t oldest = stamp.arrival_ns - settings_.window_ns;
  while (!periods_.empty() && periods_.front().at_ns < oldest)
    periods_.pop_front();
  // One arrival older than the window stays: it starts the window's span.
  while (arrivals_.size() > 2 && arrivals_[1].at_ns < oldest)
    arrivals_.pop_front();
  if (stamp.arrival_ns - last_check_ns_ < settings_.check_ns)
    return;
  lock.unlock();
  check(stamp.arrival_ns);
}

void CycleMonitor::warn(const char* kind, Json body, const std::string& text) {
  output_.emit(make_event(kind, std::move(body), text));
  // Level 1, as the library's own warnings: whoever reads the log sees it too.
  exports_.LogMessage(1, text.data(), static_cast<uint32_t>(text.size()));
}

void CycleMonitor::check(int64_t now_ns) {
  const int64_t offset = clock_offset_now();
  CycleFigures figures;
  bool departed = false, recovered = false;
  int64_t second_mean = 0, step_ns = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    last_check_ns_ = now_ns;
    if (std::llabs(offset - clock_offset_ns_) > settings_.clock_step_ns)
      step_ns = offset - clock_offset_ns_;
    clock_offset_ns_ = offset;
    // The last second's mean period.
    int64_t sum = 0;
    uint64_t cycles = 0;
    for (auto it = periods_.rbegin(); it != periods_.rend() && it->at_ns > now_ns - settings_.check_ns;
         ++it) {
      sum += it->ns * it->cycles;
      cycles += it->cycles;
    }
    if (cycles > 0) {
      second_mean = sum / static_cast<int64_t>(cycles);
      const double departure = std::fabs(static_cast<double>(second_mean - settings_.cycle_ns)) /
                               static_cast<double>(settings_.cycle_ns);
      if (!departed_ && departure > settings_.tolerance)
        departed = departed_ = true;
      else if (departed_ && departure <= settings_.tolerance) {
        departed_ = false;
        recovered = true;
      }
    }
    figures = figures_locked();
  }
  const std::string configured = format_duration(settings_.cycle_ns);
  if (step_ns != 0) {
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%+.1f", static_cast<double>(step_ns) / 1e9);
    warn("clock_step",
         Json{{"tick", figures.tick}, {"step_s", rounded(static_cast<double>(step_ns) / 1e9, 3)}},
         std::string("wall clock stepped ") + seconds +
             " s against the monotonic clock: IEC timers and the retain throttle follow the wall clock");
  }
  if (departed)
    warn("cycle_warning",
         Json{{"tick", figures.tick},
              {"period_ms", rounded(static_cast<double>(second_mean) / 1e6, 1)},
              {"configured_ms", rounded(static_cast<double>(settings_.cycle_ns) / 1e6, 1)}},
         "cycle: the period over the last second is " + milliseconds(second_mean) + " ms, configured " +
             configured + " (more than 10 % off)");
  if (recovered)
    warn("cycle_recovered",
         Json{{"tick", figures.tick}, {"period_ms", rounded(static_cast<double>(second_mean) / 1e6, 1)}},
         "cycle: the period is back at " + milliseconds(second_mean) + " ms (configured " + configured + ")");
  Json body = to_json(figures);
  if (stats_extra_)
    stats_extra_(body);
  std::string text = "stats: " + describe(figures);
  if (stats_text_)
    if (const std::string extra = stats_text_(); !extra.empty())
      text += "; " + extra;
  Event stats = make_event("stats", std::move(body), text);
  if (!settings_.print_stats) {
    // Kept for the front ends, printed only when asked for.
    output_.history().append(std::move(stats));
    return;
  }
  output_.emit(stats);
}

CycleFigures CycleMonitor::figures_locked() const {
  CycleFigures figures;
  figures.configured_ns = settings_.cycle_ns;
  figures.tick = last_.tick;
  figures.period_departed = departed_;
  if (arrivals_.size() >= 2) {
    const Arrival& first = arrivals_.front();
    const Arrival& last = arrivals_.back();
    if (last.at_ns > first.at_ns)
      figures.cycles_per_second = static_cast<double>(static_cast<uint32_t>(last.tick - first.tick)) * 1e9 /
                                  static_cast<double>(last.at_ns - first.at_ns);
  }
  if (!periods_.empty()) {
    std::vector<int64_t> each;
    int64_t sum = 0;
    uint64_t cycles = 0;
    for (const Period& p : periods_) {
      each.push_back(p.ns);
      sum += p.ns * p.cycles;
      cycles += p.cycles;
    }
    std::sort(each.begin(), each.end());
    figures.period_min_ns = each.front();
    figures.period_max_ns = each.back();
    figures.period_mean_ns = sum / static_cast<int64_t>(cycles);
    // The nearest-rank 99th percentile.
    const size_t rank = (each.size() * 99 + 99) / 100;
    figures.period_p99_ns = each[std::min(each.size(), std::max<size_t>(rank, 1)) - 1];
  }
  if (have_sample_) {
    const int64_t due = (last_.arrival_ns - first_ns_) / settings_.cycle_ns;
    figures.periods_lost = due > static_cast<int64_t>(ticks_since_first_)
                               ? static_cast<uint64_t>(due - static_cast<int64_t>(ticks_since_first_))
                               : 0;
  }
  figures.sync_phase = sync_phase_ ? sync_phase_() : -1;
  return figures;
}

CycleFigures CycleMonitor::figures() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return figures_locked();
}

std::string CycleMonitor::describe(const CycleFigures& f) {
  char rate[32];
  snprintf(rate, sizeof rate, "%.1f", f.cycles_per_second);
  std::string text = std::string(rate) + " cycles/s";
  if (f.period_mean_ns > 0)
    text += ", period mean " + milliseconds(f.period_mean_ns) + " ms (min " + milliseconds(f.period_min_ns) +
            ", max " + milliseconds(f.period_max_ns) + ", p99 " + milliseconds(f.period_p99_ns) +
            "; configured " + format_duration(f.configured_ns) + ")";
  text += ", " + std::to_string(f.periods_lost) + (f.periods_lost == 1 ? " period" : " periods") + " lost";
  if (f.sync_phase >= 0) {
    char phase[32];
    snprintf(phase, sizeof phase, "%.1f", f.sync_phase);
    text += std::string(", sync phase ") + phase + "%";
  }
  return text;
}

Json CycleMonitor::to_json(const CycleFigures& f) {
  Json body = {{"tick", f.tick},
               {"cycles_per_s", rounded(f.cycles_per_second, 2)},
               {"configured_ms", rounded(static_cast<double>(f.configured_ns) / 1e6, 3)}};
  if (f.period_mean_ns > 0)
    body["period_ms"] = Json{{"min", rounded(static_cast<double>(f.period_min_ns) / 1e6, 3)},
                             {"mean", rounded(static_cast<double>(f.period_mean_ns) / 1e6, 3)},
                             {"max", rounded(static_cast<double>(f.period_max_ns) / 1e6, 3)},
                             {"p99", rounded(static_cast<double>(f.period_p99_ns) / 1e6, 3)}};
  body["periods_lost"] = f.periods_lost;
  if (f.sync_phase >= 0)
    body["sync_phase"] = rounded(f.sync_phase, 1);
  return body;
}

std::string CycleMonitor::describe() const { return describe(figures()); }

std::string CycleMonitor::brief() const {
  char rate[32];
  snprintf(rate, sizeof rate, "%.1f/s", figures().cycles_per_second);
  return rate;
}

} // namespace host
