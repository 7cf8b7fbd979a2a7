// brevanti-host as a Sparkplug B edge node on Debian's mosquitto. The
// payloads are decoded (and the commands encoded) by python3-protobuf with
// the module protoc made from the host's own .proto (sparkplug_client.py):
// a decoder that shares no code with the host's nanopb encoder.
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <gtest/gtest.h>

#include "host_process.h"
#include "mqtt_broker.h"

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const std::string kNode = "spBv1.0/plant/NBIRTH/door1";

// The observer: every Sparkplug message as "TOPIC JSON".
bool observe(HostProcess& observer, int port) {
  const std::string probe = probe_topic();
  return observer.start(PYTHON, {SPARKPLUG_CLIENT, "observe", SPARKPLUG_PB2, std::to_string(port), probe,
                                 "spBv1.0/#"}) &&
         wait_subscribed(observer, port, probe);
}

int command(int port, const Json& metrics) {
  HostProcess client;
  if (!client.start(PYTHON, {SPARKPLUG_CLIENT, "command", SPARKPLUG_PB2, std::to_string(port),
                             "spBv1.0/plant/NCMD/door1", metrics.dump()}))
    return -1;
  client.close_input();
  const std::optional<int> status = client.wait_exit(30s);
  return status ? *status : -2;
}

// The payload of the next message on `topic`.
std::optional<Json> next_on(HostProcess& observer, const std::string& topic,
                            std::chrono::milliseconds timeout = 10s) {
  const auto line = observer.wait_for("^" + topic + " ", timeout);
  if (!line)
    return std::nullopt;
  return Json::parse(line->substr(topic.size() + 1));
}

struct Row {
  uint32_t row;
  std::string name;
  uint32_t code;
};

std::vector<Row> variable_list() {
  std::ifstream file(HOST_VARS);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    Row r;
    fields >> r.row >> r.name >> r.code;
    if (r.code != 60)
      rows.push_back(r);
  }
  return rows;
}

// The Sparkplug data type the host gives each IEC type code's base.
uint32_t expected_type(uint32_t code) {
  static const uint32_t types[20] = {3, 4, 1, 2, 7, 8, 5, 6, 9, 10, 4, 5, 6, 7, 8, 11, 12, 13, 4, 13};
  return types[code % 20];
}

const Json* metric_named(const Json& payload, const std::string& name) {
  for (const Json& m : payload["metrics"])
    if (m.value("name", "") == name)
      return &m;
  return nullptr;
}

} // namespace

