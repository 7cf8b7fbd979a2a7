/*
 * Runs a mosquitto broker as a child process on the loopback interface and drives its command-line
 * clients. Broker::start writes a configuration file, starts the process and returns once the port
 * accepts connections; stop and kill end it and drop it. For observers, subscribe starts
 * mosquitto_sub and then publishes probe messages until one is printed, so that messages sent
 * after it returns are not missed. The output lines are then sorted by topic with messages_on.
 */
#include "mqtt_broker.h"

#include <unistd.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname tells
  // which. Closing the socket gives it up again, so another process may take it before the caller
  // does.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool port_accepts(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tries at least once, even with a timeout of 0.
  do {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected)
      return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool Broker::start(const std::vector<std::string>& config, int port) {
  // A port taken between the probe and the broker's bind: another one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = port ? port : free_loopback_port();
    // The counter goes up with each attempt and each restart, so no configuration file of this
    // broker is overwritten.
    const std::string path = "mosquitto-" + std::to_string(++generation_) + ".conf";
    std::ofstream file(path);
    file << "listener " << port_ << " 127.0.0.1\n"
         << "log_dest stdout\nlog_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         << "persistence false\n";
    // As root, mosquitto would become the user "mosquitto", who cannot read
    // the test's keys and password files.
    if (geteuid() == 0)
      file << "user root\n";
    bool anonymous_given = false;
    for (const std::string& line : config) {
      file << line << "\n";
      // Only a line that begins with this option counts; otherwise anonymous clients are let in
      // below.
      anonymous_given = anonymous_given || line.rfind("allow_anonymous", 0) == 0;
    }
    if (!anonymous_given)
      file << "allow_anonymous true\n";
    // Closed before the start, so that mosquitto reads the whole file and not what happens to be
    // flushed.
    file.close();
    process_ = std::make_unique<HostProcess>();
    if (!process_->start(MOSQUITTO, {"-c", path}))
      return false;
    if (port_accepts(port_, 5s))
      return true;
    process_.reset();
    if (port)
      std::this_thread::sleep_for(200ms); // the same port again: its last user may still hold it
  }
  return false;
}

void Broker::stop() {
  if (!process_)
    return;
  // Waiting before the reset lets the broker end by itself. Afterwards pid() is -1 and output() is
  // empty.
  process_->signal(SIGTERM);
  process_->wait_exit(10s);
  process_.reset();
}

void Broker::kill() {
  if (!process_)
    return;
  process_->signal(SIGKILL);
  process_->wait_exit(10s);
  process_.reset();
}

std::string probe_topic() {
  static int probes = 0;
  // The process id keeps test programs that run side by side apart, the counter the calls within
  // one.
  return "probe/" + std::to_string(getpid()) + "-" + std::to_string(++probes);
}

bool wait_subscribed(HostProcess& subscriber, int port, const std::string& probe,
                     const std::vector<std::string>& extra) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // A message published before the subscription exists is lost, as it is not retained, so a new
  // one is sent each round.
  while (std::chrono::steady_clock::now() < deadline) {
    HostProcess client;
    std::vector<std::string> args{"-h", "127.0.0.1", "-p", std::to_string(port), "-t", probe, "-m", "ready"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (client.start(MOSQUITTO_PUB, args)) {
      client.close_input();
      client.wait_exit(10s);
    }
    // The probe goes into a regular expression as it is and must not contain special characters;
    // probe_topic() gives none.
    if (subscriber.wait_for("^" + probe + " ready$", 200ms))
      return true;
  }
  return false;
}

bool subscribe(HostProcess& subscriber, int port, const std::vector<std::string>& topics,
               const std::vector<std::string>& extra) {
  // Subscribed once a probe published to its own topic comes through
  // (mosquitto_sub flushes each message it prints, not its debug lines).
  const std::string probe = probe_topic();
  std::vector<std::string> args{"-v", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", probe};
  for (const std::string& topic : topics) {
    args.push_back("-t");
    args.push_back(topic);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return subscriber.start(MOSQUITTO_SUB, args) && wait_subscribed(subscriber, port, probe, extra);
}

int publish(int port, const std::string& topic, const std::string& message, bool retain) {
  HostProcess client;
  std::vector<std::string> args{"-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic, "-m", message};
  if (retain)
    args.push_back("-r");
  if (!client.start(MOSQUITTO_PUB, args))
    return -1;
  client.close_input();
  const std::optional<int> status = client.wait_exit(10s);
  // -1 means the client did not start, -2 that it gave no exit status within 10 s.
  return status ? *status : -2;
}

std::vector<std::string> messages_on(const std::vector<std::string>& lines, const std::string& topic) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind(topic + " ", 0) == 0)
      found.push_back(line.substr(topic.size() + 1));
  return found;
}
