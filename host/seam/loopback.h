#pragma once

#include <charconv>
#include <string>

namespace host {

// Whether a host name or address stays on this machine: "localhost" and
// "::1" (in any case), or 127.0.0.0/8 written as four decimal numbers, each
// 0 to 255. The network front ends ask it before they allow an address
// without a token or credentials.
inline bool is_loopback_name(const std::string& address) {
  std::string name = address;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  if (name == "localhost" || name == "::1")
    return true;
  int parts[4] = {-1, -1, -1, -1};
  const char* at = name.data();
  const char* end = name.data() + name.size();
  for (int i = 0; i < 4; ++i) {
    const auto [next, status] = std::from_chars(at, end, parts[i]);
    if (status != std::errc() || next == at || parts[i] < 0 || parts[i] > 255)
      return false;
    at = next;
    if (i < 3) {
      if (at == end || *at != '.')
        return false;
      ++at;
    }
  }
  return at == end && parts[0] == 127;
}

} // namespace host
