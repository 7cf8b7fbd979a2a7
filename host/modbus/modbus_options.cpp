#include "modbus_options.h"

#include <arpa/inet.h>

#include <charconv>

#include "iec_values.h"

namespace host::modbus {

namespace {

std::vector<std::string> split_list(const std::string& text) {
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

// "[ADDR:]PORT" with an IPv4 address.
bool parse_endpoint(const std::string& text, Settings& settings) {
  const size_t colon = text.rfind(':');
  std::string address = colon == std::string::npos ? settings.address : text.substr(0, colon);
  const std::string port_text = colon == std::string::npos ? text : text.substr(colon + 1);
  int port = -1;
  const auto [end, status] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  in_addr parsed{};
  if (status != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535 ||
      inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    return false;
  settings.address = address;
  settings.port = port;
  return true;
}

bool parse_count(const std::string& text, int low, int high, int& value) {
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

} // namespace

bool is_loopback(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

int parse_option(const std::string& arg, bool has_value, const std::string& value, int argc, char** argv,
                 int* index, Settings& settings, std::string& error) {
  if (arg.rfind("--modbus", 0) != 0)
    return 0;
  // The option's argument: after '=' or as the next word.
  std::string text = value;
  auto take = [&](const char* what) {
    if (has_value)
      return true;
    if (*index + 1 >= argc) {
      error = arg + " needs " + what;
      return false;
    }
    text = argv[++*index];
    return true;
  };
  if (arg == "--modbus") {
    settings.enabled = true;
    // The endpoint is optional: the next word is taken when it is one.
    if (!has_value && *index + 1 < argc) {
      Settings probe = settings;
      if (parse_endpoint(argv[*index + 1], probe)) {
        settings = probe;
        ++*index;
      }
      return 1;
    }
    if (has_value && !parse_endpoint(text, settings)) {
      error = "--modbus: '" + text + "' is not [ADDRESS:]PORT with an IPv4 address, like 127.0.0.1:1502";
      return -1;
    }
    return 1;
  }
  if (arg == "--modbus-map") {
    settings.print_map = true;
    if (has_value && value != "markdown") {
      error = "--modbus-map: '" + value + "' is not a format (only --modbus-map=markdown)";
      return -1;
    }
    settings.map_markdown = has_value;
    return 1;
  }
  settings.tuned = true;
  if (arg == "--modbus-read-only") {
    // Like --realtime: the optional names come only after '='.
    if (has_value)
      for (const std::string& name : split_list(value))
        settings.read_only.push_back(name);
    else
      settings.read_only_all = true;
    return 1;
  }
  if (arg == "--modbus-word-order") {
    if (!take("big or little"))
      return -1;
    if (text != "big" && text != "little") {
      error = "--modbus-word-order: '" + text + "' is neither big nor little";
      return -1;
    }
    settings.word_order = text == "big" ? WordOrder::BigEndian : WordOrder::LittleEndian;
    return 1;
  }
  if (arg == "--modbus-max-clients") {
    if (!take("a number of clients"))
      return -1;
    if (!parse_count(text, 1, 1000, settings.max_clients)) {
      error = "--modbus-max-clients: '" + text + "' is not a number of clients (1 to 1000)";
      return -1;
    }
    return 1;
  }
  if (arg == "--modbus-idle") {
    if (!take("a duration"))
      return -1;
    std::string why;
    if (!parse_duration(text, settings.idle_timeout_ns, why) || settings.idle_timeout_ns < 1000000) {
      error = "--modbus-idle: '" + text + "' is not a duration of 1 ms or more";
      return -1;
    }
    return 1;
  }
  if (arg == "--modbus-writers") {
    if (!take("client addresses"))
      return -1;
    for (const std::string& address : split_list(text)) {
      in_addr parsed{};
      if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        error = "--modbus-writers: '" + address + "' is not an IPv4 address";
        return -1;
      }
      settings.writers.push_back(address);
    }
    return 1;
  }
  error = "unknown option '" + arg + "'";
  return -1;
}

bool check_settings(const Settings& settings, std::string& error) {
  if (settings.tuned && !settings.enabled && !settings.print_map) {
    error = "the --modbus-... options need --modbus";
    return false;
  }
  if (settings.enabled && !is_loopback(settings.address) && settings.writers.empty() && !settings.read_only_all) {
    error = "--modbus " + settings.address +
            ": Modbus has no authentication; name the clients that may write with --modbus-writers, or "
            "serve --modbus-read-only";
    return false;
  }
  return true;
}

std::string usage_text() {
  return R"(Modbus TCP server
  --modbus [ADDR:]PORT  serve the variables over Modbus TCP (default
                        127.0.0.1:502); see --modbus-map for the registers
  --modbus-map[=markdown]
                        print the register map and exit
  --modbus-read-only[=NAME,...]
                        refuse writes to these variables (without names:
                        to every variable)
  --modbus-word-order big|little
                        word order of values of several registers (default
                        big: the high word first)
  --modbus-max-clients N
                        clients served at once (default 16; more are closed)
  --modbus-idle TIME    close a client silent this long (default 60s)
  --modbus-writers ADDR,...
                        client addresses whose writes are accepted besides
                        loopback; needed to listen on another address
                        unless --modbus-read-only
)";
}

} // namespace host::modbus
