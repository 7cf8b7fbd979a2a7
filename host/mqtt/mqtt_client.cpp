/*
 * Runs an MQTT connection on a thread of its own, taking the program's values, figures and log to
 * a broker and the broker's commands back. start() settles which variables are published and
 * starts the thread. run() then works in slices: attempt a connection or let libmosquitto loop,
 * handle commands, produce() messages into queue_, and drain() them while connected. The state
 * goes from Waiting through Connecting to Connected, and end_connection() brings it back to
 * Waiting with a delay. The connection's fields belong to that thread and need no lock; stats_,
 * reason_, retry_at_ns_ and stopping_ are shared under mutex_.
 */
#include "mqtt_client.h"

#include <errno.h>
#include <mosquitto.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "backoff.h"
#include "cycle_monitor.h"
#include "host_platform.h"
#include "iec_values.h"
#include "json_convention.h"
#include "plc_types.h"
#include "sparkplug_convention.h"

#ifndef _WIN32
#include <unistd.h>
#else
#include <process.h>
#endif

namespace host::mqtt {

namespace {

// One slice of libmosquitto's loop: how often the thread looks at the seam.
constexpr int kSliceMs = 10;
// Messages handed to libmosquitto that it has not sent (QoS 0) or that the
// broker has not acknowledged (QoS 1).
constexpr int kWindow = 64;
// A command beyond this is not looked at (a literal is at most a STRING's
// 126 characters; an NCMD of a thousand metrics stays well below it).
constexpr size_t kMostCommandBytes = 65536;
constexpr int64_t kSecond = 1000000000;
// How long a clean stop waits for its goodbye to be sent.
constexpr int64_t kGoodbyeNs = kSecond;

int process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

TimeSpec wall_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return TimeSpec{static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000000)};
}

std::string seconds_text(int64_t ns) {
  char text[32];
  snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
  return text;
}

std::string bytes_text(size_t bytes) {
  return bytes < 10240 ? std::to_string(bytes) + " B" : std::to_string(bytes / 1024) + " kB";
}

std::string mosquitto_reason(int rc) {
  if (rc == MOSQ_ERR_ERRNO)
    return strerror(errno);
  return mosquitto_strerror(rc);
}

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

std::unique_ptr<FrontEnd> make_front_end(const Settings& settings, const std::string& program) {
  return settings.enabled ? std::make_unique<Client>(settings, program) : nullptr;
}

// queue_ is built from settings_, not from the parameter, which has been moved from by then. This
// needs settings_ declared before queue_ in the class, because members are initialised in the
// order of their declaration.
Client::Client(Settings settings, std::string program)
    : settings_(std::move(settings)), program_(std::move(program)),
      queue_(settings_.queue_messages, settings_.queue_bytes), random_(std::random_device{}()) {
  // A broker closes an existing connection when another client connects under the same identifier.
  // The process number keeps two hosts on one machine apart: process 4211 on plant7 gets an id
  // that ends in plant7-4211.
  client_id_ = settings_.client_id.empty()
                   ? "brevanti-" + topic_safe_hostname() + "-" + std::to_string(process_id())
                   : settings_.client_id;
}

Client::~Client() { Client::stop(); }

bool Client::check(const VariableList& variables, std::string& error) {
  auto known = [&variables](const std::string& name) {
    const Variable* v = variables.find(name);
    return v && v->code != TC_NONE;
  };
  for (const std::string& name : settings_.writes)
    if (!known(name)) {
      error = "--mqtt-writes: unknown variable '" + name + "'";
      return false;
    }
  for (const auto& [name, value] : settings_.deadbands)
    if (!known(name)) {
      error = "--mqtt-deadband: unknown variable '" + name + "'";
      return false;
    }
  for (const std::string& name : settings_.publish)
    if (!known(name)) {
      error = "--mqtt-publish: unknown variable '" + name + "'";
      return false;
    }
  return true;
}

