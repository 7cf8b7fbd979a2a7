// brevanti-host: loads the Brevanti1 library by name, starts its program and
// supervises it: debugger client, log reader, Python worker, sync source,
// door simulation and the commands on standard input.
//
// Order of a run: read the options (the command line and the --config
// file); make the working directory and take its instance lock; load the
// library and resolve its exports; read the variable list and check it
// against the library's table; enter the working directory; store PLC_ID;
// check the retain files (the retain guard); startPLC (at a raised priority
// with --realtime, see host_platform.h); print "started" and where the
// retained values came from; then the ordered steps (see Step): the sample
// reader with the door model, the log reader, the Python worker, the sync
// source, the front ends, and last the note to a service manager that the
// host is ready; serve commands, stop requests (SIGINT, SIGTERM; Ctrl-C,
// Ctrl-Break, a closed console), --duration and a closed standard output;
// then stop the steps in the reverse order, stopPLC (the final retain save
// happens), finish the steps (join the threads that the library woke at its
// stop) and exit 0. A Python text that does not end within two seconds of
// the stop is left running: the host exits without joining its worker.
// During the stop a second stop request exits at once.
//
// run_host() is that order and nothing else: each step is a function of its
// own, given what it needs (read_options, take_working_directory,
// load_program, select_variables, enter_working_directory,
// check_retain_files, prepare_threads, listen_web_console, start_program,
// the Parts and their Steps, start_steps, the command loop, stop_program),
// so that a program change can stop, load and start with the same steps.
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "console.h"
#include "cycle_monitor.h"
#include "debug_client.h"
#include "door_model.h"
#include "exports.h"
#include "front_end.h"
#include "host_platform.h"
#include "iec_values.h"
#include "library_loader.h"
#include "log_reader.h"
#include "modbus/modbus_server.h"
#include "mqtt/mqtt_client.h"
#include "options.h"
#include "output.h"
#include "program_changer.h"
#include "program_check.h"
#include "python_worker.h"
#include "retain_guard.h"
#include "retain_state.h"
#include "seam.h"
#include "service_notify.h"
#include "sync_source.h"
#include "variables.h"
#include "web/web_console.h"

namespace fs = std::filesystem;
using namespace host;

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// The directory holds what a person must decide on (another host, another
// program's retain files): a service manager should not simply retry.
constexpr int kExitRefused = 3;
// The lock file of the working directory: one host per directory.
constexpr char kInstanceLockName[] = "brevanti-host.lock";
// How long the stop waits for a Python text that is still running.
constexpr auto kPythonStopDeadline = std::chrono::seconds(2);

// The file (the library, the Python module) built beside the host
// executable, or, for an installed host, the one installed with it.
std::string installed_file_path(const char* file_name) {
  const std::string exe_directory = platform::executable_directory();
  const fs::path directory = exe_directory.empty() ? fs::current_path() : fs::path(exe_directory);
  const fs::path beside = directory / file_name;
#if defined(BREVANTI_INSTALLED_LIBRARY_DIR)
  std::error_code error;
  const fs::path installed = directory / BREVANTI_INSTALLED_LIBRARY_DIR / file_name;
  if (!fs::exists(beside, error) && fs::exists(installed, error))
    return installed.string();
#endif
  return beside.string();
}

std::string default_library_path() { return installed_file_path(platform::library_file_name()); }

