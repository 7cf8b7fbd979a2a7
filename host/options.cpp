/*
 * Turns the command line into Options in one pass from left to right, one branch per option. The
 * branches share small lambdas that fetch an argument, refuse one or parse a duration; each
 * failure puts its message in error and ends the parse at once. Rules that tie options together
 * are checked after the loop, when every word has been seen. The usage text is a separate literal,
 * so a new option or default has to be entered there as well.
 */
#include "options.h"

#include <stdlib.h>

#include <charconv>

#include "iec_values.h"

namespace host {

namespace {

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result has at least one element.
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

// The whole text must be the number: "12x", " 5" and "+5" are refused, as from_chars skips no
// spaces and takes no plus sign. A number outside low and high is refused too, but value has been
// overwritten by then.
bool parse_int(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// Milliseconds as a plain number ("20", "2.5").
bool parse_milliseconds(const std::string& text, int64_t& nanoseconds) {
  double ms = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // Written as a negated comparison so that "nan", which from_chars accepts, is refused as well.
  // The upper bound is one hour and also stops "inf".
  if (status != std::errc() || end != text.data() + text.size() || !(ms > 0) || ms > 3600000)
    return false;
  // Adding 0.5 rounds to the nearest nanosecond where the cast alone would cut off: "2.5" gives
  // 2500000.
  nanoseconds = static_cast<int64_t>(ms * 1e6 + 0.5);
  return true;
}

} // namespace

// Takes both letter cases. The digits must pair up into bytes, so "0A1" is refused.
bool valid_program_id(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0)
    return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

// Writes into options as it goes, so after a failure the options read before it are already set.
// Given twice, a single-valued option keeps the last value, while --watch, --force and --open-at
// add to their lists.
bool parse_options(int argc, char** argv, Options& options, std::string& error) {
  // The defaults 0 and 10 are also values a user may give, so only these flags tell whether the
  // options were on the command line.
  bool sync_phase_given = false, sync_calibrate_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // Cuts at the first '=' only: "--force=A=1" becomes the option "--force" with the value "A=1".
    // Words without the two dashes, such as "-h", are left whole.
    if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.erase(equals);
        has_value = true;
      }
    }
    // The option's argument: after '=' or as the next word.
    auto take = [&](const char* what) {
      // A value after '=' counts even when it is empty: "--library=" does not reach for the next
      // word.
      if (has_value)
        return true;
      if (i + 1 >= argc) {
        error = arg + " needs " + what;
        return false;
      }
      // Advances the loop's own index, so the word is not read again as an option. It is taken
      // whatever it looks like: "--library --json" names a file "--json".
      value = argv[++i];
      return true;
    };
    // For switches: "--json=1" is an error rather than a value silently ignored.
    auto no_value = [&]() {
      if (has_value) {
        error = arg + " takes no value";
        return false;
      }
      return true;
    };
    // Combines take() with parse_duration(). When the parser gives no reason of its own, as for a
    // value refused only by its range, the message falls back to "not a positive duration".
    auto duration = [&](const char* what, int64_t& ns, bool allow_zero) {
      std::string why;
      if (!take(what))
        return false;
      if (!parse_duration(value, ns, why) || ns < 0 || (!allow_zero && ns == 0)) {
        error = arg + ": '" + value + "' is " + (why.empty() ? "not a positive duration" : why);
        return false;
      }
      return true;
    };
    int64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad option later on the line still makes the call fail.
      options.help = true;
    } else if (arg == "--library") {
      if (!take("a file"))
        return false;
      options.library = value;
    } else if (arg == "--vars") {
      if (!take("a file"))
        return false;
      options.vars = value;
    } else if (arg == "--id") {
      if (!take("a program identity in hexadecimal"))
        return false;
      // Checked before it is stored, so has_id is set only together with a well-formed identity.
      if (!valid_program_id(value)) {
        error = "--id: '" + value +
                "' is not a program identity: give pairs of hexadecimal digits, like 0A1B2C3D";
        return false;
      }
      options.id = value;
      options.has_id = true;
    } else if (arg == "--workdir") {
      if (!take("a directory"))
        return false;
      options.workdir = value;
    } else if (arg == "--retain-replace") {
      if (!no_value())
        return false;
      options.retain_replace = true;
    } else if (arg == "--watch") {
      if (!take("variable names"))
        return false;
      // Empty names are skipped, so "A,,B" watches A and B.
      for (const std::string& name : split(value, ','))
        if (!name.empty())
          options.watch.push_back(name);
    } else if (arg == "--force") {
      if (!take("NAME=VALUE"))
        return false;
      // The first '=' separates name and value, so the value may contain more of them: "S='a=b'"
      // forces S to 'a=b'. The name must not be empty, but the value may be: "X=" passes an empty
      // text on.
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        error = "--force wants NAME=VALUE, like --force HOLD_TIMER.PT=T#2s";
        return false;
      }
      options.forces.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (arg == "--json") {
      if (!no_value())
        return false;
      options.json = true;
    } else if (arg == "--no-python") {
      if (!no_value())
        return false;
      options.python = false;
    } else if (arg == "--sync-period") {
      if (!take("a period in milliseconds"))
        return false;
      if (!parse_milliseconds(value, options.sync_period_ns)) {
        error = "--sync-period: '" + value + "' is not a period in milliseconds";
        return false;
      }
    } else if (arg == "--sync-phase") {
      if (!take("a percentage"))
        return false;
      if (!parse_int(value, 0, 1000, number)) {
        error = "--sync-phase: '" + value + "' is not a percentage (0 to 1000)";
        return false;
      }
      // The range check above keeps the number well within an int, so the cast loses nothing.
      options.sync_phase = static_cast<int>(number);
      sync_phase_given = true;
    } else if (arg == "--sync-calibrate") {
      if (!take("a number of events"))
        return false;
      if (!parse_int(value, 1, 1000000, number)) {
        error = "--sync-calibrate: '" + value + "' is not a number of events (1 or more)";
        return false;
      }
      options.sync_calibrate = static_cast<int>(number);
      sync_calibrate_given = true;
    } else if (arg == "--simulate") {
      if (!no_value())
        return false;
      options.simulate = true;
    } else if (arg == "--travel") {
      if (!duration("a duration", options.travel_ns, false))
        return false;
    } else if (arg == "--open-at") {
      if (!take("a list of times"))
        return false;
      // Unlike --watch, empty parts are not skipped but go to parse_duration() like the others.
      // The times keep the order in which they were given: "2s,1m30s" adds 2000000000 and
      // 90000000000.
      for (const std::string& part : split(value, ',')) {
        int64_t ns = 0;
        std::string why;
        if (!parse_duration(part, ns, why) || ns < 0) {
          error = "--open-at: '" + part + "' is not a time like 2s or 1m30s";
          return false;
        }
        options.open_at_ns.push_back(ns);
      }
    } else if (arg == "--duration") {
      if (!duration("a duration", options.duration_ns, false))
        return false;
    } else if (arg == "--realtime") {
      // Does not use take(), which would swallow the next word. Alone it leaves the priority at
      // its default. A next word that is an integer, as in "--realtime 50", gets a message of its
      // own instead of "unknown option '50'"; the full int64 range there only asks whether it is a
      // number. Another word, such as "--json", is left for the next turn.
      options.realtime = true;
      if (has_value) {
        if (!parse_int(value, 1, 99, number)) {
          error = "--realtime: '" + value + "' is not a SCHED_FIFO priority (1 to 99)";
          return false;
        }
        options.realtime_priority = static_cast<int>(number);
      } else if (i + 1 < argc && parse_int(argv[i + 1], INT64_MIN, INT64_MAX, number)) {
        // The priority is optional, so it never comes as the next word.
        error = std::string("--realtime takes its priority after '=': write --realtime=") + argv[i + 1];
        return false;
      }
    } else if (arg == "--http" || arg == "--http-token" || arg == "--http-token-file") {
      // The three options differ only in the wording of the message and in the member that
      // receives the text, so each is chosen by the option's name. The text is stored as given.
      if (!take(arg == "--http" ? "[ADDR:]PORT" : arg == "--http-token" ? "a token" : "a file"))
        return false;
      (arg == "--http" ? options.http : arg == "--http-token" ? options.http_token : options.http_token_file) = value;
    } else {
      // Quotes argv[i] rather than arg, which has lost its "=value" part by now. Plain words that
      // belong to no option end here too.
      error = "unknown option '" + std::string(argv[i]) + "'";
      return false;
    }
  }
  // Checked after the loop so that the order does not matter: "--open-at 2s --simulate" is
  // accepted.
  if (!options.open_at_ns.empty() && !options.simulate) {
    error = "--open-at needs --simulate";
    return false;
  }
  // A period of 0 means that there is no sync source. When both options were given, the message
  // names --sync-phase.
  if ((sync_phase_given || sync_calibrate_given) && options.sync_period_ns == 0) {
    error = std::string(sync_phase_given ? "--sync-phase" : "--sync-calibrate") +
            " needs --sync-period (there is no sync source without it)";
    return false;
  }
  return true;
}

