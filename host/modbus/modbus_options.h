// The Modbus server's options (--modbus and the --modbus-... family), in
// the host's one option table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "modbus_map.h"

namespace host {
class OptionTable;
}

namespace host::modbus {

struct Settings {
  bool enabled = false;
  std::string address = "127.0.0.1";
  int port = 502;
  WordOrder word_order = WordOrder::BigEndian;
  bool read_only_all = false;         // --modbus-read-only
  std::vector<std::string> read_only; // --modbus-read-only=NAME,...
  std::vector<std::string> writers;   // --modbus-writers: peer addresses besides loopback
  int max_clients = 16;
  int64_t idle_timeout_ns = 60000000000;
  // A new connection must send its first complete request within this
  // (or the idle timeout, if shorter).
  int64_t first_request_ns = 5000000000;
  // At the cap, a newcomer takes the slot of the connection silent longest
  // if that one has been silent this long; otherwise the newcomer is refused.
  int64_t slot_silence_ns = 2000000000;
  int unit = -1;          // --modbus-unit: the one unit identifier answered; -1: any
  bool print_map = false; // --modbus-map
  bool map_markdown = false;
};

// Adds --modbus and the --modbus-... options to the host's option table.
void add_modbus_options(OptionTable& table, Settings& settings);

// An IPv4 address in 127.0.0.0/8.
bool is_loopback(const std::string& address);

} // namespace host::modbus
