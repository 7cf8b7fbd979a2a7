/*
 * Calls the library's align_tick at a steady period on a thread of its own and measures how long
 * before each call the last cycle began. run() calibrates first, then sums each lead's error
 * against the wanted phase; about once a second the sum becomes a mean phase, which goes out as an
 * event and feeds PhaseWatch. The sums and the watch belong to that thread, and status() and
 * measured_phase() read the results through atomics. Percentages are circular here: 99 and 1 lie
 * two points apart, so differences go through phase_error().
 */
#include "sync_source.h"

#include <math.h>
#include <stdio.h>

#include <atomic>
#include <cmath>

#include "debug_client.h"
#include "iec_values.h"

namespace host {

namespace {

std::string fixed(double value, int decimals) {
  char text[32];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Into [0, 100).
double wrap_percent(double value) {
  // fmod keeps the sign of its first argument: -30 stays -30 and becomes 70 by the addition below.
  double wrapped = std::fmod(value, 100.0);
  if (wrapped < 0)
    wrapped += 100.0;
  // A tiny negative value plus 100 can round to exactly 100.0, which lies outside the range and is
  // the same phase as 0.
  return wrapped >= 100.0 ? 0.0 : wrapped;
}

} // namespace

// Unsigned arithmetic wraps, so the nanoseconds need no borrow: from 4 s 999999900 ns to 5 s 100
// ns is 1000000000 + 100 - 999999900 = 200. The cast to a signed value makes a cycle start later
// than `now` come out negative.
int64_t time_into_cycle(TimeSpec now, TimeSpec cycle_start) {
  const uint32_t seconds = static_cast<uint32_t>(now.tv_sec) - static_cast<uint32_t>(cycle_start.tv_sec);
  const uint32_t wrapped =
      seconds * 1000000000u + static_cast<uint32_t>(now.tv_nsec) - static_cast<uint32_t>(cycle_start.tv_nsec);
  return static_cast<int32_t>(wrapped);
}

// Adding 50 before the wrap and taking it off after centres the range on zero: lead 99 with 1
// wanted gives 148, wrapped 48, so -2.
double phase_error(double lead, double wanted) { return wrap_percent(lead - wanted + 50.0) - 50.0; }

double phase_from_errors(double error_sum, size_t count, double wanted) {
  return wrap_percent(count == 0 ? wanted : wanted + error_sum / static_cast<double>(count));
}

// Leads 99 and 1 with 25 wanted have the errors -26 and -24; their mean of -25 added to 25 gives
// 0, where a plain mean of the leads would give 50.
double mean_phase(const double* leads, size_t count, double wanted) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i)
    sum += phase_error(leads[i], wanted);
  return phase_from_errors(sum, count, wanted);
}

// A 25 ms sync period holds two 10 ms cycles, so each takes 12.5 ms. With 4 ms the result is (10 /
// 4 + 1) * 4 = 12 ms. An exact multiple still moves up: 8 ms cycles with 4 ms sync also give 12
// ms. A period of zero or less leaves the cycle as it is and avoids the division.
int64_t aligned_cycle_ns(int64_t sync_ns, int64_t cycle_ns) {
  if (sync_ns <= 0 || cycle_ns <= 0)
    return cycle_ns;
  const int64_t cycles = sync_ns / cycle_ns;
  return cycles > 0 ? sync_ns / cycles : (cycle_ns / sync_ns + 1) * sync_ns;
}

