// The MQTT client's decisions without a broker: which values go out when
// (deadband, rate, held changes), the outgoing queue's bounds and its
// rebirth, and the reconnect delays.
#include <sstream>

#include <gtest/gtest.h>

#include "backoff.h"
#include "mqtt_queue.h"
#include "sparkplug_convention.h"
#include "sparkplug_payload.h"
#include "value_bytes.h"
#include "value_tracker.h"

using namespace host;
using namespace host::mqtt;

namespace {

// The steps below are written in milliseconds, while the tracker takes its times in nanoseconds.
constexpr int64_t kMs = 1000000;

// The three rows are used by number: the tests and sample_of() rely on row 0 being FLAG, 1 LEVEL
// and 2 SPEED. The check is an EXPECT because gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns one; after a failed parse the list is still handed back.
VariableList test_variables() {
  VariableList list;
  std::istringstream text("# rows\n0 FLAG 15 -\n1 LEVEL 3 -\n2 SPEED 8 -\n");
  std::string error;
  EXPECT_TRUE(list.parse(text, error)) << error;
  return list;
}

// Copying the bytes avoids reading a float through a pointer that may be misaligned or of the
// wrong type. The vector must hold at least four bytes, as its size is not checked.
float as_float(const std::vector<uint8_t>& bytes) {
  float f;
  memcpy(&f, bytes.data(), sizeof f);
  return f;
}

// Uses the machine's own byte order, as as_float() does, so a value passed through both comes back
// bit for bit.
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
  // The order must be that of the rows, since the loop uses the index as the row number. The cast
  // keeps a negative level to its 16-bit pattern: -5 goes in as 0xFFFB.
  const std::vector<std::vector<uint8_t>> values = {le(flag, 1), le(static_cast<uint16_t>(level), 2),
                                                    float_bytes(speed)};
  for (size_t i = 0; i < values.size(); ++i) {
    // The entry has to be made before its bytes are appended, because the current size of the
    // buffer is the value's offset. With sizes 1, 2 and 4 the offsets are 0, 1 and 3.
    s.entries.push_back({list.at_row(static_cast<uint32_t>(i)), s.bytes.size(), values[i].size()});
    s.bytes.insert(s.bytes.end(), values[i].begin(), values[i].end());
  }
  return s;
}

// Keeps the order in which the updates came, so comparing the text checks the order as well as the
// choice. No updates give "".
std::string names(const std::vector<ValueUpdate>& updates) {
  std::string text;
  for (const ValueUpdate& u : updates)
    text += (text.empty() ? "" : ",") + u.variable->name;
  return text;
}

// `payload` is a length, not a content. The queue tests count topic and payload together: "t/0"
// with 10 is 13 bytes.
Message message(const std::string& topic, size_t payload, Message::Kind kind = Message::Kind::Event) {
  return {topic, std::string(payload, 'x'), false, kind};
}

} // namespace

TEST(MqttTracker, ChangesDeadbandsAndTheRateDecideWhatGoesOut) {
  const VariableList list = test_variables();
  // LEVEL's deadband 5, SPEED's 0.5; at most 10 messages a second (100 ms apart).
  ValueTracker tracker({{list.at_row(0), 0.5}, {list.at_row(1), 5}, {list.at_row(2), 0.5}}, 10);
  // One tracker runs through all the steps, so each row depends on what the earlier ones
  // published, and a row put in between can change those after it. The rate holds for each
  // variable by itself: at 150 SPEED goes out, last sent at 0, while LEVEL, sent at 100, must wait
  // until 200.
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
      {200, true, -4, 0.6f, ""}, // back within 5 of -5, as last published: no longer held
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
  // FLAG last went out at 300, so its change at 301 is still held at 350 and falls due at 400.
  EXPECT_EQ(names(tracker.due(350 * kMs)), "");
  const std::vector<ValueUpdate> due = tracker.due(400 * kMs);
  ASSERT_EQ(names(due), "FLAG");
  EXPECT_EQ(due[0].bytes, le(1, 1));
  // The update carries the tick of the sample that brought the value, not the time at which it was
  // released.
  EXPECT_EQ(due[0].tick, 301u);
  // A snapshot gives every value and counts as published.
  const std::vector<ValueUpdate> all = tracker.all(410 * kMs);
  EXPECT_EQ(names(all), "FLAG,LEVEL,SPEED");
  EXPECT_FLOAT_EQ(as_float(all[2].bytes), 0.6f);
  // LEVEL's -4 had never gone out through changes(); the snapshot made it the value that later
  // samples are compared with.
  EXPECT_EQ(names(tracker.changes(sample_of(list, 411, true, -4, 0.6f), 411 * kMs)), "");
}

// Every call has the time 0, so any spacing at all would hold back the second change. The tracker
// follows LEVEL alone, though the samples carry FLAG and SPEED too, and it is complete only once a
// sample has given it a value.
TEST(MqttTracker, WithoutARateEveryChangeGoes) {
  const VariableList list = test_variables();
  ValueTracker tracker({{list.at_row(1), 0}}, 0);
  EXPECT_FALSE(tracker.complete());
  for (int16_t level = 0; level < 5; ++level)
    EXPECT_EQ(names(tracker.changes(sample_of(list, level, false, level, 0), 0)), "LEVEL") << level;
  EXPECT_TRUE(tracker.complete());
}

