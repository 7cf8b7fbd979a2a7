/*
 * Registers the client's command-line options and turns their text into a Settings. While the
 * options are parsed, the callbacks test one option at a time, store what it gives and throw
 * through refuse() on bad text. Relations between options wait for check_settings(), which is
 * registered as a check and also reads the password file and fills in the default topic prefix.
 * The callbacks hold a pointer to the caller's Settings, so that object must outlive the parse and
 * the check. Names of variables are collected here but not looked up.
 */
#include "mqtt_options.h"

#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>

#include "iec_values.h"
#include "loopback.h"
#include "option_lists.h"
#include "options.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace host::mqtt {

namespace {

constexpr const char* kGroup = "MQTT client";

[[noreturn]] void refuse(const std::string& message) { throw CLI::ValidationError(message); }

// The whole text must be a number: 1.5x stops before the x and is refused, as are inf and nan,
// which from_chars() itself accepts. value may have been set even when the result is false.
bool parse_number(const std::string& text, double& value) {
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Both bounds are included. A minus sign fails, because from_chars() takes none for an unsigned
// type, and a number too large for 64 bits fails instead of wrapping round.
bool parse_count(const std::string& text, uint64_t low, uint64_t high, uint64_t& value) {
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// A duration ("30s", "T#500ms") or a plain number of seconds ("60", "0.5").
bool parse_seconds_or_duration(const std::string& text, int64_t& ns) {
  double seconds = 0;
  // 30s is not a number as a whole and goes on to parse_duration(); 0.5 is one and becomes
  // 500000000 ns. The limit of a million seconds keeps the product at 1e15, far inside 64 bits.
  if (parse_number(text, seconds)) {
    if (seconds < 0 || seconds > 1e6)
      return false;
    ns = std::llround(seconds * 1e9);
    return true;
  }
  std::string why;
  return parse_duration(text, ns, why) && ns >= 0;
}

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]", HOST a name, an IPv4
// address or a bracketed IPv6 address.
bool parse_url(const std::string& text, Settings& s) {
  // With the scheme mqtts and the rest [::1]:8884/, the slash goes first, then the brackets give
  // the host ::1 and the text after the colon gives port 8884.
  std::string rest;
  if (text.rfind("mqtt://", 0) == 0) {
    s.tls = false;
    rest = text.substr(7);
  } else if (text.rfind("mqtts://", 0) == 0) {
    s.tls = true;
    rest = text.substr(8);
  } else
    return false;
  if (!rest.empty() && rest.back() == '/')
    rest.pop_back();
  std::string host = rest, port_text;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos)
      return false;
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return false;
      port_text = after.substr(1);
    }
  } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  // An @ is refused, so a user name or password cannot be given in the URL; they have options of
  // their own. A slash here is a path or more than one slash at the end.
  if (host.empty() || host.find_first_of("/@ ") != std::string::npos)
    return false;
  // The default port follows the scheme and stays when the port is absent or empty, as in broker:
  // with nothing behind the colon.
  uint64_t port = s.tls ? 8883 : 1883;
  if (!port_text.empty() && !parse_count(port_text, 1, 65535, port))
    return false;
  s.host = host;
  s.port = static_cast<int>(port);
  return true;
}

// A name takes one level of a topic, so the separator / is refused along with the wildcards + and
// #.
bool valid_sparkplug_id(const std::string& id) {
  return !id.empty() && id.find_first_of("/+#") == std::string::npos;
}

// A slash inside is allowed, as in plant/line1. One at either end would make an empty topic level.
bool valid_prefix(const std::string& prefix) {
  return !prefix.empty() && prefix.find_first_of("+#") == std::string::npos && prefix.front() != '/' &&
         prefix.back() != '/';
}

// Reads the first line alone. error is set when there is no password to return, whether the file
// cannot be read or the line is empty.
std::string read_password(const std::string& path, std::string& error) {
  std::ifstream file(path);
  std::string password;
  if (!file || !std::getline(file, password)) {
    error = "--mqtt-password-file: cannot read a password from " + path;
    return {};
  }
  // getline() leaves the carriage return of a Windows line end in the text. Trailing spaces go
  // with it, so a line of spaces counts as empty and a password cannot end in one.
  while (!password.empty() && (password.back() == '\r' || password.back() == ' '))
    password.pop_back();
  if (password.empty())
    error = "--mqtt-password-file: the first line of " + path + " is empty";
  return password;
}

