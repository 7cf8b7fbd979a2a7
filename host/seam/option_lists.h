#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace host {

// The items of a comma-separated option value ("a,b,c"); empty items are
// dropped, so "a,,b" and ",a," give the same list as "a,b".
inline std::vector<std::string> split_comma_list(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    if (end > start)
      parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

} // namespace host
