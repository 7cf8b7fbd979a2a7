// Debian's mosquitto for the MQTT tests: a broker on a free loopback port,
// started by the test in its working directory, and its command-line
// clients as observers (mosquitto_sub) and senders (mosquitto_pub). Every
// wait is for a line or a port, with a bound.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host_process.h"

// A port that was free a moment ago on 127.0.0.1.
int free_loopback_port();
// Whether something accepts connections on 127.0.0.1:port within `timeout`.
bool port_accepts(int port, std::chrono::milliseconds timeout);

class Broker {
public:
  // Starts mosquitto with `config` lines besides its listener (TLS, a
  // password file), on a free port (or `port`, when not 0).
  bool start(const std::vector<std::string>& config = {}, int port = 0);
  // Stops it (SIGTERM) and waits for its end.
  void stop();
  void kill();
  int port() const { return port_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  std::string output() const { return process_ ? process_->all_output() : ""; }

private:
  std::unique_ptr<HostProcess> process_;
  int port_ = 0;
  int generation_ = 0;
};

// Publishes to `probe` until `subscriber` prints "PROBE ready" (at most
// 10 s): then it has subscribed.
bool wait_subscribed(HostProcess& subscriber, int port, const std::string& probe,
                     const std::vector<std::string>& extra = {});
// A topic no other subscriber of this process uses.
std::string probe_topic();
// mosquitto_sub -v on `topics`, started and subscribed (a probe message
// came through); its messages come as "TOPIC PAYLOAD" lines. `extra`: more
// options (TLS, credentials).
bool subscribe(HostProcess& subscriber, int port, const std::vector<std::string>& topics,
               const std::vector<std::string>& extra = {});
// mosquitto_pub of one message; the exit status.
int publish(int port, const std::string& topic, const std::string& message, bool retain = false);
// The lines of `lines` that start with "TOPIC ".
std::vector<std::string> messages_on(const std::vector<std::string>& lines, const std::string& topic);
