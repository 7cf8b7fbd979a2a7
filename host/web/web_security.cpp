/*
 * Decides whether a request may go on, from its headers alone, and reads the address the server
 * listens on. check_request applies the host, origin and token tests in that order and returns the
 * first failure; the helpers above it pull the host name, cookie and bearer token out of raw
 * headers. Nothing here keeps state, so threads can call it at the same time.
 */
#include "web_security.h"

#include <charconv>

#include "loopback.h"

namespace host::web {

namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The host part of a Host header or of an origin's authority.
std::string host_name(const std::string& authority) {
  // "[::1]:8080" gives "::1"; without the closing bracket the text is returned unchanged.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

// The value of cookie `name` in a Cookie header ("a=1; name=value").
std::string cookie_value(const std::string& header, const std::string& name) {
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos)
      end = header.size();
    size_t begin = start;
    while (begin < end && header[begin] == ' ')
      ++begin;
    const std::string pair = header.substr(begin, end - begin);
    // The "=" must follow the name directly, so a cookie whose name merely starts with it does not
    // match. The first match wins.
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

// "Bearer TOKEN": the scheme's name in any case (RFC 9110, 11.1), then one
// or more spaces.
std::string bearer_token(const std::string& authorization) {
  const size_t scheme = 6;
  if (authorization.size() <= scheme || lower(authorization.substr(0, scheme)) != "bearer" ||
      authorization[scheme] != ' ')
    return "";
  // With nothing but spaces after the scheme, substr gets the size and returns "", where npos
  // would throw.
  return authorization.substr(authorization.find_first_not_of(' ', scheme) == std::string::npos
                                  ? authorization.size()
                                  : authorization.find_first_not_of(' ', scheme));
}

bool carries_token(const std::string& token, const RequestHeaders& request) {
  return token_matches(token, bearer_token(request.authorization)) ||
         token_matches(token, cookie_value(request.cookie, kTokenCookie));
}

// Sec-Fetch-Site first: a browser that sends it sets it itself, and it is
// right where Origin is "null" (a form sent from a page whose referrer
// policy hides it).
bool same_origin(const RequestHeaders& request) {
  // "none" is a request the user started, such as a typed address. "same-site" is refused, since
  // it also covers other ports of the same host.
  if (!request.fetch_site.empty())
    return request.fetch_site == "same-origin" || request.fetch_site == "none";
  if (!request.origin.empty())
    return lower(request.origin) == "http://" + lower(request.host);
  return true; // not a browser
}

} // namespace

bool parse_endpoint(const std::string& text, Endpoint& endpoint, std::string& error) {
  std::string address = "127.0.0.1", port_text = text;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) {
      error = "--http: '" + text + "' is not [ADDR:]PORT (an IPv6 address as [::1]:8080)";
      return false;
    }
    // "[::1]:8080" gives "::1" and "8080".
    address = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    address = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  int port = -1;
  // The whole text must be a number: "80x" stops early and is refused, as are "" and "-1". ":8080"
  // fails for its empty address. The endpoint is written only on success.
  const auto [end, status] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (status != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535 ||
      address.empty()) {
    error = "--http: '" + text + "' is not [ADDR:]PORT (like 8080 or 127.0.0.1:8080; port 0 to 65535)";
    return false;
  }
  endpoint.address = address;
  endpoint.port = port;
  return true;
}

bool is_loopback(const std::string& address) { return is_loopback_name(address); }

bool token_matches(const std::string& token, const std::string& given) {
  if (token.empty() || given.size() != token.size())
    return false;
  // Differences are gathered over the full length, so the time taken does not show where the first
  // one is.
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(token[i] ^ given[i]);
  return difference == 0;
}

bool is_public_path(const std::string& path) {
  // What the login page needs before the browser has the cookie.
  return path == "/login" || path == "/login.js" || path == "/app.css";
}

Verdict check_request(const Policy& policy, const RequestHeaders& request) {
  // A foreign name that resolves to this machine still shows in Host, so on loopback it is refused
  // before anything else.
  if (policy.loopback && !is_loopback(host_name(request.host)))
    return Verdict::WrongHost;
  // Comes before the public paths are let through, so a login form posted from another site is
  // refused too.
  if (request.method != "GET" && request.method != "HEAD" && !same_origin(request))
    return Verdict::CrossSite;
  if (!policy.token.empty() && !is_public_path(request.path) && !carries_token(policy.token, request))
    return Verdict::NeedsToken;
  return Verdict::Allow;
}

} // namespace host::web