// The bounds are 3 messages and 100 bytes. Each of the first five messages takes 13 bytes, so only
// the count makes t/0 and t/1 go.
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
  // After t/3 has gone, 13 + 63 + 37 = 113 bytes are still too many; without t/4 exactly 100
  // remain, which the bound allows.
  EXPECT_EQ(queue.counts().messages, 2u);
  EXPECT_EQ(queue.counts().dropped, 5u);
  // A message larger than the bound is dropped itself.
  queue.push(message("huge", 200));
  EXPECT_EQ(queue.counts().dropped, 6u);
  // The two queued messages stay: one that could never fit must not push out others.
  EXPECT_EQ(queue.counts().messages, 2u);
  queue.pop();
  queue.pop();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.counts().bytes, 0u);
}

// The fifth push drops v/a, which leaves log, v/b, old birth and log2. The rebirth takes out v/b
// and the old birth, and its three births leave one place, which the newer event log2 gets.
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
  // Taken before the loop, so that the counts are those the rebirth left.
  const QueueCounts counts = queue.counts();
  while (!queue.empty()) {
    order.push_back(queue.front().topic);
    queue.pop();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"status", "v/a", "v/b", "log2"}));
  EXPECT_EQ(counts.superseded, 2u); // v/b and the old birth (v/a was dropped by the bound before)
  EXPECT_EQ(counts.dropped, 2u);    // v/a on the fifth push, "log" behind the births
}

// The first delay doubles with each failure up to the last one, and the draw from 0 to 1 picks a
// point between half of that and the whole. Five failures would give 32 s, cut to 30; with 50
// failures and a draw of 0.5 it is 30 * 0.75 = 22.5 s. The case of 1000 failures shows that
// doubling far beyond 64 bits still ends at the limit.
TEST(MqttBackoff, DoublesFromTheFirstDelayToTheLastWithJitter) {
  constexpr int64_t s = 1000000000;
  struct Case {
    int failures;
    double draw;
    int64_t delay;
  } cases[] = {
      {0, 1.0, 1 * s},  {0, 0.0, s / 2},  {1, 1.0, 2 * s},        {4, 1.0, 16 * s},
      {5, 1.0, 30 * s}, {5, 0.0, 15 * s}, {50, 0.5, 22500000000}, {1000, 1.0, 30 * s},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reconnect_delay_ns(1 * s, 30 * s, c.failures, c.draw), c.delay) << c.failures << " " << c.draw;
}