bool Client::start(const Seam& seam, std::string& error) {
  seam_ = seam;
  if (!commands_.resolve(seam_, settings_.writes, error))
    return false;
  // The published variables, each with its deadband.
  std::vector<TrackedVariable> tracked;
  // Entries are matched by the variable they resolve to, not by their spelling, and the last match
  // wins: with 0.5 for all, then DOOR.POS=2 and DOOR.POS=3, DOOR.POS gets 3 and the others 0.5.
  auto deadband_of = [this](const Variable& v) {
    double deadband = settings_.deadband;
    for (const auto& [name, value] : settings_.deadbands)
      if (seam_.variables->find(name) == &v)
        deadband = value;
    return deadband;
  };
  for (const auto& [name, value] : settings_.deadbands) {
    const Variable* v = seam_.variables->find(name);
    if (!v || v->code == TC_NONE) {
      error = "--mqtt-deadband: unknown variable '" + name + "'";
      return false;
    }
  }
  if (settings_.publish_all) {
    for (const Variable& v : seam_.variables->all())
      if (v.code != TC_NONE)
        tracked.push_back({&v, deadband_of(v)});
  }
  for (const std::string& name : settings_.publish) {
    const Variable* v = seam_.variables->find(name);
    if (!v || v->code == TC_NONE) {
      error = "--mqtt-publish: unknown variable '" + name + "'";
      return false;
    }
    if (std::none_of(tracked.begin(), tracked.end(),
                     [v](const TrackedVariable& t) { return t.variable == v; }))
      tracked.push_back({v, deadband_of(*v)});
  }
  std::sort(tracked.begin(), tracked.end(), [](const TrackedVariable& a, const TrackedVariable& b) {
    return a.variable->row < b.variable->row;
  });
  tracker_ = std::make_unique<ValueTracker>(tracked, settings_.rate);
  if (settings_.sparkplug())
    convention_ = std::make_unique<SparkplugConvention>(settings_.sparkplug_group, settings_.sparkplug_node,
                                                        commands_, *seam_.output);
  else {
    Identity identity;
    identity.program = program_;
    identity.id =
        seam_.exports && seam_.exports->PLC_ID && *seam_.exports->PLC_ID ? *seam_.exports->PLC_ID : "";
    identity.cycle_ns = seam_.exports ? static_cast<int64_t>(*seam_.exports->common_ticktime__) : 0;
    identity.started = wall_now();
    identity.variables = tracked.size();
    convention_ = std::make_unique<JsonConvention>(settings_.prefix, identity, commands_);
  }
  for (const TrackedVariable& t : tracked)
    seam_.debug->need(*t.variable);
  // The rows just asked for reach the samples at the reader's next
  // selection change: the first birth should hold every value.
  for (int i = 0; i < 400 && !tracker_->complete(); ++i) {
    // The list of changes is dropped, as the call is made to fill tracker_. The wait ends after
    // 400 rounds of 5 ms, about 2 s, and the start goes on with whatever values have come.
    if (const std::shared_ptr<const Sample> sample = seam_.debug->latest())
      tracker_->changes(*sample, platform::monotonic_ns());
    if (!tracker_->complete())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  init_library();
  thread_ = std::thread([this] { run(); });
  platform::name_thread(thread_, "host-mqtt");
  const std::string what =
      settings_.sparkplug() ? "Sparkplug B node " + settings_.sparkplug_group + "/" + settings_.sparkplug_node
                            : "topics " + settings_.prefix + "/...";
  seam_.output->emit(make_event("mqtt",
                                Json{{"event", "starting"},
                                     {"broker", settings_.url()},
                                     {"client_id", client_id_},
                                     {"variables", tracked.size()}},
                                "mqtt: publishing " + std::to_string(tracked.size()) + " variables to " +
                                    settings_.url() + " (" + what + ") as " + client_id_));
  return true;
}

// Returns at once when no thread runs, so it may be called before start() and again by the
// destructor. While Waiting the thread is woken; in a libmosquitto slice it sees the flag when the
// slice ends. The join also covers say_goodbye(), which may take about a second.
void Client::stop() {
  if (!thread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// ---- The thread ---------------------------------------------------------------------

void Client::run() {
  // The first attempt is due at once, the first monitor figures after a second. INT64_MAX is a
  // time never reached, which switches the snapshots off when their interval is 0.
  next_attempt_ns_ = platform::monotonic_ns();
  next_monitor_ns_ = next_attempt_ns_ + kSecond;
  next_snapshot_ns_ = settings_.snapshot_ns > 0 ? next_attempt_ns_ + settings_.snapshot_ns : INT64_MAX;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stopping_)
        break;
    }
    const int64_t now = platform::monotonic_ns();
    // attempt() leaves the state at Connecting or, when it failed, at Waiting, so the state is
    // tested again below: a failed attempt goes to the wait and not into mosquitto_loop() with a
    // null client.
    if (state_ == State::Waiting && now >= next_attempt_ns_)
      attempt();
    if (state_ == State::Waiting) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kSliceMs), [this] { return stopping_; });
    } else {
      const int rc = mosquitto_loop(mosq_, kSliceMs, 1);
      // Zero is the broker's acceptance. The test of the state makes this happen once for a
      // connection, since after_connect() moves it on to Connected.
      if (connack_ == 0 && state_ == State::Connecting)
        after_connect();
      // A slice without an error may still leave the broker silent: a connection that stays
      // Connecting is given up after the keep-alive time or 10 s, whichever is shorter, so 30 s
      // gives 10 and 5 s gives 5.
      if (rc != MOSQ_ERR_SUCCESS) {
        const std::string why = connack_ > 0 ? mosquitto_connack_string(connack_) : mosquitto_reason(rc);
        end_connection(why, state_ == State::Connected);
      } else if (state_ == State::Connecting &&
                 now - attempt_started_ns_ > std::min<int64_t>(settings_.keepalive_s, 10) * kSecond)
        end_connection("no answer from the broker", false);
    }
    handle_commands();
    produce(platform::monotonic_ns());
    if (state_ == State::Connected)
      drain();
    note_drops();
  }
  say_goodbye();
}

