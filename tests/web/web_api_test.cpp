// The web console's JSON API and event stream, end to end: the built host
// runs as a process on a free port (--http 127.0.0.1:0, the port read from
// its start line) in the test's fresh working directory, and a plain HTTP
// client talks to it over loopback.
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char kToken[] = "test-token-0123456789";

// A host with its web console; the port is the one it printed.
class WebHost {
public:
  bool start(std::vector<std::string> args) {
    args.insert(args.end(), {"--no-python", "--http", "127.0.0.1:0"});
    if (!process.start(HOST_EXE, args))
      return false;
    const auto line = process.wait_for("web console http://");
    std::smatch match;
    if (!line || !std::regex_search(*line, match, std::regex("127\\.0\\.0\\.1:(\\d+)/")))
      return false;
    port = std::stoi(match[1]);
    return true;
  }
  ~WebHost() {
    if (process.pid() > 0) {
      process.send("quit");
      process.wait_exit();
    }
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    return c;
  }
  // A request's status and its body as JSON (null when it is not JSON).
  std::pair<int, json> get(const std::string& path, const httplib::Headers& headers = {}) const {
    auto result = client().Get(path, headers);
    if (!result)
      return {0, nullptr};
    return {result->status, json::parse(result->body, nullptr, false)};
  }
  std::pair<int, json> post(const std::string& path, const std::string& body = "{}",
                            const httplib::Headers& headers = {}) const {
    auto result = client().Post(path, headers, body, "application/json");
    if (!result)
      return {0, nullptr};
    return {result->status, json::parse(result->body, nullptr, false)};
  }
  // Polls `path` (bounded) until `predicate` holds for its JSON.
  bool eventually(const std::string& path, const std::function<bool(const json&)>& predicate) const {
    for (int i = 0; i < 250; ++i) {
      const auto [status, body] = get(path);
      if (status == 200 && predicate(body))
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  HostProcess process;
  int port = 0;
};

// A raw connection that reads an event stream.
class StreamReader {
public:
  explicit StreamReader(int port, const std::string& path = "/api/events") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return;
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    connected_ = send(fd_, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  }
  ~StreamReader() {
    if (fd_ >= 0)
      close(fd_);
  }
  // Reads until `text` has arrived (or the time is up, or the peer closed).
  bool read_until(const std::string& text, std::chrono::milliseconds timeout = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (received.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (!connected_ || left.count() <= 0)
        return false;
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0)
        return received.find(text) != std::string::npos;
      received.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  // The data of every event named `name` received so far.
  std::vector<json> events(const std::string& name) const {
    std::vector<json> list;
    const std::string mark = "event: " + name + "\ndata: ";
    for (size_t at = received.find(mark); at != std::string::npos; at = received.find(mark, at + 1)) {
      const size_t start = at + mark.size(), end = received.find('\n', start);
      if (end == std::string::npos)
        break;
      list.push_back(json::parse(received.substr(start, end - start), nullptr, false));
    }
    return list;
  }

  std::string received;

private:
  int fd_ = -1;
  bool connected_ = false;
};

// A raw loopback connection: what a careless or stalled client sends.
class RawClient {
public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool send_text(const std::string& text) {
    return connected_ &&
           ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until the server closes, `text` has come, or the time is up.
  std::string read(std::chrono::milliseconds timeout, const std::string& until = "") {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || (!until.empty() && received.find(until) != std::string::npos))
        return received;
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed = true;
        return received;
      }
      received.append(chunk, static_cast<size_t>(n));
    }
  }
  bool closed = false;

private:
  int fd_ = -1;
  bool connected_ = false;
};

using Clock = std::chrono::steady_clock;

// ---- Endpoints --------------------------------------------------------------

TEST(WebApi, VariablesListsEveryRowWithTypesAndLiveValues) {
  WebHost host;
  ASSERT_TRUE(host.start({"--simulate"})) << host.process.all_output();
  ASSERT_TRUE(host.eventually("/api/variables", [](const json& b) { return b["tick"].get<uint32_t>() > 1; }));
  const auto [status, body] = host.get("/api/variables");
  ASSERT_EQ(status, 200);
  ASSERT_EQ(body["variables"].size(), 40u);
  const json& first = body["variables"][0];
  EXPECT_EQ(first["name"], "OPEN_REQUEST");
  EXPECT_EQ(first["type"], "BOOL");
  EXPECT_TRUE(first["value"].is_boolean());
  // The door model forces the limits; the mark says who.
  for (const json& v : body["variables"])
    if (v["name"] == "CLOSED_LIMIT_NC") {
      EXPECT_EQ(v["forced"], true);
      EXPECT_EQ(v["forced_by"], "model");
      EXPECT_EQ(v["value"], false);
    }
}

TEST(WebApi, OneVariableByNameIgnoringCase) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  ASSERT_TRUE(
      host.eventually("/api/variables/hold_timer.pt", [](const json& b) { return !b["value"].is_null(); }));
  const auto [status, body] = host.get("/api/variables/hold_timer.pt");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["name"], "HOLD_TIMER.PT");
  EXPECT_EQ(body["type"], "TIME");
  EXPECT_EQ(body["value"], "T#10s"); // as --json prints a TIME
  EXPECT_EQ(body["ms"], 10000);
  EXPECT_EQ(body["forced"], false);
}