// The relations between the options; "" when they agree.
std::string check_settings(Settings& s, bool tuned) {
  // Without --mqtt there is nothing to set up, and an option that would then have no effect is an
  // error rather than ignored.
  if (!s.enabled)
    return tuned ? "the --mqtt-... options need --mqtt" : "";
#if !BREVANTI_MQTT_TLS
  if (s.tls)
    return "--mqtt " + s.url() +
           ": this build has no TLS (its libmosquitto is built without OpenSSL); use mqtt:// with "
           "--mqtt-user and --mqtt-password-file, or a local broker that bridges over TLS";
#endif
  if (!s.password_file.empty() && s.user.empty())
    return "--mqtt-password-file needs --mqtt-user";
  // Refuses one without the other; both or neither pass. The tests below can therefore look at
  // cert alone and mean the pair.
  if (s.cert.empty() != s.key.empty())
    return "--mqtt-cert and --mqtt-key go together";
  if (!s.tls && (!s.ca.empty() || !s.cert.empty()))
    return "--mqtt-ca, --mqtt-cert and --mqtt-key need a broker at mqtts://";
  // Two tests are enough here: by now a password file implies a user, and a certificate implies a
  // key and TLS. A user name alone does not meet the rule for a broker beyond loopback.
  if (!is_loopback_host(s.host) && s.password_file.empty() && s.cert.empty())
    return "--mqtt " + s.url() +
           " is beyond loopback: give credentials (--mqtt-user and --mqtt-password-file) or a client "
           "certificate (--mqtt-cert and --mqtt-key over mqtts://)";
  // This must come before the default prefix is filled in further down: with that in place a
  // Sparkplug node would look as if it had been given a prefix.
  if (s.sparkplug() && !s.prefix.empty())
    return "--mqtt-topic-prefix names the JSON topics; a Sparkplug B node's are spBv1.0/" +
           s.sparkplug_group + "/.../" + s.sparkplug_node + " (give one of the two)";
  if (s.reconnect_min_ns > s.reconnect_max_ns)
    return "--mqtt-reconnect: the first delay is longer than the last";
  // The file is read after the options have been found to agree, so a contradiction among them is
  // reported before a file that cannot be read.
  if (!s.password_file.empty()) {
    std::string error;
    s.password = read_password(s.password_file, error);
    if (!error.empty())
      return error;
  }
  if (s.prefix.empty())
    s.prefix = "brevanti/" + topic_safe_hostname();
  return "";
}

} // namespace

// Puts back the brackets parse_url() took off: a colon in the host marks an IPv6 address, so ::1
// with port 1883 reads [::1]:1883 after the scheme. User and password are not part of it, which
// matters because the text goes into events and the status.
std::string Settings::url() const {
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

bool is_loopback_host(const std::string& host) { return is_loopback_name(host); }

// Names this machine in the default client identifier and the default topic prefix, so the
// characters with a meaning in topics become underscores: lab/pc#2 turns into lab_pc_2.
std::string topic_safe_hostname() {
  std::string name;
#ifdef _WIN32
  // Windows keeps the computer's name in the environment of every process.
  if (const char* computer = getenv("COMPUTERNAME"))
    name = computer;
#else
  // A name that is too long may be cut off without a terminating zero; the zeroed buffer and the
  // last byte held back keep the string terminated.
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) == 0)
    name = buffer;
#endif
  if (name.empty())
    name = "host";
  for (char& c : name)
    if (c == '+' || c == '#' || c == '/')
      c = '_';
  return name;
}

