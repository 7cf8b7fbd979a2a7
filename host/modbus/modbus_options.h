// The Modbus server's options (--modbus and the --modbus-... family).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "modbus_map.h"

namespace host::modbus {

struct Settings {
  bool enabled = false;
  std::string address = "127.0.0.1";
  int port = 502;
  WordOrder word_order = WordOrder::BigEndian;
  bool read_only_all = false;          // --modbus-read-only
  std::vector<std::string> read_only;  // --modbus-read-only=NAME,...
  std::vector<std::string> writers;    // --modbus-writers: peer addresses besides loopback
  int max_clients = 16;
  int64_t idle_timeout_ns = 60000000000;
  bool print_map = false; // --modbus-map
  bool map_markdown = false;
  bool tuned = false; // an option that only makes sense with --modbus was given
};

// Parses one --modbus* option at argv[*index] (advancing *index over a value
// taken from the next word). Returns 1 when it handled the option, 0 when
// `arg` is not one of them, -1 on an error (with `error`).
int parse_option(const std::string& arg, bool has_value, const std::string& value, int argc, char** argv,
                 int* index, Settings& settings, std::string& error);
// After all options: the combination makes sense (false with `error`).
bool check_settings(const Settings& settings, std::string& error);
std::string usage_text();

// An IPv4 address in 127.0.0.0/8.
bool is_loopback(const std::string& address);

} // namespace host::modbus
