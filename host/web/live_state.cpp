/*
 * Holds what the sample and log readers deliver until the web threads ask for it. After attach,
 * on_sample swaps in a new snapshot and updates the cycle window, and on_log extends a bounded,
 * numbered history. Samples, log and cycle figures have a mutex each, so reading one does not hold
 * up the others.
 */
#include "live_state.h"

#include <algorithm>

namespace host::web {

void LiveState::attach(DebugClient& debug, const VariableList& variables, LogReader* log) {
  for (const Variable& v : variables.all())
    if (v.code != TC_NONE)
      debug.need(v);
  // Both listeners hold a bare this, so this object must outlive the readers' calls to them.
  debug.add_listener([this](const Sample& sample) { on_sample(sample); });
  if (log)
    log->set_listener([this](const LogRecord& record) { on_log(record); });
}

void LiveState::on_sample(const Sample& sample) {
  // The copy is made before the lock, which then covers no more than a pointer swap.
  auto snapshot = std::make_shared<const Sample>(sample);
  {
    std::lock_guard<std::mutex> guard(sample_mutex_);
    latest_ = std::move(snapshot);
  }
  std::lock_guard<std::mutex> guard(cycle_mutex_);
  if (!have_first_) {
    have_first_ = true;
    first_ = {sample.arrival_ns, sample.tick};
  } else if (cycle_ns_ > 0) {
    // Rounded: a sample's arrival wanders by the reader's latency, far less
    // than half a period.
    const int64_t expected = (sample.arrival_ns - first_.ns + cycle_ns_ / 2) / cycle_ns_;
    const int64_t counted = static_cast<uint32_t>(sample.tick - first_.tick);
    // With a 10 ms cycle, 1004 ms after the first sample 100 ticks are expected; 97 counted make 3
    // lost. The maximum keeps the figure from falling again.
    lost_ = std::max(lost_, expected - counted);
  }
  arrivals_.push_back({sample.arrival_ns, sample.tick});
  while (arrivals_.size() > 2 && sample.arrival_ns - arrivals_.front().ns > kWindowNs)
    arrivals_.pop_front();
}

void LiveState::on_log(const LogRecord& record) {
  std::lock_guard<std::mutex> guard(log_mutex_);
  // Numbers go up by one and only the front is dropped, so seq minus the front's seq is an index;
  // log_from relies on this.
  log_.push_back({next_seq_++, record});
  if (log_.size() > kLogHistory)
    log_.pop_front();
}

std::shared_ptr<const Sample> LiveState::latest() const {
  std::lock_guard<std::mutex> guard(sample_mutex_);
  return latest_;
}

std::vector<LogEntry> LiveState::log_from(uint64_t seq, size_t limit, uint64_t& first, uint64_t& next) const {
  std::lock_guard<std::mutex> guard(log_mutex_);
  next = next_seq_;
  first = log_.empty() ? next_seq_ : log_.front().seq;
  std::vector<LogEntry> entries;
  // With first at 500, seq 520 starts at index 20 and seq 100 at index 0. A seq past the end gives
  // an empty list.
  const uint64_t from = std::max(seq, first);
  for (size_t i = static_cast<size_t>(from - first); i < log_.size() && entries.size() < limit; ++i)
    entries.push_back(log_[i]);
  return entries;
}

CycleFigures LiveState::cycle() const {
  std::lock_guard<std::mutex> guard(cycle_mutex_);
  CycleFigures figures;
  figures.lost = lost_;
  double min_ms = 0, max_ms = 0;
  for (size_t i = 1; i < arrivals_.size(); ++i) {
    const uint32_t cycles = arrivals_[i].tick - arrivals_[i - 1].tick;
    if (cycles == 0 || cycles > 1000)
      continue;
    const double period_ms = static_cast<double>(arrivals_[i].ns - arrivals_[i - 1].ns) / 1e6 / cycles;
    min_ms = figures.periods == 0 ? period_ms : std::min(min_ms, period_ms);
    max_ms = figures.periods == 0 ? period_ms : std::max(max_ms, period_ms);
    figures.periods += cycles;
  }
  if (figures.periods > 0) {
    figures.min_ms = min_ms;
    figures.max_ms = max_ms;
    figures.mean_ms = static_cast<double>(arrivals_.back().ns - arrivals_.front().ns) / 1e6 /
                      static_cast<double>(static_cast<uint32_t>(arrivals_.back().tick - arrivals_.front().tick));
  }
  return figures;
}

} // namespace host::web