std::vector<std::string> sync_warnings(const SyncSettings& settings, int64_t cycle_ns) {
  std::vector<std::string> warnings;
  const std::string phase = "--sync-phase " + std::to_string(settings.phase_percent);
  if (settings.phase_percent < 5)
    warnings.push_back(phase +
                       ": below 5 % the alignment call at each sync event races the tick it aligns and can "
                       "re-program it away, and cycles are lost; 25 is the default");
  else if (settings.phase_percent >= 100)
    warnings.push_back(phase +
                       ": at 100 % and above the tick is put a whole period or more before the sync event, "
                       "and cycles bunch; give less than 100");
  const int64_t aligned = aligned_cycle_ns(settings.period_ns, cycle_ns);
  const std::string sync = "the sync period " + format_duration(settings.period_ns);
  if (settings.period_ns < cycle_ns) {
    // Divides without remainder, as the aligned period is a multiple of the sync period in this
    // branch: 12 ms over 4 ms is 3.
    const int64_t periods = aligned / settings.period_ns;
    warnings.push_back(sync + " is shorter than the cycle (" + format_duration(cycle_ns) +
                       "): each cycle will stretch to " + format_duration(aligned) + " (" +
                       std::to_string(periods) + " sync periods)");
  } else if (std::llabs(aligned - cycle_ns) * 10 > cycle_ns) {
    // Reached only when the change exceeds a tenth of the cycle. For 10 ms cycles, a 25 ms sync
    // period changes them by 2.5 ms and warns; 21 ms changes them by 0.5 ms and stays silent.
    const int64_t cycles = settings.period_ns / cycle_ns;
    warnings.push_back(sync + " holds " + std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles") +
                       " of " + format_duration(cycle_ns) + ": aligned, each cycle will take " +
                       format_duration(aligned));
  }
  return warnings;
}

// A difference of exactly kTolerance still counts as within. One such report resets the count, so
// only an unbroken run leads to Off.
PhaseWatch::Verdict PhaseWatch::on_report(double lead) {
  if (std::fabs(phase_error(lead, wanted_)) <= kTolerance) {
    off_reports_ = 0;
    // Back is given only after an Off; a lead that strayed for one or two reports returns without
    // a word.
    const bool was = warned_;
    warned_ = false;
    return was ? Verdict::Back : Verdict::None;
  }
  // The count goes on past kReports, so the equality holds once per run: the third report gives
  // Off, the fourth None.
  if (++off_reports_ == kReports && !warned_) {
    warned_ = true;
    return Verdict::Off;
  }
  return Verdict::None;
}

// Both references are kept, so the exports and the output must outlive the source.
SyncSource::SyncSource(const Exports& exports, Output& output, SyncSettings settings)
    : exports_(exports), output_(output), settings_(settings) {}

// The thread uses this object's members, and destroying a std::thread that is still joinable would
// end the process.
SyncSource::~SyncSource() { stop(); }

// Not to be called again while the thread runs: assigning to a joinable std::thread ends the
// process.
void SyncSource::start() {
  thread_ = std::thread([this] { run(); });
  // Named before start() returns, so that the name is there to be seen.
  platform::name_thread(thread_, "host-sync");
}

// The wake must come before the join, because run() leaves its loop only when the sleep is ended.
// A second call, such as the destructor's after an explicit stop, finds nothing to join.
void SyncSource::stop() {
  sleeper_.wake_for_good();
  if (thread_.joinable())
    thread_.join();
}

std::string SyncSource::status() const {
  const double phase = measured_phase_.load();
  // The last calibration event still counts as calibrating. After it, "?" shows until the first
  // report replaces the initial -1.
  if (events_.load() <= static_cast<uint64_t>(settings_.calibration_events))
    return "calibrating";
  return phase < 0 ? "?" : fixed(phase, 1) + "%";
}