TEST(WebApi, ForceThenReleaseGoesThroughTheProgram) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  // VALUE_OUT follows VALUE_COPY, which follows VALUE_IN: a force of the
  // input shows at the output once the program has run with it.
  const auto [status, body] = host.post("/api/variables/VALUE_IN/force", R"({"value":"16#2A"})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body["forced"], "VALUE_IN");
  EXPECT_EQ(body["value"], "42");
  EXPECT_TRUE(host.eventually("/api/variables/VALUE_OUT", [](const json& b) { return b["value"] == 42; }));
  EXPECT_TRUE(host.eventually("/api/status", [](const json& b) {
    return b["forced"].size() == 1 && b["forced"][0]["name"] == "VALUE_IN" && b["forced"][0]["by"] == "web";
  }));
  EXPECT_EQ(host.post("/api/variables/VALUE_IN/release").first, 200);
  EXPECT_TRUE(host.eventually("/api/variables/VALUE_IN", [](const json& b) { return b["forced"] == false; }));
  const auto [again, why] = host.post("/api/variables/VALUE_IN/release");
  EXPECT_EQ(again, 409);
  EXPECT_EQ(why["error"], "VALUE_IN is not forced");
  // An operator at the console sees who changed what.
  EXPECT_TRUE(host.process.wait_for("^web forced VALUE_IN := 42$")) << host.process.all_output();
  EXPECT_TRUE(host.process.wait_for("^web released VALUE_IN$")) << host.process.all_output();
}

