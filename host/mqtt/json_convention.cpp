/*
 * Builds the JSON messages for status, values, monitor figures and log records, and turns incoming
 * set and release topics into calls on Commands. births() reuses values(), so the snapshot at a
 * connect has the same bodies as later changes. Status and values are retained, so a late
 * subscriber gets the last of each; monitor, log and reply messages are not.
 */
#include "json_convention.h"

#include <stdio.h>
#include <time.h>

#include "iec_values.h"

namespace host::mqtt {

std::string iso_time(const TimeSpec& time) {
  const time_t seconds = time.tv_sec;
  tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[64];
  // tm counts years from 1900 and months from 0, hence the additions. Milliseconds are cut, not
  // rounded: 6999999 ns prints as .006.
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
           utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(time.tv_nsec / 1000000));
  return text;
}

std::vector<std::string> JsonConvention::subscriptions() const {
  return {prefix_ + "/set/+", prefix_ + "/release/+"};
}

// Uses the topic of the online status and is retained too, so it replaces that status at the
// broker.
Message JsonConvention::will() {
  return {prefix_ + "/status", json_line(Json{{"state", "offline"}}), true, Message::Kind::Birth};
}

std::vector<Message> JsonConvention::births(const std::vector<ValueUpdate>& all) {
  Json status{{"state", "online"},
              {"program", utf8_text(identity_.program)},
              {"identity", identity_.id.empty() ? Json(nullptr) : Json(identity_.id)},
              {"cycle", format_duration(identity_.cycle_ns)},
              {"cycle_ms", static_cast<double>(identity_.cycle_ns) / 1e6},
              {"started", iso_time(identity_.started)},
              {"variables", identity_.variables}};
  std::vector<Message> messages{{prefix_ + "/status", json_line(status), true, Message::Kind::Birth}};
  for (Message& m : values(all)) {
    // values() marks its messages as Value; those sent at a connect count as births.
    m.kind = Message::Kind::Birth;
    messages.push_back(std::move(m));
  }
  return messages;
}

std::vector<Message> JsonConvention::values(const std::vector<ValueUpdate>& changed) {
  std::vector<Message> messages;
  messages.reserve(changed.size());
  for (const ValueUpdate& u : changed) {
    const Json body{{"value", json_value(u.variable->code, u.bytes.data(), u.bytes.size())},
                    {"tick", u.tick},
                    {"time", iso_time(u.time)}};
    messages.push_back(
        {prefix_ + "/values/" + u.variable->name, json_line(body), true, Message::Kind::Value});
  }
  return messages;
}

std::vector<Message> JsonConvention::monitor(const Json& figures) {
  return {{prefix_ + "/monitor", json_line(figures), false, Message::Kind::Event}};
}

std::vector<Message> JsonConvention::log(const Json& record) {
  return {{prefix_ + "/log", json_line(record), false, Message::Kind::Event}};
}

std::vector<Message> JsonConvention::command(const std::string& topic, const std::string& payload, bool&) {
  const std::string set = prefix_ + "/set/", release = prefix_ + "/release/";
  Json answer;
  std::string command;
  // rfind() at position 0 matches only the start of the topic. With prefix P, P/set/Motor gives
  // the command set/Motor and the name Motor.
  if (topic.rfind(set, 0) == 0) {
    command = "set/" + topic.substr(set.size());
    answer = commands_.set(topic.substr(set.size()), payload);
  } else if (topic.rfind(release, 0) == 0) {
    command = "release/" + topic.substr(release.size());
    answer = commands_.release(topic.substr(release.size()));
  } else
    return {};
  Json reply{{"command", utf8_text(command)}};
  // The answer's fields go beside `command` at the top level, not under a key of their own.
  for (const auto& [key, value] : answer.items())
    reply[key] = value;
  return {{prefix_ + "/reply", json_line(reply), false, Message::Kind::Event}};
}

} // namespace host::mqtt
