// What the MQTT client says on which topics: a convention turns values, log
// records and the cycle monitor's figures into messages, names the will and
// the births of each connection, and answers the commands that arrive on
// the topics it subscribes to. Two of them: the JSON topics
// (json_convention.h) and Sparkplug B (sparkplug_convention.h); a
// connection speaks one. Called on the client's thread only.
#pragma once

#include <string>
#include <vector>

#include "event.h"
#include "mqtt_queue.h"
#include "value_tracker.h"

namespace host::mqtt {

class Convention {
public:
  virtual ~Convention() = default;
  // Subscribed to after each connect.
  virtual std::vector<std::string> subscriptions() const = 0;
  // The last will of the next connection.
  virtual Message will() = 0;
  // After each connect: what announces the host, with every value.
  virtual std::vector<Message> births(const std::vector<ValueUpdate>& all) = 0;
  // Values that changed (or all of them, for a snapshot).
  virtual std::vector<Message> values(const std::vector<ValueUpdate>& changed) = 0;
  // The cycle monitor's figures (once a second) and a log record.
  virtual std::vector<Message> monitor(const Json&) { return {}; }
  virtual std::vector<Message> log(const Json&) { return {}; }
  // A message on a subscribed topic: the answers to publish. `rebirth` is
  // set when the births should go out again.
  virtual std::vector<Message> command(const std::string& topic, const std::string& payload,
                                       bool& rebirth) = 0;
  // Published at a clean stop before the client disconnects: what the will
  // would have said.
  virtual Message goodbye() = 0;
};

} // namespace host::mqtt
