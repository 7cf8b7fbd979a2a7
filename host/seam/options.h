// The host's options: one table (CLI11) that parses the command line and a
// configuration file and writes --help. Every option can also be given in
// the file named by --config (TOML: `sync-period = 20`, `watch = ["A", "B"]`,
// `simulate = true`); the command line wins over the file.
//
// A front end adds its own options from its own file, into the same table:
//
//   void add_web_options(OptionTable& table, WebOptions& web) {
//     CLI::App& app = table.app();
//     app.add_option("--web", web.address, "serve the web console at ADDRESS")->group("Web console");
//     table.add_check([&web] { return web.port < 0 ? std::string("--web-port: ...") : std::string(); });
//   }
//
// and main.cpp calls it beside add_host_options(), so that adding a protocol
// touches no other front end.
#pragma once

#include <stdint.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct Options {
  std::string library;            // --library; empty: libBrevanti1.so beside the host
  std::string vars;               // --vars; empty: the list beside the library
  std::string id;                 // --id, validated hexadecimal digit pairs
  std::string workdir;            // --workdir; empty: the current directory
  std::string program_dir;        // --program-dir: where the web console may name libraries to load
  std::vector<std::string> watch; // --watch names ("all" for every row)
  std::vector<std::pair<std::string, std::string>> forces; // --force NAME=VALUE
  int64_t sync_period_ns = 0;                              // 0: no sync source
  int64_t travel_ns = 5000000000;
  std::vector<int64_t> open_at_ns;
  int64_t duration_ns = 0; // 0: until quit or a signal
  int sync_phase = 25;
  int sync_calibrate = 10;
  int realtime_priority = 80;
  // Flags last, packed together.
  bool has_id = false;
  bool retain_replace = false; // --retain-replace
  bool json = false;
  bool stats = false; // --stats: the cycle monitor's figures every second
  bool python = true;
  bool simulate = false;
  bool realtime = false;
  bool help = false;
  bool version = false;
  bool list = false; // --list: print the variables and exit
};

// The table of options: CLI11's App plus the checks that relate options to
// each other, which run after the command line and the file were read.
class OptionTable {
public:
  OptionTable();
  ~OptionTable();
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;

  CLI::App& app() { return *app_; }
  // A check returns an error line, or "" when the options agree.
  void add_check(std::function<std::string()> check);
  // Parses argv (and the --config file). False with one line in `error`.
  bool parse(int argc, char** argv, std::string& error);
  bool help_requested() const;
  bool version_requested() const;
  std::string help() const;

private:
  std::unique_ptr<CLI::App> app_;
  std::vector<std::function<std::string()>> checks_;
  std::vector<std::function<std::string(int, char**)>> word_checks_;
  friend void add_host_options(OptionTable& table, Options& options);
};

// The host's own options (library, variables, services, door, run time).
void add_host_options(OptionTable& table, Options& options);

// The host's options alone: a table with add_host_options, parsed.
bool parse_options(int argc, char** argv, Options& options, std::string& error);
// Checks that `text` is one or more pairs of hexadecimal digits.
bool valid_program_id(const std::string& text);
// "brevanti-host 0.1.0", for --version.
std::string version_text();
// --help of the host's options alone.
std::string usage_text();

} // namespace host