// Makes a fresh client, sets its options and starts the connect without waiting for the broker;
// run() learns the answer from connack_. The library calls after the callbacks are chained through
// rc: once one fails the rest are passed over, and the first error is the one reported.
void Client::attempt() {
  inflight_ = 0;
  // -1 stands for no answer yet. Without the reset, the 0 of the last connection would be taken
  // for the new one's acceptance.
  connack_ = -1;
  attempt_started_ns_ = platform::monotonic_ns();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++stats_.attempts;
  }
  mosq_ = mosquitto_new(client_id_.c_str(), true, this);
  if (!mosq_) {
    end_connection(std::string("cannot make a client: ") + strerror(errno), false);
    return;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                       settings_.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(mosq_, on_connect);
  mosquitto_publish_callback_set(mosq_, on_publish);
  mosquitto_message_callback_set(mosq_, on_message);
  mosquitto_max_inflight_messages_set(mosq_, kWindow);
  int rc = MOSQ_ERR_SUCCESS;
  if (!settings_.user.empty())
    rc = mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                                   settings_.password.empty() ? nullptr : settings_.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && settings_.tls) {
    const char* ca = settings_.ca.empty() ? nullptr : settings_.ca.c_str();
    rc = mosquitto_tls_set(mosq_, ca, ca ? nullptr : "/etc/ssl/certs",
                           settings_.cert.empty() ? nullptr : settings_.cert.c_str(),
                           settings_.key.empty() ? nullptr : settings_.key.c_str(), nullptr);
  }
  // The will travels in the CONNECT packet, so it has to be set before the connect. As for other
  // messages, a qos below 0 stands for the one in the settings.
  const Message will = convention_->will();
  if (rc == MOSQ_ERR_SUCCESS)
    rc = mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                            will.payload.data(), will.qos < 0 ? settings_.qos : will.qos, will.retain);
  if (rc == MOSQ_ERR_SUCCESS)
    rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, settings_.keepalive_s);
  if (rc != MOSQ_ERR_SUCCESS) {
    end_connection(mosquitto_reason(rc), false);
    return;
  }
  state_ = State::Connecting;
}