TEST(WebApi, LogFromAnIndexWithLevelNamesAndZone) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  // The history numbers what the host reports in the order it was read;
  // the reader reads the levels in turn, so one record at a time here.
  host.process.send("log 2 first record");
  ASSERT_TRUE(host.eventually("/api/log?from=0", [](const json& b) { return b["records"].size() >= 2; }));
  host.process.send("log 0 second record");
  ASSERT_TRUE(host.eventually("/api/log?from=0", [](const json& b) { return b["records"].size() >= 3; }));
  const auto [status, body] = host.get("/api/log?from=0");
  ASSERT_EQ(status, 200);
  const json& records = body["records"];
  ASSERT_EQ(records.size(), 3u) << body;
  EXPECT_EQ(records[0]["text"], "RETAIN memory invalid - defaults used");
  EXPECT_EQ(records[0]["name"], "warning");
  EXPECT_EQ(records[1]["text"], "first record");
  EXPECT_EQ(records[1]["level"], 2);
  EXPECT_EQ(records[1]["name"], "info");
  EXPECT_EQ(records[2]["name"], "critical");
  EXPECT_LT(records[0]["seq"].get<uint64_t>(), records[1]["seq"].get<uint64_t>());
  EXPECT_LT(records[1]["seq"].get<uint64_t>(), records[2]["seq"].get<uint64_t>());
  EXPECT_TRUE(std::regex_match(records[1]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
      << records[1]["time"];
  EXPECT_TRUE(std::regex_match(records[1]["zone"].get<std::string>(), std::regex(R"([+-]\d{4})")))
      << records[1]["zone"];
  // From an index on, and a limit.
  const uint64_t second = records[2]["seq"];
  const auto [from_status, from] = host.get("/api/log?from=" + std::to_string(second));
  ASSERT_EQ(from["records"].size(), 1u) << from;
  EXPECT_EQ(from["records"][0]["text"], "second record");
  EXPECT_GT(from["next"].get<uint64_t>(), second);
  const auto [limited_status, limited] = host.get("/api/log?from=0&limit=1");
  ASSERT_EQ(limited["records"].size(), 1u);
  EXPECT_EQ(
      host.get("/api/log?from=" + std::to_string(limited["next"].get<uint64_t>())).second["records"].size(),
      2u);
  EXPECT_EQ(
      host.get("/api/log?from=" + std::to_string(from["next"].get<uint64_t>())).second["records"].size(), 0u);
}

TEST(WebApi, StatusReportsTheCycleAndTheParts) {
  WebHost host;
  ASSERT_TRUE(host.start({"--simulate"})) << host.process.all_output();
  ASSERT_TRUE(host.eventually("/api/status", [](const json& b) {
    return b["samples"].get<uint64_t>() >= 25 && b["cycle"].contains("period_ms");
  }));
  const auto [status, body] = host.get("/api/status");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body["state"], "running");
  // The cycle monitor's figures, named as its stats events.
  const json& cycle = body["cycle"];
  EXPECT_EQ(cycle["configured_ms"], 20.0);
  const double mean = cycle["period_ms"]["mean"];
  EXPECT_NEAR(mean, 20.0, 4.0) << body;
  EXPECT_LE(cycle["period_ms"]["min"].get<double>(), mean);
  EXPECT_GE(cycle["period_ms"]["max"].get<double>(), mean);
  EXPECT_TRUE(cycle["periods_lost"].is_number());
  EXPECT_GE(body["samples"].get<uint64_t>(), 20u);
  EXPECT_EQ(body["door"]["phase"], "closed");
  EXPECT_EQ(body["log"]["counts"].size(), 4u);
  EXPECT_TRUE(body["python"].is_null()); // --no-python
  EXPECT_TRUE(body["sync"].is_null());
  EXPECT_TRUE(body.contains("retain"));
  // The host's retain state, with the fields `status` and --stats show.
  EXPECT_EQ(body["retain"]["state"], "ok") << body;
  EXPECT_EQ(body["retain"]["failures"], 0);
  EXPECT_TRUE(body["retain"]["refused"].is_null());
}

TEST(WebApi, DoorOpenRequestsACycle) {
  WebHost host;
  ASSERT_TRUE(host.start({"--simulate", "--travel", "200ms"})) << host.process.all_output();
  ASSERT_TRUE(host.process.wait_for(" door closed at 0%"));
  const auto [status, body] = host.post("/api/door/open");
  EXPECT_EQ(status, 202) << body;
  EXPECT_TRUE(host.process.wait_for(" door open request")) << host.process.all_output();
  EXPECT_TRUE(host.process.wait_for(" door open at 100%")) << host.process.all_output();
  EXPECT_TRUE(host.eventually("/api/status", [](const json& b) { return b["door"]["phase"] == "open"; }));
}

TEST(WebApi, PageAndItsFilesAreServedFromTheHost) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  for (const char* path : {"/", "/app.js", "/app.css", "/uplot.js", "/uplot.css", "/login"}) {
    auto result = host.client().Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_GT(result->body.size(), 100u) << path;
    EXPECT_NE(result->get_header_value("Content-Security-Policy").find("script-src 'self'"),
              std::string::npos);
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  // Nothing else, and no file of the working directory.
  for (const char* path : {"/retain_buffer_file", "/../etc/passwd", "/index.html", "/%2e%2e/etc/passwd"})
    EXPECT_EQ(host.client().Get(path)->status, 404) << path;
}