void SyncSource::run() {
  const int64_t cycle_ns = static_cast<int64_t>(*exports_.common_ticktime__);
  // Alignment puts the tick a share of the cycle period before the event, or
  // of the sync period when that is the shorter one.
  const int64_t reference_ns = settings_.period_ns < cycle_ns ? settings_.period_ns : cycle_ns;
  const double wanted = settings_.phase_percent;
  PhaseWatch watch(wanted);
  int64_t next = monotonic_ns() + settings_.period_ns;
  int64_t last_report = 0;
  double error_sum = 0;
  int lead_count = 0;
  uint64_t event = 0;
  for (;;) {
    // Sleep to the absolute event time; stop() ends the sleep, or the next
    // one when it comes between two.
    if (!sleeper_.sleep_until(next))
      break;
    const int64_t now = monotonic_ns();
    ++event;
    events_ = event;
    if (event <= static_cast<uint64_t>(settings_.calibration_events)) {
      exports_.align_tick(-1);
    } else {
      // The lead of the last tick before this event, as align_tick sees it,
      // within one reference period; taken before this call re-aligns.
      TimeSpec clock;
      exports_.PLC_GetTime(&clock);
      // Seconds and nanoseconds are taken in one load; two loads could pair the seconds of one
      // cycle with the nanoseconds of the next.
      const TimeSpec cycle_start =
          std::atomic_ref<TimeSpec>(*exports_.__CURRENT_TIME).load(std::memory_order_relaxed);
      const int64_t into = time_into_cycle(clock, cycle_start);
      // A cycle start of zero yields no lead to count, but the alignment call below is still made.
      if (cycle_start.tv_sec != 0 || cycle_start.tv_nsec != 0) {
        // A cycle that starts between the two reads makes `into` negative, and % keeps that sign,
        // hence the second step: -1 ms within 20 ms becomes 19 ms, a lead of 95 %. With a sync
        // period shorter than the cycle, 9 ms within 4 ms becomes 1 ms.
        const int64_t lead = ((into % reference_ns) + reference_ns) % reference_ns;
        error_sum +=
            phase_error(100.0 * static_cast<double>(lead) / static_cast<double>(reference_ns), wanted);
        ++lead_count;
      }
      exports_.align_tick(settings_.phase_percent);
    }
    if (event == static_cast<uint64_t>(settings_.calibration_events)) {
      last_report = now; // the first report covers a second of aligned events
      output_.emit(make_event("sync_calibrated",
                              Json{{"events", event}, {"period", format_duration(settings_.period_ns)}},
                              "sync: calibrated over " + std::to_string(event) + " events of " +
                                  format_duration(settings_.period_ns)));
    }
    // last_report is 0 during calibration, so the test of lead_count is what holds reports back
    // until a lead has been taken.
    if (now - last_report >= 1000000000 && lead_count > 0) {
      const double phase = phase_from_errors(error_sum, static_cast<size_t>(lead_count), wanted);
      measured_phase_ = phase;
      output_.emit(make_event("sync",
                              Json{{"event", event},
                                   {"lead", std::round(phase * 10) / 10},
                                   {"of", format_duration(reference_ns)},
                                   {"wanted", settings_.phase_percent}},
                              "sync: event " + std::to_string(event) + ", cycle lead " + fixed(phase, 1) +
                                  "% of " + format_duration(reference_ns) + " (wanted " +
                                  std::to_string(settings_.phase_percent) + "%)"));
      report_phase(watch.on_report(phase), phase, reference_ns);
      last_report = now;
      error_sum = 0;
      lead_count = 0;
    }
    // Counted from the planned time, not from `now`, so a late wake does not shift later events.
    // With a 10 ms period, next at 100 and now at 137, the step is (37 / 10 + 1) * 10 = 40, and
    // next becomes 140, still on the grid.
    next += settings_.period_ns;
    // After a long stall, resume the grid instead of firing a burst.
    if (next < now)
      next += ((now - next) / settings_.period_ns + 1) * settings_.period_ns;
  }
}

// A lead that stays off the wanted one is a warning, and its return a note:
// the alignment cannot hold the phase asked (a sync period shorter than the
// cycle leaves it few places to put the tick; a loaded machine wakes late).
void SyncSource::report_phase(PhaseWatch::Verdict verdict, double phase, int64_t reference_ns) {
  const std::string lead = fixed(phase, 1) + "% of " + format_duration(reference_ns);
  const std::string wanted = std::to_string(settings_.phase_percent) + "%";
  if (verdict == PhaseWatch::Verdict::Off)
    output_.warning("sync: the cycle lead has stayed at " + lead + " for " +
                    std::to_string(PhaseWatch::kReports) + " s, not the " + wanted + " asked (more than " +
                    fixed(PhaseWatch::kTolerance, 0) + " points off)" +
                    (settings_.period_ns < static_cast<int64_t>(*exports_.common_ticktime__)
                         ? ": the sync period is shorter than the cycle; a sync period of a whole number of "
                           "cycles holds the phase"
                         : ""));
  else if (verdict == PhaseWatch::Verdict::Back)
    output_.info("sync: the cycle lead is back at " + lead + " (" + wanted + " asked)");
}

} // namespace host
