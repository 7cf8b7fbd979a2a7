#include "options.h"

#include <errno.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <toml++/toml.h>

#include "iec_values.h"

namespace host {

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

bool parse_int(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// Milliseconds as a plain number ("20", "2.5").
bool parse_milliseconds(const std::string& text, int64_t& nanoseconds) {
  double ms = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (status != std::errc() || end != text.data() + text.size() || !(ms > 0) || ms > 3600000)
    return false;
  nanoseconds = std::llround(ms * 1e6);
  return true;
}

[[noreturn]] void refuse(const std::string& message) { throw CLI::ValidationError(message); }

// A positive duration ("30s", "T#1m30s") into `ns`.
std::function<void(const std::string&)> positive_duration(const char* name, int64_t& ns) {
  return [name, &ns](const std::string& value) {
    std::string why;
    if (!parse_duration(value, ns, why) || ns <= 0)
      refuse(std::string(name) + ": '" + value + "' is " + (why.empty() ? "not a positive duration" : why));
  };
}

std::function<void(const std::string&)> bounded_int(const char* name, int64_t low, int64_t high,
                                                    const char* what, int& target) {
  return [=, &target](const std::string& value) {
    int64_t number = 0;
    if (!parse_int(value, low, high, number))
      refuse(std::string(name) + ": '" + value + "' is not " + what);
    target = static_cast<int>(number);
  };
}

// The --config file, read with toml++ (CLI11's own reader takes the '#' of
// an IEC literal like T#2s for a comment). A key is an option's long name;
// a table names a prefix, so `[sync]` with `period = 20` gives --sync-period
// (front ends can keep their options in their own table: `[web]`, `port`).
class TomlConfig : public CLI::Config {
public:
  std::string to_config(const CLI::App*, bool, bool, std::string) const override { return {}; }

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    std::vector<CLI::ConfigItem> items;
    try {
      add_table(toml::parse(input), "", items);
    } catch (const toml::parse_error& e) {
      const auto& where = e.source().begin;
      throw CLI::ConfigError("line " + std::to_string(where.line) + ": " + std::string(e.description()));
    }
    return items;
  }

private:
  static void add_table(const toml::table& table, const std::string& prefix,
                        std::vector<CLI::ConfigItem>& items) {
    for (const auto& [key, node] : table) {
      const std::string name = prefix + std::string(key.str());
      if (const toml::table* inner = node.as_table()) {
        add_table(*inner, name + "-", items);
        continue;
      }
      CLI::ConfigItem item;
      item.name = name;
      if (const toml::array* array = node.as_array()) {
        for (const toml::node& element : *array)
          item.inputs.push_back(text_of(element, name));
      } else
        item.inputs.push_back(text_of(node, name));
      items.push_back(std::move(item));
    }
  }

  static std::string text_of(const toml::node& node, const std::string& name) {
    if (auto text = node.value_exact<std::string>())
      return *text;
    if (auto flag = node.value_exact<bool>())
      return *flag ? "true" : "false";
    if (auto number = node.value_exact<int64_t>())
      return std::to_string(*number);
    if (auto real = node.value_exact<double>()) {
      std::ostringstream text;
      text << *real;
      return text.str();
    }
    throw CLI::ConfigError(name + ": give a text, a number, true/false or a list of them");
  }
};

constexpr const char* kGroupProgram = "Library and program";
constexpr const char* kGroupVariables = "Variables";
constexpr const char* kGroupServices = "Services";
constexpr const char* kGroupDoor = "Door simulation";

constexpr const char* kFooter = R"(Commands on standard input
  open                  open request (with --simulate)
  force NAME VALUE      force a variable
  release [NAME]        release one forced variable, or all of yours
  watch NAME[,NAME...]  print the changes of more variables ("all": every one)
  unwatch NAME[,...]|all  stop printing the changes of these variables
  vars                  the variables with their types, retained or not
  status                one line about the run
  log [LEVEL TEXT]      the log counts, or write TEXT to the log at LEVEL
  help                  this list
  quit                  stop and exit

Commands and variable names are case-insensitive, as IEC names are.
Values are IEC literals: TRUE, FALSE, 42, 16#FF, T#1m30s, T#200ms, 'text'.
SIGINT and SIGTERM stop the run cleanly (the final retain save happens); a
second one during the stop exits at once. A Python text still running two
seconds after the stop is left behind: the host exits without it.)";