// ---- Errors -----------------------------------------------------------------

TEST(WebApi, ErrorsAreJsonWithAStatusThatFits) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* error; // a part of the message
  } cases[] = {
      {"POST", "/api/variables/OPEN_REQUEST/force", R"({"value":"maybe"})", 400,
       "OPEN_REQUEST (BOOL): 'maybe'"},
      {"POST", "/api/variables/HOLD_TIMER.STATE/force", R"({"value":"300"})", 400, "HOLD_TIMER.STATE (SINT)"},
      {"POST", "/api/variables/HOLD_TIMER.PT/force", R"({"value":"T#1x"})", 400, "not a duration"},
      {"POST", "/api/variables/VALUE_IN/force", R"({"value":"'text'"})", 400, "VALUE_IN (WORD)"},
      {"POST", "/api/variables/VALUE_IN/force", "not json", 400, "JSON object"},
      {"POST", "/api/variables/VALUE_IN/force", R"({"value":42})", 400, "as a string"},
      {"POST", "/api/variables/VALUE_IN/force", R"({})", 400, "as a string"},
      {"GET", "/api/variables/NO_SUCH", "", 404, "unknown variable 'NO_SUCH'"},
      {"POST", "/api/variables/NO_SUCH/force", R"({"value":"1"})", 404, "unknown variable 'NO_SUCH'"},
      {"POST", "/api/variables/NO_SUCH/release", "{}", 404, "unknown variable 'NO_SUCH'"},
      {"POST", "/api/variables/VALUE_IN/explode", "{}", 404, "no such endpoint"},
      {"GET", "/api/nothing", "", 404, "no such endpoint"},
      {"GET", "/api/variables/VALUE_IN/force", "", 405, "use POST"},
      {"POST", "/api/status", "{}", 405, "use GET"},
      {"GET", "/api/log?from=minus", "", 400, "counts"},
      {"POST", "/api/door/open", "{}", 409, "open needs --simulate"},
  };
  for (const Case& c : cases) {
    const auto [status, body] = std::string(c.method) == "GET" ? host.get(c.path) : host.post(c.path, c.body);
    EXPECT_EQ(status, c.status) << c.method << " " << c.path << " " << c.body;
    ASSERT_TRUE(body.is_object() && body["error"].is_string()) << c.path << ": " << body;
    EXPECT_NE(body["error"].get<std::string>().find(c.error), std::string::npos) << c.path << ": " << body;
  }
  // A refused force changes nothing.
  EXPECT_EQ(host.get("/api/status").second["forced"].size(), 0u);
}

