/*
 * Turns command-line options into settings, binds an HTTP server to them and answers the page, the
 * JSON API and the event streams. The order is fixed: settings are checked, the port is bound, and
 * only then are the context filled, the routes set and the threads started. A request first passes
 * one pre-routing check, which refuses it, answers it when it declares no body, or leaves it to
 * the routes. One ticker thread publishes each update as a shared text with a generation number
 * under hub_mutex_, and the streams wait on hub_wake_ for that number to change. Stopping sets a
 * flag under the same mutex and wakes them all.
 */
#include "web_console.h"

#include <errno.h>
#include <string.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "host_platform.h"
#include "http_gate.h"
#include "http_library.h"
#include "iec_values.h"
#include "plc_types.h"
#include "web_assets.h"

namespace host::web {

namespace {

constexpr size_t kRequestThreads = 8; // beside one per event stream
constexpr size_t kMinimumToken = 8;

// Headers of every answer: nothing from this server runs inline or in a
// frame, and the browser never guesses a type.
httplib::Headers safety_headers() {
  return {{"Content-Security-Policy",
           "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' "
           "data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'self'"},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", "no-store"}};
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(json_line(body), "application/json");
}

// A token goes into a cookie and a header: visible ASCII without the
// characters those would split on.
bool valid_token(const std::string& token, std::string& error) {
  // Length comes first, so an empty token gets this message: 7 characters are refused, 8 go on to
  // the character check.
  if (token.size() < kMinimumToken) {
    error = "the web console's token must be at least " + std::to_string(kMinimumToken) + " characters long";
    return false;
  }
  // Bytes from 128 up are refused whether char is signed or not: as negative numbers they fall
  // under the first test, as positive ones under the second.
  for (char c : token)
    if (c <= ' ' || c >= 127 || c == ';' || c == ',' || c == '"' || c == '\\') {
      error = "the web console's token may hold only visible ASCII characters other than ; , \" and \\";
      return false;
    }
  return true;
}

int64_t wall_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// Whether a request says it has a body. One without Content-Length or
// Transfer-Encoding has none (RFC 9112, 6.3), but the library would read a
// POST's body to the connection's end: such a request is answered at once.
bool declares_body(const httplib::Request& req) {
  return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

// A request without a body, routed as the library would: POST to the login
// form or the API (whose answer says when a body is needed), GET and HEAD
// left to the library, other methods refused.
httplib::Server::HandlerResponse answer_without_body(const httplib::Request& req, httplib::Response& res,
                                                     const httplib::Server::Handler& login,
                                                     const httplib::Server::Handler& api) {
  if (req.method == "GET" || req.method == "HEAD")
    return httplib::Server::HandlerResponse::Unhandled;
  // rfind from position 0 matches only a prefix, so "/x/api/" is not taken for the API.
  if (req.method != "POST")
    send_json(res, 405, {{"error", "use GET or POST, not " + utf8_text(req.method)}});
  else if (req.path == "/login")
    login(req, res);
  else if (req.path.rfind("/api/", 0) == 0)
    api(req, res);
  else
    send_json(res, 404, {{"error", "no such endpoint: " + utf8_text(req.path)}});
  return httplib::Server::HandlerResponse::Handled;
}

// The empty line ends the event for the browser, so a line break inside the JSON would cut its
// data short.
std::string event(const char* name, const Json& data) {
  return std::string("event: ") + name + "\ndata: " + json_line(data) + "\n\n";
}

} // namespace

void add_web_options(OptionTable& table, WebOptions& options) {
  CLI::App& app = table.app();
  const char* group = "Web console";
  app.add_option(
         "--http", options.http,
         "serve the web console and its JSON API (default address 127.0.0.1; port 0 picks a free one)")
      ->option_text("[ADDR:]PORT")
      ->group(group);
  CLI::Option* token =
      app.add_option("--http-token", options.token,
                     "every request must carry TOKEN (a header or the login form's cookie); needed for an "
                     "address beyond loopback")
          ->option_text("TOKEN")
          ->group(group);
  app.add_option("--http-token-file", options.token_file,
                 "the token is the first line of FILE (an empty or too short line is refused)")
      ->option_text("FILE")
      ->group(group);
  // The check runs once the command line is parsed and keeps this pointer, so the options must
  // outlive the table.
  WebOptions* o = &options;
  table.add_check([o, token] {
    // --http-token "" is an empty token, refused as any too short.
    o->token_given = token->count() > 0;
    // These settings only serve the check and are dropped; make_web_console works them out again,
    // so a token file is read twice. An empty string means the options passed.
    WebSettings settings;
    std::string error;
    return settings_from_options(*o, settings, error) ? std::string() : error;
  });
}

bool settings_from_options(const WebOptions& options, WebSettings& settings, std::string& error) {
  // Without --http the settings keep their defaults, and a token option on its own is an error
  // rather than silently ignored.
  if (options.http.empty()) {
    if (options.token_given || !options.token.empty() || !options.token_file.empty()) {
      error = "--http-token and --http-token-file need --http";
      return false;
    }
    return true;
  }
  if (!parse_endpoint(options.http, settings.endpoint, error))
    return false;
  if ((options.token_given || !options.token.empty()) && !options.token_file.empty()) {
    error = "give --http-token or --http-token-file, not both";
    return false;
  }
  settings.token = options.token;
  if (!options.token_file.empty()) {
    // getline fails on a file with no bytes, which is reported here as unreadable. A file holding
    // just a line break gives an empty line, which passes here and is refused by valid_token
    // below.
    std::ifstream file(options.token_file);
    if (!file || !std::getline(file, settings.token)) {
      error = "--http-token-file: cannot read a token from " + options.token_file;
      return false;
    }
    // Takes off a Windows line end and trailing spaces, so "abcdefgh \r" becomes "abcdefgh". A tab
    // or a leading space stays and makes the token invalid.
    while (!settings.token.empty() && (settings.token.back() == '\r' || settings.token.back() == ' '))
      settings.token.pop_back();
    // An empty first line is no token: refused, never taken as "none".
    if (!valid_token(settings.token, error)) {
      error = "--http-token-file " + options.token_file + ": its first line " +
              (settings.token.empty() ? std::string("is empty") : "is not a token: " + error);
      return false;
    }
  }
  // The file's token was checked above; this covers the command line, including --http-token ""
  // through token_given. With neither option the token stays empty and is not checked.
  if ((options.token_given || !settings.token.empty()) && options.token_file.empty() &&
      !valid_token(settings.token, error))
    return false;
  // An empty token at this point means that none was given, which is accepted for loopback alone.
  if (settings.token.empty() && !is_loopback(settings.endpoint.address)) {
    error = "--http " + options.http +
            " can be reached from other machines: give a token with --http-token or --http-token-file";
    return false;
  }
  return true;
}

// Null with true means no console was asked for, null with false means an error; a console that
// failed to bind is never handed out.
bool make_web_console(const WebOptions& options, std::unique_ptr<WebConsole>& console, std::string& error) {
  console.reset();
  WebSettings settings;
  if (options.http.empty())
    return true;
  if (!settings_from_options(options, settings, error))
    return false;
  console = std::make_unique<WebConsole>(settings);
  if (console->bind(error))
    return true;
  console.reset();
  return false;
}

// An open stream holds a pool thread for as long as it lasts, so the pool has one per allowed
// stream plus the spare ones: 32 + 8 = 40 by default. settings_ is declared before server_ and so
// is ready here, while the parameter has already been moved from; swapping the two members would
// break this.
WebConsole::WebConsole(WebSettings settings)
    : settings_(std::move(settings)),
      server_(
          std::make_unique<GatedServer>(GateSettings{.threads = settings_.max_streams + kRequestThreads})) {}

// Destroying a thread that is still joinable ends the process, so stop must run before the members
// go. It does nothing on a second call.
WebConsole::~WebConsole() { WebConsole::stop(); }

bool WebConsole::bind(std::string& error) {
  const std::string& address = settings_.endpoint.address;
  // Cleared so that the message names a system error only if the call set one, not a leftover from
  // earlier.
  errno = 0;
  port_ = server_->listen_on(address, settings_.endpoint.port);
  if (port_ <= 0) {
    error = "--http: cannot listen on " + address + ":" + std::to_string(settings_.endpoint.port) +
            (errno ? std::string(" (") + strerror(errno) + ")" : std::string());
    return false;
  }
  return true;
}

std::string WebConsole::url() const {
  const std::string& address = settings_.endpoint.address;
  const bool v6 = address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port_) + "/";
}

bool WebConsole::start(const Seam& seam, std::string& error) {
  // Every variable in every sample, for the table and the trend.
  for (const Variable& v : seam.variables->all())
    if (v.code != TC_NONE)
      seam.debug->need(v);
  // The handlers read context_ without a lock, so it must be complete before the server starts and
  // stay unchanged afterwards.
  context_.seam = seam;
  // With an error code, current_path does not throw: on failure it returns an empty path and
  // workdir is empty.
  std::error_code failed;
  context_.workdir = std::filesystem::current_path(failed).string();
  context_.clients = [this] { return streams_.load(); };
  context_.web = [this] { return web_status(); };
  // Start time and a reading of the process's clock: another run differs.
  context_.instance = std::to_string(wall_ms()) + "-" + std::to_string(platform::monotonic_ns() % 1000000007);
  routes();
  if (!server_->start(error))
    return false;
  // Started last, so a server that fails to start leaves no thread to join.
  ticker_ = std::thread([this] { tick_loop(); });
  platform::name_thread(ticker_, "host-web-tick");
  return true;
}

void WebConsole::stop() {
  {
    // The flag changes under the mutex that the waiting threads test it with; otherwise one could
    // test it, miss the notification and sleep on.
    std::lock_guard<std::mutex> guard(hub_mutex_);
    if (stopping_)
      return;
    stopping_ = true;
  }
  // Wakes the ticker and the streams, which would otherwise wait up to 15 seconds. The mutex is
  // free by now, as the ticker must take it again to leave its wait; it is not joinable if start
  // never got that far.
  hub_wake_.notify_all();
  if (ticker_.joinable())
    ticker_.join();
  server_->stop_serving();
}

std::string WebConsole::status() const {
  // The figures are read one after another without a common lock, so they may be slightly out of
  // step with each other.
  const size_t clients = streams_.load();
  const uint64_t refused = refused_streams_.load();
  const uint64_t dropped = server_->counts().dropped;
  std::string text = "web console " + url() + ", ";
  text.append(std::to_string(clients)).append(clients == 1 ? " client" : " clients");
  text.append(" (at most ").append(std::to_string(settings_.max_streams)).append(")");
  if (refused > 0)
    text.append(", ")
        .append(std::to_string(refused))
        .append(refused == 1 ? " stream refused" : " streams refused");
  if (dropped > 0)
    text.append(", ")
        .append(std::to_string(dropped))
        .append(dropped == 1 ? " stalled connection dropped" : " stalled connections dropped");
  return text;
}

Json WebConsole::web_status() const {
  // Read once, so that the three connection figures come from the same call.
  const GateCounts counts = server_->counts();
  return Json{{"clients", streams_.load()},
              {"max_streams", settings_.max_streams},
              {"refused_streams", refused_streams_.load()},
              {"connections", counts.accepted},
              {"dropped_stalled", counts.dropped},
              {"closed_idle", counts.idle}};
}

// Builds one update for every stream, while any is open.
void WebConsole::tick_loop() {
  // Deadlines are counted from the previous deadline, not from the end of the work, so the period
  // does not drift: 100, 200, 300 ms. After a build that overran, waits for deadlines already past
  // return at once until the loop has caught up.
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(hub_mutex_);
  while (!stopping_) {
    next += std::chrono::nanoseconds(settings_.update_period_ns);
    // True only when stopping: the predicate ignores the notifications meant for streams.
    if (hub_wake_.wait_until(lock, next, [this] { return stopping_; }))
      break;
    if (streams_.load() == 0)
      continue;
    // Building the JSON happens without the mutex, so that streams and stop need not wait for it.
    // A stop in the meantime is seen by the loop's condition.
    lock.unlock();
    auto text = std::make_shared<const std::string>(event("update", update_json(context_)));
    lock.lock();
    // Text and number change under one lock, so a stream never pairs a new number with an old
    // text. Streams still sending the old text hold their own pointer to it.
    update_ = std::move(text);
    ++generation_;
    hub_wake_.notify_all();
  }
}

void WebConsole::routes() {
  httplib::Server& server = *server_;
  server.set_default_headers(safety_headers());
  server.set_payload_max_length(settings_.max_body);
  // A write gives up after 5 seconds, which bounds how long a client that stops reading can hold a
  // thread.
  server.set_write_timeout(5, 0);

  const std::string token = settings_.token;
  const httplib::Server::Handler login = [token](const httplib::Request& req, httplib::Response& res) {
    res.status = 303;
    // 303 makes the browser follow with a GET, whichever way the login went. With no token
    // configured, a login always fails.
    if (token.empty() || !token_matches(token, req.get_param_value("token"))) {
      res.set_header("Location", "/login?failed");
      return;
    }
    // valid_token has ruled out the characters that would end the cookie's value early. HttpOnly
    // hides it from page scripts, SameSite=Strict keeps it off requests from other sites, and
    // without an expiry it lasts for the browser session.
    res.set_header("Set-Cookie",
                   std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Location", "/");
  };
  const httplib::Server::Handler api = [this](const httplib::Request& req, httplib::Response& res) {
    // A repeated query parameter keeps its first value, because emplace does not overwrite:
    // "from=5&from=9" gives 5.
    ApiRequest request{req.method, req.path, req.body, {}};
    for (const auto& [name, value] : req.params)
      request.params.emplace(name, value);
    const ApiResponse response = handle_api(context_, request);
    send_json(res, response.status, response.body);
  };
  const Policy policy{settings_.token, is_loopback(settings_.endpoint.address)};
  // Runs before any route, so assets, streams and API calls all pass check_request. The captures
  // are copies, because the handler outlives this function.
  server.set_pre_routing_handler([policy, login, api](const httplib::Request& req, httplib::Response& res) {
    const RequestHeaders headers{req.method,
                                 req.path,
                                 req.get_header_value("Host"),
                                 req.get_header_value("Origin"),
                                 req.get_header_value("Sec-Fetch-Site"),
                                 req.get_header_value("Authorization"),
                                 req.get_header_value("Cookie")};
    switch (check_request(policy, headers)) {
    case Verdict::Allow:
      if (!declares_body(req))
        return answer_without_body(req, res, login, api);
      return httplib::Server::HandlerResponse::Unhandled;
    case Verdict::WrongHost:
      send_json(res, 421,
                {{"error", "this console answers to loopback names only, not to '" + headers.host + "'"}});
      break;
    case Verdict::CrossSite:
      send_json(res, 403, {{"error", "a request from another site may not change anything here"}});
      break;
    case Verdict::NeedsToken:
      if (req.path.rfind("/api/", 0) == 0)
        send_json(res, 401, {{"error", "this console needs its token (Authorization: Bearer TOKEN)"}});
      else {
        // The login page is a public path, so this redirect cannot loop. API callers get a 401 in
        // JSON instead, as a script has no use for a form.
        res.status = 303;
        res.set_header("Location", "/login");
      }
      break;
    }
    // The refusals above break to here; Handled keeps the routes from running as well.
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Errors from the library come without a body and get a JSON one here, such as "HTTP status
    // 404"; answers that already explain themselves stay as they are.
    if (res.body.empty() && res.status >= 400)
      send_json(res, res.status, {{"error", "HTTP status " + std::to_string(res.status)}});
  });

  for (const Asset& asset : assets()) {
    // The lambda keeps a reference to an entry of the table behind assets(), not to the span, so
    // the table must live as long as the server.
    server.Get(asset.path, [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_content(reinterpret_cast<const char*>(asset.data), asset.size,
                      std::string(asset.type) + "; charset=utf-8");
    });
  }
  server.Post("/login", login);

  server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    // The place is taken first and the old count tested, so two requests at once cannot both get
    // the last one. With a limit of 32, an old count of 31 is let in; 32 is refused and gives its
    // place back.
    if (streams_.fetch_add(1) >= settings_.max_streams) {
      --streams_;
      ++refused_streams_;
      send_json(res, 503,
                {{"error", "too many clients: at most " + std::to_string(settings_.max_streams) +
                               " event streams at once"}});
      return;
    }
    struct Stream {
      bool greeted = false;
      uint64_t seen = 0;
      uint64_t history = 0; // the next history index this client wants
    };
    // Shared, because the library calls the provider again and again after this handler has
    // returned.
    auto stream = std::make_shared<Stream>();
    // A client that reconnects goes on from where it was, if this is still
    // the host it knew; a new host's history is read from its start.
    uint64_t from = 0;
    const std::string from_text = req.get_param_value("from");
    // Only the error code counts: "120abc" gives 120, while an empty, negative or too large number
    // leaves the history at 0.
    if (req.get_param_value("instance") == context_.instance &&
        std::from_chars(from_text.data(), from_text.data() + from_text.size(), from).ec == std::errc())
      stream->history = from;
    // Asks an nginx proxy in front to pass events on at once instead of collecting them.
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](size_t, httplib::DataSink& sink) {
          std::string out;
          if (!stream->greeted) {
            // The first call sends the greeting without waiting. seen stays 0, so if an update
            // already exists, the next call sends it straight away.
            stream->greeted = true;
            Json variables = Json::array();
            for (const Variable& v : context_.seam.variables->all())
              if (v.code != TC_NONE)
                variables.push_back({{"row", v.row}, {"name", v.name}, {"type", type_name(v.code)}});
            // The browser waits 1000 ms before it reconnects. The tick time is in nanoseconds:
            // 10000000 becomes 10 ms.
            out = "retry: 1000\n" +
                  event("hello",
                        {{"instance", context_.instance},
                         {"cycle_ms", static_cast<double>(*context_.seam.exports->common_ticktime__) / 1e6},
                         {"door", context_.seam.door != nullptr},
                         {"variables", std::move(variables)}});
          } else {
            std::unique_lock<std::mutex> lock(hub_mutex_);
            // Ends on a new generation, on stop or after 15 seconds, and the tests below tell
            // which. Generation 0 equals the initial seen, so update_ is never read before it is
            // set.
            hub_wake_.wait_for(lock, std::chrono::seconds(15),
                               [&] { return stopping_ || generation_ != stream->seen; });
            if (stopping_)
              return false;
            if (generation_ == stream->seen)
              out = ": still here\n\n"; // keeps proxies and the browser from timing out
            else {
              // Only the latest update is kept: a client that last saw 5 when 9 is current gets 9
              // alone.
              stream->seen = generation_;
              // Copying the pointer under the lock is enough to keep the text alive; the long copy
              // is made after unlocking.
              const std::shared_ptr<const std::string> update = update_;
              lock.unlock();
              out = *update;
            }
          }
          // New log records, from where this client is: none is skipped
          // when the client was too slow for an update.
          Json log = log_json(context_, stream->history, 200);
          // A backlog goes out in parts, one per call: 500 waiting records leave as 200, 200 and
          // 100.
          stream->history = log["next"].get<uint64_t>();
          if (!log["records"].empty())
            out += event("log", log);
          // A failed write returns false and ends the stream. The callback after this one gives
          // the stream's place back, however it ended.
          return sink.write(out.data(), out.size());
        },
        [this](bool) { --streams_; });
  });

  // Must come after /api/events: routes are tried in the order they were added, and this pattern
  // matches that path too.
  server.Get(R"(/api/.*)", api);
  server.Post(R"(/api/.*)", api);
}

} // namespace host::web
