// The web console's request handling without a socket: arbitrary methods,
// paths, query parameters and bodies go to the JSON API (handle_api) over a
// debugger client that is not started and a small variable list of every
// kind of value, and arbitrary headers go to the request policy. Oracles:
// every answer is a JSON object with a status the API documents, an error
// carries its text, a force the answer did not report is never left, and
// the policy lets nothing through without the token when one is set.
#include <set>
#include <string>

#include "fuzz_support.h"
#include "host_seam.h"
#include "web_api.h"
#include "web_security.h"

namespace {

struct Host : fuzz::HostSeam {
  host::web::ApiContext context;

  Host() {
    context.seam = seam;
    context.workdir = ".";
    context.instance = "fuzz";
  }
};

Host* the_host = nullptr;

// A piece of at most 255 bytes, its length first.
std::string piece(fuzz::Input& input) {
  const auto bytes = input.bytes(input.byte());
  return std::string(bytes.begin(), bytes.end());
}

void check_answer(const host::web::ApiResponse& response) {
  static const std::set<int> kStatuses = {200, 202, 400, 404, 405, 409};
  if (!kStatuses.count(response.status))
    fuzz::fail("status " + std::to_string(response.status));
  if (!response.body.is_object())
    fuzz::fail("the answer is not a JSON object");
  if (response.status >= 400 && !(response.body.contains("error") && response.body["error"].is_string()))
    fuzz::fail("an error without its text");
  host::json_line(response.body); // must not throw, whatever the bytes
}

void check_policy(fuzz::Input& input) {
  using namespace host::web;
  const Policy policy{input.byte() & 1 ? "tokentoken" : "", (input.byte() & 1) != 0};
  const char* methods[] = {"GET", "POST", "HEAD", "PUT"};
  RequestHeaders request{methods[input.byte() % 4],
                         piece(input),
                         piece(input),
                         piece(input),
                         piece(input),
                         piece(input),
                         piece(input)};
  const Verdict verdict = check_request(policy, request);
  if (verdict == Verdict::Allow && !policy.token.empty() && !is_public_path(request.path) &&
      request.authorization.find(policy.token) == std::string::npos &&
      request.cookie.find(policy.token) == std::string::npos)
    fuzz::fail("let through without the token");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_directory();
  fuzz::silence_stdout();
  the_host = new Host;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  check_policy(input);
  const char* methods[] = {"GET", "POST", "DELETE"};
  host::web::ApiRequest request;
  request.method = methods[input.byte() % 3];
  request.path = piece(input);
  // A path that is not the API's is routed elsewhere; make most of them API paths.
  if (input.byte() & 1)
    request.path = "/api/" + request.path;
  for (int n = input.byte() % 4; n > 0; --n) {
    std::string key = piece(input);
    request.params[key] = piece(input);
  }
  request.body = std::string(input.rest_text());
  check_answer(host::web::handle_api(the_host->context, request));
  the_host->debug->release_all(host::ForceOwner::Web);
  if (!the_host->debug->forces().empty())
    fuzz::fail("a force is left after releasing every force of the web");
  return 0;
}
