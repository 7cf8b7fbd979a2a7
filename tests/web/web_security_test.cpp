// The web console's rules about who may ask what, as tables: addresses,
// loopback, tokens, origins and host names.
#include <gtest/gtest.h>

#include "web_security.h"

using namespace host::web;

namespace {

// Fills RequestHeaders by position, so the argument order here has to follow the struct's field
// order. The trailing defaults leave a header empty, and a row that sets only the cookie still has
// to pass empty origin, fetch_site and authorization before it.
RequestHeaders request(const char* method, const char* path, const char* host, const char* origin = "",
                       const char* fetch_site = "", const char* authorization = "", const char* cookie = "") {
  return RequestHeaders{method, path, host, origin, fetch_site, authorization, cookie};
}

TEST(WebEndpoint, AddressAndPort) {
  struct Case {
    const char* text;
    bool valid;
    const char* address;
    int port;
  } cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"localhost:9", true, "localhost", 9},
      {"[::1]:8080", true, "::1", 8080},
      {"[::1]", false, "", 0},
      {":8080", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"80x", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each row starts with a fresh endpoint and an empty error,
    // and nothing left by an earlier row can satisfy a check.
    Endpoint endpoint;
    std::string error;
    EXPECT_EQ(parse_endpoint(c.text, endpoint, error), c.valid) << c.text;
    // Address and port are compared only for valid rows; in the others they are fillers. A refused
    // row must instead quote the offending text in its error.
    if (c.valid) {
      EXPECT_EQ(endpoint.address, c.address) << c.text;
      EXPECT_EQ(endpoint.port, c.port) << c.text;
    } else
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
}

TEST(WebEndpoint, Loopback) {
  for (const char* name : {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "::1"})
    EXPECT_TRUE(is_loopback(name)) << name;
  for (const char* name :
       {"0.0.0.0", "128.0.0.1", "192.168.1.2", "::", "localhost.evil.example", "", "::ffff:1.2.3.4"})
    EXPECT_FALSE(is_loopback(name)) << name;
}

TEST(WebPolicy, Verdicts) {
  const Policy open{"", true};
  const Policy token{"abcdefgh12", true};
  // Differs from the token policy only in the flag. With false, plc.example is accepted as Host,
  // where the flag set to true turns rebound.example into WrongHost.
  const Policy wide{"abcdefgh12", false};
  struct Case {
    const Policy* policy;
    RequestHeaders request;
    Verdict verdict;
  } cases[] = {
      {&open, request("GET", "/api/status", "127.0.0.1:8080"), Verdict::Allow},
      {&open, request("GET", "/api/status", "localhost:8080"), Verdict::Allow},
      {&open, request("GET", "/api/status", "[::1]:8080"), Verdict::Allow},
      {&open, request("GET", "/api/status", "rebound.example:8080"), Verdict::WrongHost},
      {&open, request("GET", "/api/status", ""), Verdict::WrongHost},
      {&open, request("POST", "/api/door/open", "127.0.0.1:8080", "http://127.0.0.1:8080"), Verdict::Allow},
      {&open, request("POST", "/api/door/open", "127.0.0.1:8080", "HTTP://127.0.0.1:8080"), Verdict::Allow},
      {&open, request("POST", "/api/door/open", "127.0.0.1:8080", "http://localhost:8080"),
       Verdict::CrossSite},
      {&open, request("POST", "/api/door/open", "127.0.0.1:8080", "https://127.0.0.1:8080"),
       Verdict::CrossSite},
      {&open, request("POST", "/api/door/open", "127.0.0.1:8080", "", "cross-site"), Verdict::CrossSite},
      {&open, request("POST", "/api/door/open", "127.0.0.1:8080", "null", "same-origin"), Verdict::Allow},
      {&open, request("POST", "/api/door/open", "127.0.0.1:8080"), Verdict::Allow},
      {&open, request("GET", "/api/status", "127.0.0.1:8080", "http://evil.example"), Verdict::Allow},
      {&token, request("GET", "/api/status", "127.0.0.1:8080"), Verdict::NeedsToken},
      {&token, request("GET", "/", "127.0.0.1:8080"), Verdict::NeedsToken},
      {&token, request("GET", "/login", "127.0.0.1:8080"), Verdict::Allow},
      {&token, request("POST", "/login", "127.0.0.1:8080", "http://evil.example"), Verdict::CrossSite},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "Bearer abcdefgh12"), Verdict::Allow},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "Bearer abcdefgh1"),
       Verdict::NeedsToken},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "abcdefgh12"), Verdict::NeedsToken},
      // The scheme's name in any case, then one or more spaces.
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "bearer abcdefgh12"), Verdict::Allow},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "BEARER  abcdefgh12"), Verdict::Allow},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "Bearerabcdefgh12"),
       Verdict::NeedsToken},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "Basic abcdefgh12"),
       Verdict::NeedsToken},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "bearer "), Verdict::NeedsToken},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "", "a=b; brevanti_token=abcdefgh12"),
       Verdict::Allow},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "", "xbrevanti_token=abcdefgh12"),
       Verdict::NeedsToken},
      {&token, request("GET", "/api/status", "127.0.0.1:8080", "", "", "", "brevanti_token=abcdefgh12x"),
       Verdict::NeedsToken},
      {&wide, request("GET", "/api/status", "plc.example:8080"), Verdict::NeedsToken},
      {&wide, request("GET", "/api/status", "plc.example:8080", "", "", "Bearer abcdefgh12"), Verdict::Allow},
      {&wide,
       request("POST", "/api/door/open", "plc.example:8080", "http://plc.example:8080", "",
               "Bearer abcdefgh12"),
       Verdict::Allow},
      {&wide,
       request("POST", "/api/door/open", "plc.example:8080", "http://evil.example", "", "Bearer abcdefgh12"),
       Verdict::CrossSite},
  };
  // Rows carry no name, so the message prints the request's fields to identify the failing one.
  // EXPECT_EQ lets the remaining rows run after a failure.
  for (const Case& c : cases)
    EXPECT_EQ(check_request(*c.policy, c.request), c.verdict)
        << c.request.method << " " << c.request.path << " host '" << c.request.host << "' origin '"
        << c.request.origin << "' site '" << c.request.fetch_site << "' auth '" << c.request.authorization
        << "' cookie '" << c.request.cookie << "'";
}

// The comparison is exact: a change of case in the last character or a token one character short
// is refused.
TEST(WebPolicy, TokenComparison) {
  EXPECT_TRUE(token_matches("abcdefgh", "abcdefgh"));
  EXPECT_FALSE(token_matches("abcdefgh", "abcdefgH"));
  EXPECT_FALSE(token_matches("abcdefgh", "abcdefg"));
  EXPECT_FALSE(token_matches("", "")); // no token is never a match
}

} // namespace
