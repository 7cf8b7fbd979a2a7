/*
 * Serves the mapped variables over Modbus TCP with one thread that accepts connections and one
 * thread for each client. start does whatever check and listen have not done yet, asks the debug
 * side for the mapped variables, waits for a sample that holds them and launches accept_loop. Each
 * client thread runs serve: it receives a frame, takes the latest sample, lets its own
 * RequestHandler decide, then forces values or replies. The client list and its sockets are shared
 * under clients_mutex_. stop wakes and joins the accept thread first, then the clients.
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

constexpr int kBacklog = 16;
// The rest of a frame whose first byte has come.
constexpr int64_t kFrameRestNs = 500000000;
// At most one line for refusals in this time.
constexpr int64_t kRefusalLineNs = 1000000000;

// Silent means that no byte of a new request came in time, Incomplete that time ran out within a
// frame, and Unsound that the length field is out of range. Closed covers both the end of the
// connection and a socket error. serve counts Incomplete and Unsound as bad frames, Silent
// separately, and Closed as neither.
enum class Received { Frame, Silent, Incomplete, Closed, Unsound };

int64_t now_ns() { return platform::monotonic_ns(); }

// Reads `size` bytes into `buffer` by `deadline_ns`.
Received read_exactly(int fd, uint8_t* buffer, size_t size, int64_t deadline_ns, bool started) {
  size_t got = 0;
  while (got < size) {
    // The time left is worked out anew on each pass, so a peer that sends one byte at a time
    // cannot stretch the deadline. It is rounded up to whole milliseconds: 1500000 ns waits 2 ms,
    // and the last fraction does not become a wait of 0.
    const int64_t left_ns = deadline_ns - now_ns();
    const int ready =
        left_ns <= 0 ? 0 : platform::socket_wait_readable(fd, static_cast<int>((left_ns + 999999) / 1000000));
    if (ready < 0)
      return Received::Closed;
    // `started` tells that earlier bytes of the same frame were already read, so running out of
    // time with nothing new still means a broken frame.
    if (ready == 0)
      return started || got > 0 ? Received::Incomplete : Received::Silent;
    const long n = platform::socket_receive(fd, buffer + got, size - got);
    if (n <= 0)
      return Received::Closed;
    got += static_cast<size_t>(n);
  }
  return Received::Frame;
}

// One request, by the MBAP header's length: the header by `silent_by_ns`
// (its first byte; the rest of the frame within kFrameRestNs of it), then
// as many bytes as its length field says beyond the unit identifier.
Received receive_frame(int fd, uint8_t* frame, int& length, int64_t silent_by_ns) {
  Received r = read_exactly(fd, frame, 1, silent_by_ns, false);
  if (r != Received::Frame)
    return r;
  // One deadline covers both the rest of the header and the body.
  const int64_t rest_by_ns = now_ns() + kFrameRestNs;
  r = read_exactly(fd, frame + 1, kHeaderLength - 1, rest_by_ns, true);
  if (r != Received::Frame)
    return r;
  // The length counts the unit identifier, which is already read as the seventh header byte, so
  // field - 1 bytes remain. With a field of 6, 5 more bytes make a frame of 12. The least, 2, is a
  // unit and a function code; the most, 254, makes 260 bytes, which is the size of the caller's
  // buffer.
  const int field = frame[4] << 8 | frame[5];
  if (field < 2 || field > kMostLengthField)
    return Received::Unsound;
  r = read_exactly(fd, frame + kHeaderLength, static_cast<size_t>(field - 1), rest_by_ns, true);
  length = 6 + field;
  return r;
}

std::string seconds_text(int64_t ns) {
  char text[32];
  snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
  return text;
}

// Cuts at the last slash of either kind, so both path styles work.
std::string file_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What Read Device Identification answers: the product, and the program's
// identity (its PLC_ID, or the library's name without one).
DeviceIdentity device_identity(const Seam& seam) {
  DeviceIdentity id;
  id.vendor = "Brevanti";
  id.product_code = "brevanti-host";
  id.revision = BREVANTI_VERSION;
  id.product_name = "Brevanti1 soft-PLC runtime";
  const std::string library = seam.program ? file_name(*seam.program) : std::string();
  // PLC_ID points to a string pointer, so each level is tested before it is followed. Without an
  // identity the library's name up to its first dot is used: "prog.so" gives "prog".
  const char* plc_id = seam.exports && seam.exports->PLC_ID ? *seam.exports->PLC_ID : nullptr;
  id.model_name =
      plc_id && plc_id[0] ? std::string("PLC_ID ") + plc_id : library.substr(0, library.find('.'));
  id.application_name = library;
  return id;
}

// Stops at the first unknown name. The marks set before it stay on the map, so callers give up the
// map on failure.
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

// Builds and marks the map as check does for the server, so the printout shows the addresses and
// read-only marks that would be served. It needs no socket.
bool print_map(const VariableList& variables, const Settings& settings, std::string& error) {
  RegisterMap map(variables);
  if (!apply_read_only(map, variables, settings, error))
    return false;
  fputs(format_map(map, settings.map_markdown).c_str(), stdout);
  return true;
}

// ---- Server -------------------------------------------------------------------------

std::unique_ptr<FrontEnd> make_front_end(const Settings& settings) {
  // A null result means that the server is not enabled.
  return settings.enabled ? std::make_unique<Server>(settings) : nullptr;
}

Server::Server(Settings settings) : settings_(std::move(settings)) {}

// The threads must be joined before the members they use are destroyed. After an earlier stop this
// finds nothing left to do.
Server::~Server() { Server::stop(); }

bool Server::check(const VariableList& variables, std::string& error) {
  map_ = std::make_unique<RegisterMap>(variables);
  if (apply_read_only(*map_, variables, settings_, error))
    return true;
  // A null map_ tells start that the check has not succeeded.
  map_.reset();
  return false;
}

bool Server::listen(std::string& error) {
  modbus_t* listener = modbus_new_tcp(settings_.address.c_str(), settings_.port);
  if (!listener) {
    error = std::string("--modbus: ") + modbus_strerror(errno);
    return false;
  }
  listen_fd_ = modbus_tcp_listen(listener, kBacklog);
  // Saved at once, because freeing the context may change errno before the message is made.
  const int listen_errno = errno;
  modbus_free(listener); // the listening socket is ours; the context never held it
  if (listen_fd_ < 0) {
    error = "--modbus: cannot listen on " + settings_.address + ":" + std::to_string(settings_.port) + ": " +
            strerror(listen_errno);
    // Port 502, the default, is below 1024: a normal user may not bind it.
    if (listen_errno == EACCES && settings_.port > 0 && settings_.port < 1024)
      error += " (a port below 1024 needs root or CAP_NET_BIND_SERVICE; give one from 1024 on, like --modbus "
               "127.0.0.1:1502)";
    return false;
  }
  // Read back from the socket, since port 0 lets the system choose one.
  port_ = platform::socket_local_port(listen_fd_);
  return true;
}

bool Server::start(const Seam& seam, std::string& error) {
  debug_ = seam.debug;
  output_ = seam.output;
  identity_ = device_identity(seam);
  // The map and the socket are made here unless check and listen have run before, so a caller may
  // report their errors early without the work being done twice.
  if (!map_ && !check(*seam.variables, error))
    return false;
  if (listen_fd_ < 0 && !listen(error))
    return false;
  // Asked for before the wait below, which looks for a sample holding all of these. The socket is
  // already listening, so clients that connect meanwhile queue in the system until accept_loop
  // runs.
  for (const MapEntry& e : map_->entries())
    debug_->need(*e.variable);
  wait_for_complete_sample();
  accept_thread_ = std::thread([this] { accept_loop(); });
  platform::name_thread(accept_thread_, "host-modbus");
  const std::string where = settings_.address + ":" + std::to_string(port_);
  output_->emit(
      make_event("modbus", Json{{"event", "listening"}, {"address", where}},
                 "modbus: serving " + std::to_string(map_->entries().size()) + " variables on " + where +
                     (settings_.unit >= 0 ? ", unit " + std::to_string(settings_.unit) : std::string())));
  return true;
}

// The rows just asked for reach the samples at the reader's next selection
// change, a cycle or two from now: until then reads would get 06 (busy).
// Waiting here, bounded, lets "serving" mean that reads are answered.
void Server::wait_for_complete_sample() const {
  // The probe's tables are thrown away; what counts is whether fill finds every mapped variable.
  // The wait is 400 times 5 ms, about 2 s, after which the server starts anyway and answers reads
  // as busy until a complete sample comes.
  RequestHandler probe(*map_, settings_.word_order);
  for (int i = 0; i < 400; ++i) {
    const std::shared_ptr<const Sample> sample = debug_->latest();
    if (sample && probe.fill(*sample))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Server::stop() {
  if (!accept_thread_.joinable()) {
    if (listen_fd_ >= 0) // listened before a start that did not come
      platform::socket_close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  // Set before the wake, so the accept loop sees it as soon as its wait ends.
  stopping_ = true;
  listen_waiter_.wake_for_good();
  // Joined first: from here on no client is added or reaped, and the list keeps its members.
  accept_thread_.join();
  {
    // Wakes every client thread from its receive or its send.
    std::lock_guard<std::mutex> guard(clients_mutex_);
    // The lock keeps a client thread from closing its socket meanwhile; its number could otherwise
    // be reused and the wrong socket shut down.
    for (Client& client : clients_)
      if (client.fd >= 0)
        platform::socket_shutdown(client.fd);
  }
  // Joined without the lock, because serve takes it on its way out and would wait forever.
  for (Client& client : clients_)
    if (client.thread.joinable())
      client.thread.join();
  clients_.clear();
  platform::socket_close(listen_fd_);
  listen_fd_ = -1;
}

// Joining under the lock cannot deadlock: serve sets done after its last use of the mutex.
// Finished clients stay in the list until the next connection is accepted, or until stop.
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

// Called with clients_mutex_ held. Finds the client with the oldest heard_ns, the time of its last
// whole request or of its connection. If even that one has been silent for less than
// slot_silence_ns, nobody gives way: with 2 s set, a silence of 1.9 s keeps the slot.
bool Server::take_silent_slot_locked(const std::string& newcomer) {
  Client* silent = nullptr;
  for (Client& client : clients_)
    if (!client.taken && !client.done && client.fd >= 0 && (!silent || client.heard_ns < silent->heard_ns))
      silent = &client;
  const int64_t silence_ns = silent ? now_ns() - silent->heard_ns : 0;
  if (!silent || silence_ns < settings_.slot_silence_ns)
    return false;
  // The mark keeps serve from lowering the count a second time and from reporting the close. The
  // count drops here, so the slot is free before the old thread has ended.
  silent->taken = true;
  platform::socket_shutdown(silent->fd); // its thread closes it
  --client_count_;
  ++taken_;
  report("taken", silent->peer,
         "modbus: " + silent->peer + " closed, silent for " + seconds_text(silence_ns) +
             ": its slot goes to " + newcomer);
  return true;
}

void Server::accept_loop() {
  while (!stopping_) {
    if (!listen_waiter_.wait(listen_fd_) || stopping_)
      return;
    const int fd = platform::socket_accept(listen_fd_);
    if (fd < 0)
      continue;
    // Comes before the lock below, since it takes the same mutex, which must not be locked twice
    // by one thread.
    reap_finished();
    std::string address;
    const std::string peer = platform::socket_peer(fd, address);
    // Held from the test against the cap until the thread is stored, so the count and the list
    // change together.
    std::lock_guard<std::mutex> guard(clients_mutex_);
    if (client_count_ >= static_cast<uint32_t>(settings_.max_clients) && !take_silent_slot_locked(peer)) {
      platform::socket_close(fd);
      ++refused_;
      report_refusal(peer);
      continue;
    }
    ++connections_;
    ++client_count_;
    // The thread keeps a reference to this element, so clients_ must be a container whose elements
    // stay in place when others are added or erased.
    Client& client = clients_.emplace_back();
    client.fd = fd;
    client.peer = peer;
    client.heard_ns = now_ns();
    // Settled once for the whole connection. The read-only setting wins over both loopback and the
    // writer list.
    client.may_write = !settings_.read_only_all &&
                       (is_loopback(address) || std::find(settings_.writers.begin(), settings_.writers.end(),
                                                          address) != settings_.writers.end());
    // A line for the first connection from an address; HMIs that connect
    // for every poll are counted, not printed.
    const bool first = addresses_seen_.insert(address).second;
    std::string text;
    if (first) {
      const uint32_t clients = client_count_;
      text.append("modbus: first connection from ").append(address).append(" (").append(peer).append(", ");
      text.append(std::to_string(clients)).append(clients == 1 ? " client)" : " clients)");
    }
    report("connected", peer, text, Json{{"first", first}});
    client.thread = std::thread([this, &client] { serve(client); });
    platform::name_thread(client.thread, "host-modbus-c");
  }
}

void Server::serve(Client& client) {
  // The address and port are placeholders: this context never connects, but is given the accepted
  // socket and serves to build replies.
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
  // Each client thread has its own tables, so filling them and replying from them needs no lock.
  RequestHandler handler(*map_, settings_.word_order, settings_.unit, identity_);
  const char* why = "closed by the client";
  if (ctx) {
    modbus_set_socket(ctx, client.fd);
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    bool first = true;
    while (!stopping_) {
      // With the defaults a new client has 5 s for its first request and 60 s for later ones. The
      // time runs from heard_ns, so it includes the handling of the previous request.
      const int64_t wait_ns =
          first ? std::min(settings_.first_request_ns, settings_.idle_timeout_ns) : settings_.idle_timeout_ns;
      int length = 0;
      const Received received = receive_frame(client.fd, request, length, client.heard_ns + wait_ns);
      // A socket shut down by stop or by a takeover also ends here, as Closed.
      if (received != Received::Frame) {
        if (received == Received::Silent) {
          ++silent_;
          why = first ? "no request in time" : "idle";
        } else if (received != Received::Closed) {
          ++closed_bad_;
          why = received == Received::Incomplete ? "incomplete frame" : "frame not sound";
        }
        break;
      }
      first = false;
      client.heard_ns = now_ns();
      // One snapshot for the whole reply; the tables are this thread's own.
      const std::shared_ptr<const Sample> sample = debug_->latest();
      // Without a complete sample reads are answered as busy, but writes are still decided and
      // carried out.
      const bool complete = sample && handler.fill(*sample);
      const Decision decision = handler.decide(request, length, client.may_write, complete);
      if (decision.kind == Decision::Kind::Close) {
        ++closed_bad_;
        why = "frame not sound";
        break;
      }
      ++requests_;
      bool sent = true;
      if (decision.kind == Decision::Kind::Exception) {
        ++exceptions_;
        sent = modbus_reply_exception(ctx, request, static_cast<unsigned>(decision.exception)) >= 0;
      } else if (decision.kind == Decision::Kind::Answer) {
        // The request's transaction and unit, protocol 0, the PDU's length.
        const size_t field = decision.answer.size() + 1;
        std::vector<uint8_t> reply = {
            request[0], request[1], 0, 0, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field),
            request[6]};
        reply.insert(reply.end(), decision.answer.begin(), decision.answer.end());
        sent = platform::socket_send_all(client.fd, reply.data(), reply.size());
      } else {
        // Reads come here too, with no writes. The forces are made before the reply goes out, so a
        // client that gets its reply knows they were handed over. modbus_reply also stores written
        // values in this thread's tables, which the next fill replaces.
        for (const auto& [variable, value] : decision.writes)
          debug_->force(*variable, value, ForceOwner::Modbus);
        writes_ += decision.writes.size();
        sent = modbus_reply(ctx, request, length, handler.mapping()) >= 0;
      }
      if (!sent) {
        why = "reply failed";
        break;
      }
    }
  }
  {
    // The socket is closed and fd set to -1 under the lock, so neither stop nor a takeover can
    // shut down a number that now belongs to another connection.
    std::lock_guard<std::mutex> guard(clients_mutex_);
    if (!client.taken)
      --client_count_;
    if (!stopping_ && !client.taken)
      report("closed", client.peer, "", Json{{"why", why}});
    if (ctx)
      modbus_close(ctx); // closes the socket
    else
      platform::socket_close(client.fd);
    client.fd = -1;
  }
  if (ctx)
    modbus_free(ctx);
  // Must stay the last use of client: once it is set, reap_finished may join this thread and erase
  // the element.
  client.done = true;
}

// A line for a refusal at most once a second: a client that reconnects
// at once, or a flood, would fill the console and the history. The next
// line says how many were refused without one.
void Server::report_refusal(const std::string& peer) {
  // A refusal_line_ns_ of 0 means that no line was printed yet. If three refusals come within a
  // second, the first prints its line, the other two are sent without text and counted, and the
  // next line after that second adds "2 more refused".
  const int64_t now = now_ns();
  if (refusal_line_ns_ != 0 && now - refusal_line_ns_ < kRefusalLineNs) {
    ++refusals_unprinted_;
    report("refused", peer, "");
    return;
  }
  std::string text = "modbus: " + peer + " refused: ";
  text.append(std::to_string(settings_.max_clients))
      .append(settings_.max_clients == 1 ? " client" : " clients")
      .append(" connected (--modbus-max-clients), none silent for ")
      .append(seconds_text(settings_.slot_silence_ns));
  if (refusals_unprinted_ > 0)
    text.append(" (")
        .append(std::to_string(refusals_unprinted_))
        .append(" more refused since the last line)");
  refusal_line_ns_ = now;
  refusals_unprinted_ = 0;
  report("refused", peer, text);
}

// Also called with clients_mutex_ held, so it must not take that mutex. The counters are merged
// last and would replace an extra entry of the same name. Callers change their counters first, so
// the event shows the state after it.
void Server::report(const char* event, const std::string& peer, const std::string& text, Json extra) {
  const Stats s = stats();
  Json body{{"event", event}, {"peer", peer}};
  for (auto& [key, value] : extra.items())
    body[key] = value;
  body.update(Json{
      {"clients", s.clients}, {"requests", s.requests}, {"exceptions", s.exceptions}, {"writes", s.writes}});
  Event e = make_event("modbus", std::move(body), text);
  e.kept = !text.empty(); // the history keeps what a person would read
  output_->emit(e);
}

// The counters are read one after another without a lock, so while clients are active the values
// may come from slightly different moments.
Stats Server::stats() const {
  Stats s;
  s.clients = client_count_;
  s.connections = connections_;
  s.refused = refused_;
  s.taken = taken_;
  s.silent = silent_;
  s.requests = requests_;
  s.exceptions = exceptions_;
  s.writes = writes_;
  s.closed_bad = closed_bad_;
  return s;
}

std::string Server::status() const {
  const Stats s = stats();
  // Shows the port really bound, which differs from the setting when that is 0.
  return "modbus " + settings_.address + ":" + std::to_string(port_) + " " + std::to_string(s.clients) +
         (s.clients == 1 ? " client, " : " clients, ") + std::to_string(s.requests) + " requests (" +
         std::to_string(s.exceptions) + " exceptions), " + std::to_string(s.writes) + " writes, " +
         std::to_string(s.connections) + " connections (" + std::to_string(s.refused) + " refused, " +
         std::to_string(s.taken) + " taken over, " + std::to_string(s.silent) + " closed silent, " +
         std::to_string(s.closed_bad) + " for bad frames)";
}

void Server::add_stats(Json& stats_object) const {
  const Stats s = stats();
  // Adds one entry under its own key and leaves the rest of the object alone. closed_bad appears
  // here as bad_frames.
  stats_object["modbus"] =
      Json{{"clients", s.clients},   {"connections", s.connections}, {"refused", s.refused},
           {"taken", s.taken},       {"silent", s.silent},           {"bad_frames", s.closed_bad},
           {"requests", s.requests}, {"exceptions", s.exceptions},   {"writes", s.writes}};
}

std::string Server::stats_text() const {
  const Stats s = stats();
  return "modbus " + std::to_string(s.clients) + (s.clients == 1 ? " client, " : " clients, ") +
         std::to_string(s.connections) + " connections, " + std::to_string(s.refused) + " refused";
}

} // namespace host::modbus