// Runs once for each connection the broker accepted. With failures_ at 0 the next delay is worked
// out as for a first failure, and clearing last_failure_ lets a failure with the same text be
// reported anew.
void Client::after_connect() {
  state_ = State::Connected;
  failures_ = 0;
  last_failure_.clear();
  uint64_t connections = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    connections = ++stats_.connections;
    stats_.connected = true;
    reason_.clear();
  }
  // With a clean session the broker remembers no subscriptions, so they are made again for each
  // connection.
  for (const std::string& topic : convention_->subscriptions())
    mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1);
  queue_.rebirth(convention_->births(tracker_->all(platform::monotonic_ns())));
  seam_.output->emit(make_event(
      "mqtt",
      Json{{"event", "connected"},
           {"broker", settings_.url()},
           {"client_id", client_id_},
           {"connections", connections}},
      "mqtt: connected to " + settings_.url() + " as " + client_id_ +
          (connections > 1 ? " (connection " + std::to_string(connections) + ")" : std::string())));
}

int64_t Client::next_delay_ns() {
  const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  return reconnect_delay_ns(settings_.reconnect_min_ns, settings_.reconnect_max_ns, failures_++, draw);
}

// The one way back to Waiting, for an attempt that failed as for a connection that was lost.
// Afterwards mosq_ is null, so attempt() can store a new client.
void Client::end_connection(const std::string& why, bool was_connected) {
  if (mosq_) {
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
  // These had left queue_ but were not confirmed. With QoS 1 the broker may have received some
  // whose acknowledgement did not arrive; they count as lost too.
  const int lost = inflight_;
  inflight_ = 0;
  state_ = State::Waiting;
  const int64_t delay = next_delay_ns();
  next_attempt_ns_ = platform::monotonic_ns() + delay;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stats_.connected = false;
    stats_.lost_in_flight += static_cast<uint64_t>(lost);
    reason_ = why;
    retry_at_ns_ = next_attempt_ns_;
  }
  // A broker that stays away is reported once, not at every attempt.
  if (!was_connected && why == last_failure_)
    return;
  // Remembered for the test above: five refusals with one text and then a timeout make two
  // reports, not six. A lost connection is reported each time.
  last_failure_ = why;
  const std::string text = was_connected ? "mqtt: lost the connection to " + settings_.url() + ": " + why
                                         : "mqtt: cannot connect to " + settings_.url() + ": " + why;
  seam_.output->emit(make_event("mqtt",
                                Json{{"event", was_connected ? "disconnected" : "failed"},
                                     {"broker", settings_.url()},
                                     {"reason", utf8_text(why)},
                                     {"retry_ms", delay / 1000000}},
                                text + "; next try in " + seconds_text(delay)));
}

void Client::produce(int64_t now_ns) {
  // have_tick_ is needed because last_tick_ starts at 0: a first sample with tick 0 would
  // otherwise look already seen. due() is asked in slices that bring no new sample.
  if (const std::shared_ptr<const Sample> sample = seam_.debug->latest();
      sample && (!have_tick_ || sample->tick != last_tick_)) {
    have_tick_ = true;
    last_tick_ = sample->tick;
    const std::vector<ValueUpdate> changed = tracker_->changes(*sample, now_ns);
    if (!changed.empty())
      for (Message& m : convention_->values(changed))
        queue_.push(std::move(m));
  } else if (std::vector<ValueUpdate> due = tracker_->due(now_ns); !due.empty()) {
    for (Message& m : convention_->values(due))
      queue_.push(std::move(m));
  }
  if (now_ns >= next_snapshot_ns_) {
    // Counted from now, not from the time that was due, so a late slice is not followed by a burst
    // of snapshots.
    next_snapshot_ns_ = now_ns + settings_.snapshot_ns;
    for (Message& m : convention_->values(tracker_->all(now_ns)))
      queue_.push(std::move(m));
  }
  const HistoryRead read = seam_.output->history().read(next_history_, 256);
  next_history_ = read.next;
  for (const HistoryEntry& entry : read.entries)
    if (entry.event.kind == "log")
      for (Message& m : convention_->log(entry.event.json["log"]))
        queue_.push(std::move(m));
  if (now_ns >= next_monitor_ns_) {
    next_monitor_ns_ = now_ns + kSecond;
    if (seam_.monitor) {
      // The client's own counters go out with the monitor's figures. add_stats() locks mutex_
      // itself, so the lock at the end of this method must not be taken earlier: one thread may
      // not lock a std::mutex twice.
      Json figures = CycleMonitor::to_json(seam_.monitor->figures());
      add_stats(figures);
      for (Message& m : convention_->monitor(figures))
        queue_.push(std::move(m));
    }
  }
  std::lock_guard<std::mutex> guard(mutex_);
  stats_.queue = queue_.counts();
}