void add_mqtt_options(OptionTable& table, Settings& settings) {
  CLI::App& app = table.app();
  // The callbacks capture this pointer by value, as they run after this function has returned.
  Settings* s = &settings;
  std::vector<CLI::Option*> tuning;
  CLI::Option* mqtt =
      app.add_option_function<std::string>(
             "--mqtt,--mqtt-broker",
             [s](const std::string& value) {
               // A bare --mqtt arrives with an empty value and keeps the broker that Settings
               // starts with.
               s->enabled = true;
               if (!value.empty() && !parse_url(value, *s))
                 refuse("--mqtt: '" + value + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
             },
             "publish the variables to an MQTT broker (default mqtt://127.0.0.1:1883; also --mqtt-broker, or "
             "broker in a [mqtt] table of the configuration file)")
          ->expected(0, 1)
          ->option_text("[URL]")
          ->group(kGroup);
  tuning.push_back(app.add_option("--mqtt-client-id", s->client_id,
                                  "the client identifier (default brevanti-HOSTNAME-PID)")
                       ->option_text("ID")
                       ->group(kGroup));
  tuning.push_back(app.add_option("--mqtt-user", s->user, "the user name given to the broker")
                       ->option_text("USER")
                       ->group(kGroup));
  tuning.push_back(app.add_option("--mqtt-password-file", s->password_file,
                                  "the password is the first line of FILE (never on the command line)")
                       ->option_text("FILE")
                       ->group(kGroup));
  tuning.push_back(app.add_option("--mqtt-ca", s->ca,
                                  "the certificate authority that signed the broker's "
                                  "certificate (default: the system's)")
                       ->option_text("FILE")
                       ->group(kGroup));
  tuning.push_back(app.add_option("--mqtt-cert", s->cert, "this client's certificate (PEM)")
                       ->option_text("FILE")
                       ->group(kGroup));
  tuning.push_back(app.add_option("--mqtt-key", s->key, "this client's private key (PEM)")
                       ->option_text("FILE")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-qos",
                          [s](const std::string& value) {
                            if (value != "0" && value != "1")
                              refuse("--mqtt-qos: '" + value + "' is neither 0 nor 1");
                            s->qos = value == "1" ? 1 : 0;
                          },
                          "quality of service of what the host publishes (default 0)")
                       ->option_text("0|1")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-protocol",
                          [s](const std::string& value) {
                            if (value != "3.1.1" && value != "5")
                              refuse("--mqtt-protocol: '" + value + "' is neither 3.1.1 nor 5");
                            // 4 is the protocol level that MQTT 3.1.1 sends in its CONNECT. The
                            // client tests for 5 and takes anything else as 3.1.1.
                            s->protocol = value == "5" ? 5 : 4;
                          },
                          "the protocol version (default 3.1.1)")
                       ->option_text("3.1.1|5")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-topic-prefix",
                          [s](const std::string& value) {
                            if (!valid_prefix(value))
                              refuse("--mqtt-topic-prefix: '" + value +
                                     "' is not a topic prefix (no + or #, no / at either end)");
                            s->prefix = value;
                          },
                          "the topics' prefix (default brevanti/HOSTNAME)")
                       ->option_text("PREFIX")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::vector<std::string>>(
                          "--mqtt-publish",
                          [s](const std::vector<std::string>& values) {
                            // Naming variables replaces the default of all. The word all among
                            // them brings it back, and names beside it are still stored;
                            // Client::start() then leaves out the duplicates.
                            s->publish_all = false;
                            for (const std::string& value : values)
                              for (const std::string& name : split_comma_list(value)) {
                                if (name == "all")
                                  s->publish_all = true;
                                else
                                  s->publish.push_back(name);
                              }
                          },
                          "the variables published (default all)")
                       ->option_text("NAME,...|all")
                       ->allow_extra_args(false)
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::vector<std::string>>(
                          "--mqtt-writes",
                          [s](const std::vector<std::string>& values) {
                            for (const std::string& value : values)
                              for (const std::string& name : split_comma_list(value))
                                s->writes.push_back(name);
                          },
                          "the variables that commands from the broker may force (default none)")
                       ->option_text("NAME,...")
                       ->allow_extra_args(false)
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::vector<std::string>>(
                          "--mqtt-deadband",
                          [s](const std::vector<std::string>& values) {
                            for (const std::string& value : values) {
                              // DOOR.POS=2 is split at the first equals sign into name and number,
                              // while 0.5 has none and sets the general deadband. The test for
                              // position 0 refuses =2, which has no name, and DOOR.POS= fails
                              // because an empty text is not a number.
                              const size_t equals = value.find('=');
                              const std::string number =
                                  equals == std::string::npos ? value : value.substr(equals + 1);
                              double deadband = 0;
                              if (!parse_number(number, deadband) || deadband < 0 || equals == 0)
                                refuse("--mqtt-deadband: '" + value +
                                       "' is not a deadband (0.5) or a variable's (DOOR.POS=2)");
                              if (equals == std::string::npos)
                                s->deadband = deadband;
                              else
                                s->deadbands.emplace_back(value.substr(0, equals), deadband);
                            }
                          },
                          "a number is published again only when it moved this far from the value last "
                          "published; NAME=VALUE for one variable; repeatable")
                       ->option_text("[NAME=]VALUE")
                       ->allow_extra_args(false)
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-rate",
                          [s](const std::string& value) {
                            if (!parse_number(value, s->rate) || s->rate < 0 || s->rate > 1000)
                              refuse("--mqtt-rate: '" + value + "' is not a rate (0 to 1000 per second)");
                          },
                          "at most N messages a second for each variable (default 10; 0: every change)")
                       ->option_text("N")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-snapshot",
                          [s](const std::string& value) {
                            if (!parse_seconds_or_duration(value, s->snapshot_ns))
                              refuse("--mqtt-snapshot: '" + value + "' is not a time (60, 60s, 0: never)");
                          },
                          "publish every value this often, changed or not (seconds; default 60; 0: never)")
                       ->option_text("TIME")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-keepalive",
                          [s](const std::string& value) {
                            int64_t ns = 0;
                            // MQTT carries the keep-alive as a 16-bit number of seconds, hence the
                            // upper bound of 65535 s.
                            if (!parse_seconds_or_duration(value, ns) || ns < 5000000000 ||
                                ns > 65535000000000)
                              refuse("--mqtt-keepalive: '" + value + "' is not a time of 5 s or more");
                            // Whole seconds are kept and the rest is dropped: 7.9 becomes 7.
                            s->keepalive_s = static_cast<int>(ns / 1000000000);
                          },
                          "the keep-alive interval (default 30s); a broker silent half as long again is "
                          "taken for gone")
                       ->option_text("TIME")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-reconnect",
                          [s](const std::string& value) {
                            const std::vector<std::string> parts = split_comma_list(value);
                            std::string why;
                            // The first delay must be at least 10 ms, which keeps a failing client
                            // from trying again without a pause. Whether the first is longer than
                            // the last is tested in check_settings().
                            if (parts.size() != 2 || !parse_duration(parts[0], s->reconnect_min_ns, why) ||
                                !parse_duration(parts[1], s->reconnect_max_ns, why) ||
                                s->reconnect_min_ns < 10000000)
                              refuse("--mqtt-reconnect: '" + value +
                                     "' is not FIRST,LAST like 1s,30s (FIRST 10 ms or more)");
                          },
                          "the delay before the first new attempt, doubled up to the last (default 1s,30s; "
                          "each with a random part)")
                       ->option_text("FIRST,LAST")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-queue",
                          [s](const std::string& value) {
                            uint64_t n = 0;
                            if (!parse_count(value, 1, 10000000, n))
                              refuse("--mqtt-queue: '" + value + "' is not a number of messages (1 or more)");
                            s->queue_messages = n;
                          },
                          "messages kept for the broker while it is away or slow (default 10000; the "
                          "oldest go first)")
                       ->option_text("N")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-queue-bytes",
                          [s](const std::string& value) {
                            uint64_t n = 0;
                            if (!parse_count(value, 1024, uint64_t{1} << 32, n))
                              refuse("--mqtt-queue-bytes: '" + value +
                                     "' is not a size (1024 bytes or more)");
                            s->queue_bytes = n;
                          },
                          "and at most this many bytes of them (default 1048576)")
                       ->option_text("BYTES")
                       ->group(kGroup));
  tuning.push_back(app.add_option_function<std::string>(
                          "--mqtt-sparkplug",
                          [s](const std::string& value) {
                            // The split is at the first slash, so plant/line/1 leaves line/1 as
                            // the node, which is refused for its slash; plant/ is refused for its
                            // empty node.
                            const size_t slash = value.find('/');
                            if (slash == std::string::npos || !valid_sparkplug_id(value.substr(0, slash)) ||
                                !valid_sparkplug_id(value.substr(slash + 1)))
                              refuse("--mqtt-sparkplug: '" + value +
                                     "' is not GROUP/NODE (two names without / + #)");
                            s->sparkplug_group = value.substr(0, slash);
                            s->sparkplug_node = value.substr(slash + 1);
                          },
                          "speak Sparkplug B as edge node NODE of group GROUP instead of the JSON topics")
                       ->option_text("GROUP/NODE")
                       ->group(kGroup));
  // The lambda takes copies of the pointers and of the list, because the local variables are gone
  // when it runs. An option that was not given counts 0; --mqtt-qos 1 on its own makes given 1,
  // and without --mqtt that is refused.
  table.add_check([s, mqtt, tuning] {
    size_t given = 0;
    for (const CLI::Option* option : tuning)
      given += option->count();
    (void)mqtt;
    return check_settings(*s, given > 0);
  });
}

} // namespace host::mqtt
