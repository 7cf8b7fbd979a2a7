// The MQTT client's decisions without a broker: which values go out when
// (deadband, rate, held changes), the outgoing queue's bounds and its
// rebirth, and the reconnect delays.
#include <sstream>

#include <gtest/gtest.h>

#include "backoff.h"
#include "mqtt_queue.h"
#include "value_bytes.h"
#include "value_tracker.h"

using namespace host;
using namespace host::mqtt;

namespace {

constexpr int64_t kMs = 1000000;

VariableList test_variables() {
  VariableList list;
  std::istringstream text("# rows\n0 FLAG 15 -\n1 LEVEL 3 -\n2 SPEED 8 -\n");
  std::string error;
  EXPECT_TRUE(list.parse(text, error)) << error;
  return list;
}

float as_float(const std::vector<uint8_t>& bytes) {
  float f;
  memcpy(&f, bytes.data(), sizeof f);
  return f;
}

std::vector<uint8_t> float_bytes(float f) {
  std::vector<uint8_t> bytes(sizeof f);
  memcpy(bytes.data(), &f, sizeof f);
  return bytes;
}

// A sample of FLAG (BOOL), LEVEL (INT) and SPEED (REAL).
Sample sample_of(const VariableList& list, uint32_t tick, bool flag, int16_t level, float speed) {
  Sample s;
  s.tick = tick;
  s.cycle_start = {1800000000, 0};
  s.cycle_start_known = true;
  const std::vector<std::vector<uint8_t>> values = {le(flag, 1), le(static_cast<uint16_t>(level), 2),
                                                    float_bytes(speed)};
  for (size_t i = 0; i < values.size(); ++i) {
    s.entries.push_back({list.at_row(static_cast<uint32_t>(i)), s.bytes.size(), values[i].size()});
    s.bytes.insert(s.bytes.end(), values[i].begin(), values[i].end());
  }
  return s;
}

std::string names(const std::vector<ValueUpdate>& updates) {
  std::string text;
  for (const ValueUpdate& u : updates)
    text += (text.empty() ? "" : ",") + u.variable->name;
  return text;
}

Message message(const std::string& topic, size_t payload, Message::Kind kind = Message::Kind::Event) {
  return {topic, std::string(payload, 'x'), false, kind};
}

} // namespace

TEST(MqttTracker, ChangesDeadbandsAndTheRateDecideWhatGoesOut) {
  const VariableList list = test_variables();
  // LEVEL's deadband 5, SPEED's 0.5; at most 10 messages a second (100 ms apart).
  ValueTracker tracker({{list.at_row(0), 0.5}, {list.at_row(1), 5}, {list.at_row(2), 0.5}}, 10);
  struct Step {
    int64_t at_ms;
    bool flag;
    int16_t level;
    float speed;
    const char* published;
  } steps[] = {
      {0, false, 0, 0.0f, "FLAG,LEVEL,SPEED"}, // the first values all go
      {10, false, 0, 0.0f, ""},                // nothing changed
      {20, false, 4, 0.4f, ""},                // both within their deadbands (none for a BOOL)
      {30, true, -5, 0.4f, ""},                // beyond, but too soon after the last: held
      {100, true, -5, 0.4f, "FLAG,LEVEL"},     // due now, with the newest values
      {150, true, 1, 0.6f, "SPEED"},           // LEVEL moved back 6 but is held; SPEED went 0.6 from 0
      {199, true, 1, 0.6f, ""},
      {200, true, -4, 0.6f, ""},               // back within 5 of -5, as last published: no longer held
      {300, false, -4, 0.6f, "FLAG"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at_ms);
    const std::vector<ValueUpdate> out =
        tracker.changes(sample_of(list, static_cast<uint32_t>(step.at_ms), step.flag, step.level, step.speed),
                        step.at_ms * kMs);
    EXPECT_EQ(names(out), step.published);
  }
  // A held change goes out on its own time too, without a new sample.
  tracker.changes(sample_of(list, 301, true, -4, 0.6f), 301 * kMs);
  EXPECT_EQ(names(tracker.due(350 * kMs)), "");
  const std::vector<ValueUpdate> due = tracker.due(400 * kMs);
  ASSERT_EQ(names(due), "FLAG");
  EXPECT_EQ(due[0].bytes, le(1, 1));
  EXPECT_EQ(due[0].tick, 301u);
  // A snapshot gives every value and counts as published.
  const std::vector<ValueUpdate> all = tracker.all(410 * kMs);
  EXPECT_EQ(names(all), "FLAG,LEVEL,SPEED");
  EXPECT_FLOAT_EQ(as_float(all[2].bytes), 0.6f);
  EXPECT_EQ(names(tracker.changes(sample_of(list, 411, true, -4, 0.6f), 411 * kMs)), "");
}