// CLI11's own texts for a count of values, said as the host says things:
// "--workdir: At Most 1 required but received 2" is "--workdir is given
// twice", "--id: 1 required TEXT missing" is "--id needs a value".
std::string in_our_words(const std::string& text) {
  static const std::regex at_most("^(-[-\\w]+): At Most 1 required but received ([0-9]+)$");
  static const std::regex missing("^(-[-\\w]+): [0-9]+ required \\S+ missing$");
  static const std::regex expected("^(-[-\\w]+): Expected .*$");
  std::smatch match;
  if (std::regex_match(text, match, at_most))
    return match[1].str() + " is given " +
           (match[2] == "2" ? std::string("twice") : match[2].str() + " times") + "; it takes one value";
  if (std::regex_match(text, match, missing))
    return match[1].str() + " needs a value";
  if (std::regex_match(text, match, expected))
    return match[1].str() + " needs a value";
  return text;
}

} // namespace

bool valid_program_id(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0)
    return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

OptionTable::OptionTable() : app_(std::make_unique<CLI::App>()) {
  CLI::App& app = *app_;
  app.name("brevanti-host");
  app.description("Runs the Brevanti1 PLC library: starts its program, watches and forces its\n"
                  "variables, prints its log, serves its Python blocks and, with --simulate,\n"
                  "runs the door it controls.");
  app.footer(kFooter);
  app.get_formatter()->column_width(30);
  // --help is an ordinary flag, so that parsing goes on and help() can be
  // printed by the caller; the words left over are reported by parse().
  app.set_help_flag();
  app.add_flag_callback(
      "-h,--help", [] {}, "print the options and the commands");
  app.add_flag_callback(
      "--version", [] {}, "print the host's version and exit");
  app.allow_extras();
  app.set_config("--config", "",
                 "read options from this TOML file (key = value, the option's long name "
                 "without dashes); the command line wins")
      ->option_text("FILE")
      ->group(kGroupProgram);
  app.config_formatter(std::make_shared<TomlConfig>());
  app.allow_config_extras(CLI::config_extras_mode::error);
}

OptionTable::~OptionTable() = default;

void OptionTable::add_check(std::function<std::string()> check) { checks_.push_back(std::move(check)); }

namespace {
// A flag is asked for when given, unless as false (`help = false` in a file).
bool flag_given(const CLI::Option* flag) { return flag->count() > 0 && flag->results().back() != "false"; }
} // namespace

bool OptionTable::help_requested() const { return flag_given(app_->get_option("--help")); }

bool OptionTable::version_requested() const { return flag_given(app_->get_option("--version")); }

std::string OptionTable::help() const { return app_->help(); }

bool OptionTable::parse(int argc, char** argv, std::string& error) {
  for (const auto& check : word_checks_) {
    error = check(argc, argv);
    if (!error.empty())
      return false;
  }
  try {
    app_->parse(argc, argv);
  } catch (const CLI::ConfigError& e) {
    // CLI11 says "INI was not able to parse NAME" for a key that is no option.
    const std::string what = e.what();
    const std::string unknown = "INI was not able to parse ";
    const CLI::Option* config = app_->get_config_ptr();
    error = "--config " + (config && !config->results().empty() ? config->results().front() : std::string()) +
            ": " + (what.rfind(unknown, 0) == 0 ? "no option '" + what.substr(unknown.size()) + "'" : what);
    return false;
  } catch (const CLI::FileError& e) {
    // CLI11 says "was not readable (missing?)"; the system knows which.
    const CLI::Option* config = app_->get_config_ptr();
    const std::string path = config && !config->results().empty() ? config->results().front() : "";
    errno = 0;
    std::ifstream probe(path);
    error = "--config " + path + ": " + (errno != 0 ? strerror(errno) : e.what());
    return false;
  } catch (const CLI::ParseError& e) {
    error = in_our_words(e.what());
    return false;
  }
  if (help_requested() || version_requested())
    return true;
  const std::vector<std::string> extras = app_->remaining();
  if (!extras.empty()) {
    const std::string& word = extras.front();
    error = word.rfind('-', 0) == 0 ? "unknown option '" + word + "'" : "unexpected argument '" + word + "'";
    return false;
  }
  for (const auto& check : checks_) {
    error = check();
    if (!error.empty())
      return false;
  }
  return true;
}