TEST(WebApi, RequestBodiesAreCapped) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  const std::string huge = R"({"value":")" + std::string(64 * 1024, '1') + R"("})";
  auto result = host.client().Post("/api/variables/VALUE_IN/force", huge, "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
  EXPECT_EQ(host.get("/api/status").first, 200); // and the server serves on
}

// ---- Security ---------------------------------------------------------------

TEST(WebSecurity, TokenIsNeededForEveryRequestButTheLoginForm) {
  WebHost host;
  ASSERT_TRUE(host.start({"--simulate", "--http-token", kToken})) << host.process.all_output();
  const httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + kToken}};
  const httplib::Headers cookie = {{"Cookie", std::string("other=1; brevanti_token=") + kToken}};
  const httplib::Headers wrong = {{"Authorization", "Bearer test-token-0123456788"}};
  EXPECT_EQ(host.get("/api/status").first, 401);
  EXPECT_EQ(host.get("/api/status", wrong).first, 401);
  EXPECT_EQ(host.get("/api/status", bearer).first, 200);
  EXPECT_EQ(host.get("/api/status", cookie).first, 200);
  EXPECT_EQ(host.get("/api/events").first, 401);
  // Forcing and opening, on loopback too.
  EXPECT_EQ(host.post("/api/variables/VALUE_IN/force", R"({"value":"1"})").first, 401);
  EXPECT_EQ(host.post("/api/door/open").first, 401);
  EXPECT_EQ(host.post("/api/variables/VALUE_IN/force", R"({"value":"1"})", bearer).first, 200);
  EXPECT_EQ(host.post("/api/door/open", "{}", cookie).first, 202);
  // The page sends a browser to the login form, which sets the cookie.
  auto page = host.client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  EXPECT_EQ(page->get_header_value("Location"), "/login");
  EXPECT_EQ(host.client().Get("/login")->status, 200);
  auto refused = host.client().Post("/login", "token=nope", "application/x-www-form-urlencoded");
  EXPECT_EQ(refused->get_header_value("Location"), "/login?failed");
  EXPECT_EQ(refused->get_header_value("Set-Cookie"), "");
  auto login =
      host.client().Post("/login", std::string("token=") + kToken, "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  EXPECT_EQ(login->get_header_value("Location"), "/");
  EXPECT_NE(login->get_header_value("Set-Cookie").find(std::string("brevanti_token=") + kToken),
            std::string::npos);
  EXPECT_NE(login->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
}

TEST(WebSecurity, CrossSiteStateChangesAreRefused) {
  WebHost host;
  ASSERT_TRUE(host.start({"--simulate"})) << host.process.all_output();
  const std::string self = "http://127.0.0.1:" + std::to_string(host.port);
  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:1"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", self}}, 403},
      {{{"Origin", self}}, 200},
      {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "null"}}, 200},
      {{}, 200}, // not a browser
  };
  for (const Case& c : cases) {
    const auto [status, body] = host.post("/api/variables/VALUE_IN/force", R"({"value":"7"})", c.headers);
    EXPECT_EQ(status, c.status) << body;
    EXPECT_EQ(host.post("/api/door/open", "{}", c.headers).first, c.status == 200 ? 202 : 403);
  }
  // Reading is not a state change.
  EXPECT_EQ(host.get("/api/status", {{"Origin", "http://evil.example"}}).first, 200);
  // A name that is not loopback is refused on a loopback console.
  EXPECT_EQ(host.get("/api/status", {{"Host", "evil.example"}}).first, 421);
  EXPECT_EQ(host.get("/api/status", {{"Host", "localhost:1234"}}).first, 200);
}

TEST(WebSecurity, TooManyEventStreamsAreRefused) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  std::vector<std::unique_ptr<StreamReader>> streams;
  for (int i = 0; i < 32; ++i) {
    streams.push_back(std::make_unique<StreamReader>(host.port));
    ASSERT_TRUE(streams.back()->read_until("event: hello")) << i << ": " << streams.back()->received;
  }
  EXPECT_EQ(host.get("/api/status").second["web"]["clients"], 32);
  StreamReader refused(host.port);
  EXPECT_TRUE(refused.read_until("too many clients")) << refused.received;
  EXPECT_NE(refused.received.find("503"), std::string::npos);
  // The API still answers, with what a stream's update would carry (a page
  // polls it), and counts the refusal; a closed stream frees its place.
  EXPECT_TRUE(host.eventually("/api/values", [](const json& b) { return b["values"].size() == 40; }));
  const auto [values_status, values] = host.get("/api/values");
  EXPECT_EQ(values_status, 200);
  EXPECT_TRUE(values["time_ms"].is_number());
  EXPECT_EQ(values["status"]["web"]["max_streams"], 32) << values;
  EXPECT_EQ(values["status"]["web"]["refused_streams"], 1) << values;
  streams.pop_back();
  EXPECT_TRUE(host.eventually("/api/status", [](const json& b) { return b["web"]["clients"] == 31; }));
  StreamReader again(host.port);
  EXPECT_TRUE(again.read_until("event: hello")) << again.received;
}

