// The Modbus TCP server: the program's variables for HMIs, SCADA systems and
// remote I/O, over the register map of modbus_map.h and the request rules of
// modbus_requests.h, on libmodbus.
//
// A front end (front_end.h). One thread accepts; each client has its own
// thread and its own copy of libmodbus's tables. Reads are answered from the
// seam's latest sample (every value of one reply from one snapshot); a write
// forces the variables through the debugger client, as the console's
// `force` does, owned by ForceOwner::Modbus, and shows in the samples from
// the next cycle on. Forces combine by the seam's one rule: the latest force
// wins whoever set the one it replaces, the door model never replaces
// another's, and `status` names the owner of each force. A Modbus force
// stays until a client writes again or the console releases it
// (`release NAME`).
//
// No lock is held while a thread waits on its socket: a request takes the
// snapshot pointer and replies from its own copy of the tables.
//
// Frames are read by their MBAP header's length (libmodbus frames a request
// by its function code, which it knows only for the functions it serves),
// so that any function gets its answer, and are then handed to libmodbus
// for the reply. The rest of a started frame must come within 0.5 s.
//
// Slots: a connection must send its first complete request within 5 s (or
// the idle timeout, if shorter), and is closed when silent for the idle
// timeout. At the cap (--modbus-max-clients), a newcomer takes the slot of
// the connection silent longest if that one has been silent for 2 s or
// more (it is closed); otherwise the newcomer is closed at once. Pollers
// that keep asking keep their slots; sockets that connect and say nothing
// cannot lock new clients out. A frame that is not sound (see
// modbus_requests.h) or not completed closes that client's connection only.
//
// What is printed: a line for the first connection from each address, for
// refusals (at most one a second, the next counting those between) and for
// every slot taken over; other connections and closes
// (HMIs that connect per poll) are counted in `status` and --stats, and
// with --json every one is still an event line (not kept in the history).
//
// Listening on an address other than loopback needs --modbus-writers (the
// client addresses whose writes are accepted; Modbus has no authentication,
// so the origin of a write is its peer address) or --modbus-read-only.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "front_end.h"
#include "host_platform.h"
#include "modbus_map.h"
#include "modbus_options.h"
#include "modbus_requests.h"

namespace host::modbus {

struct Stats {
  uint32_t clients = 0;     // connected now
  uint64_t connections = 0; // accepted since the start
  uint64_t refused = 0;     // closed at once: too many clients, none silent
  uint64_t taken = 0;       // closed at the cap for a newcomer, being silent longest
  uint64_t silent = 0;      // closed for no first request in time, or idle
  uint64_t requests = 0;    // answered, exceptions included
  uint64_t exceptions = 0;
  uint64_t writes = 0;     // variables forced
  uint64_t closed_bad = 0; // connections closed for a frame that was not sound
};

class Server : public FrontEnd {
public:
  explicit Server(Settings settings);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const char* name() const override { return "Modbus server"; }
  // Builds the map, resolves the read-only names, selects every mapped row
  // for sampling and listens; false with `error` when it cannot.
  bool check(const VariableList& variables, std::string& error) override;
  bool listen(std::string& error) override;
  bool start(const Seam& seam, std::string& error) override;
  // Closes the listener and every connection and joins the threads.
  void stop() override;
  // "modbus 127.0.0.1:1502 2 clients, 340 requests (3 exceptions), 5 writes,
  // 12 connections (0 refused, 0 taken over, 1 closed silent, 0 for bad frames)".
  std::string status() const override;
  void add_stats(Json& stats) const override;
  std::string stats_text() const override;
  Stats stats() const;
  int port() const { return port_; }

private:
  struct Client {
    int fd = -1;
    std::string peer;
    bool may_write = false;
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<int64_t> heard_ns{0}; // its connection, then its last complete request
    bool taken = false;               // its slot went to a newcomer (under clients_mutex_)
  };
  void wait_for_complete_sample() const;
  void accept_loop();
  // Takes the slot of the client silent longest for a newcomer, if one has
  // been silent long enough; false when none has.
  bool take_silent_slot_locked(const std::string& newcomer);
  void serve(Client& client);
  void reap_finished();
  // An event of `peer`; `text` empty: only a --json line, not kept.
  void report(const char* event, const std::string& peer, const std::string& text, Json extra = {});
  void report_refusal(const std::string& peer);

  const Settings settings_;
  DebugClient* debug_ = nullptr;
  Output* output_ = nullptr;
  std::unique_ptr<RegisterMap> map_;

  int listen_fd_ = -1;
  platform::ListenWaiter listen_waiter_; // woken for good by the stop
  int port_ = 0;
  std::thread accept_thread_;
  std::mutex clients_mutex_;
  std::list<Client> clients_;
  std::atomic<bool> stopping_{false};

  DeviceIdentity identity_;
  // Accept thread only.
  std::set<std::string> addresses_seen_;
  int64_t refusal_line_ns_ = 0; // when a refusal was last printed
  uint64_t refusals_unprinted_ = 0;

  std::atomic<uint32_t> client_count_{0};
  std::atomic<uint64_t> connections_{0}, refused_{0}, taken_{0}, silent_{0}, requests_{0}, exceptions_{0},
      writes_{0}, closed_bad_{0};
};

// The server when the settings ask for one, else null.
std::unique_ptr<FrontEnd> make_front_end(const Settings& settings);
// Prints the register map of `variables` (--modbus-map) with the settings'
// read-only marks; false with `error` for an unknown name.
bool print_map(const VariableList& variables, const Settings& settings, std::string& error);

} // namespace host::modbus