std::string absolute_path(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// The absolute path of a directory, without a final separator.
std::string directory_path(const std::string& path) {
  fs::path absolute = absolute_path(path);
  if (!absolute.has_filename() && absolute != absolute.root_path())
    absolute = absolute.parent_path();
  return absolute.string();
}

// Makes `directory` and its missing parents; `made` lists what it made,
// deepest first.
bool make_directory(const std::string& directory, std::vector<fs::path>& made, std::string& error) {
  std::error_code fs_error;
  for (fs::path level = directory; !level.empty() && !fs::exists(level, fs_error);
       level = level.parent_path()) {
    made.push_back(level);
    if (level == level.parent_path())
      break;
  }
  fs::create_directories(directory, fs_error);
  if (!fs_error && !fs::is_directory(directory, fs_error))
    fs_error = std::make_error_code(std::errc::not_a_directory);
  if (fs_error) {
    error = fs_error.message();
    made.clear();
    return false;
  }
  return true;
}

// The working directory and its lock. Until the PLC has started, a run
// that is refused leaves no trace: its lock file goes, and so do the
// directories it made.
struct Workplace {
  std::string directory; // absolute, without a final separator
  platform::InstanceLock lock;
  std::vector<fs::path> made; // deepest first
  bool started = false;
  ~Workplace() {
    if (started)
      return;
    lock.release();
    std::error_code ignored;
    // Out of the directory first: Windows removes no directory that is a
    // process's current one.
    if (!made.empty())
      fs::current_path(made.back().parent_path(), ignored);
    for (const fs::path& level : made)
      fs::remove(level, ignored); // only while empty
  }
};

// The program: its library, exports and variable list (and, for one
// loaded by a program change, what its check found).
using Program = LoadedProgram;

struct SelectedForce {
  const Variable* variable;
  std::vector<uint8_t> value;
  ForceOwner owner = ForceOwner::User;
};

struct Selection {
  std::vector<const Variable*> watched;
  bool watch_all = false;
  std::vector<SelectedForce> forces;
};

bool resolve_selection(const Options& options, const VariableList& variables, Selection& selection,
                       std::string& error) {
  for (const std::string& name : options.watch) {
    if (name == "all") {
      selection.watch_all = true;
      continue;
    }
    const Variable* v = variables.find(name);
    if (!v) {
      error = "--watch: unknown variable '" + name + "'";
      return false;
    }
    selection.watched.push_back(v);
  }
  for (const auto& [name, text] : options.forces) {
    const Variable* v = variables.find(name);
    if (!v) {
      error = "--force: unknown variable '" + name + "'";
      return false;
    }
    std::vector<uint8_t> value;
    std::string why;
    if (!parse_literal(text, v->code, value, why)) {
      error.assign("--force ")
          .append(v->name)
          .append(" (")
          .append(type_name(v->code))
          .append("): '")
          .append(text)
          .append("': ")
          .append(why);
      return false;
    }
    selection.forces.push_back({v, std::move(value), ForceOwner::User});
  }
  return true;
}

// Reads standard input, stop requests, the run's deadline and the state of
// standard output until one says stop, or a program change is due. It
// lives across program changes: lines typed after a `load` run on the new
// program.
class CommandLoop {
public:
  CommandLoop(platform::HostEvents& events, int64_t deadline_ns, std::function<bool()> change_due)
      : events_(events), deadline_ns_(deadline_ns), change_due_(std::move(change_due)),
        typed_(platform::stdin_is_terminal()) {}

  // Returns the reason the run ends, or kProgramChange.
  std::string run(const Seam& parts) {
    parts_ = &parts;
    if (execute_lines({}))
      return "quit";
    for (;;) {
      if (change_due_())
        return kProgramChange;
      if (parts_->output->closed())
        return "standard output closed";
      const platform::HostEvent event = events_.wait(deadline_ns_, input_open_);
      switch (event.kind) {
      case platform::HostEvent::Stop:
        return event.text;
      case platform::HostEvent::Timeout:
        return "--duration reached";
      case platform::HostEvent::InputEnd:
        input_open_ = false; // end of input ends the commands, not the run
        break;
      case platform::HostEvent::Input:
        if (execute_lines(event.text))
          return "quit";
        break;
      case platform::HostEvent::Woken:
        break;
      }
    }
  }

  static constexpr const char* kProgramChange = "a program change";

private:
  // True on quit. Stops after a line that made a program change due: the
  // lines after it wait for the new program.
  bool execute_lines(const std::string& chunk) {
    pending_.append(chunk);
    size_t newline;
    while (!change_due_() && (newline = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r')
        line.pop_back(); // a Windows console ends lines with CR LF
      if (typed_)
        parts_->output->echo_command(line);
      if (execute_command(*parts_, line) == CommandResult::Quit)
        return true;
    }
    return false;
  }

  const Seam* parts_ = nullptr;
  platform::HostEvents& events_;
  const int64_t deadline_ns_;
  const std::function<bool()> change_due_;
  const bool typed_;
  bool input_open_ = true;
  std::string pending_;
};

// ---- The steps of a run, in their order ----
// Each step gets what it needs and returns its verdict: empty to go on, or
// the status the host exits with, having said why. run_host() calls them in
// order; a program change (stop, load another library, start) calls the
// same ones.
using Verdict = std::optional<int>;

// What the command line and the --config file give: the host's options and
// each front end's.
struct RunOptions {
  Options host;
  web::WebOptions web;
  modbus::Settings modbus;
  mqtt::Settings mqtt;
};

// Options: the host's and every front end's, in one table.
Verdict read_options(int argc, char** argv, RunOptions& options, Output& output) {
  OptionTable table;
  add_host_options(table, options.host);
  // Each front end adds its own here.
  web::add_web_options(table, options.web);
  modbus::add_modbus_options(table, options.modbus);
  mqtt::add_mqtt_options(table, options.mqtt);
  std::string error;
  if (!table.parse(argc, argv, error)) {
    // A reader of --json gets the refusal as JSON too, when --json is on
    // the command line (the options themselves could not be trusted).
    if (std::any_of(argv + 1, argv + argc, [](const char* word) { return std::string(word) == "--json"; }))
      output.configure(true, false);
    output.error(error);
    output.error("see brevanti-host --help");
    return kExitUsage;
  }
  if (table.help_requested()) {
    fputs(table.help().c_str(), stdout);
    return 0;
  }
  if (table.version_requested()) {
    puts(version_text().c_str());
    return 0;
  }
  return std::nullopt;
}

// --modbus-map: the register map, from the variable list alone (no library,
// no working directory).
int print_modbus_map(const RunOptions& options, Output& output) {
  VariableList variables;
  std::string error;
  const std::string vars_path = absolute_path(
      options.host.vars.empty()
          ? default_vars_path(options.host.library.empty() ? default_library_path() : options.host.library)
          : options.host.vars);
  if (!variables.load(vars_path, error) || !modbus::print_map(variables, options.modbus, error)) {
    output.error(error);
    return kExitFailure;
  }
  return 0;
}

Verdict load_program(const Options& options, Program& program, Output& output);

// --list: the program's variables, from the library (which marks the
// retained ones when its program initialises) without starting it.
int print_variables(const Options& options, Output& output) {
  Program program;
  if (Verdict exit = load_program(options, program, output))
    return *exit;
  program.exports.config_init__();
  puts(variable_listing(program.variables, retained_rows(program.variables, program.exports)).c_str());
  return 0;
}

void configure_output(const Options& options, Output& output) {
  const bool live = options.simulate && !options.json && platform::stdout_is_terminal();
  output.configure(options.json, live, live && platform::enable_terminal_sequences());
}

// Working directory, one host at a time: made if missing, and locked.
Verdict take_working_directory(const Options& options, Workplace& place, Output& output) {
  std::string error;
  place.directory = directory_path(options.workdir.empty() ? "." : options.workdir);
  if (!make_directory(place.directory, place.made, error)) {
    output.error("cannot work in " + options.workdir + ": " + error);
    return kExitFailure;
  }
  const std::string lock_path = (fs::path(place.directory) / kInstanceLockName).string();
  std::string holder;
  if (!place.lock.acquire(lock_path, holder, error)) {
    if (holder.empty()) {
      output.error(error);
      return kExitFailure;
    }
    output.error("another brevanti-host (process " + holder + ") runs in " + place.directory +
                 ": one host per working directory (it holds " + lock_path + ")");
    return kExitRefused;
  }
  return std::nullopt;
}

// The library, its exports and its variable list, checked against its table.
Verdict load_program(const Options& options, Program& program, Output& output) {
  std::string error;
  program.library_path = absolute_path(options.library.empty() ? default_library_path() : options.library);
  if (!program.library.load(program.library_path)) {
    output.error("cannot load the library " + program.library_path + ": " + program.library.error());
    return kExitFailure;
  }
  if (!resolve_exports(program.library, program.exports, error)) {
    output.error(error);
    return kExitFailure;
  }
  const std::string vars_path =
      absolute_path(options.vars.empty() ? default_vars_path(program.library_path) : options.vars);
  program.vars_path = vars_path;
  if (!program.variables.load(vars_path, error)) {
    output.error(error);
    return kExitFailure;
  }
  if (!verify_against_library(
          program.variables, program.exports,
          [&library = program.library](const std::string& name) { return library.symbol(name.c_str()); },
          error)) {
    output.error("the variable list " + vars_path + " does not match " + program.library_path + ": " + error);
    return kExitFailure;
  }
  return std::nullopt;
}

// What --watch and --force name, in the program's variable list.
Verdict select_variables(const Options& options, const VariableList& variables, Selection& selection,
                         Output& output) {
  std::string error;
  if (!resolve_selection(options, variables, selection, error)) {
    output.error(error);
    return kExitUsage;
  }
  return std::nullopt;
}

// Into the working directory, with the program's identity stored.
Verdict enter_working_directory(const Options& options, const Workplace& place, Exports& exports,
                                Output& output) {
  if (!options.workdir.empty()) {
    std::error_code fs_error;
    fs::current_path(place.directory, fs_error);
    if (fs_error) {
      output.error("cannot work in " + options.workdir + ": " + fs_error.message());
      return kExitFailure;
    }
  }
  // The library keeps the pointer; the text lives until the process ends.
  static std::string program_id;
  if (options.has_id) {
    program_id = options.id;
    *exports.PLC_ID = program_id.data();
  }
  return std::nullopt;
}

// The retain guard over the files of the current directory. The program's
// initialisation marks its retained variables, whose total size the files
// must hold; startPLC runs it again.
RetainGuard make_retain_guard(const Exports& exports) {
  exports.config_init__();
  return RetainGuard(
      {decode_program_identity(*exports.PLC_ID), exports.GetRetainSize(), exports.GenerateCRC32Sum},
      fs::current_path().string());
}

// Whether the retain files let the program start.
Verdict check_retain_files(const Options& options, RetainGuard& retain, Output& output) {
  std::vector<std::string> notes, refusal;
  const bool allowed = retain.allow_start(options.retain_replace, notes, refusal);
  for (const std::string& line : notes)
    output.warning(line);
  for (const std::string& line : refusal)
    output.error(line);
  if (!allowed)
    return kExitRefused;
  return std::nullopt;
}

// Before any thread: the time zone and the system's stop requests.
Verdict prepare_threads(platform::HostEvents& events, Output& output) {
  // The C library sets up its time zone on first use; do it here, before any
  // thread, so that the log reader's localtime_r and the interpreter's start
  // never set it up at the same time.
  platform::init_time_zone();
  // The system's stop requests reach the command loop, before any thread.
  std::string error;
  if (!events.open(error)) {
    output.error(error);
    return kExitFailure;
  }
  output.on_closed([&events] { events.wake(); });
  return std::nullopt;
}

// The web console listens before the start: a port in use stops it, and the
// start line gives its URL.
Verdict listen_web_console(const RunOptions& options, std::unique_ptr<web::WebConsole>& web_console,
                           Output& output) {
  std::string error;
  if (!web::make_web_console(options.web, web_console, error)) {
    output.error(error);
    return kExitFailure;
  }
  return std::nullopt;
}

// The front ends, made from their options before the start: what their
// options name is checked against the program, and their ports are taken
// (front_end.h), so that a refusal comes before any cycle has run.
Verdict prepare_front_ends(const std::vector<std::unique_ptr<FrontEnd>>& front_ends,
                           const VariableList& variables, Output& output) {
  std::string error;
  for (const auto& front_end : front_ends)
    if (!front_end->check(variables, error)) {
      output.error(error);
      return kExitUsage;
    }
  for (const auto& front_end : front_ends)
    if (!front_end->listen(error)) {
      output.error(error);
      return kExitFailure;
    }
  return std::nullopt;
}

// startPLC, at a raised priority with --realtime; then the start line.
struct Start {
  int64_t start_ns = 0;
  int64_t cycle_ns = 0;
};

Verdict start_program(int argc, char** argv, const Options& options, Program& program, Workplace& place,
                      const web::WebConsole* web_console, Start& start, Output& output) {
  platform::Realtime realtime_scope;
  bool realtime = false;
  std::string error;
  if (options.realtime) {
    realtime = realtime_scope.before_start(options.realtime_priority, error);
    if (!realtime)
      output.error("--realtime: " + error + "; the PLC thread runs at normal priority");
  }
  const int started = program.exports.startPLC(argc, argv);
  realtime_scope.after_start(); // the host's own threads, created below, stay normal
  if (started != 0) {
    output.error("startPLC failed (the library's reason, if it gave one, is printed above)");
    return kExitFailure;
  }
  place.started = true;
  start.start_ns = platform::monotonic_ns();
  start.cycle_ns = static_cast<int64_t>(*program.exports.common_ticktime__);
  // Before any of the host's threads prints.
  output.info(
      "started " + program.library_path + ": " + std::to_string(program.variables.all().size()) +
      " variables, cycle " + format_duration(start.cycle_ns) + ", working in " + fs::current_path().string() +
      (options.has_id ? ", PLC_ID " + options.id : "") + (realtime ? ", realtime" : "") +
      (realtime && !realtime_scope.memory_note().empty() ? " (" + realtime_scope.memory_note() + ")" : "") +
      (web_console ? ", web console " + web_console->url() : ""));
  if (realtime && !realtime_scope.memory_warning().empty())
    output.warning("--realtime: " + realtime_scope.memory_warning());
  return std::nullopt;
}

// The parts beside the running program, made once it has started and
// wired to each other; each runs once its step has started it.
struct Parts {
  Parts(const Options& options, const Program& program, Output& output, int64_t cycle_ns)
      : debug(program.exports, program.variables, output), retain_state(fs::current_path().string()),
        log(program.exports, output),
        monitor(program.exports, output, CycleMonitorSettings{cycle_ns, options.stats}) {
    log.set_listener([this](uint8_t level, const std::string& time, const std::string& text) {
      retain_state.record(level, time, text);
    });
    monitor.set_stats_extra([this](Json& stats) {
      stats["retain"] = retain_state.to_json();
      if (front_ends)
        for (const auto& front_end : *front_ends)
          front_end->add_stats(stats);
    });
    // Made before the reader runs, whose thread reads its phase; started as a step.
    if (options.sync_period_ns > 0) {
      const SyncSettings settings{options.sync_period_ns, options.sync_phase, options.sync_calibrate};
      for (const std::string& warning : sync_warnings(settings, cycle_ns))
        output.warning(warning);
      sync = std::make_unique<SyncSource>(program.exports, output, settings);
      monitor.set_sync_phase([s = sync.get()] { return s->measured_phase(); });
    }
  }

  DebugClient debug;
  // Before the log reader, whose thread feeds it until the reader is gone.
  RetainState retain_state;
  LogReader log;
  CycleMonitor monitor;
  std::unique_ptr<DoorModel> door;
  std::unique_ptr<PythonWorker> python;
  std::unique_ptr<SyncSource> sync;
  // The front ends, whose figures join each "stats" object (set before the
  // reader thread runs).
  const std::vector<std::unique_ptr<FrontEnd>>* front_ends = nullptr;
  // Whether the Python worker ended within its deadline, and what it ran.
  bool python_joined = true;
  std::string python_running;
};

// Made from their options (null when those leave them off), in start order.
std::vector<std::unique_ptr<FrontEnd>> make_front_ends(const RunOptions& options, const Program& program,
                                                       std::unique_ptr<web::WebConsole> web_console) {
  std::vector<std::unique_ptr<FrontEnd>> front_ends;
  if (web_console)
    front_ends.push_back(std::move(web_console));
  if (auto server = modbus::make_front_end(options.modbus))
    front_ends.push_back(std::move(server));
  if (auto client = mqtt::make_front_end(options.mqtt, program.library_path))
    front_ends.push_back(std::move(client));
  return front_ends;
}

Seam make_seam(const Program& program, Output& output, Parts& parts,
               const std::vector<std::unique_ptr<FrontEnd>>& front_ends) {
  Seam seam;
  seam.exports = &program.exports;
  seam.variables = &program.variables;
  seam.output = &output;
  seam.debug = &parts.debug;
  seam.log = &parts.log;
  seam.monitor = &parts.monitor;
  seam.retain = &parts.retain_state;
  seam.front_ends = &front_ends;
  seam.program = &program.library_path;
  seam.retained = &program.retained;
  // The front ends' counts (the Modbus server's connections) on the
  // --stats line; in the stats object through add_stats().
  parts.monitor.set_stats_text([&front_ends] {
    std::string text;
    for (const auto& front_end : front_ends)
      if (const std::string part = front_end->stats_text(); !part.empty())
        text += (text.empty() ? "" : ", ") + part;
    return text;
  });
  return seam;
}

// One step of the run, after startPLC: `start` in list order, `stop` in the
// reverse order before stopPLC, `finish` in list order after it (threads
// that wait in the library are woken by its stop and joined there). A step
// that fails to start ends the run: the steps already started are stopped
// and finished as at the end of any run, so the final retain save happens,
// and the host exits 1.
struct Step {
  std::function<bool(std::string& error)> start;
  std::function<void()> stop;
  std::function<void()> finish;
};

// The sample reader with the selection of --watch and --force, the door
// model (--simulate) and the cycle monitor listening.
Step sample_reader_step(const Options& options, const Selection& selection, const Program& program,
                        Output& output, Parts& parts, Seam& seam, int64_t cycle_ns) {
  return {[&options, &selection, &program, &output, &parts, &seam, cycle_ns](std::string& why) {
            DebugClient& debug = parts.debug;
            for (const Variable* v : selection.watched)
              debug.watch(*v);
            if (selection.watch_all)
              debug.watch_all();
            for (const SelectedForce& f : selection.forces)
              debug.force(*f.variable, f.value, f.owner);
            if (options.simulate) {
              DoorSettings settings;
              settings.travel_ns = options.travel_ns;
              settings.open_at_ns = options.open_at_ns;
              settings.cycle_ns = cycle_ns;
              parts.door = std::make_unique<DoorModel>(debug, program.variables, output, settings);
              if (!parts.door->attach(why))
                return false;
              seam.door = parts.door.get();
              // Every listener and status source is in place before the
              // reader thread runs, which calls them unlocked.
              parts.door->set_status_extra([&monitor = parts.monitor, s = parts.sync.get()] {
                return monitor.brief() + (s ? "  sync " + s->status() : std::string());
              });
            }
            debug.add_listener(
                [&monitor = parts.monitor](const Sample& sample) { monitor.on_sample(sample); });
            if (parts.door)
              debug.add_listener([d = parts.door.get()](const Sample& sample) { d->on_sample(sample); });
            debug.apply_now();
            debug.start();
            return true;
          },
          [&parts] { parts.debug.request_stop(); }, [&parts] { parts.debug.join(); }};
}

Step log_reader_step(Parts& parts) {
  return {[&parts](std::string&) {
            parts.log.start();
            return true;
          },
          nullptr, nullptr};
}

Step python_step(const Program& program, Output& output, Parts& parts, Seam& seam) {
  return {[&program, &output, &parts, &seam](std::string&) {
            parts.python = std::make_unique<PythonWorker>(
                program.exports, output, installed_file_path(platform::python_module_file_name()));
            parts.python->start();
            seam.python = parts.python.get();
            return true;
          },
          nullptr,
          [&parts] {
            // A text blocked in a C call (time.sleep, a socket) never sees
            // the KeyboardInterrupt, which acts only between bytecodes: it is
            // left running.
            parts.python_joined = parts.python->join_for(kPythonStopDeadline, parts.python_running);
          }};
}

Step sync_step(Parts& parts, Seam& seam) {
  return {[&parts, &seam](std::string&) {
            parts.sync->start();
            seam.sync = parts.sync.get();
            return true;
          },
          // Stopped first of these: no alignment call may reach a stopped runtime.
          [&parts] { parts.sync->stop(); }, nullptr};
}

Step front_end_step(FrontEnd* f, const Seam& seam) {
  return {[f, &seam](std::string& why) {
            if (f->start(seam, why))
              return true;
            why.insert(0, ": ").insert(0, f->name());
            return false;
          },
          [f] { f->stop(); }, nullptr};
}

// Last: a service manager hears "ready" once everything runs, and
// "stopping" (with the run's end `reason`) first.
Step service_step(ServiceNotifier& service, const std::string& reason, int64_t cycle_ns) {
  return {[&service, cycle_ns](std::string&) {
            service.ready("running, cycle " + format_duration(cycle_ns) + ", working in " +
                          fs::current_path().string());
            return true;
          },
          [&service, &reason] { service.stopping("stopping (" + reason + ")"); }, nullptr};
}

// Starts the steps in order until one fails; returns how many run. A step
// that fails says why, and `reason` then says the run ends.
size_t start_steps(std::vector<Step>& steps, Output& output, std::string& reason) {
  size_t running = 0;
  std::string error;
  for (; running < steps.size(); ++running) {
    bool started_step = false;
    try {
      started_step = steps[running].start(error);
    } catch (const std::system_error& e) {
      // std::thread throws when the system refuses a thread: the run ends
      // as any other, with the final retain save.
      error = std::string("cannot start a thread: ") + e.what();
    }
    if (!started_step) {
      output.error(error);
      reason = "a part failed to start";
      break;
    }
  }
  return running;
}

// The stop: the `running` steps in the reverse order, stopPLC (the final
// retain save), then the steps' finish in order, with a second stop request
// ending the process at once meanwhile.
void stop_program(std::vector<Step>& steps, size_t running, const Exports& exports,
                  platform::HostEvents& events) {
  events.guard_stop();
  for (size_t i = running; i-- > 0;)
    if (steps[i].stop)
      steps[i].stop();
  exports.stopPLC();
  events.stop_saved();
  for (size_t i = 0; i < running; ++i)
    if (steps[i].finish)
      steps[i].finish();
}

// ---- A program change ----

// Takes the requests of `load` and POST /api/program: checks each at once
// on the caller's thread, and keeps the one that passed for the command
// loop, which it wakes. One change at a time.
class ProgramSwitch : public ProgramChanger {
public:
  // Relative paths of a request are taken from `launch_directory`, where
  // the host was started (it works in --workdir).
  ProgramSwitch(platform::HostEvents& events, RunningProgram running, std::string allowed_directory,
                bool simulate, fs::path launch_directory)
      : events_(events), running_(std::move(running)), allowed_directory_(std::move(allowed_directory)),
        simulate_(simulate), launch_directory_(std::move(launch_directory)) {}

  bool request(const ProgramRequest& asked, std::string& report, std::string& error) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ProgramRequest request = asked;
    for (std::string* path : {&request.library, &request.vars})
      if (!path->empty() && fs::path(*path).is_relative())
        *path = (launch_directory_ / *path).lexically_normal().string();
    if (pending_) {
      error = "a program change is under way already";
      return false;
    }
    std::unique_ptr<LoadedProgram> loaded;
    bool keeps_retain = false;
    if (!check_program(request, running_, loaded, keeps_retain, report, error))
      return false;
    if (simulate_ && !loaded->variables.find("OPEN_REQUEST")) {
      error = loaded->library_path + " is refused: the door model (--simulate) needs the door program's "
                                     "variables, which it lacks";
      return false;
    }
    pending_ = std::move(loaded);
    pending_request_ = request;
    keeps_retain_ = keeps_retain;
    due_.store(true);
    events_.wake();
    return true;
  }

  std::string allowed_directory() const override { return allowed_directory_; }

  bool due() const { return due_.load(); }

  // The checked program, for the switch; the request it came from.
  std::unique_ptr<LoadedProgram> take(ProgramRequest& request, bool& keeps_retain) {
    std::lock_guard<std::mutex> guard(mutex_);
    due_.store(false);
    request = pending_request_;
    keeps_retain = keeps_retain_;
    return std::move(pending_);
  }

  // What later requests are compared with.
  void now_running(RunningProgram running) {
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = std::move(running);
  }

private:
  platform::HostEvents& events_;
  std::mutex mutex_;
  RunningProgram running_;
  const std::string allowed_directory_;
  const bool simulate_;
  const fs::path launch_directory_;
  std::unique_ptr<LoadedProgram> pending_;
  ProgramRequest pending_request_;
  bool keeps_retain_ = false;
  std::atomic<bool> due_{false};
};

// The watches and forces of a running program, by name, to set again on the
// next one where it has variables of those names and types.
struct CarriedSelection {
  std::vector<std::string> watched;
  bool watch_all = false;
  struct Force {
    std::string name;
    uint32_t code;
    std::string literal;
    ForceOwner owner;
  };
  std::vector<Force> forces;
};

CarriedSelection carry_selection(const DebugClient& debug, const VariableList& variables) {
  CarriedSelection carried;
  const std::vector<const Variable*> watched = debug.watched();
  carried.watch_all = !watched.empty() && watched.size() == variables.all().size();
  for (const Variable* v : watched)
    carried.watched.push_back(v->name);
  for (const ForceInfo& f : debug.forces())
    if (f.owner != ForceOwner::Model) // the door model forces again by itself
      carried.forces.push_back({f.variable->name, f.variable->code, f.value, f.owner});
  return carried;
}

// The carried selection in the new program's variables; `dropped` names what
// it lacks (or has with another type).
Selection select_again(const CarriedSelection& carried, const VariableList& variables,
                       std::vector<std::string>& dropped) {
  Selection selection;
  selection.watch_all = carried.watch_all;
  for (const std::string& name : carried.watched) {
    if (const Variable* v = variables.find(name))
      selection.watched.push_back(v);
    else if (!carried.watch_all)
      dropped.push_back(name);
  }
  for (const CarriedSelection::Force& f : carried.forces) {
    const Variable* v = variables.find(f.name);
    std::vector<uint8_t> value;
    std::string why;
    if (v && v->code == f.code && parse_literal(f.literal, v->code, value, why))
      selection.forces.push_back({v, std::move(value), f.owner});
    else
      dropped.push_back(f.name + " (forced)");
  }
  return selection;
}

// The identity texts the libraries keep pointers to: they live until the
// process ends.
const char* keep_identity(const std::string& id) {
  static std::vector<std::unique_ptr<std::string>> kept;
  kept.push_back(std::make_unique<std::string>(id));
  return kept.back()->data();
}

// Waits (bounded) for the first cycle of a started program; the time it came.
int64_t first_cycle_ns(const Exports& exports, int64_t limit_ns) {
  const int64_t until = platform::monotonic_ns() + limit_ns;
  while (std::atomic_ref<uint32_t>(*exports.__tick).load(std::memory_order_relaxed) == 0 &&
         platform::monotonic_ns() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return platform::monotonic_ns();
}

// The programs a change replaced. They stay loaded until the host exits: a
// thread that may still be in one (a Python text that did not end, the
// watchdog reading a counter) never finds it unmapped.
std::vector<std::unique_ptr<Program>>& retired_programs() {
  static std::vector<std::unique_ptr<Program>> retired;
  return retired;
}

// The switch to the checked program, at a cycle boundary: the session's
// steps stop (all but the service manager's: the host runs on), the old
// program stops with its final save, the new one starts on the retain files
// it saved (kept aside first when the check said so) and restores them; the
// watches and forces go to `selection` for the next session, and the web
// console listens again on the same address. When the new program cannot
// start, the old one starts again (on its own final save). `program` is the
// new (or the old) program after it; the old one is in retired_programs().
Verdict change_program(int argc, char** argv, const RunOptions& options, ProgramSwitch& switcher,
                       Parts& parts, std::vector<Step>& steps, size_t running,
                       std::unique_ptr<Program>& program, std::vector<std::unique_ptr<FrontEnd>>& front_ends,
                       Selection& selection, std::unique_ptr<web::WebConsole>& web_console, Start& start,
                       Output& output) {
  ProgramRequest request;
  bool keeps_retain = false;
  std::unique_ptr<Program> next = switcher.take(request, keeps_retain);
  const CarriedSelection carried = carry_selection(parts.debug, program->variables);
  std::string web_endpoint;
  for (const auto& f : front_ends)
    if (std::string(f->name()) == "web console") {
      web_endpoint = static_cast<const web::WebConsole&>(*f).url();
      web_endpoint = web_endpoint.substr(7, web_endpoint.size() - 8); // "http://" ... "/"
    }

  for (size_t i = running - 1; i-- > 0;)
    if (steps[i].stop)
      steps[i].stop();
  const int64_t stop_ns = platform::monotonic_ns();
  program->exports.stopPLC();
  const uint32_t old_tick = *program->exports.__tick;
  for (size_t i = 0; i + 1 < running; ++i)
    if (steps[i].finish)
      steps[i].finish();
  parts.log.stop();
  front_ends.clear(); // the web console's socket closes; it listens again below

  *next->exports.PLC_ID =
      const_cast<char*>(request.has_id ? keep_identity(request.id) : *program->exports.PLC_ID);
  RetainGuard guard = make_retain_guard(next->exports);
  std::vector<std::string> notes, refusal;
  const bool allowed = guard.allow_start(!keeps_retain, notes, refusal);
  for (const std::string& line : notes)
    output.warning("load: " + line);
  for (const std::string& line : refusal)
    output.error("load: " + line);
  const bool started = allowed && next->exports.startPLC(argc, argv) == 0;
  std::vector<std::string> dropped;
  if (!started) {
    output.error("load: " + next->library_path + " did not start; starting " + program->library_path +
                 " again");
    next.reset();
    if (program->exports.startPLC(argc, argv) != 0) {
      output.error("startPLC failed (the library's reason, if it gave one, is printed above)");
      return kExitFailure;
    }
    selection = select_again(carried, program->variables, dropped);
  } else {
    const int64_t first_ns = first_cycle_ns(next->exports, 2000000000);
    guard.report_restore(output);
    selection = select_again(carried, next->variables, dropped);
    const int64_t cycle_ns = static_cast<int64_t>(*next->exports.common_ticktime__);
    const int64_t gap_ns = first_ns - stop_ns;
    output.info("load: stopped " + program->library_path + " after tick " + std::to_string(old_tick) +
                " (final save done), started " + next->library_path + ": gap " +
                format_duration(gap_ns / 1000000 * 1000000) + " (" +
                std::to_string(static_cast<double>(gap_ns) / static_cast<double>(cycle_ns)).substr(0, 4) +
                " cycles of " + format_duration(cycle_ns) + "), " +
                (keeps_retain ? "retained values kept" : "the retain files kept aside, initial values") +
                ", " + std::to_string(selection.watched.size()) + " watches and " +
                std::to_string(selection.forces.size()) + " forces set again" +
                (dropped.empty() ? std::string() : "; not in the new program: " + [&dropped] {
                  std::string names;
                  for (const std::string& name : dropped)
                    names += (names.empty() ? "" : ", ") + name;
                  return names;
                }()));
    start.cycle_ns = cycle_ns;
    retired_programs().push_back(std::move(program));
    program = std::move(next);
    switcher.now_running({decode_program_identity(*program->exports.PLC_ID), program->retained});
  }
  if (!web_endpoint.empty()) {
    RunOptions again = options;
    again.web.http = web_endpoint;
    if (Verdict exit = listen_web_console(again, web_console, output))
      output.error("load: the web console could not listen again on " + web_endpoint);
  }
  return std::nullopt;
}

int run_host(int argc, char** argv) {
  Output output;
  RunOptions options;
  if (Verdict exit = read_options(argc, argv, options, output))
    return *exit;
  if (options.modbus.print_map)
    return print_modbus_map(options, output);
  if (options.host.list)
    return print_variables(options.host, output);
  const Options& host_options = options.host;
  configure_output(host_options, output);

  Workplace place;
  if (Verdict exit = take_working_directory(host_options, place, output))
    return *exit;
  auto program = std::make_unique<Program>();
  if (Verdict exit = load_program(host_options, *program, output))
    return *exit;
  Selection selection;
  if (Verdict exit = select_variables(host_options, program->variables, selection, output))
    return *exit;
  std::error_code no_directory;
  const fs::path launch_directory = fs::current_path(no_directory);
  if (Verdict exit = enter_working_directory(host_options, place, program->exports, output))
    return *exit;
  RetainGuard retain = make_retain_guard(program->exports);
  if (Verdict exit = check_retain_files(host_options, retain, output))
    return *exit;
  if (host_options.simulate && !program->variables.find("OPEN_REQUEST")) {
    output.error("--simulate runs the door model, which needs the door program's variables (OPEN_REQUEST, "
                 "the limit switches, the motor outputs); " +
                 program->library_path + " has none of them");
    return kExitUsage;
  }
  program->retained = retained_rows(program->variables, program->exports);
  platform::HostEvents events;
  if (Verdict exit = prepare_threads(events, output))
    return *exit;
  std::unique_ptr<web::WebConsole> web_console;
  if (Verdict exit = listen_web_console(options, web_console, output))
    return *exit;

  const web::WebConsole* web_address = web_console.get();
  std::vector<std::unique_ptr<FrontEnd>> front_ends =
      make_front_ends(options, *program, std::move(web_console));
  if (Verdict exit = prepare_front_ends(front_ends, program->variables, output))
    return *exit;

  Start start;
  if (Verdict exit = start_program(argc, argv, host_options, *program, place, web_address, start, output))
    return *exit;
  retain.report_restore(output);

  ProgramSwitch switcher(events, {decode_program_identity(*program->exports.PLC_ID), program->retained},
                         host_options.program_dir.empty()
                             ? std::string()
                             : directory_path((launch_directory / host_options.program_dir).string()),
                         host_options.simulate, launch_directory);
  CommandLoop loop(events, host_options.duration_ns > 0 ? start.start_ns + host_options.duration_ns : 0,
                   [&switcher] { return switcher.due(); });
  // The watchdog's thread reads the cycle counter of whichever program runs.
  std::atomic<uint32_t*> current_tick{program->exports.__tick};
  ServiceNotifier service(
      [&current_tick] {
        return std::atomic_ref<uint32_t>(*current_tick.load()).load(std::memory_order_relaxed);
      },
      [&output](const std::string& text) { output.warning(text); });
  std::string reason;
  // Each program runs in a session of its own parts and steps; a program
  // change ends one and begins the next.
  std::unique_ptr<Parts> parts;
  std::vector<Step> steps;
  size_t running = 0;
  Seam seam;
  for (bool first = true;; first = false) {
    parts = std::make_unique<Parts>(host_options, *program, output, start.cycle_ns);
    if (first) {
      if (const std::optional<RetainStart> reading = retain.start_reading())
        parts->retain_state.set_start(*reading);
    }
    if (!first)
      front_ends = make_front_ends(options, *program, std::move(web_console));
    parts->front_ends = &front_ends;
    seam = make_seam(*program, output, *parts, front_ends);
    seam.changer = &switcher;

    // The ordered steps.
    steps.clear();
    steps.push_back(
        sample_reader_step(host_options, selection, *program, output, *parts, seam, start.cycle_ns));
    steps.push_back(log_reader_step(*parts));
    if (first && host_options.python && !PythonWorker::available())
      output.info("python: this build has no Python interpreter; running without the Python worker, as with "
                  "--no-python");
    if (host_options.python && PythonWorker::available())
      steps.push_back(python_step(*program, output, *parts, seam));
    if (parts->sync)
      steps.push_back(sync_step(*parts, seam));
    for (auto& front_end : front_ends)
      steps.push_back(front_end_step(front_end.get(), seam));
    steps.push_back(service_step(service, reason, start.cycle_ns));

    running = start_steps(steps, output, reason);
    if (!reason.empty())
      break;
    reason = loop.run(seam);
    if (reason != CommandLoop::kProgramChange)
      break;
    reason.clear();
    if (Verdict exit = change_program(argc, argv, options, switcher, *parts, steps, running, program,
                                      front_ends, selection, web_console, start, output))
      return *exit;
    current_tick.store(program->exports.__tick);
    seam = Seam{};
    parts.reset();
  }

  stop_program(steps, running, program->exports, events);
  if (!parts->python_joined)
    output.error("python: " + json_string(parts->python_running) +
                 " is still running; exiting without waiting for it (the final retain save has happened)");
  parts->log.stop();
  output.end_status();
  output.info("stopped (" + reason + ") after tick " + std::to_string(*program->exports.__tick));
  events.stop_done();
  const int status = running == steps.size() ? 0 : kExitFailure;
  if (!parts->python_joined) {
    // The worker thread cannot be joined, nor the interpreter finalised
    // under it: end the process without running destructors.
    fflush(nullptr);
    place.lock.release();
    platform::exit_now(status);
  }
  return status;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer: CPython and pybind11 keep some of the embedded interpreter's
// allocations after finalisation, by their design; they are not the host's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython3\nleak:pybind11::detail::get_local_internals\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer: the HTTP library is the distribution's prebuilt, not
// instrumented, build. Its function-local statics, built by the first
// request that needs them, are guarded by loads the sanitizer cannot see,
// so two first requests at once look like a race on them. Only the
// library's own calls to intercepted functions are ignored; the handlers it
// runs are ours, instrumented and checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

int main(int argc, char** argv) { return run_host(argc, argv); }