TEST(MqttSparkplug, IecValuesBecomeMetricsOfTheirDataType) {
  using sparkplug::Metric;
  // `integer` holds the expected bits as unsigned. Small signed types are extended to 32 bits
  // only, so -5 is 0xFFFFFFFB with the upper half zero. Times become milliseconds: 2 s and
  // 500000000 ns give 2500.
  struct Case {
    uint32_t code;
    std::vector<uint8_t> bytes;
    uint32_t datatype;
    Metric::Value value;
    uint64_t integer;
  } cases[] = {
      {TC_INT, le(static_cast<uint16_t>(-5), 2), sparkplug::Int16, Metric::Value::Int, 0xFFFFFFFBu},
      {TC_SINT, le(0x80, 1), sparkplug::Int8, Metric::Value::Int, 0xFFFFFF80u},
      {TC_UDINT, le(4000000000u, 4), sparkplug::UInt32, Metric::Value::Int, 4000000000u},
      {TC_WORD, le(0xBEEF, 2), sparkplug::UInt16, Metric::Value::Int, 0xBEEF},
      {TC_LINT, le(UINT64_MAX, 8), sparkplug::Int64, Metric::Value::Long, UINT64_MAX},
      {TC_TIME, timespec_bytes(2, 500000000), sparkplug::Int64, Metric::Value::Long, 2500},
      {TC_TIME_REF, timespec_bytes(-1, 0), sparkplug::Int64, Metric::Value::Long,
       static_cast<uint64_t>(-1000)},
      {TC_DT, timespec_bytes(1800000000, 0), sparkplug::DateTime, Metric::Value::Long, 1800000000000u},
      {TC_BOOL_OUT, le(1, 1), sparkplug::Boolean, Metric::Value::Boolean, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Metric m = sparkplug_value(c.code, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(m.datatype, c.datatype);
    EXPECT_EQ(m.value, c.value);
    // A BOOL travels in a member of its own, so the 0 in its row is not compared.
    if (c.value != Metric::Value::Boolean)
      EXPECT_EQ(m.integer, c.integer);
    else
      EXPECT_TRUE(m.boolean);
  }
  // The temporary vector lives until the end of the full expression, so its data outlasts the
  // call. 1.5 is exact in binary, which allows the plain comparison below.
  const Metric real = sparkplug_value(TC_REAL, float_bytes(1.5f).data(), 4);
  EXPECT_EQ(real.datatype, sparkplug::Float);
  EXPECT_EQ(real.real, 1.5);
  // The first byte is the length of the text, 2, and the characters follow it.
  const std::vector<uint8_t> text = {2, 'a', 'b'};
  const Metric string = sparkplug_value(TC_STRING, text.data(), text.size());
  EXPECT_EQ(string.datatype, sparkplug::String);
  EXPECT_EQ(string.text, "ab");
}

TEST(MqttSparkplug, AWrittenMetricBecomesTheVariablesLiteral) {
  using sparkplug::Metric;
  // Fills the members for all kinds at once, so literal_of() has to go by `value` to pick the
  // right one. The boolean follows from the integer: not zero is true.
  auto metric = [](Metric::Value value, uint32_t datatype, uint64_t integer, double real = 0,
                   const char* text = "") {
    Metric m;
    m.value = value;
    m.datatype = datatype;
    m.integer = integer;
    m.real = real;
    m.boolean = integer != 0;
    m.text = text;
    return m;
  };
  // The variable's type code shapes the text: 2500 in an Int64 becomes T#2s500ms for a TIME. Text
  // such as 16#FF comes out as it went in.
  struct Case {
    Metric metric;
    uint32_t code;
    const char* literal;
  } cases[] = {
      {metric(Metric::Value::Int, sparkplug::Int16, 0xFFFFFFFBu), TC_INT, "-5"},
      {metric(Metric::Value::Int, sparkplug::UInt32, 4000000000u), TC_UDINT, "4000000000"},
      {metric(Metric::Value::Int, 0, 0xFFFFFFFFu), TC_DINT, "-1"}, // no type: the variable's sign
      {metric(Metric::Value::Long, sparkplug::Int64, 2500), TC_TIME, "T#2s500ms"},
      {metric(Metric::Value::Long, sparkplug::DateTime, 1800000000000u), TC_DT, "DT#2027-01-15-08:00:00"},
      {metric(Metric::Value::Long, sparkplug::UInt64, UINT64_MAX), TC_ULINT, "18446744073709551615"},
      {metric(Metric::Value::Boolean, sparkplug::Boolean, 1), TC_BOOL, "TRUE"},
      {metric(Metric::Value::Double, sparkplug::Double, 0, 2.5), TC_LREAL, "2.5"},
      {metric(Metric::Value::String, sparkplug::String, 0, 0, "16#FF"), TC_WORD, "16#FF"},
  };
  for (const Case& c : cases) {
    std::string literal, error;
    EXPECT_TRUE(literal_of(c.metric, c.code, literal, error)) << error;
    EXPECT_EQ(literal, c.literal);
  }
  std::string literal, error;
  // A metric as constructed, with nothing set, is refused, and the reason is left in `error`.
  EXPECT_FALSE(literal_of(Metric{}, TC_INT, literal, error));
  EXPECT_EQ(error, "the metric has no value");
}

TEST(MqttSparkplug, PayloadsSurviveEncodingAndBadBytesAreRefused) {
  sparkplug::Payload payload;
  payload.has_timestamp = true;
  payload.timestamp = 1800000000123u;
  payload.has_seq = true;
  payload.seq = 255;
  sparkplug::Metric named;
  named.name = "HOLD_TIMER.PT";
  named.has_alias = true;
  named.alias = 28;
  named.datatype = sparkplug::Int64;
  named.value = sparkplug::Metric::Value::Long;
  named.integer = 10000;
  // This metric has an alias but no name, and the name must still be empty after decoding.
  sparkplug::Metric text;
  text.has_alias = true;
  text.alias = 3;
  text.value = sparkplug::Metric::Value::String;
  // Longer than 127 bytes, so its length needs more than one byte in the protobuf encoding.
  text.text = std::string(200, 'x');
  payload.metrics = {named, text};
  sparkplug::Payload back;
  std::string error;
  ASSERT_TRUE(sparkplug::decode(sparkplug::encode(payload), back, error)) << error;
  EXPECT_EQ(back.timestamp, payload.timestamp);
  EXPECT_EQ(back.seq, 255u);
  // Stops the test here if the count is wrong, since the lines below index both metrics.
  ASSERT_EQ(back.metrics.size(), 2u);
  EXPECT_EQ(back.metrics[0].name, "HOLD_TIMER.PT");
  EXPECT_EQ(back.metrics[0].alias, 28u);
  EXPECT_EQ(back.metrics[0].integer, 10000u);
  EXPECT_TRUE(back.metrics[1].name.empty());
  EXPECT_EQ(back.metrics[1].text, text.text);
  // Too long for this host's fields, and bytes that are no payload.
  text.text = std::string(300, 'x');
  // The list holds copies, so the longer text has to be assigned again to reach the payload.
  payload.metrics = {text};
  // An empty result is how encode() reports that a payload does not fit.
  EXPECT_EQ(sparkplug::encode(payload), "");
  EXPECT_FALSE(sparkplug::decode(std::string("\x12\x05\x0a\x09", 4), back, error));
  EXPECT_NE(error.find("not a Sparkplug B payload"), std::string::npos) << error;
}