TEST(MqttTracker, WithoutARateEveryChangeGoes) {
  const VariableList list = test_variables();
  ValueTracker tracker({{list.at_row(1), 0}}, 0);
  EXPECT_FALSE(tracker.complete());
  for (int16_t level = 0; level < 5; ++level)
    EXPECT_EQ(names(tracker.changes(sample_of(list, level, false, level, 0), 0)), "LEVEL") << level;
  EXPECT_TRUE(tracker.complete());
}

TEST(MqttQueue, BoundsDropTheOldestAndCountThem) {
  OutgoingQueue queue(3, 100);
  for (int i = 0; i < 5; ++i)
    queue.push(message("t/" + std::to_string(i), 10));
  QueueCounts counts = queue.counts();
  EXPECT_EQ(counts.messages, 3u);
  EXPECT_EQ(counts.dropped, 2u);
  EXPECT_EQ(queue.front().topic, "t/2");
  // The fourth message of 3 + 60 bytes: the oldest goes, which also brings
  // the bytes within 100 (26 + 63).
  queue.push(message("big", 60));
  counts = queue.counts();
  EXPECT_EQ(counts.messages, 3u);
  EXPECT_EQ(counts.bytes, 26u + 63u);
  EXPECT_EQ(counts.dropped, 3u);
  EXPECT_EQ(queue.front().topic, "t/3");
  // 37 more bytes: t/3 goes for the count, t/4 for the bytes (63 + 37).
  queue.push(message("b2", 35));
  EXPECT_EQ(queue.counts().messages, 2u);
  EXPECT_EQ(queue.counts().dropped, 5u);
  // A message larger than the bound is dropped itself.
  queue.push(message("huge", 200));
  EXPECT_EQ(queue.counts().dropped, 6u);
  EXPECT_EQ(queue.counts().messages, 2u);
  queue.pop();
  queue.pop();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.counts().bytes, 0u);
}

TEST(MqttQueue, ARebirthSupersedesQueuedValuesAndGoesFirst) {
  OutgoingQueue queue(4, 1000);
  queue.push(message("v/a", 5, Message::Kind::Value));
  queue.push(message("log", 5, Message::Kind::Event));
  queue.push(message("v/b", 5, Message::Kind::Value));
  queue.push(message("old birth", 5, Message::Kind::Birth));
  queue.push(message("log2", 5, Message::Kind::Event));
  // Only 4 fit: the births first, then what fits of the events.
  queue.rebirth({message("status", 5, Message::Kind::Birth), message("v/a", 5, Message::Kind::Birth),
                 message("v/b", 5, Message::Kind::Birth)});
  std::vector<std::string> order;
  const QueueCounts counts = queue.counts();
  while (!queue.empty()) {
    order.push_back(queue.front().topic);
    queue.pop();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"status", "v/a", "v/b", "log2"}));
  EXPECT_EQ(counts.superseded, 2u);             // v/b and the old birth (v/a was dropped by the bound before)
  EXPECT_EQ(counts.dropped, 2u);                // v/a on the fifth push, "log" behind the births
}

TEST(MqttBackoff, DoublesFromTheFirstDelayToTheLastWithJitter) {
  constexpr int64_t s = 1000000000;
  struct Case {
    int failures;
    double draw;
    int64_t delay;
  } cases[] = {
      {0, 1.0, 1 * s}, {0, 0.0, s / 2},    {1, 1.0, 2 * s},   {4, 1.0, 16 * s},
      {5, 1.0, 30 * s}, {5, 0.0, 15 * s},  {50, 0.5, 22500000000}, {1000, 1.0, 30 * s},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reconnect_delay_ns(1 * s, 30 * s, c.failures, c.draw), c.delay) << c.failures << " " << c.draw;
}
