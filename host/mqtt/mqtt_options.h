// The MQTT client's options (--mqtt and the --mqtt-... family), in the
// host's one option table; every one of them can also be given in the
// configuration file (`mqtt = "mqtt://127.0.0.1"`, or a table `[mqtt]` with
// `qos = 1`, `publish = ["OPEN_REQUEST", "MOTOR_RUN"]`).
//
// The rules the checks apply:
// - the broker is the one the user names; `--mqtt` alone is
//   mqtt://127.0.0.1:1883;
// - a broker beyond loopback needs credentials (--mqtt-user with
//   --mqtt-password-file) or a client certificate (--mqtt-cert and
//   --mqtt-key over mqtts://);
// - the password comes only from a file, whose first line it is; it is
//   never printed;
// - writes from the broker are refused until --mqtt-writes names the
//   variables they may force.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace host {
class OptionTable;
}

namespace host::mqtt {

struct Settings {
  bool enabled = false;
  std::string host = "127.0.0.1";
  int port = 1883;
  bool tls = false;
  std::string client_id; // empty: brevanti-HOSTNAME-PID
  std::string user;
  std::string password_file;
  std::string password; // read from password_file; never printed
  std::string ca, cert, key;
  int qos = 0;
  int protocol = 4;   // 4: MQTT 3.1.1, 5: MQTT 5
  std::string prefix; // topics' prefix; empty until checked, then brevanti/HOSTNAME by default
  bool publish_all = true;
  std::vector<std::string> publish;                      // --mqtt-publish NAME,...
  std::vector<std::string> writes;                       // --mqtt-writes NAME,...
  double deadband = 0;                                   // for every number
  std::vector<std::pair<std::string, double>> deadbands; // per variable
  double rate = 10;                                      // messages per second and variable; 0: no limit
  int64_t snapshot_ns = 60000000000;                     // 0: no snapshots
  int keepalive_s = 30;
  int64_t reconnect_min_ns = 1000000000;
  int64_t reconnect_max_ns = 30000000000;
  size_t queue_messages = 10000;
  size_t queue_bytes = size_t{1} << 20;
  std::string sparkplug_group, sparkplug_node; // --mqtt-sparkplug GROUP/NODE
  bool sparkplug() const { return !sparkplug_node.empty(); }
  // "mqtt://127.0.0.1:1883", for messages.
  std::string url() const;
};

// Adds --mqtt and the --mqtt-... options to the host's option table; their
// checks fill the settings' defaults and read the password file.
void add_mqtt_options(OptionTable& table, Settings& settings);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const std::string& host);
// The machine's name as a topic level: '+', '#' and '/' become '_'.
std::string topic_safe_hostname();

} // namespace host::mqtt