// 60 connections that sent half a request line and stopped: every other
// request is answered as usual, and the stalled ones are dropped 2 s after
// their connection (and counted). The 100 ms goal is measured in
// bench/web_bench.cpp; the bounds here are generous.
TEST(WebRobustness, StalledConnectionsDelayNoOne) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  std::vector<std::unique_ptr<RawClient>> stalled;
  const auto opened = Clock::now();
  for (int i = 0; i < 60; ++i) {
    stalled.push_back(std::make_unique<RawClient>(host.port));
    ASSERT_TRUE(stalled.back()->send_text("GET /api/sta")) << i;
  }
  RawClient silent(host.port); // sends nothing: idle, not stalled
  for (int i = 0; i < 5; ++i) {
    const auto asked = Clock::now();
    RawClient page(host.port);
    ASSERT_TRUE(page.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const std::string answer = page.read(5s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_LT(Clock::now() - asked, 1s);
  }
  EXPECT_LT(Clock::now() - opened, 1800ms) << "too slow a machine to tell";
  // Dropped about 2 s after they connected, without an answer.
  for (size_t i = 0; i < stalled.size(); ++i) {
    EXPECT_EQ(stalled[i]->read(6s), "") << i;
    EXPECT_TRUE(stalled[i]->closed) << i << " after "
                                    << std::chrono::duration<double>(Clock::now() - opened).count() << " s";
  }
  const auto dropped_after = Clock::now() - opened;
  EXPECT_GE(dropped_after, 1900ms);
  EXPECT_LT(dropped_after, 5s);
  const json web = host.get("/api/status").second["web"];
  EXPECT_EQ(web["dropped_stalled"], 60) << web;
  EXPECT_EQ(silent.read(3s), "");
  EXPECT_TRUE(silent.closed);
  EXPECT_GE(host.get("/api/status").second["web"]["closed_idle"], 1) << web;
  host.process.send("status");
  const auto status = host.process.wait_for("^status: ");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("60 stalled connections dropped"), std::string::npos) << *status;
}

// A request whose head trickles in, or a body that stops coming, holds
// nobody else up either; a kept-alive connection serves its next request.
TEST(WebRobustness, SlowHeadsAndBodiesAreBounded) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  RawClient trickle(host.port);
  const auto start = Clock::now();
  bool dropped = false;
  for (int i = 0; i < 40 && !dropped; ++i) {
    dropped = !trickle.send_text("X");
    trickle.read(100ms);
    dropped = dropped || trickle.closed;
  }
  EXPECT_TRUE(dropped) << "a head sent a byte at a time was never dropped";
  EXPECT_LT(Clock::now() - start, 3500ms);

  RawClient body(host.port);
  ASSERT_TRUE(body.send_text("POST /api/variables/VALUE_IN/force HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Length: 100\r\n\r\n{\"value\""));
  EXPECT_EQ(host.get("/api/status").first, 200);
  const auto posted = Clock::now();
  const std::string refused = body.read(6s, "\r\n\r\n");
  EXPECT_LT(Clock::now() - posted, 4s);
  EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused;
  EXPECT_EQ(host.get("/api/status").second["forced"].size(), 0u);

  RawClient kept(host.port);
  const std::string twice = "GET /api/variables/VALUE_IN HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(kept.send_text(twice + twice));
  const std::string both = kept.read(5s, "\"VALUE_IN\"");
  std::string rest = both;
  if (std::count(both.begin(), both.end(), 'H') < 2 || both.find("HTTP/1.1 200", 1) == std::string::npos)
    rest += kept.read(3s, "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(rest.find("HTTP/1.1 200", rest.find("HTTP/1.1 200") + 1), std::string::npos) << rest;
}

