// The events the front ends read: every kept event gets the next index
// (0, 1, 2...), and a reader asks for what came after the last index it saw.
// The history holds the newest `capacity` events; a reader that fell further
// behind learns how many it missed. Any thread may append or read; readers
// copy what they get, so no lock is held across their I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "event.h"

namespace host {

struct HistoryEntry {
  uint64_t index;
  Event event;
};

struct HistoryRead {
  std::vector<HistoryEntry> entries; // in index order
  uint64_t next = 0;                 // the index to ask for next time
  uint64_t missed = 0;               // events after `from` no longer held
};

class EventHistory {
public:
  explicit EventHistory(size_t capacity = 4096) : capacity_(capacity) {}

  uint64_t append(Event event);
  // The events from index `from` on, at most `limit` of them.
  HistoryRead read(uint64_t from, size_t limit = SIZE_MAX) const;
  // As read(), waiting up to `timeout` for an event at or after `from`.
  HistoryRead wait(uint64_t from, std::chrono::milliseconds timeout, size_t limit = SIZE_MAX) const;
  // The index the next event will get.
  uint64_t next_index() const;

private:
  HistoryRead read_locked(uint64_t from, size_t limit) const;

  const size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable appended_;
  std::deque<HistoryEntry> entries_;
  uint64_t next_ = 0;
};

} // namespace host