TEST(HostSparkplug, BirthDataSequenceRebirthWritesAndDeath) {
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.output();
  HostProcess observer;
  ASSERT_TRUE(observe(observer, broker.port())) << observer.all_output();
  HostProcess host;
  // Snapshots every 10 ms besides the changes: the sequence soon wraps.
  ASSERT_TRUE(host.start(HOST_EXE, {"--no-python", "--duration", "90s", "--simulate", "--mqtt", broker.url(),
                                    "--mqtt-sparkplug", "plant/door1", "--mqtt-rate", "0", "--mqtt-snapshot",
                                    "0.01", "--mqtt-writes", "HOLD_TIMER.PT,OPEN_REQUEST"}));
  ASSERT_TRUE(host.wait_for("^mqtt: connected to ")) << host.all_output();

  // NBIRTH: seq 0, bdSeq, the rebirth control, then every variable of the list.
  const std::optional<Json> birth = next_on(observer, kNode);
  ASSERT_TRUE(birth) << observer.all_output();
  EXPECT_EQ((*birth)["seq"], 0);
  EXPECT_GT((*birth)["timestamp"].get<uint64_t>(), 1700000000000u);
  const Json& metrics = (*birth)["metrics"];
  const std::vector<Row> rows = variable_list();
  ASSERT_EQ(metrics.size(), rows.size() + 2) << birth->dump();
  EXPECT_EQ(metrics[0], (Json{{"name", "bdSeq"}, {"datatype", 8}, {"value", 0}, {"kind", "long_value"}}));
  EXPECT_EQ(
      metrics[1],
      (Json{
          {"name", "Node Control/Rebirth"}, {"datatype", 11}, {"value", false}, {"kind", "boolean_value"}}));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& m = metrics[i + 2];
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(m["name"], rows[i].name);
    EXPECT_EQ(m["alias"], rows[i].row + 1);
    EXPECT_EQ(m["datatype"], expected_type(rows[i].code));
    EXPECT_TRUE(m.contains("value") && m.contains("timestamp"));
  }
  EXPECT_EQ((*metric_named(*birth, "HOLD_TIMER.PT"))["value"], 10000); // T#10s in milliseconds
  EXPECT_EQ((*metric_named(*birth, "OPEN_LIMIT_NC"))["value"], true);

  // NDATA: by alias only, seq one more each time, 0 after 255.
  uint64_t last = 0;
  bool wrapped = false;
  for (int i = 0; i < 300 && !wrapped; ++i) {
    const std::optional<Json> data = next_on(observer, "spBv1.0/plant/NDATA/door1");
    ASSERT_TRUE(data) << i;
    const uint64_t seq = (*data)["seq"];
    ASSERT_EQ(seq, (last + 1) % 256) << i;
    wrapped = seq == 0;
    last = seq;
    for (const Json& m : (*data)["metrics"])
      ASSERT_TRUE(m.contains("alias") && !m.contains("name")) << data->dump();
  }
  EXPECT_TRUE(wrapped);

  // Writes by name and by alias; one to a variable not in --mqtt-writes.
  ASSERT_EQ(
      command(broker.port(), Json::array({{{"name", "HOLD_TIMER.PT"}, {"datatype", 4}, {"long", 2500}},
                                          {{"alias", 1}, {"datatype", 11}, {"boolean", true}},
                                          {{"name", "MOTOR_RUN"}, {"datatype", 11}, {"boolean", true}}})),
      0);
  EXPECT_TRUE(host.wait_for_error("warning: mqtt: NCMD MOTOR_RUN: MOTOR_RUN is not writable over MQTT"))
      << host.all_output();
  bool forced = false;
  for (int i = 0; i < 50 && !forced; ++i) {
    host.send("status");
    const auto status = host.wait_for("^status: tick ");
    ASSERT_TRUE(status);
    forced = status->find("HOLD_TIMER.PT=T#2s500ms (mqtt)") != std::string::npos &&
             status->find("OPEN_REQUEST=TRUE (mqtt)") != std::string::npos;
    if (!forced)
      host.wait_for("^never$", 100ms);
  }
  EXPECT_TRUE(forced) << host.all_output();
  // The forced value reaches the samples, and an NDATA, a cycle or two later.
  const uint64_t pt_alias = (*metric_named(*birth, "HOLD_TIMER.PT"))["alias"];
  bool published = false;
  for (int i = 0; i < 500 && !published; ++i) {
    const std::optional<Json> data = next_on(observer, "spBv1.0/plant/NDATA/door1");
    ASSERT_TRUE(data);
    for (const Json& m : (*data)["metrics"])
      published = published || (m["alias"] == pt_alias && m["value"] == 2500);
  }
  EXPECT_TRUE(published);

  // Rebirth on request: a new NBIRTH with seq 0 and the same bdSeq, with the forced value.
  ASSERT_EQ(command(broker.port(),
                    Json::array({{{"name", "Node Control/Rebirth"}, {"datatype", 11}, {"boolean", true}}})),
            0);
  const std::optional<Json> again = next_on(observer, kNode);
  ASSERT_TRUE(again) << observer.all_output();
  EXPECT_EQ((*again)["seq"], 0);
  EXPECT_EQ((*metric_named(*again, "bdSeq"))["value"], 0);
  EXPECT_EQ((*metric_named(*again, "HOLD_TIMER.PT"))["value"], 2500);

  // Killed outright: the broker publishes the NDEATH, with the birth's bdSeq.
  host.signal(SIGKILL);
  host.wait_exit();
  const std::optional<Json> death = next_on(observer, "spBv1.0/plant/NDEATH/door1");
  ASSERT_TRUE(death) << observer.all_output();
  EXPECT_EQ(
      death->dump(),
      (Json{{"metrics",
             Json::array({{{"name", "bdSeq"}, {"datatype", 8}, {"value", 0}, {"kind", "long_value"}}})}})
          .dump());
}

TEST(HostSparkplug, EachConnectionHasTheNextBdSeqAndACleanStopSaysNdeath) {
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.output();
  const int port = broker.port();
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--no-python", "--duration", "90s", "--mqtt", broker.url(),
                                    "--mqtt-sparkplug", "plant/door1", "--mqtt-reconnect", "100ms,300ms"}));
  ASSERT_TRUE(host.wait_for("^mqtt: connected to ")) << host.all_output();
  broker.stop();
  ASSERT_TRUE(host.wait_for("^mqtt: lost the connection", 10s));
  ASSERT_TRUE(broker.start({}, port)) << broker.output();
  HostProcess observer;
  ASSERT_TRUE(observe(observer, port)) << observer.all_output();
  ASSERT_TRUE(host.wait_for("^mqtt: connected to .*\\(connection 2\\)", 10s)) << host.all_output();
  // A rebirth asked for after the subscription shows the bdSeq of this connection.
  ASSERT_EQ(
      command(port, Json::array({{{"name", "Node Control/Rebirth"}, {"datatype", 11}, {"boolean", true}}})),
      0);
  const std::optional<Json> birth = next_on(observer, kNode);
  ASSERT_TRUE(birth) << observer.all_output();
  const uint64_t bdseq = (*metric_named(*birth, "bdSeq"))["value"];
  EXPECT_GE(bdseq, 1u); // one more for each attempt since the first connection
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
  const std::optional<Json> death = next_on(observer, "spBv1.0/plant/NDEATH/door1");
  ASSERT_TRUE(death) << observer.all_output();
  EXPECT_EQ((*metric_named(*death, "bdSeq"))["value"], bdseq);
}
