// The MQTT client, a front end of the host (front_end.h): publishes the
// program's values, the cycle monitor's figures and the log to a broker in
// one of two conventions (the JSON topics of json_convention.h, or Sparkplug
// B: sparkplug_convention.h), and takes commands from it. libmosquitto
// (MQTT 3.1.1 or 5, TLS through OpenSSL) carries the messages.
//
// Never in the way of the cycle: the client has one thread of normal
// priority, which reads only the seam (the newest sample, the history, the
// monitor's figures) and forces through the debugger client like every
// front end. Nothing the broker does reaches the PLC thread: a broker that
// is absent, goes away or stops reading costs the client's thread a
// connection attempt or a full queue, never the cycle.
//
// The connection: libmosquitto's non-blocking connect and its loop, run by
// the client's thread a slice at a time, so the thread also looks at the
// seam every few milliseconds. A connection that fails or is lost is tried
// again after a delay that starts at --mqtt-reconnect's first value (1 s)
// and doubles up to its last (30 s), each delay drawn at random between its
// half and its whole so that a fleet that lost its broker does not come
// back at one instant; the delay starts again from the first after a
// connection the broker accepted. Each connection is a new libmosquitto
// client with a clean session: what the last one had not sent is counted as
// dropped, never sent late behind the new births. After each connect the
// births go first (status and every value, or NBIRTH), then what waited.
//
// The outgoing queue (mqtt_queue.h) holds what the broker has not taken
// yet, bounded by --mqtt-queue and --mqtt-queue-bytes; the client hands
// libmosquitto at most a small window of messages that the socket has not
// taken (QoS 0) or the broker has not acknowledged (QoS 1), so a broker
// that stops reading fills the queue, whose oldest messages are then
// dropped and counted.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "convention.h"
#include "front_end.h"
#include "mqtt_options.h"
#include "mqtt_queue.h"
#include "value_tracker.h"

struct mosquitto;
struct mosquitto_message;

namespace host::mqtt {

struct Stats {
  bool connected = false;
  uint64_t connections = 0; // accepted by the broker since the start
  uint64_t attempts = 0;    // connection attempts since the start
  uint64_t sent = 0;        // messages taken by libmosquitto
  uint64_t commands = 0;    // commands received
  QueueCounts queue;
  uint64_t lost_in_flight = 0; // handed to a connection that ended before it sent them
};

class Client : public FrontEnd {
public:
  // `program`: the library's path, for the birth.
  Client(Settings settings, std::string program);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const char* name() const override { return "MQTT client"; }
  bool check(const VariableList& variables, std::string& error) override;
  bool start(const Seam& seam, std::string& error) override;
  void stop() override;
  // "mqtt mqtt://127.0.0.1:1883 connected, 120 sent, queue 0 (0 B), 0 dropped, ..."
  std::string status() const override;
  void add_stats(Json& stats) const override;
  // "mqtt connected, 120 sent, queue 0, 0 dropped"
  std::string stats_text() const override;
  Stats stats() const;

private:
  enum class State { Waiting, Connecting, Connected };
  void run();
  void attempt();
  void end_connection(const std::string& why, bool was_connected);
  void after_connect();
  void produce(int64_t now_ns);
  void drain();
  void handle_commands();
  void say_goodbye();
  void note_drops();
  void set_reason(const std::string& why);
  int64_t next_delay_ns();

  static void on_connect(mosquitto*, void* self, int rc);
  static void on_publish(mosquitto*, void* self, int mid);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);

  Settings settings_;
  const std::string program_;
  std::string client_id_;
  Seam seam_;
  Commands commands_;
  std::unique_ptr<Convention> convention_;
  std::unique_ptr<ValueTracker> tracker_;
  OutgoingQueue queue_;

  // The client's thread's own.
  mosquitto* mosq_ = nullptr;
  State state_ = State::Waiting;
  int64_t next_attempt_ns_ = 0;
  int64_t attempt_started_ns_ = 0;
  int failures_ = 0;
  int inflight_ = 0;
  int connack_ = -1; // the broker's answer to this connection's CONNECT
  uint32_t last_tick_ = 0;
  bool have_tick_ = false;
  int64_t next_snapshot_ns_ = 0;
  int64_t next_monitor_ns_ = 0;
  uint64_t next_history_ = 0;
  uint64_t dropped_reported_ = 0;
  bool dropping_ = false;
  std::string last_failure_;
  struct Incoming {
    std::string topic;
    std::string payload;
  };
  std::vector<Incoming> incoming_;
  std::mt19937 random_;

  // Shared with status() and stop().
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string reason_; // why the client is not connected
  int64_t retry_at_ns_ = 0;
  Stats stats_;
  std::thread thread_;
};

// The client when the settings ask for one, else null.
std::unique_ptr<FrontEnd> make_front_end(const Settings& settings, const std::string& program);

} // namespace host::mqtt
