// Who may talk to the web console, decided from a request's headers alone
// (no socket), so that the rules are tested as a table:
// - bound to loopback unless the user names another address, and any other
//   address needs a token;
// - with a token, every request but the login form carries it, as
//   "Authorization: Bearer TOKEN" or the login form's cookie;
// - a request that changes state (every POST) from a browser must come from
//   the console's own origin: its Sec-Fetch-Site header (or, without one, its
//   Origin header) says so; clients that send neither (curl, scripts) are not
//   browsers and are let through;
// - on loopback the Host header must name a loopback host, so that a page of
//   another site cannot reach the console through a name it made resolve to
//   127.0.0.1 (DNS rebinding).
#pragma once

#include <string>

namespace host::web {

struct Endpoint {
  std::string address = "127.0.0.1";
  int port = 0;
};

// "[ADDR:]PORT", "ADDR:PORT" or "[IPV6]:PORT"; PORT 0 picks a free port.
bool parse_endpoint(const std::string& text, Endpoint& endpoint, std::string& error);
// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback(const std::string& address);

// The headers that matter; empty when absent.
struct RequestHeaders {
  std::string method;
  std::string path;
  std::string host;
  std::string origin;
  std::string fetch_site; // Sec-Fetch-Site
  std::string authorization;
  std::string cookie;
};

enum class Verdict {
  Allow,
  WrongHost,  // 421: not a name of this console
  NeedsToken, // 401: no token or a wrong one
  CrossSite,  // 403: a state change from another site
};

struct Policy {
  std::string token; // empty: none needed
  bool loopback = true;
};

// The token cookie the login form sets.
constexpr const char* kTokenCookie = "brevanti_token";

Verdict check_request(const Policy& policy, const RequestHeaders& request);
// Whether `given` equals the policy's token, in time that does not depend
// on where they differ.
bool token_matches(const std::string& token, const std::string& given);
// Pages and files that the login form needs before a token is given.
bool is_public_path(const std::string& path);

} // namespace host::web
