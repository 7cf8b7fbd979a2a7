#include "sync_source.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>

#include "iec_values.h"

namespace host {

namespace {

timespec to_timespec(int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

std::string fixed(double value, int decimals) {
  char text[32];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

} // namespace

SyncSource::SyncSource(const Exports& exports, const DebugClient& debug, Output& output,
                       SyncSettings settings)
    : exports_(exports), debug_(debug), output_(output), settings_(settings) {}

SyncSource::~SyncSource() { stop(); }

// SIGUSR2 only interrupts the thread's sleep; its handler does nothing.
static void ignore_wake_signal(int) {}

void SyncSource::start() {
  struct sigaction action = {};
  action.sa_handler = ignore_wake_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: the sleep returns EINTR
  sigaction(SIGUSR2, &action, nullptr);
  thread_ = std::thread([this] { run(); });
  // Named before start() returns, so that the name is there to be seen.
  pthread_setname_np(thread_.native_handle(), "host-sync");
}

void SyncSource::stop() {
  stop_ = true;
  if (thread_.joinable()) {
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
  }
}

std::string SyncSource::status() const {
  // The initial -1 stands until the first report, so after calibration the text is "?" for about a
  // second.
  const double phase = measured_phase_.load();
  if (events_.load() <= static_cast<uint64_t>(settings_.calibration_events))
    return "calibrating";
  return phase < 0 ? "?" : fixed(phase, 1) + "%";
}

void SyncSource::run() {
  const int64_t cycle_ns = static_cast<int64_t>(*exports_.common_ticktime__);
  // Alignment puts the tick a share of the cycle period before the event, or
  // of the sync period when that is the shorter one.
  const int64_t reference_ns = settings_.period_ns < cycle_ns ? settings_.period_ns : cycle_ns;
  int64_t next = monotonic_ns() + settings_.period_ns;
  int64_t last_report = 0;
  double lead_sum = 0;
  int lead_count = 0;
  uint64_t event = 0;
  for (;;) {
    // Sleep to the absolute event time; stop() interrupts the sleep with
    // SIGUSR2, and a signal that was sent before the sleep began is caught
    // by the flag test.
    const timespec due = to_timespec(next);
    while (!stop_ && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    if (stop_)
      break;
    const int64_t now = monotonic_ns();
    ++event;
    events_ = event;
    if (event <= static_cast<uint64_t>(settings_.calibration_events)) {
      exports_.align_tick(-1);
    } else {
      exports_.align_tick(settings_.phase_percent);
      // Lead of the last cycle before this event, within one reference period.
      const int64_t arrival = debug_.last_arrival_ns();
      if (arrival > 0 && now >= arrival) {
        const int64_t lead = (now - arrival) % reference_ns;
        lead_sum += 100.0 * static_cast<double>(lead) / static_cast<double>(reference_ns);
        ++lead_count;
      }
    }
    if (event == static_cast<uint64_t>(settings_.calibration_events))
      output_.line("sync: calibrated over " + std::to_string(event) + " events of " +
                   format_duration(settings_.period_ns));
    if (now - last_report >= 1000000000 && lead_count > 0) {
      const double phase = lead_sum / lead_count;
      measured_phase_ = phase;
      output_.line("sync: event " + std::to_string(event) + ", cycle lead " + fixed(phase, 1) + "% of " +
                   format_duration(reference_ns) + " (wanted " + std::to_string(settings_.phase_percent) +
                   "%)");
      last_report = now;
      lead_sum = 0;
      lead_count = 0;
    }
    next += settings_.period_ns;
    // After a long stall, resume the grid instead of firing a burst.
    if (next < now)
      next += ((now - next) / settings_.period_ns + 1) * settings_.period_ns;
  }
}

} // namespace host
