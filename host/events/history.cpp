/*
 * Numbers events and copies them out to readers from a bounded deque. Stored indexes have no gaps,
 * so an index minus the oldest one is its position there.
 */
#include "history.h"

namespace host {

uint64_t EventHistory::append(Event event) {
  uint64_t index;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    index = next_++;
    entries_.push_back({index, std::move(event)});
    while (entries_.size() > capacity_)
      entries_.pop_front();
  }
  appended_.notify_all();
  return index;
}

HistoryRead EventHistory::read_locked(uint64_t from, size_t limit) const {
  HistoryRead result;
  // With nothing held, all before next_ counts as missed. Holding 5 to 8, a read from 2 gives
  // missed 3 and starts at 5.
  const uint64_t oldest = entries_.empty() ? next_ : entries_.front().index;
  if (from < oldest) {
    result.missed = oldest - from;
    from = oldest;
  }
  for (size_t i = static_cast<size_t>(from - oldest); i < entries_.size() && result.entries.size() < limit;
       ++i)
    result.entries.push_back(entries_[i]);
  // An empty result keeps `from`, but one beyond next_ is pulled back to it, so the reader skips
  // no event.
  result.next = result.entries.empty() ? (from > next_ ? next_ : from) : result.entries.back().index + 1;
  return result;
}

HistoryRead EventHistory::read(uint64_t from, size_t limit) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return read_locked(from, limit);
}

HistoryRead EventHistory::wait(uint64_t from, std::chrono::milliseconds timeout, size_t limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  appended_.wait_for(lock, timeout, [&] { return next_ > from; });
  return read_locked(from, limit);
}

uint64_t EventHistory::next_index() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return next_;
}

} // namespace host