// Requests without Content-Length have no body: answered at once, the
// action done, the body asked for where one is needed.
TEST(WebRobustness, APostWithoutABodyIsAnsweredAtOnce) {
  WebHost host;
  ASSERT_TRUE(host.start({"--simulate", "--travel", "200ms"})) << host.process.all_output();
  ASSERT_EQ(host.post("/api/variables/VALUE_IN/force", R"({"value":"5"})").first, 200);
  struct Case {
    const char* request;
    const char* status;
    const char* body; // a part of it
  } cases[] = {
      {"POST /api/variables/VALUE_IN/release", "200", "\"released\":\"VALUE_IN\""},
      {"POST /api/variables/VALUE_IN/release", "409", "is not forced"},
      {"POST /api/door/open", "202", "open request"},
      {"POST /api/variables/VALUE_IN/force", "400", "the body must be a JSON object with the value"},
      {"POST /login", "303", ""},
      {"PUT /api/door/open", "405", "use GET or POST"},
      {"DELETE /api/variables/VALUE_IN", "405", "use GET or POST"},
  };
  for (const Case& c : cases) {
    RawClient client(host.port);
    ASSERT_TRUE(client.send_text(std::string(c.request) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto asked = Clock::now();
    const std::string answer = client.read(4s, c.body[0] ? c.body : "\r\n\r\n");
    EXPECT_LT(Clock::now() - asked, 1s) << c.request;
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.request << ": " << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << c.request << ": " << answer;
  }
  EXPECT_TRUE(host.process.wait_for(" door open request")) << host.process.all_output();
  EXPECT_TRUE(host.eventually("/api/variables/VALUE_IN", [](const json& b) { return b["forced"] == false; }));
}

TEST(WebSecurity, TheBearerSchemeInAnyCase) {
  WebHost host;
  ASSERT_TRUE(host.start({"--http-token", kToken})) << host.process.all_output();
  for (const char* scheme : {"Bearer ", "bearer ", "BEARER ", "bEaReR  "})
    EXPECT_EQ(host.get("/api/status", {{"Authorization", std::string(scheme) + kToken}}).first, 200)
        << scheme;
  EXPECT_EQ(host.get("/api/status", {{"Authorization", std::string("Basic ") + kToken}}).first, 401);
}

TEST(WebOptions, BadSettingsAreRefusedBeforeTheStart) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--http", "0.0.0.0:0"}, 2, "can be reached from other machines"},
      {{"--http", "nonsense"}, 2, "is not [ADDR:]PORT"},
      {{"--http", "127.0.0.1:70000"}, 2, "is not [ADDR:]PORT"},
      {{"--http", "0", "--http-token", "short"}, 2, "at least 8 characters"},
      {{"--http", "0", "--http-token", "has;semicolon"}, 2, "visible ASCII"},
      {{"--http-token", kToken}, 2, "need --http"},
      {{"--http", "0", "--http-token-file", "missing.txt"}, 2, "cannot read a token"},
      {{"--http", "0", "--http-token-file", "empty.txt"},
       2,
       "--http-token-file empty.txt: its first line is empty"},
      {{"--http", "0.0.0.0:0", "--http-token-file", "empty.txt"}, 2, "its first line is empty"},
      {{"--http", "0", "--http-token-file", "short.txt"},
       2,
       "its first line is not a token: the web console's "
       "token must be at least 8 characters long"},
      {{"--http", "0", "--http-token", ""}, 2, "at least 8 characters"},
      {{"--http", "192.0.2.1:0", "--http-token", kToken}, 1, "cannot listen on 192.0.2.1"},
  };
  {
    std::ofstream empty("empty.txt");
    empty << "\n" << kToken << "\n";
    std::ofstream short_token("short.txt");
    short_token << "abc\n";
  }
  for (const Case& c : cases) {
    HostProcess process;
    std::vector<std::string> args = c.args;
    args.push_back("--no-python");
    ASSERT_TRUE(process.start(HOST_EXE, args));
    EXPECT_EQ(process.wait_exit(), c.status) << process.all_output();
    EXPECT_NE(process.all_output().find(c.message), std::string::npos) << process.all_output();
    EXPECT_EQ(process.all_output().find("started"), std::string::npos) << process.all_output();
  }
}