// The defaults in this text are written by hand and repeat those of Options (10 calibration
// events, priority 80, 5s of travel), so a change there needs one here. In the raw string, line
// breaks and spaces are printed as they stand.
std::string usage_text() {
  return R"(Usage: brevanti-host [OPTIONS]
Runs the Brevanti1 PLC library: starts its program, watches and forces its
variables, prints its log, serves its Python blocks and, with --simulate,
runs the door it controls.

Library and program
  --library FILE        the runtime library (default: libBrevanti1.so beside
                        brevanti-host)
  --vars FILE           the library's variable list (default: NAME.vars beside
                        the library, e.g. Brevanti1.vars)
  --id HEX              program identity stored in PLC_ID before the start;
                        hexadecimal digit pairs, e.g. --id 0A1B2C3D
  --workdir DIR         run in DIR, where the retain files live (created if
                        missing; default: the current directory)
  --duration TIME       stop after TIME (e.g. 30s, 1m30s, T#500ms)
  --retain-replace      start even where the retain files belong to another
                        program (another identity or data size): they are
                        kept as NAME.replaced-DATE first, never overwritten

Variables
  --watch NAME,...      print every change of these variables ("all": every
                        variable); repeatable
  --force NAME=VALUE    force a variable from the start, e.g.
                        --force HOLD_TIMER.PT=T#2s; repeatable
  --json                standard output carries only JSON objects, one per
                        line: one per sample, log record, door or sync event;
                        messages go to standard error

Services
  --no-python           do not run the Python worker
  --sync-period MS      run a sync source with this period in milliseconds
  --sync-phase PCT      wanted lead of the PLC tick before the sync event, in
                        percent of the period, 0 to 1000 (default 0; needs
                        --sync-period)
  --sync-calibrate N    calibration events before alignment (default 10;
                        needs --sync-period)
  --realtime[=PRIO]     start the PLC thread with SCHED_FIFO priority PRIO
                        (default 80; only as --realtime=PRIO); the host's
                        own threads stay normal

Web console
  --http [ADDR:]PORT    serve the web console and its JSON API (default
                        address 127.0.0.1; port 0 picks a free one)
  --http-token TOKEN    every request must carry TOKEN (a header or the login
                        form's cookie); needed for an address beyond loopback
  --http-token-file F   the token is the first line of file F

Door simulation
  --simulate            run a model of the door next to the program
  --travel TIME         full travel time of the door (default 5s)
  --open-at T1,T2,...   open requests at these times after the start

Commands on standard input
  open                  open request (with --simulate)
  force NAME VALUE      force a variable
  release [NAME]        release one forced variable, or all of yours
  watch NAME[,NAME...]  print the changes of more variables ("all": every one)
  status                one line about the run
  log [LEVEL TEXT]      the log counts, or write TEXT to the log at LEVEL
  help                  this list
  quit                  stop and exit

Values are IEC literals: TRUE, FALSE, 42, 16#FF, T#1m30s, T#200ms, 'text'.
SIGINT and SIGTERM stop the run cleanly (the final retain save happens); a
second one during the stop exits at once. A Python text still running two
seconds after the stop is left behind: the host exits without it.
)";
}

} // namespace host
