/*
 * Declares the Modbus command-line options on the CLI11 app behind the option table and turns
 * their text into one Settings object. Most options test their own text in a callback and store it
 * through a pointer, or throw a validation error. The two flags with an optional value are kept as
 * text and interpreted by the first check added at the end. The second check compares options with
 * each other; it reads print_map and read_only_all, which the first one sets, so it has to run
 * after it.
 */
#include "modbus_options.h"

#include <charconv>

#include "host_platform.h"
#include "iec_values.h"
#include "option_lists.h"
#include "options.h"

namespace host::modbus {

namespace {

constexpr const char* kGroup = "Modbus TCP server";

bool is_ipv4(const std::string& address) {
  uint32_t parsed = 0;
  return platform::parse_ipv4(address, parsed);
}

// "[ADDR:]PORT" with an IPv4 address; "" keeps the defaults.
bool parse_endpoint(const std::string& text, Settings& settings) {
  if (text.empty())
    return true;
  const size_t colon = text.rfind(':');
  const std::string address = colon == std::string::npos ? settings.address : text.substr(0, colon);
  const std::string port_text = colon == std::string::npos ? text : text.substr(colon + 1);
  int port = -1;
  // from_chars stops at the first character that is no digit, so "1502x" converts but leaves end
  // short of the text and is refused. Port 0 passes; the system then picks a free port when the
  // server listens.
  const auto [end, status] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (status != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535 ||
      !is_ipv4(address))
    return false;
  // Both fields are stored after all the tests, so refused text leaves address and port as they
  // were.
  settings.address = address;
  settings.port = port;
  return true;
}

[[noreturn]] void refuse(const std::string& message) { throw CLI::ValidationError(message); }

} // namespace

bool is_loopback(const std::string& address) {
  uint32_t parsed = 0;
  return platform::parse_ipv4(address, parsed) && (parsed >> 24) == 127;
}

void add_modbus_options(OptionTable& table, Settings& settings) {
  CLI::App& app = table.app();
  // Copied into the callbacks and checks, which run after this function has returned; the Settings
  // object has to live until then.
  Settings* s = &settings;
  CLI::Option* modbus =
      app.add_option_function<std::string>(
             "--modbus",
             [s](const std::string& value) {
               s->enabled = true;
               if (!parse_endpoint(value, *s))
                 refuse("--modbus: '" + value +
                        "' is not [ADDRESS:]PORT with an IPv4 address, like 127.0.0.1:1502");
             },
             "serve the variables over Modbus TCP (default 127.0.0.1:502; see --modbus-map)")
          ->expected(0, 1)
          ->option_text("[ADDR:]PORT")
          ->group(kGroup);
  // CLI11 keeps a reference to this string and fills it during the parse. The check below holds a
  // copy of the shared pointer, which keeps the string alive once this function returns. A flag
  // given without a value stores "true".
  auto map_text = std::make_shared<std::string>();
  CLI::Option* map =
      app.add_flag("--modbus-map", *map_text, "print the register map and exit (=markdown: as a table)")
          ->option_text("[=markdown]")
          ->group(kGroup);
  auto read_only_text = std::make_shared<std::string>();
  CLI::Option* read_only = app.add_flag("--modbus-read-only", *read_only_text,
                                        "refuse writes to these variables (without names: to every variable)")
                               ->option_text("[=NAME,...]")
                               ->group(kGroup);
  CLI::Option* word_order =
      app.add_option_function<std::string>(
             "--modbus-word-order",
             [s](const std::string& value) {
               if (value != "big" && value != "little")
                 refuse("--modbus-word-order: '" + value + "' is neither big nor little");
               s->word_order = value == "big" ? WordOrder::BigEndian : WordOrder::LittleEndian;
             },
             "word order of values of several registers (default big: the high word first)")
          ->option_text("big|little")
          ->group(kGroup);
  CLI::Option* max_clients =
      app.add_option_function<std::string>(
             "--modbus-max-clients",
             [s](const std::string& value) {
               int number = 0;
               const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), number);
               if (status != std::errc() || end != value.data() + value.size() || number < 1 || number > 1000)
                 refuse("--modbus-max-clients: '" + value + "' is not a number of clients (1 to 1000)");
               s->max_clients = number;
             },
             "clients served at once (default 16; at the cap a newcomer takes the slot of one silent for 2 "
             "s, or is closed at once)")
          ->option_text("N")
          ->group(kGroup);
  CLI::Option* idle =
      app.add_option_function<std::string>(
             "--modbus-idle",
             [s](const std::string& value) {
               std::string why;
               // 1000000 ns is 1 ms, the shortest time accepted.
               if (!parse_duration(value, s->idle_timeout_ns, why) || s->idle_timeout_ns < 1000000)
                 refuse("--modbus-idle: '" + value + "' is not a duration of 1 ms or more");
             },
             "close a client silent this long (default 60s)")
          ->option_text("TIME")
          ->group(kGroup);
  CLI::Option* unit =
      app.add_option_function<std::string>(
             "--modbus-unit",
             [s](const std::string& value) {
               int number = 0;
               const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), number);
               // Tested before the conversion's status, because "any" is no number and would be
               // refused. The stored -1 equals kAnyUnit; a typed -1 is refused as below 0.
               if (value == "any")
                 s->unit = -1;
               else if (status != std::errc() || end != value.data() + value.size() || number < 0 ||
                        number > 255)
                 refuse("--modbus-unit: '" + value + "' is neither a unit identifier (0 to 255) nor any");
               else
                 s->unit = number;
             },
             "answer only requests for this unit identifier; others get exception 0B (default any: every "
             "unit identifier is answered)")
          ->option_text("N|any")
          ->group(kGroup);
  CLI::Option* writers =
      app.add_option_function<std::string>(
             "--modbus-writers",
             [s](const std::string& value) {
               for (const std::string& address : split_comma_list(value)) {
                 if (!is_ipv4(address))
                   refuse("--modbus-writers: '" + address + "' is not an IPv4 address");
                 // Kept as text, and compared as text with the address of a connecting client.
                 s->writers.push_back(address);
               }
             },
             "client addresses whose writes are accepted besides loopback; needed to listen on another "
             "address unless --modbus-read-only")
          ->option_text("ADDR,...")
          ->group(kGroup);

  // A check returns an empty string to pass, or else the message to report. The count is tested
  // first because the text is empty when the flag was not given; "=false" counts as not given.
  table.add_check([s, map, map_text, read_only, read_only_text] {
    if (map->count() > 0 && *map_text != "false") {
      if (*map_text != "true" && *map_text != "markdown")
        return "--modbus-map: '" + *map_text + "' is not a format (only --modbus-map=markdown)";
      s->print_map = true;
      s->map_markdown = *map_text == "markdown";
    }
    // The bare flag protects every variable, while "=A,B" yields the two names A and B, which are
    // looked up later, once the variables are known.
    if (read_only->count() > 0 && *read_only_text != "false") {
      if (*read_only_text == "true")
        s->read_only_all = true;
      else
        s->read_only = split_comma_list(*read_only_text);
    }
    return std::string();
  });
  table.add_check([s, modbus, read_only, word_order, max_clients, idle, writers, unit] {
    // Tuning options without --modbus would have no effect, so they are refused. Printing the map
    // is the exception, since the read-only marks show in it.
    const bool tuned = read_only->count() + word_order->count() + max_clients->count() + idle->count() +
                           writers->count() + unit->count() >
                       0;
    if (tuned && modbus->count() == 0 && !s->print_map)
      return std::string("the --modbus-... options need --modbus");
    if (s->enabled && !is_loopback(s->address) && s->writers.empty() && !s->read_only_all)
      return "--modbus " + s->address +
             ": Modbus has no authentication; name the clients that may write with --modbus-writers, or "
             "serve --modbus-read-only";
    return std::string();
  });
}

} // namespace host::modbus
