/*
 * Runs the Modbus TCP server: one thread accepts connections and each client gets a thread of its
 * own. start builds the map, opens the listening socket, asks for the mapped variables and waits a
 * limited time for a full sample before it accepts. Each client thread then loops: receive a
 * frame, fill its own tables from the latest sample, let RequestHandler decide, force the written
 * values and reply. The client list and the closing of sockets are guarded by clients_mutex_,
 * while stop ends the accept thread first and the client threads after it.
 */
#include "modbus_server.h"

#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <string.h>

#include "event.h"
#include "host_platform.h"
#include "modbus_requests.h"

namespace host::modbus {

namespace {

// Connections the system may queue before they are accepted; max_clients limits those being
// served.
constexpr int kBacklog = 16;

// Must be finished before the client threads start, as they read the map without a lock. An
// unknown name stops it with the earlier names already marked, and both callers then give up.
bool apply_read_only(RegisterMap& map, const VariableList& variables, const Settings& settings,
                     std::string& error) {
  if (settings.read_only_all)
    map.mark_all_read_only();
  for (const std::string& name : settings.read_only) {
    const Variable* v = variables.find(name);
    if (!v) {
      error = "--modbus-read-only: unknown variable '" + name + "'";
      return false;
    }
    map.mark_read_only(*v);
  }
  return true;
}

} // namespace

// Applies the same read-only marks as start does, so the printed access matches what a server with
// these settings would grant.
bool print_map(const VariableList& variables, const Settings& settings, std::string& error) {
  RegisterMap map(variables);
  if (!apply_read_only(map, variables, settings, error))
    return false;
  fputs(format_map(map, settings.map_markdown).c_str(), stdout);
  return true;
}

// ---- Server -------------------------------------------------------------------------

std::unique_ptr<FrontEnd> make_front_end(const Settings& settings) {
  // Null means that no Modbus server was asked for.
  return settings.enabled ? std::make_unique<Server>(settings) : nullptr;
}

Server::Server(Settings settings) : settings_(std::move(settings)) {}

// The threads use this object's members, and destroying a std::thread that is still joinable would
// end the process, so they are joined here first.
Server::~Server() { Server::stop(); }

bool Server::start(const Seam& seam, std::string& error) {
  debug_ = seam.debug;
  output_ = seam.output;
  map_ = std::make_unique<RegisterMap>(*seam.variables);
  if (!apply_read_only(*map_, *seam.variables, settings_, error))
    return false;
  modbus_t* listener = modbus_new_tcp(settings_.address.c_str(), settings_.port);
  if (!listener) {
    error = std::string("--modbus: ") + modbus_strerror(errno);
    return false;
  }
  listen_fd_ = modbus_tcp_listen(listener, kBacklog);
  // Saved at once, because modbus_free may change errno before the message is built.
  const int listen_errno = errno;
  modbus_free(listener); // the listening socket is ours; the context never held it
  if (listen_fd_ < 0) {
    error = "--modbus: cannot listen on " + settings_.address + ":" + std::to_string(settings_.port) + ": " +
            strerror(listen_errno);
    return false;
  }
  // Asks the socket for its port, since with port 0 the system has chosen one.
  port_ = platform::socket_local_port(listen_fd_);
  // Asks for every mapped variable; fill reports a sample as complete only when all of them are in
  // it.
  for (const MapEntry& e : map_->entries())
    debug_->need(*e.variable);
  // The socket already listens, so clients that connect during this wait queue up until the accept
  // thread starts.
  wait_for_complete_sample();
  accept_thread_ = std::thread([this] { accept_loop(); });
  platform::name_thread(accept_thread_, "host-modbus");
  const std::string where = settings_.address + ":" + std::to_string(port_);
  output_->emit(
      make_event("modbus", Json{{"event", "listening"}, {"address", where}},
                 "modbus: serving " + std::to_string(map_->entries().size()) + " variables on " + where));
  return true;
}

// The rows just asked for reach the samples at the reader's next selection
// change, a cycle or two from now: until then reads would get 06 (busy).
// Waiting here, bounded, lets "serving" mean that reads are answered.
void Server::wait_for_complete_sample() const {
  RequestHandler probe(*map_, settings_.word_order);
  // 400 rounds of 5 ms sleep about 2 seconds in all. After that the server starts anyway, and
  // reads get 06 until a complete sample arrives.
  for (int i = 0; i < 400; ++i) {
    const std::shared_ptr<const Sample> sample = debug_->latest();
    if (sample && probe.fill(*sample))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Server::stop() {
  // Covers a server that never started and a second call, such as the destructor's after an
  // explicit stop.
  if (!accept_thread_.joinable())
    return;
  // Set before the wake, so that the accept loop sees it when its wait returns. Once that thread
  // is joined, no client can be added to the list.
  stopping_ = true;
  listen_waiter_.wake_for_good();
  accept_thread_.join();
  {
    // Wakes every client thread from its receive or its send.
    std::lock_guard<std::mutex> guard(clients_mutex_);
    // The sockets are only shut down here; each client thread closes its own. An fd of -1 is
    // already closed, and its number may belong to something else by now.
    for (Client& client : clients_)
      if (client.fd >= 0)
        platform::socket_shutdown(client.fd);
  }
  // Joined without the lock, because a client thread takes clients_mutex_ on its way out and would
  // otherwise wait for ever.
  for (Client& client : clients_)
    if (client.thread.joinable())
      client.thread.join();
  clients_.clear();
  platform::socket_close(listen_fd_);
  listen_fd_ = -1;
}

// Joining under the lock cannot block on it: serve sets done as its last step, after it has
// released the mutex.
void Server::reap_finished() {
  std::lock_guard<std::mutex> guard(clients_mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->done) {
      it->thread.join();
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::accept_loop() {
  while (!stopping_) {
    if (!listen_waiter_.wait(listen_fd_) || stopping_)
      return;
    const int fd = platform::socket_accept(listen_fd_);
    if (fd < 0)
      continue;
    // Finished threads are collected when the next connection comes, or else by stop.
    reap_finished();
    std::string address;
    const std::string peer = platform::socket_peer(fd, address);
    // A refused connection never enters the list; the temporary Client only carries the peer's
    // name into the report.
    if (client_count_ >= static_cast<uint32_t>(settings_.max_clients)) {
      platform::socket_close(fd);
      ++refused_;
      Client refused;
      refused.peer = peer;
      report("refused", refused);
      continue;
    }
    ++connections_;
    // Raised before the thread starts, so that the decrement at the end of serve has its match.
    ++client_count_;
    std::lock_guard<std::mutex> guard(clients_mutex_);
    // The thread keeps a reference to this element, so it must stay in place until reap_finished
    // or stop has joined the thread.
    Client& client = clients_.emplace_back();
    client.fd = fd;
    client.peer = peer;
    // Settled once for the whole connection. Writer addresses are compared as text, and a server
    // that is read-only as a whole refuses even loopback clients.
    client.may_write = !settings_.read_only_all &&
                       (is_loopback(address) || std::find(settings_.writers.begin(), settings_.writers.end(),
                                                          address) != settings_.writers.end());
    report("connected", client);
    client.thread = std::thread([this, &client] { serve(client); });
    platform::name_thread(client.thread, "host-modbus-c");
  }
}

void Server::serve(Client& client) {
  // The address and port are not used to connect; the context only carries the accepted socket.
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
  RequestHandler handler(*map_, settings_.word_order);
  const char* why = "closed by the client";
  if (ctx) {
    modbus_set_socket(ctx, client.fd);
    // Splits nanoseconds into seconds and microseconds: 1500000000 becomes 1 and 500000. libmodbus
    // takes a zero pair as no timeout, which the option's 1 ms minimum rules out.
    modbus_set_indication_timeout(ctx, static_cast<uint32_t>(settings_.idle_timeout_ns / 1000000000),
                                  static_cast<uint32_t>(settings_.idle_timeout_ns % 1000000000 / 1000));
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stopping_) {
      const int length = modbus_receive(ctx, request);
      if (length < 0) {
        why = errno == ETIMEDOUT    ? "idle or incomplete frame"
              : errno == ECONNRESET ? "closed by the client"
                                    : "frame not understood";
        // A silent or departing client is an ordinary end; only other receive errors count as bad
        // frames.
        if (errno != ECONNRESET && errno != ETIMEDOUT)
          ++closed_bad_;
        break;
      }
      if (length == 0)
        continue; // a request libmodbus ignores
      // One snapshot for the whole reply; the tables are this thread's own.
      const std::shared_ptr<const Sample> sample = debug_->latest();
      // Runs for every request, so values that modbus_reply put into the tables for an earlier
      // write are replaced by sampled ones.
      const bool complete = sample && handler.fill(*sample);
      const Decision decision = handler.decide(request, length, client.may_write, complete);
      if (decision.kind == Decision::Kind::Close) {
        ++closed_bad_;
        why = "frame not sound";
        break;
      }
      ++requests_;
      int sent;
      if (decision.kind == Decision::Kind::Exception) {
        ++exceptions_;
        sent = modbus_reply_exception(ctx, request, static_cast<unsigned>(decision.exception));
      } else {
        // The forces are made before the reply goes out. A later read answers from a sample, so it
        // shows the new value once a sample contains it. writes_ counts variables, not requests:
        // ten coils in one request add 10.
        for (const auto& [variable, value] : decision.writes)
          debug_->force(*variable, value, ForceOwner::Modbus);
        writes_ += decision.writes.size();
        sent = modbus_reply(ctx, request, length, handler.mapping());
      }
      if (sent < 0) {
        why = "reply failed";
        break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(clients_mutex_);
    // Lowered before the report, so the reported number no longer includes this client. During
    // stop no report is made.
    --client_count_;
    if (!stopping_)
      report(why, client);
    if (ctx)
      modbus_close(ctx); // closes the socket
    else
      platform::socket_close(client.fd);
    // Cleared under the same lock as the close, so that stop never shuts down a number the system
    // has given out again.
    client.fd = -1;
  }
  if (ctx)
    modbus_free(ctx);
  // Must stay last: from here on the accept thread may join this thread and erase the client.
  client.done = true;
}

// Takes no lock itself, so it can be called with clients_mutex_ held, as accept_loop and serve do.
void Server::report(const char* event, const Client& client) {
  const Stats s = stats();
  output_->emit(make_event("modbus",
                           Json{{"event", event},
                                {"peer", client.peer},
                                {"clients", s.clients},
                                {"requests", s.requests},
                                {"exceptions", s.exceptions},
                                {"writes", s.writes}},
                           "modbus: " + client.peer + " " + event + " (" + std::to_string(s.clients) +
                               (s.clients == 1 ? " client)" : " clients)")));
}

// The counters are read one after another while clients go on working, so they may stem from
// slightly different moments.
Stats Server::stats() const {
  Stats s;
  s.clients = client_count_;
  s.connections = connections_;
  s.refused = refused_;
  s.requests = requests_;
  s.exceptions = exceptions_;
  s.writes = writes_;
  s.closed_bad = closed_bad_;
  return s;
}

// Shows port_, the port really in use, rather than the configured one, which may be 0.
std::string Server::status() const {
  const Stats s = stats();
  return "modbus " + settings_.address + ":" + std::to_string(port_) + " " + std::to_string(s.clients) +
         (s.clients == 1 ? " client, " : " clients, ") + std::to_string(s.requests) + " requests (" +
         std::to_string(s.exceptions) + " exceptions), " + std::to_string(s.writes) + " writes";
}

} // namespace host::modbus