// Hands over messages from the front of queue_ until it is empty or 64 are unconfirmed. With 60 in
// flight and none confirmed meanwhile, four more go and the rest wait until on_publish() has
// lowered the count.
void Client::drain() {
  uint64_t sent = 0;
  while (!queue_.empty() && inflight_ < kWindow) {
    // m refers to the message inside the queue, so pop() must wait until the publish call is done
    // with it. A message that libmosquitto did not take stays in the queue for a later try.
    const Message& m = queue_.front();
    ++inflight_; // before: a QoS 0 message may be reported sent within the call
    const int rc = mosquitto_publish(mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                     m.payload.data(), m.qos < 0 ? settings_.qos : m.qos, m.retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      --inflight_;
      break; // the loop's next slice finds out what happened to the connection
    }
    queue_.pop();
    ++sent;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  stats_.sent += sent;
  stats_.queue = queue_.counts();
}

void Client::handle_commands() {
  if (incoming_.empty())
    return;
  std::vector<Incoming> commands;
  commands.swap(incoming_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stats_.commands += commands.size();
  }
  for (const Incoming& command : commands) {
    if (command.payload.size() > kMostCommandBytes) {
      seam_.output->warning("mqtt: a command of " + std::to_string(command.payload.size()) + " bytes on " +
                            utf8_text(command.topic) + " was ignored (at most " +
                            std::to_string(kMostCommandBytes) + ")");
      continue;
    }
    bool rebirth = false;
    std::vector<Message> answers = convention_->command(command.topic, command.payload, rebirth);
    // The connection may have ended in the same slice that brought the command; the births are
    // then left to after_connect(). When they are made here, they are queued before the answers.
    if (rebirth && state_ == State::Connected)
      queue_.rebirth(convention_->births(tracker_->all(platform::monotonic_ns())));
    for (Message& m : answers)
      queue_.push(std::move(m));
  }
}

// Dropped counts of 0, 3 and 10 give one report, at 3. Once the queue has been empty, a rise from
// 10 to 11 gives a second.
void Client::note_drops() {
  const QueueCounts counts = queue_.counts();
  // Once for each run of drops: the first drop after the queue had emptied.
  if (counts.dropped > dropped_reported_ && !dropping_) {
    dropping_ = true;
    seam_.output->emit(make_event("mqtt", Json{{"event", "dropping"}, {"broker", settings_.url()}},
                                  "mqtt: the outgoing queue is full (" + std::to_string(counts.messages) +
                                      " messages, " + bytes_text(counts.bytes) +
                                      "): the oldest messages are dropped; status counts them"));
  }
  if (counts.messages == 0)
    dropping_ = false;
  dropped_reported_ = counts.dropped;
}

// Called by run() after its loop, still on the client's thread. Messages left in queue_ are not
// sent, and without a connection the goodbye is left out too.
void Client::say_goodbye() {
  if (state_ == State::Connected && mosq_) {
    const Message goodbye = convention_->goodbye();
    // Sent when libmosquitto has written it (QoS 0) or the broker has
    // acknowledged it (QoS 1), with whatever was in flight before it.
    ++inflight_;
    if (mosquitto_publish(mosq_, nullptr, goodbye.topic.c_str(), static_cast<int>(goodbye.payload.size()),
                          goodbye.payload.data(), goodbye.qos < 0 ? settings_.qos : goodbye.qos,
                          goodbye.retain) == MOSQ_ERR_SUCCESS) {
      const int64_t deadline = platform::monotonic_ns() + kGoodbyeNs;
      // on_publish() brings the count down inside the loop call; the deadline keeps a silent
      // broker from holding up stop().
      while (inflight_ > 0 && platform::monotonic_ns() < deadline)
        if (mosquitto_loop(mosq_, kSliceMs, 1) != MOSQ_ERR_SUCCESS)
          break;
    }
    // A broker discards the will when it receives a normal DISCONNECT, which is why the goodbye is
    // published first. One more loop call gives the library the chance to write the packet.
    mosquitto_disconnect(mosq_);
    mosquitto_loop(mosq_, kSliceMs, 1);
  }
  if (mosq_) {
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  stats_.connected = false;
  reason_ = "stopped";
}

// ---- libmosquitto's callbacks (on the client's thread, within its loop) ---------------

void Client::on_connect(mosquitto*, void* self, int rc) { static_cast<Client*>(self)->connack_ = rc; }

// The count is held at 0 or above; a negative one would let drain() hand over more than the
// window.
void Client::on_publish(mosquitto*, void* self, int) {
  Client* client = static_cast<Client*>(self);
  if (client->inflight_ > 0)
    --client->inflight_;
}

// Copies topic and payload, since libmosquitto frees the message after the callback returns, and
// leaves the work to handle_commands(), outside the library's loop. An empty payload may come as a
// null pointer and becomes an empty string.
void Client::on_message(mosquitto*, void* self, const mosquitto_message* message) {
  Client* client = static_cast<Client*>(self);
  if (!message->topic)
    return;
  const char* payload = static_cast<const char*>(message->payload);
  const size_t size = message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
  client->incoming_.push_back({message->topic, std::string(payload ? payload : "", payload ? size : 0)});
}

// ---- What others read -----------------------------------------------------------------

Stats Client::stats() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stats_;
}

std::string Client::status() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Read directly, because stats() would lock mutex_ a second time.
  const Stats& s = stats_;
  std::string text = "mqtt " + settings_.url() + " ";
  if (s.connected)
    text += "connected";
  else {
    text += "disconnected";
    if (!reason_.empty())
      text += " (" + reason_ + ")";
    // No time is shown before a first failure has planned one. A time that has passed reads as 0.0
    // s, as when the next attempt is already under way.
    if (reason_ != "stopped" && retry_at_ns_ > 0)
      text += ", next try in " + seconds_text(std::max<int64_t>(0, retry_at_ns_ - platform::monotonic_ns()));
  }
  text += ", " + std::to_string(s.sent) + " sent, queue " + std::to_string(s.queue.messages) + " (" +
          bytes_text(s.queue.bytes) + "), " + std::to_string(s.queue.dropped) + " dropped, " +
          std::to_string(s.queue.superseded) + " superseded, " + std::to_string(s.commands) + " commands, " +
          std::to_string(s.connections) + (s.connections == 1 ? " connection" : " connections") + " (" +
          std::to_string(s.attempts) + (s.attempts == 1 ? " attempt)" : " attempts)");
  return text;
}

std::string Client::stats_text() const {
  const Stats s = stats();
  return std::string("mqtt ") + (s.connected ? "connected" : "disconnected") + ", " + std::to_string(s.sent) +
         " sent, queue " + std::to_string(s.queue.messages) + ", " + std::to_string(s.queue.dropped) +
         " dropped";
}

void Client::add_stats(Json& stats) const {
  const Stats s = this->stats();
  stats["mqtt"] = Json{{"connected", s.connected},
                       {"connections", s.connections},
                       {"attempts", s.attempts},
                       {"sent", s.sent},
                       {"queued", s.queue.messages},
                       {"queued_bytes", s.queue.bytes},
                       {"dropped", s.queue.dropped},
                       {"superseded", s.queue.superseded},
                       {"lost_in_flight", s.lost_in_flight},
                       {"commands", s.commands}};
}

} // namespace host::mqtt
