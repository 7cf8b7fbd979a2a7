// brevanti-host's MQTT client end to end, against Debian's mosquitto broker
// started by each test on a free loopback port, observed with mosquitto_sub
// and driven with mosquitto_pub: the JSON topics, commands, and the faults a
// broker can have (absent, restarted, stalled, TLS, a wrong password).
// Outages are short: the client's reconnect delays are shortened with
// --mqtt-reconnect (the default 1 s to 30 s is tested as the tracker's unit).
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "host_process.h"
#include "mqtt_broker.h"

using namespace std::chrono_literals;

namespace {

// Starts the host on `url` with the topics under `prefix` and waits for its
// connection (when `connected`).
bool start_host(HostProcess& host, const std::string& url, const std::string& prefix,
                std::vector<std::string> args, bool connected = true) {
  // The caller's options go after the fixed ones, so every test using this helper shares the same
  // base command line. TheConfigurationFileCarriesTheOptions starts its host directly, because the
  // broker and prefix given here would otherwise compete with those in the file.
  std::vector<std::string> all{"--no-python", "--duration",          "90s", "--mqtt",
                               url,           "--mqtt-topic-prefix", prefix};
  all.insert(all.end(), args.begin(), args.end());
  if (!host.start(HOST_EXE, all))
    return false;
  // Tests that expect no connection yet, or a refused one, pass `connected` as false and then wait
  // for the line they need. Otherwise true means that the host has reported its connection, so
  // commands can be published straight away.
  return !connected || host.wait_for("^mqtt: connected to ").has_value();
}

// The host's "mqtt ..." part of its status line.
std::string mqtt_status(HostProcess& host) {
  // Each call sends a new "status" and takes the answer that comes next, so the result is current
  // and the function can be polled.
  host.send("status");
  const auto line = host.wait_for("^status: tick ");
  if (!line)
    return "";
  // The doubled word tells the client's own part from other uses of "mqtt" in the line, such as
  // the owner in "OPEN_REQUEST=TRUE (mqtt)". Without a match the whole line is returned, so that a
  // failed expectation still prints what the host said; an empty string means that no status line
  // came.
  const size_t at = line->find("mqtt mqtt");
  return at == std::string::npos ? *line : line->substr(at);
}

uint32_t status_tick(HostProcess& host) {
  host.send("status");
  const auto line = host.wait_for("^status: tick ");
  // 13 is the length of "status: tick ", and stoul stops at the first character that is not a
  // digit. A missing line gives 0, so a later "greater than" check against an earlier tick fails
  // rather than passes.
  return line ? static_cast<uint32_t>(std::stoul(line->substr(13))) : 0;
}

// Gives the number caught by the first group of `pattern`, which must therefore have a group of
// digits: "queue (\d+) " on "queue 50 " gives 50. No match gives 0, the same as a count of zero,
// which lets the polling loops call it before the field has appeared.
uint64_t count_in(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? std::stoull(match[1]) : 0;
}

// Returns the tool's own exit status, -1 if it could not be started, or -2 if it gave no status
// within 30 s. The callers compare with 0, so all three kinds of failure stop the test. `output`
// is left as it was when the start fails.
int run_tool(const std::string& program, const std::vector<std::string>& args, std::string& output) {
  HostProcess tool;
  if (!tool.start(program, args))
    return -1;
  // A tool that reads its standard input sees the end of it at once instead of waiting for text
  // that nobody will type.
  tool.close_input();
  const std::optional<int> status = tool.wait_exit(30s);
  output = tool.all_output();
  return status ? *status : -2;
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before the next statement can hand its name to another process.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A line of `subscriber` so far, or one to come within `timeout`, that
// matches `pattern`: retained messages arrive before the probe that
// subscribe() waits for.
bool received(HostProcess& subscriber, const std::string& pattern, std::chrono::milliseconds timeout = 10s) {
  // The lines already collected are searched first, and the wait begins only if none of them
  // matches, so `timeout` is spent only on a message still to come.
  return mentions(subscriber.out_lines(), pattern) || subscriber.wait_for(pattern, timeout).has_value();
}

} // namespace

TEST(HostMqtt, BirthRetainedValuesChangesAndTheWillOnAKill) {
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.output();
  HostProcess sub;
  // The observer subscribes before the host starts, so it sees the birth and the door's changes
  // live. The retained copies are checked separately below, with a second subscriber.
  ASSERT_TRUE(subscribe(sub, broker.port(), {"t/h/#"}));
  HostProcess host;
  ASSERT_TRUE(start_host(host, broker.url(), "t/h",
                         {"--simulate", "--travel", "1s", "--open-at", "0.3s", "--id", "0A1B2C3D"}))
      << host.all_output();
  const auto online = sub.wait_for("^t/h/status \\{\"state\":\"online\"");
  ASSERT_TRUE(online) << sub.all_output();
  // The search is not anchored, but the fields must follow each other in this order. A cycle of 20
  // ms is 50 cycles a second, the rate on which the timing checks of later tests rest.
  EXPECT_TRUE(std::regex_search(
      *online, std::regex("\"program\":\"[^\"]*Brevanti1[^\"]*\",\"identity\":"
                          "\"0A1B2C3D\",\"cycle\":\"T#20ms\",\"cycle_ms\":20\\.0,"
                          "\"started\":\"\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z\",\"variables\":40")))
      << *online;
  // Every variable's value in the birth, then the door's changes.
  EXPECT_TRUE(sub.wait_for("^t/h/values/OPEN_LIMIT_NC \\{\"value\":true,\"tick\":\\d+,\"time\":\"\\d{4}-"));
  EXPECT_TRUE(sub.wait_for("^t/h/values/HOLD_TIMER.PT \\{\"value\":\"T#10s\""));
  EXPECT_TRUE(sub.wait_for("^t/h/values/MOTOR_RUN \\{\"value\":true", 10s)) << sub.all_output();
  // The birth carried true for this variable, so false can only come from the simulated door
  // moving. The short travel and early opening given above bring that within the wait.
  EXPECT_TRUE(sub.wait_for("^t/h/values/OPEN_LIMIT_NC \\{\"value\":false", 10s));
  EXPECT_TRUE(sub.wait_for("^t/h/monitor \\{\"tick\":\\d+,\"cycles_per_s\":", 5s));
  // Retained: a subscriber that comes later gets the values at once.
  HostProcess late;
  ASSERT_TRUE(subscribe(late, broker.port(), {"t/h/values/OPEN_REQUEST", "t/h/status"}));
  EXPECT_TRUE(received(late, "^t/h/values/OPEN_REQUEST \\{\"value\":"));
  EXPECT_TRUE(received(late, "^t/h/status \\{\"state\":\"online\""));
  // A host killed outright: the broker publishes its last will.
  host.signal(SIGKILL);
  host.wait_exit();
  // SIGKILL cannot be caught, so the host had no chance to publish this itself. The closing anchor
  // requires a payload with the state and nothing else.
  EXPECT_TRUE(sub.wait_for("^t/h/status \\{\"state\":\"offline\"\\}$", 10s)) << sub.all_output();
}

TEST(HostMqtt, CommandsAreAnsweredAndOnlyNamedVariablesAreWritten) {
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.output();
  HostProcess sub;
  ASSERT_TRUE(subscribe(sub, broker.port(), {"c/h/reply", "c/h/status"}));
  HostProcess host;
  // Two variables are opened to writing. MOTOR_RUN exists but is left out, which lets the cases
  // below tell "not writable" from "unknown variable".
  ASSERT_TRUE(start_host(host, broker.url(), "c/h", {"--mqtt-writes", "OPEN_REQUEST,VALUE_IN"}))
      << host.all_output();
  // The rows run in order against one host and depend on each other. 70000 is above a WORD's 65535
  // and is refused, so VALUE_IN is still unforced at the first release, which fails; 16#2A (2 * 16
  // + 10 = 42) then forces it, and the last release succeeds. `reply` is a piece of a regular
  // expression, so literal braces and brackets in it are escaped.
  struct Case {
    const char* topic;
    const char* payload;
    const char* reply;
  } cases[] = {
      {"set/OPEN_REQUEST", "TRUE",
       "\\{\"command\":\"set/OPEN_REQUEST\",\"forced\":\"OPEN_REQUEST\",\"value\":\"TRUE\","
       "\"by\":\"mqtt\"\\}"},
      {"set/OPEN_REQUEST", "maybe",
       "\"name\":\"OPEN_REQUEST\",\"error\":\"OPEN_REQUEST \\(BOOL\\): 'maybe': "},
      {"set/VALUE_IN", "70000", "\"name\":\"VALUE_IN\",\"error\":\"VALUE_IN \\(WORD\\): '70000': "},
      {"set/MOTOR_RUN", "TRUE",
       "\"error\":\"MOTOR_RUN is not writable over MQTT: name it in --mqtt-writes\""},
      {"set/NO_SUCH", "1", "\\{\"command\":\"set/NO_SUCH\",\"error\":\"unknown variable 'NO_SUCH'\"\\}"},
      {"release/VALUE_IN", "", "\"error\":\"VALUE_IN is not forced\""},
      {"set/VALUE_IN", "16#2A", "\"forced\":\"VALUE_IN\",\"value\":\"42\""},
      {"release/VALUE_IN", "", "\\{\"command\":\"release/VALUE_IN\",\"released\":\"VALUE_IN\"\\}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
    // A command that was not published cannot be answered, so this ends the test instead of
    // waiting for each remaining reply. Waiting for the reply before the next publish keeps every
    // answer paired with its own command.
    ASSERT_EQ(publish(broker.port(), std::string("c/h/") + c.topic, c.payload), 0);
    EXPECT_TRUE(sub.wait_for(std::string("^c/h/reply .*") + c.reply)) << sub.all_output();
  }
  // The console shows each change from the broker and who made it.
  EXPECT_TRUE(host.wait_for("^mqtt forced OPEN_REQUEST := TRUE$")) << host.all_output();
  EXPECT_TRUE(host.wait_for("^mqtt forced VALUE_IN := 42$")) << host.all_output();
  EXPECT_TRUE(host.wait_for("^mqtt released VALUE_IN$")) << host.all_output();
  // The force is the host's like any other: status names its owner.
  host.send("status");
  const auto status = host.wait_for("^status: tick ");
  ASSERT_TRUE(status);
  // OPEN_REQUEST is still forced to TRUE: its second command, "maybe", was refused and changed
  // nothing. VALUE_IN was released by the last row, so it must not be listed.
  EXPECT_NE(status->find("OPEN_REQUEST=TRUE (mqtt)"), std::string::npos) << *status;
  EXPECT_EQ(status->find("VALUE_IN="), std::string::npos) << *status;
  // All eight rows count, the refused ones included, so a row added to the table changes this
  // number.
  EXPECT_TRUE(std::regex_search(*status, std::regex("8 commands"))) << *status;
  // A clean stop says offline itself.
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_TRUE(sub.wait_for("^c/h/status \\{\"state\":\"offline\"\\}$"));
}

TEST(HostMqtt, DeadbandAndRateLimitHoldBackValues) {
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.output();
  HostProcess sub;
  ASSERT_TRUE(subscribe(sub, broker.port(), {"d/h/values/+", "d/h/reply"}));
  HostProcess host;
  // The snapshot interval is 0 because a repeat of an unchanged value would upset the exact count
  // of VALUE_IN messages below. Only two variables are published, one for each limit under test.
  ASSERT_TRUE(start_host(host, broker.url(), "d/h",
                         {"--mqtt-writes", "VALUE_IN", "--mqtt-deadband", "VALUE_IN=5", "--mqtt-publish",
                          "VALUE_IN,HOLD_TIMER.NOW", "--mqtt-rate", "5", "--mqtt-snapshot", "0"}))
      << host.all_output();
  // The deadband is measured from a value already published, so the 0 has to be out before the
  // first command.
  ASSERT_TRUE(sub.wait_for("^d/h/values/VALUE_IN \\{\"value\":0,"));
  // 3 is within the deadband of 0, 10 beyond it.
  ASSERT_EQ(publish(broker.port(), "d/h/set/VALUE_IN", "3"), 0);
  // The reply shows that 3 was taken as a value of its own before 10 is sent. Sent together, the 3
  // might be overwritten unseen and the deadband would not be tested.
  ASSERT_TRUE(sub.wait_for("^d/h/reply .*\"value\":\"3\""));
  ASSERT_EQ(publish(broker.port(), "d/h/set/VALUE_IN", "10"), 0);
  ASSERT_TRUE(sub.wait_for("^d/h/reply .*\"value\":\"10\""));
  ASSERT_TRUE(sub.wait_for("^d/h/values/VALUE_IN \\{\"value\":10,")) << sub.all_output();
  const std::vector<std::string> values = messages_on(sub.out_lines(), "d/h/values/VALUE_IN");
  // The two messages are the 0 of the birth and the 10. A published 3 would make three, and since
  // it would have come before the 10, it would already be in the list.
  ASSERT_EQ(values.size(), 2u) << sub.all_output();
  // HOLD_TIMER.NOW changes at every cycle (50 a second): at most 5 of its
  // messages a second, so 8 of them span 7 intervals of 200 ms.
  const auto first = sub.wait_for("^d/h/values/HOLD_TIMER.NOW ");
  ASSERT_TRUE(first);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(sub.wait_for("^d/h/values/HOLD_TIMER.NOW ", 5s)) << i;
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Seven intervals of 200 ms are 1400 ms; the bound allows 200 ms for a first message that
  // arrived late. Without the limit, seven changes at 50 a second would take about 140 ms. The
  // upper bound checks that values still flow.
  EXPECT_GE(elapsed, 1200ms);
  EXPECT_LT(elapsed, 5s);
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostMqtt, SnapshotsRepeatValuesThatDoNotChange) {
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.output();
  HostProcess sub;
  ASSERT_TRUE(subscribe(sub, broker.port(), {"s/h/values/+"}));
  HostProcess host;
  ASSERT_TRUE(start_host(host, broker.url(), "s/h", {"--mqtt-publish", "SPARE_1", "--mqtt-snapshot", "0.3"}))
      << host.all_output();
  // The birth, then a snapshot every 0.3 s of a value that never changes.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(sub.wait_for("^s/h/values/SPARE_1 \\{\"value\":false,", 5s)) << i << sub.all_output();
  // The subscription covers every variable under the prefix, so silence here comes from the host:
  // OPEN_REQUEST is not named in --mqtt-publish.
  EXPECT_TRUE(messages_on(sub.out_lines(), "s/h/values/OPEN_REQUEST").empty());
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostMqtt, ABrokerAbsentAtTheStartIsConnectedWhenItComes) {
  // The port is chosen before anything listens on it, so that the host can be pointed at it first
  // and the broker started on the same number later.
  const int port = free_loopback_port();
  HostProcess host;
  ASSERT_TRUE(start_host(host, "mqtt://127.0.0.1:" + std::to_string(port), "a/h",
                         {"--simulate", "--mqtt-reconnect", "100ms,400ms"}, false));
  ASSERT_TRUE(
      host.wait_for("^mqtt: cannot connect to mqtt://127\\.0\\.0\\.1:\\d+: Connection refused; next try in "))
      << host.all_output();
  const std::string away = mqtt_status(host);
  EXPECT_TRUE(std::regex_search(away, std::regex("disconnected \\(Connection refused\\), next try in")))
      << away;
  // The PLC runs regardless.
  const uint32_t tick = status_tick(host);
  Broker broker;
  ASSERT_TRUE(broker.start({}, port)) << broker.output();
  ASSERT_TRUE(host.wait_for("^mqtt: connected to ", 10s)) << host.all_output();
  EXPECT_GT(status_tick(host), tick);
  HostProcess sub;
  ASSERT_TRUE(subscribe(sub, port, {"a/h/status"}));
  EXPECT_TRUE(received(sub, "^a/h/status \\{\"state\":\"online\""));
  // A failure that repeats is said once; the attempts are counted.
  const std::string connected = mqtt_status(host);
  // At least one failed attempt and the one that succeeded make two, although only one failure
  // line may be printed.
  EXPECT_GE(count_in(connected, "\\((\\d+) attempts\\)"), 2u) << connected;
  // rfind with position 0 tests whether the line starts with the text. The two iterators come from
  // separate calls, so out_lines() has to return a reference to one container, not a copy.
  EXPECT_EQ(std::count_if(host.out_lines().begin(), host.out_lines().end(),
                          [](const std::string& line) { return line.rfind("mqtt: cannot connect", 0) == 0; }),
            1)
      << host.all_output();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostMqtt, ABrokerRestartGetsTheBirthAgainAndTheQueueCounts) {
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.output();
  // Kept because the restarted broker must listen on the port that the host goes on trying.
  const int port = broker.port();
  HostProcess host;
  // HOLD_TIMER.NOW changes at every cycle: values queue up while the broker is away.
  ASSERT_TRUE(start_host(host, broker.url(), "r/h", {"--simulate", "--mqtt-reconnect", "200ms,500ms"}))
      << host.all_output();
  broker.stop();
  ASSERT_TRUE(host.wait_for("^mqtt: lost the connection to mqtt://127\\.0\\.0\\.1:\\d+: ", 10s))
      << host.all_output();
  // Away for a while: changes wait in the queue, bounded.
  std::string away;
  // The loop below ends at 20 queued messages or at this deadline, and the expectation after it
  // tells which. Its wait for "^never$", a line the host is not expected to print, serves as a
  // pause of 100 ms between polls.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The queue also holds events (monitor figures, log records), which a birth
  // keeps: wait for twice the values the check below counts as superseded.
  while (count_in(away = mqtt_status(host), "queue (\\d+) ") < 20 &&
         std::chrono::steady_clock::now() < deadline)
    host.wait_for("^never$", 100ms);
  EXPECT_GE(count_in(away, "queue (\\d+) "), 20u) << away;
  EXPECT_NE(away.find("disconnected"), std::string::npos) << away;
  const uint32_t tick = status_tick(host);
  ASSERT_TRUE(broker.start({}, port)) << broker.output();
  // The first connection was made in start_host, so the number 2 shows that this line reports the
  // reconnection.
  ASSERT_TRUE(host.wait_for("^mqtt: connected to .* \\(connection 2\\)$", 10s)) << host.all_output();
  // The birth again, retained (the broker keeps nothing across its restart).
  HostProcess sub;
  ASSERT_TRUE(subscribe(sub, port, {"r/h/status", "r/h/values/OPEN_LIMIT_NC"}));
  EXPECT_TRUE(received(sub, "^r/h/status \\{\"state\":\"online\""));
  EXPECT_TRUE(received(sub, "^r/h/values/OPEN_LIMIT_NC \\{\"value\":"));
  // The values queued while away were superseded by the birth's.
  const std::string back = mqtt_status(host);
  EXPECT_GE(count_in(back, "(\\d+) superseded"), 10u) << back;
  // The leading space matters: without it "disconnected, " would match as well.
  EXPECT_NE(back.find(" connected, "), std::string::npos) << back;
  EXPECT_GT(status_tick(host), tick);
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostMqtt, ABrokerThatStopsReadingFillsTheQueueNotThePlc) {
  // A broker that accepts the connection, acknowledges it, then never reads
  // again nor acknowledges a message.
  HostProcess stalled;
  // The small receive buffer, set before listen so that the accepted socket inherits it, fills
  // soon and blocks the host's sending. Port 0 lets the system choose, and the number is flushed
  // because it is printed into a pipe. The sleep keeps the socket open, so the host sees a silent
  // broker and not a lost connection.
  ASSERT_TRUE(stalled.start(PYTHON, {"-c", R"(
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
client, _ = server.accept()
client.recv(1024)
client.sendall(b"\x20\x02\x00\x00")
print("acknowledged", flush=True)
time.sleep(120)
)"}));
  const auto port = stalled.wait_for("^\\d+$");
  ASSERT_TRUE(port);
  HostProcess host;
  // At QoS 1 a message is finished only when the broker acknowledges it, which this one never
  // does, so the small queue of 50 fills quickly.
  ASSERT_TRUE(
      start_host(host, "mqtt://127.0.0.1:" + *port, "x/h",
                 {"--simulate", "--stats", "--mqtt-qos", "1", "--mqtt-rate", "0", "--mqtt-queue", "50"}))
      << host.all_output();
  ASSERT_TRUE(host.wait_for("^mqtt: the outgoing queue is full \\(50 messages", 15s)) << host.all_output();
  // Read once the queue is full, so the cycle rate is measured only while the broker is stalled.
  const uint32_t tick = status_tick(host);
  const auto from = std::chrono::steady_clock::now();
  host.wait_for("^never$", 1s);
  const std::string status = mqtt_status(host);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  EXPECT_GE(count_in(status, "(\\d+) dropped"), 1u) << status;
  // The queue stays exactly at its limit while the dropped count grows, and the client still calls
  // itself connected, since a stall is not a lost connection.
  EXPECT_EQ(count_in(status, "queue (\\d+) "), 50u) << status;
  EXPECT_NE(status.find(" connected, "), std::string::npos) << status;
  // --stats says so too, every second.
  EXPECT_TRUE(host.wait_for("^stats: .*; mqtt connected, \\d+ sent, queue 50, [1-9]\\d* dropped$", 5s))
      << host.all_output();
  // The PLC keeps its rate (50 cycles a second; generous for a loaded machine).
  EXPECT_GT(status_tick(host) - tick, static_cast<uint32_t>(seconds * 50 * 0.6));
  host.send("quit");
  // The host has to end with 0 even though the broker takes nothing more from it, so the exit is
  // given 20 s.
  EXPECT_EQ(host.wait_exit(20s), 0);
}

TEST(HostMqtt, TlsWithACertificateAuthorityAndAClientCertificate) {
  std::string out;
  // Shared by the authority and both certificates. -nodes leaves the private keys unencrypted, so
  // neither openssl nor the programs that load them ask for a passphrase.
  const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};
  // Makes NAME.key and the signing request NAME.csr. The tool's text lands in the captured `out`,
  // which the assertions print when a step fails.
  auto request = [&](const std::string& name, const std::string& cn) {
    std::vector<std::string> args{"req"};
    args.insert(args.end(), key.begin(), key.end());
    args.insert(args.end(), {"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn});
    return run_tool(OPENSSL, args, out);
  };
  std::vector<std::string> ca{"req", "-x509"};
  ca.insert(ca.end(), key.begin(), key.end());
  ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=brevanti test CA"});
  ASSERT_EQ(run_tool(OPENSSL, ca, out), 0) << out;
  // The clients connect by IP address, which is checked against the certificate's alternative
  // names, so the address must be listed there; the common name is just "server".
  write_file("server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  for (const char* name : {"server", "client"}) {
    ASSERT_EQ(request(name, name), 0) << out;
    std::vector<std::string> sign{"x509",
                                  "-req",
                                  "-in",
                                  std::string(name) + ".csr",
                                  "-CA",
                                  "ca.pem",
                                  "-CAkey",
                                  "ca.key",
                                  "-CAcreateserial",
                                  "-days",
                                  "2",
                                  "-out",
                                  std::string(name) + ".pem"};
    // openssl takes these extensions from a file when it signs. Only the server is reached by
    // address, so the client's certificate goes without them.
    if (std::string(name) == "server")
      sign.insert(sign.end(), {"-extfile", "server.ext"});
    ASSERT_EQ(run_tool(OPENSSL, sign, out), 0) << out;
  }
  Broker broker;
  ASSERT_TRUE(broker.start(
      {"cafile ca.pem", "certfile server.pem", "keyfile server.key", "require_certificate true"}))
      << broker.output();
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port());
  HostProcess sub;
  // The broker demands a certificate from every client, so the observer presents one too; it
  // shares the host's.
  ASSERT_TRUE(subscribe(sub, broker.port(), {"tls/h/status"},
                        {"--cafile", "ca.pem", "--cert", "client.pem", "--key", "client.key"}))
      << sub.all_output();
  HostProcess host;
  ASSERT_TRUE(start_host(host, url, "tls/h",
                         {"--mqtt-ca", "ca.pem", "--mqtt-cert", "client.pem", "--mqtt-key", "client.key"}))
      << host.all_output();
  EXPECT_TRUE(sub.wait_for("^tls/h/status \\{\"state\":\"online\""));
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
  // Without its certificate the broker turns the client away, and it says so.
  HostProcess refused;
  // The authority is still given, so the server's certificate can be verified and the missing
  // client certificate is the one difference from the host above.
  ASSERT_TRUE(
      start_host(refused, url, "tls/h", {"--mqtt-ca", "ca.pem", "--mqtt-reconnect", "100ms,200ms"}, false));
  EXPECT_TRUE(refused.wait_for("^mqtt: cannot connect to mqtts://127\\.0\\.0\\.1:\\d+: ", 10s))
      << refused.all_output();
  // A host that never reached its broker still obeys the console and exits with 0: a failed
  // connection is not a failed run.
  refused.send("quit");
  EXPECT_EQ(refused.wait_exit(), 0);
}

TEST(HostMqtt, AWrongPasswordIsSaidClearlyAndTriedAgain) {
  std::string out;
  ASSERT_EQ(run_tool(MOSQUITTO_PASSWD, {"-b", "-c", "passwords", "plc", "right-secret"}, out), 0) << out;
  write_file("wrong.txt", "wrong-secret\n");
  write_file("right.txt", "right-secret\n");
  Broker broker;
  ASSERT_TRUE(broker.start({"password_file passwords", "allow_anonymous false"})) << broker.output();
  HostProcess host;
  ASSERT_TRUE(start_host(
      host, broker.url(), "p/h",
      {"--mqtt-user", "plc", "--mqtt-password-file", "wrong.txt", "--mqtt-reconnect", "100ms,200ms"}, false));
  // The pattern accepts both spellings of the word and an optional full stop, so it does not hang
  // on the exact wording of the reason.
  ASSERT_TRUE(host.wait_for("^mqtt: cannot connect to mqtt://127\\.0\\.0\\.1:\\d+: Connection Refused: not "
                            "authori[sz]ed\\.?; next try in ",
                            10s))
      << host.all_output();
  std::string status;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (count_in(status = mqtt_status(host), "\\((\\d+) attempts\\)") < 3 &&
         std::chrono::steady_clock::now() < deadline)
    host.wait_for("^never$", 100ms);
  // Three attempts mean that the host went on trying after a refusal, which a wrong password could
  // have made final.
  EXPECT_GE(count_in(status, "\\((\\d+) attempts\\)"), 3u) << status;
  EXPECT_NE(status.find("not authori"), std::string::npos) << status;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
  // Both passwords contain "secret", so this one search covers them: no password may appear in
  // anything the host printed, error lines included.
  EXPECT_EQ(host.all_output().find("secret"), std::string::npos) << host.all_output();

  HostProcess right;
  // The counterpart: the same broker and user with the right password connect, so the refusal
  // above was due to the password alone.
  ASSERT_TRUE(
      start_host(right, broker.url(), "p/h", {"--mqtt-user", "plc", "--mqtt-password-file", "right.txt"}))
      << right.all_output();
  right.send("quit");
  EXPECT_EQ(right.wait_exit(), 0);
}

TEST(HostMqtt, TheConfigurationFileCarriesTheOptions) {
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.output();
  HostProcess sub;
  ASSERT_TRUE(subscribe(sub, broker.port(), {"cfg/#"}));
  // The deadband list mixes a plain number with a NAME=number text, so the reader of the file has
  // to accept both types in one array.
  write_file("host.toml", "[mqtt]\nbroker = \"" + broker.url() +
                              "\"\ntopic-prefix = \"cfg/h\"\npublish = [\"OPEN_REQUEST\", \"SPARE_1\"]\n"
                              "deadband = [0.5, \"VALUE_IN=2\"]\nrate = 2\n");
  HostProcess host;
  ASSERT_TRUE(host.start(HOST_EXE, {"--no-python", "--config", "host.toml"}));
  ASSERT_TRUE(host.wait_for("^mqtt: connected to ")) << host.all_output();
  // Two is the number of names in `publish`; the host without such a list announced 40. The topic
  // itself shows that the prefix came from the file.
  EXPECT_TRUE(sub.wait_for("^cfg/h/status \\{\"state\":\"online\".*\"variables\":2\\}$"));
  EXPECT_TRUE(sub.wait_for("^cfg/h/values/SPARE_1 "));
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostMqtt, UnsafeOrIncompleteSettingsAreRefused) {
  // The file exists and is not of zero length, but its first line is empty, which has to be told
  // apart from a file that cannot be read.
  write_file("empty.txt", "\n");
  // `message` is a regular expression searched for in the error lines, so literal square brackets
  // are escaped. Several rows give --mqtt without a URL and expect the complaint to be about the
  // option that follows.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--mqtt", "mqtt://192.0.2.1"}, 2, "beyond loopback: give credentials"},
      {{"--mqtt", "mqtts://192.0.2.1", "--mqtt-ca", "ca.pem"}, 2, "beyond loopback"},
      {{"--mqtt-qos", "1"}, 2, "the --mqtt-... options need --mqtt"},
      {{"--mqtt", "http://127.0.0.1"}, 2, "is not mqtt://HOST\\[:PORT\\] or mqtts://HOST\\[:PORT\\]"},
      {{"--mqtt", "--mqtt-qos", "2"}, 2, "--mqtt-qos: '2' is neither 0 nor 1"},
      {{"--mqtt", "--mqtt-password-file", "empty.txt"}, 2, "--mqtt-password-file needs --mqtt-user"},
      {{"--mqtt", "--mqtt-user", "u", "--mqtt-password-file", "missing.txt"}, 2, "cannot read a password"},
      {{"--mqtt", "--mqtt-user", "u", "--mqtt-password-file", "empty.txt"},
       2,
       "the first line of empty.txt is empty"},
      {{"--mqtt", "--mqtt-password", "x"}, 2, "unknown option '--mqtt-password'"},
      {{"--mqtt", "--mqtt-ca", "ca.pem"}, 2, "need a broker at mqtts://"},
      {{"--mqtt", "--mqtt-cert", "c.pem"}, 2, "--mqtt-cert and --mqtt-key go together"},
      {{"--mqtt", "--mqtt-sparkplug", "group"}, 2, "is not GROUP/NODE"},
      {{"--mqtt", "--mqtt-topic-prefix", "a/#"}, 2, "is not a topic prefix"},
      {{"--mqtt", "--mqtt-sparkplug", "g/n", "--mqtt-topic-prefix", "a/b"},
       2,
       "--mqtt-topic-prefix names the JSON topics; a Sparkplug B node's are spBv1.0/g/.../n"},
      {{"--mqtt", "--mqtt-keepalive", "1s"}, 2, "is not a time of 5 s or more"},
      {{"--mqtt", "--mqtt-reconnect", "5s,1s"}, 2, "the first delay is longer than the last"},
      // Names are checked against the program before it starts.
      {{"--mqtt", "--mqtt-publish", "NO_SUCH"}, 2, "--mqtt-publish: unknown variable 'NO_SUCH'"},
      {{"--mqtt", "--mqtt-writes", "NO_SUCH"}, 2, "--mqtt-writes: unknown variable 'NO_SUCH'"},
      {{"--mqtt", "--mqtt-deadband", "NO_SUCH=1"}, 2, "--mqtt-deadband: unknown variable 'NO_SUCH'"},
  };
  for (const Case& c : cases) {
    // A new host runs for each row, so one refusal cannot affect the next. The short duration
    // limits the run of a host that starts when it should have refused.
    std::vector<std::string> args{"--no-python", "--duration", "5s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostProcess host;
    std::string line;
    for (const std::string& a : c.args)
      line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(run_host_to_end(args, host), c.status) << host.all_output();
    EXPECT_TRUE(mentions(host.err_lines(), c.message)) << host.all_output();
    EXPECT_TRUE(host.out_lines().empty()) << host.all_output(); // refused before the start
  }
}
