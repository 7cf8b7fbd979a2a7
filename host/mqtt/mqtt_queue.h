// The MQTT client's outgoing queue: what waits for the broker while it is
// away or slow. Bounded in messages and in bytes: a message that would pass
// either bound pushes the oldest out first, and every message dropped is
// counted. Births (status, NBIRTH) go to the front after a (re)connect; the
// value messages queued before it are superseded by the birth's values and
// removed, counted apart from the drops.
//
// Used on the client's one thread only: no lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

namespace host::mqtt {

struct Message {
  enum class Kind { Birth, Value, Event };
  std::string topic;
  std::string payload;
  bool retain = false;
  Kind kind = Kind::Event;
  int qos = -1; // -1: the client's --mqtt-qos
  size_t bytes() const { return topic.size() + payload.size(); }
};

struct QueueCounts {
  size_t messages = 0;     // waiting now
  size_t bytes = 0;        // of those
  uint64_t dropped = 0;    // pushed out by the bounds since the start
  uint64_t superseded = 0; // values replaced by a birth's since the start
};

class OutgoingQueue {
public:
  OutgoingQueue(size_t max_messages, size_t max_bytes) : max_messages_(max_messages), max_bytes_(max_bytes) {}

  void push(Message message);
  // After a (re)connect: the queued values go (superseded), then `births`
  // in their order before everything that is left.
  void rebirth(std::vector<Message> births);
  bool empty() const { return messages_.empty(); }
  const Message& front() const { return messages_.front(); }
  void pop();
  QueueCounts counts() const;

private:
  void make_room(size_t bytes);

  const size_t max_messages_;
  const size_t max_bytes_;
  std::deque<Message> messages_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  uint64_t superseded_ = 0;
};

} // namespace host::mqtt
