// The JSON topics, for Node-RED, Telegraf, Home Assistant and scripts. With
// the prefix P (--mqtt-topic-prefix, default brevanti/HOSTNAME):
//
//   P/status         retained: {"state":"online","program":...,"identity":...,
//                    "cycle":"T#20ms","cycle_ms":20,"started":TIME,
//                    "variables":N} while the host is connected, and
//                    {"state":"offline"} as the last will and at a clean stop
//   P/values/NAME    retained: {"value":V,"tick":N,"time":TIME} at every
//                    change (deadband, rate: value_tracker.h) and in every
//                    snapshot; V as the web console gives it (BOOL true or
//                    false, numbers, STRING a string, times their literal)
//   P/monitor        the cycle monitor's figures once a second, with the
//                    client's own counts under "mqtt"
//   P/log            each log record: {"level","name","index","tick","time",
//                    "zone","text"}
//   P/set/NAME       (subscribed) the payload, an IEC literal, forces NAME
//   P/release/NAME   (subscribed) releases NAME's force
//   P/reply          the answer to each command: {"command":"set/NAME",...}
//                    with "forced"/"value"/"by", "released" or "error"
//
// TIME is UTC in ISO 8601 with milliseconds: "2027-01-03T04:05:06.789Z".
#pragma once

#include <string>

#include "commands.h"
#include "convention.h"

namespace host::mqtt {

// Who the host is, for its birth.
struct Identity {
  std::string program;  // the library's path
  std::string id;       // PLC_ID, "" without one
  int64_t cycle_ns = 0; // the configured period
  TimeSpec started = {0, 0};
  size_t variables = 0; // published
};

// "2027-01-03T04:05:06.789Z".
std::string iso_time(const TimeSpec& time);

class JsonConvention : public Convention {
public:
  JsonConvention(std::string prefix, Identity identity, const Commands& commands)
      : prefix_(std::move(prefix)), identity_(std::move(identity)), commands_(commands) {}

  std::vector<std::string> subscriptions() const override;
  Message will() override;
  std::vector<Message> births(const std::vector<ValueUpdate>& all) override;
  std::vector<Message> values(const std::vector<ValueUpdate>& changed) override;
  std::vector<Message> monitor(const Json& figures) override;
  std::vector<Message> log(const Json& record) override;
  std::vector<Message> command(const std::string& topic, const std::string& payload, bool& rebirth) override;
  Message goodbye() override { return will(); }

private:
  const std::string prefix_;
  const Identity identity_;
  const Commands& commands_;
};

} // namespace host::mqtt
