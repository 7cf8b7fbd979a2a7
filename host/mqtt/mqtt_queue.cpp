/*
 * Keeps outgoing messages in order within two bounds, messages and bytes, by evicting from the
 * oldest end. The byte total moves with each insertion and removal, since the eviction test relies
 * on it.
 */
#include "mqtt_queue.h"

namespace host::mqtt {

void OutgoingQueue::make_room(size_t bytes) {
  while (!messages_.empty() && (messages_.size() + 1 > max_messages_ || bytes_ + bytes > max_bytes_)) {
    bytes_ -= messages_.front().bytes();
    messages_.pop_front();
    ++dropped_;
  }
}

void OutgoingQueue::push(Message message) {
  const size_t bytes = message.bytes();
  if (bytes > max_bytes_) {
    ++dropped_; // could never fit
    return;
  }
  make_room(bytes);
  bytes_ += bytes;
  messages_.push_back(std::move(message));
}

// Births go through push(), so they obey the bounds too. Events then fill the remaining room,
// chosen from the newest backwards but appended oldest first: with room for 5, 2 births and 4
// events, the first event is dropped.
void OutgoingQueue::rebirth(std::vector<Message> births) {
  std::deque<Message> kept;
  for (Message& m : messages_) {
    if (m.kind == Message::Kind::Event)
      kept.push_back(std::move(m));
    else
      ++superseded_; // values, and births of an earlier connection
  }
  messages_.clear();
  bytes_ = 0;
  for (Message& m : births)
    push(std::move(m));
  // Behind the births, the newest events that fit: the oldest are dropped.
  size_t first = kept.size(), bytes = 0;
  while (first > 0 && messages_.size() + (kept.size() - first) + 1 <= max_messages_ &&
         bytes_ + bytes + kept[first - 1].bytes() <= max_bytes_)
    bytes += kept[--first].bytes();
  dropped_ += first;
  for (size_t i = first; i < kept.size(); ++i) {
    bytes_ += kept[i].bytes();
    messages_.push_back(std::move(kept[i]));
  }
}

// The queue must not be empty.
void OutgoingQueue::pop() {
  bytes_ -= messages_.front().bytes();
  messages_.pop_front();
}

QueueCounts OutgoingQueue::counts() const { return {messages_.size(), bytes_, dropped_, superseded_}; }

} // namespace host::mqtt