void add_host_options(OptionTable& table, Options& options) {
  CLI::App& app = table.app();
  Options* o = &options;
  // The flags, which take true or false after '=' and in the file.
  std::vector<const CLI::Option*> flags;

  // ---- Library and program ----
  app.add_option("--library", o->library,
                 "the runtime library (default: libBrevanti1.so beside brevanti-host)")
      ->option_text("FILE")
      ->group(kGroupProgram);
  app.add_option("--vars", o->vars,
                 "the library's variable list (default: NAME.vars beside the library, e.g. Brevanti1.vars)")
      ->option_text("FILE")
      ->group(kGroupProgram);
  app.add_option_function<std::string>(
         "--id",
         [o](const std::string& value) {
           if (!valid_program_id(value))
             refuse("--id: '" + value +
                    "' is not a program identity: give pairs of hexadecimal digits, like 0A1B2C3D");
           o->id = value;
           o->has_id = true;
         },
         "program identity stored in PLC_ID before the start; hexadecimal digit pairs, e.g. --id 0A1B2C3D")
      ->option_text("HEX")
      ->group(kGroupProgram);
  app.add_option(
         "--workdir", o->workdir,
         "run in DIR, where the retain files live (created if missing; default: the current directory)")
      ->option_text("DIR")
      ->group(kGroupProgram);
  flags.push_back(
      app.add_flag("--retain-replace", o->retain_replace,
                   "start even where the retain files belong to another program (another identity or data "
                   "size): they are kept as NAME.replaced-DATE first, never overwritten")
          ->group(kGroupProgram));
  flags.push_back(
      app.add_flag("--list", o->list,
                   "print the program's variables (name, type, whether retained, address) and exit")
          ->group(kGroupProgram));
  app.add_option("--program-dir", o->program_dir,
                 "the web console's POST /api/program may load a library of DIR (by its file name) in "
                 "place of the running program; off without it")
      ->option_text("DIR")
      ->check(CLI::ExistingDirectory)
      ->group(kGroupProgram);
  app.add_option_function<std::string>("--duration", positive_duration("--duration", o->duration_ns),
                                       "stop after TIME (e.g. 30s, 1m30s, T#500ms)")
      ->option_text("TIME")
      ->group(kGroupProgram);

  // ---- Variables ----
  app.add_option_function<std::vector<std::string>>(
         "--watch",
         [o](const std::vector<std::string>& values) {
           for (const std::string& value : values)
             for (const std::string& name : split(value, ','))
               if (!name.empty())
                 o->watch.push_back(name);
         },
         "print every change of these variables (\"all\": every variable); repeatable")
      ->option_text("NAME,...")
      ->allow_extra_args(false)
      ->group(kGroupVariables);
  app.add_option_function<std::vector<std::string>>(
         "--force",
         [o](const std::vector<std::string>& values) {
           for (const std::string& value : values) {
             const size_t equals = value.find('=');
             if (equals == std::string::npos || equals == 0)
               refuse("--force wants NAME=VALUE, like --force HOLD_TIMER.PT=T#2s");
             o->forces.emplace_back(value.substr(0, equals), value.substr(equals + 1));
           }
         },
         "force a variable from the start, e.g. --force HOLD_TIMER.PT=T#2s; repeatable")
      ->option_text("NAME=VALUE")
      ->allow_extra_args(false)
      ->group(kGroupVariables);
  flags.push_back(
      app.add_flag(
             "--json", o->json,
             "standard output carries only JSON objects, one per line: one per sample, log record, door or "
             "sync event; messages go to standard error")
          ->group(kGroupVariables));

  flags.push_back(
      app.add_flag(
             "--stats", o->stats,
             "print the cycle monitor's figures every second (cycles/s, period min/mean/max/p99, periods "
             "lost, sync phase); with --json one \"stats\" object per second")
          ->group(kGroupVariables));

  // ---- Services ----
  flags.push_back(app.add_flag_callback(
                         "--no-python", [o] { o->python = false; }, "do not run the Python worker")
                      ->group(kGroupServices));
  CLI::Option* sync_period =
      app.add_option_function<std::string>(
             "--sync-period",
             [o](const std::string& value) {
               if (!parse_milliseconds(value, o->sync_period_ns))
                 refuse("--sync-period: '" + value + "' is not a period in milliseconds");
             },
             "run a sync source with this period in milliseconds")
          ->option_text("MS")
          ->group(kGroupServices);
  CLI::Option* sync_phase =
      app.add_option_function<std::string>(
             "--sync-phase", bounded_int("--sync-phase", 0, 1000, "a percentage (0 to 1000)", o->sync_phase),
             "wanted lead of the PLC tick before the sync event, in percent of the period, 0 to 1000 "
             "(default 25; below 5 and from 100 on the host warns why; needs --sync-period)")
          ->option_text("PCT")
          ->group(kGroupServices);
  CLI::Option* sync_calibrate =
      app.add_option_function<std::string>(
             "--sync-calibrate",
             bounded_int("--sync-calibrate", 1, 1000000, "a number of events (1 or more)", o->sync_calibrate),
             "calibration events before alignment (default 10; needs "
             "--sync-period)")
          ->option_text("N")
          ->group(kGroupServices);
  auto realtime_text = std::make_shared<std::string>();
  CLI::Option* realtime = app.add_flag("--realtime", *realtime_text,
                                       "start the PLC thread with SCHED_FIFO priority PRIO (default 80; only "
                                       "as --realtime=PRIO); the host's own threads stay normal")
                              ->option_text("[=PRIO]")
                              ->group(kGroupServices);

  // ---- Door simulation ----
  flags.push_back(app.add_flag("--simulate", o->simulate, "run a model of the door next to the program")
                      ->group(kGroupDoor));
  CLI::Option* travel =
      app.add_option_function<std::string>("--travel", positive_duration("--travel", o->travel_ns),
                                           "full travel time of the door (default 5s; needs --simulate)")
          ->option_text("TIME")
          ->group(kGroupDoor);
  app.add_option_function<std::vector<std::string>>(
         "--open-at",
         [o](const std::vector<std::string>& values) {
           for (const std::string& value : values)
             for (const std::string& part : split(value, ',')) {
               int64_t ns = 0;
               std::string why;
               if (!parse_duration(part, ns, why) || ns < 0)
                 refuse("--open-at: '" + part + "' is not a time like 2s or 1m30s");
               o->open_at_ns.push_back(ns);
             }
         },
         "open requests at these times after the start")
      ->option_text("T1,T2,...")
      ->allow_extra_args(false)
      ->group(kGroupDoor);

  // CLI11 would also take yes, on, 1 and more for true; the host says
  // true or false only, as TOML does.
  table.add_check([flags] {
    for (const CLI::Option* flag : flags)
      for (const std::string& value : flag->results())
        if (value != "true" && value != "false")
          return flag->get_name() + " takes true or false, not '" + value + "'";
    return std::string();
  });
  // The priority is optional, so it never comes as the next word.
  table.word_checks_.push_back([](int argc, char** argv) {
    int64_t number = 0;
    for (int i = 1; i + 1 < argc; ++i)
      if (std::string(argv[i]) == "--realtime" && parse_int(argv[i + 1], INT64_MIN, INT64_MAX, number))
        return std::string("--realtime takes its priority after '=': write --realtime=") + argv[i + 1];
    return std::string();
  });
  table.add_check([o, realtime, realtime_text] {
    if (realtime->count() == 0 || *realtime_text == "false")
      return std::string();
    int64_t number = 80;
    if (*realtime_text != "true" && !parse_int(*realtime_text, 1, 99, number))
      return "--realtime: '" + *realtime_text + "' is not a SCHED_FIFO priority (1 to 99)";
    o->realtime = true;
    o->realtime_priority = static_cast<int>(number);
    return std::string();
  });
  table.add_check([o] {
    return !o->open_at_ns.empty() && !o->simulate ? std::string("--open-at needs --simulate") : std::string();
  });
  table.add_check([o, travel] {
    return travel->count() > 0 && !o->simulate ? std::string("--travel needs --simulate (it is the door "
                                                             "model's travel time)")
                                               : std::string();
  });
  table.add_check([sync_period, sync_phase, sync_calibrate] {
    if (sync_period->count() > 0 || (sync_phase->count() == 0 && sync_calibrate->count() == 0))
      return std::string();
    return std::string(sync_phase->count() > 0 ? "--sync-phase" : "--sync-calibrate") +
           " needs --sync-period (there is no sync source without it)";
  });
}

bool parse_options(int argc, char** argv, Options& options, std::string& error) {
  OptionTable table;
  add_host_options(table, options);
  if (!table.parse(argc, argv, error))
    return false;
  options.help = table.help_requested();
  options.version = table.version_requested();
  return true;
}

std::string version_text() { return std::string("brevanti-host ") + BREVANTI_VERSION; }

std::string usage_text() {
  OptionTable table;
  Options options;
  add_host_options(table, options);
  return table.help();
}

} // namespace host
