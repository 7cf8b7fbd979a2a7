// The host's command line.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace host {

struct Options {
  std::string library; // --library; empty: libBrevanti1.so beside the host
  std::string vars;    // --vars; empty: the list beside the library
  std::string id;      // --id, validated hexadecimal digit pairs
  bool has_id = false;
  std::string workdir;                                     // --workdir; empty: the current directory
  bool retain_replace = false;                             // --retain-replace
  std::vector<std::string> watch;                          // --watch names ("all" for every row)
  std::vector<std::pair<std::string, std::string>> forces; // --force NAME=VALUE
  bool json = false;
  bool python = true;
  int64_t sync_period_ns = 0; // 0: no sync source
  int sync_phase = 0;
  int sync_calibrate = 10;
  bool simulate = false;
  int64_t travel_ns = 5000000000;
  std::vector<int64_t> open_at_ns;
  int64_t duration_ns = 0; // 0: until quit or a signal
  bool realtime = false;
  int realtime_priority = 80;
  bool help = false;
  // Web console (host/web): --http [ADDR:]PORT, --http-token, --http-token-file.
  std::string http;
  std::string http_token;
  std::string http_token_file;
};

// Parses argv; on an error returns false with one line in `error`.
bool parse_options(int argc, char** argv, Options& options, std::string& error);
// Checks that `text` is one or more pairs of hexadecimal digits.
bool valid_program_id(const std::string& text);
std::string usage_text();

} // namespace host
