/*
 * Keeps a short history of sample arrivals and derives the cycle figures from it. on_sample
 * appends an arrival, drops those that have left the window and raises the count of lost periods,
 * while figures walks neighbouring arrivals when asked. One mutex covers both, so a reader sees a
 * consistent window.
 */
#include "cycle_window.h"

#include <algorithm>

namespace host::web {

void CycleWindow::on_sample(const Sample& sample) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!have_first_) {
    have_first_ = true;
    first_ = {sample.arrival_ns, sample.tick};
  } else if (cycle_ns_ > 0) {
    // Rounded: a sample's arrival wanders by the reader's latency, far less
    // than half a period.
    const int64_t expected = (sample.arrival_ns - first_.ns + cycle_ns_ / 2) / cycle_ns_;
    // Unsigned 32-bit subtraction survives a tick counter that wraps: from 4294967290 to 4 it
    // gives 10.
    const int64_t counted = static_cast<uint32_t>(sample.tick - first_.tick);
    lost_ = std::max(lost_, expected - counted);
  }
  arrivals_.push_back({sample.arrival_ns, sample.tick});
  // Two arrivals stay whatever their age, so a pair is left to measure.
  while (arrivals_.size() > 2 && sample.arrival_ns - arrivals_.front().ns > kWindowNs)
    arrivals_.pop_front();
}

CycleFigures CycleWindow::figures() const {
  std::lock_guard<std::mutex> guard(mutex_);
  CycleFigures figures;
  figures.lost = lost_;
  for (size_t i = 1; i < arrivals_.size(); ++i) {
    const uint32_t cycles = arrivals_[i].tick - arrivals_[i - 1].tick;
    // Zero cycles would divide by zero; a tick that went back wraps to a huge count.
    if (cycles == 0 || cycles > 1000)
      continue;
    const double period_ms = static_cast<double>(arrivals_[i].ns - arrivals_[i - 1].ns) / 1e6 / cycles;
    figures.min_ms = figures.periods == 0 ? period_ms : std::min(figures.min_ms, period_ms);
    figures.max_ms = figures.periods == 0 ? period_ms : std::max(figures.max_ms, period_ms);
    figures.periods += cycles;
  }
  if (figures.periods > 0)
    figures.mean_ms = static_cast<double>(arrivals_.back().ns - arrivals_.front().ns) / 1e6 /
                      static_cast<double>(static_cast<uint32_t>(arrivals_.back().tick - arrivals_.front().tick));
  return figures;
}

} // namespace host::web