TEST(WebOptions, PortInUseStopsTheStart) {
  WebHost first;
  ASSERT_TRUE(first.start({})) << first.process.all_output();
  HostProcess second;
  ASSERT_TRUE(
      second.start(HOST_EXE, {"--no-python", "--workdir", "second", "--http", std::to_string(first.port)}));
  EXPECT_EQ(second.wait_exit(), 1) << second.all_output();
  EXPECT_NE(second.all_output().find("cannot listen on 127.0.0.1:" + std::to_string(first.port)),
            std::string::npos)
      << second.all_output();
}

// ---- Event stream -----------------------------------------------------------

TEST(WebEvents, UpdatesComeAtMostTenTimesASecondWithEveryValue) {
  WebHost host;
  ASSERT_TRUE(host.start({"--simulate"})) << host.process.all_output();
  StreamReader stream(host.port);
  ASSERT_TRUE(stream.read_until("event: hello"));
  const auto start = std::chrono::steady_clock::now();
  stream.read_until("never comes", 2000ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto updates = stream.events("update");
  // 10 a second, whatever the 50 cycles a second; a generous lower bound
  // for a loaded machine.
  EXPECT_LE(static_cast<double>(updates.size()), 10.0 * seconds + 2) << updates.size();
  EXPECT_GE(updates.size(), 5u);
  const json hello = stream.events("hello").at(0);
  EXPECT_EQ(hello["variables"].size(), 40u);
  EXPECT_EQ(hello["door"], true);
  const json& last = updates.back();
  EXPECT_EQ(last["values"].size(), 40u) << last;
  EXPECT_EQ(last["ms"]["HOLD_TIMER.PT"], 10000);
  EXPECT_EQ(last["forced"]["OPEN_LIMIT_NC"], "model");
  EXPECT_EQ(last["status"]["door"]["phase"], "closed");
  EXPECT_GT(last["tick"].get<uint32_t>(), updates.front()["tick"].get<uint32_t>());
  // The log history first, then new records as they come.
  const auto logs = stream.events("log");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0]["records"][0]["text"], "RETAIN memory invalid - defaults used");
  host.process.send("log 1 </script><b>not markup</b>");
  ASSERT_TRUE(stream.read_until("not markup"));
  EXPECT_EQ(stream.events("log").back()["records"][0]["text"], "</script><b>not markup</b>");
}

TEST(WebEvents, AReconnectingClientGoesOnWhereItWasOnlyWithTheSameHost) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  StreamReader first(host.port);
  ASSERT_TRUE(first.read_until("event: log")) << first.received;
  ASSERT_TRUE(first.read_until("event: update")) << first.received;
  const std::string instance = first.events("hello").at(0)["instance"];
  const uint64_t next = first.events("log").at(0)["next"];
  // The same host: nothing it has already read comes again, a new record does.
  StreamReader again(host.port, "/api/events?instance=" + instance + "&from=" + std::to_string(next));
  ASSERT_TRUE(again.read_until("event: update")) << again.received;
  EXPECT_TRUE(again.events("log").empty()) << again.received;
  host.process.send("log 2 after the reconnection");
  ASSERT_TRUE(again.read_until("after the reconnection")) << again.received;
  EXPECT_EQ(again.received.find("RETAIN memory invalid"), std::string::npos);
  // Another host's position means nothing here: the history from its start.
  StreamReader other(host.port, "/api/events?instance=another-host&from=100000");
  ASSERT_TRUE(other.read_until("RETAIN memory invalid")) << other.received;
}

TEST(WebEvents, TheHostStopsPromptlyWithStreamsOpen) {
  WebHost host;
  ASSERT_TRUE(host.start({})) << host.process.all_output();
  StreamReader a(host.port), b(host.port);
  ASSERT_TRUE(a.read_until("event: update"));
  ASSERT_TRUE(b.read_until("event: update"));
  const auto start = std::chrono::steady_clock::now();
  host.process.send("quit");
  EXPECT_EQ(host.process.wait_exit(), 0) << host.process.all_output();
  // Streams that were not woken would hold the stop for good; a generous
  // bound for sanitizer builds on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

} // namespace
