// brevanti-host: loads the Brevanti1 library by name, starts its program and
// supervises it: debugger client, log reader, Python worker, sync source,
// door simulation and the commands on standard input.
//
// Order of a run: load the library and resolve its exports; read the
// variable list and check it against the library's table; enter the working
// directory; store PLC_ID; startPLC (from a SCHED_FIFO thread with
// --realtime); print "started"; install the selection; start the threads;
// serve commands, signals, --duration and a closed standard output; then
// stop the sync source, stopPLC (the final retain save happens), join every
// thread and exit 0. A Python text that does not end within two seconds of
// the stop is left running: the host exits without joining its worker.
// During the stop a second SIGINT or SIGTERM exits at once.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/signalfd.h>
#include <thread>

#include "console.h"
#include "debug_client.h"
#include "door_model.h"
#include "exports.h"
#include "iec_values.h"
#include "library_loader.h"
#include "log_reader.h"
#include "options.h"
#include "output.h"
#include "python_worker.h"
#include "sync_source.h"
#include "variables.h"
#include "web/web_console.h"

namespace fs = std::filesystem;
using namespace host;

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// How long the stop waits for a Python text that is still running.
constexpr auto kPythonStopDeadline = std::chrono::seconds(2);

// The library built beside the host executable.
std::string default_library_path() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  const fs::path directory = error ? fs::current_path() : exe.parent_path();
  return (directory / "libBrevanti1.so").string();
}

std::string absolute_path(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// Raises the calling thread to SCHED_FIFO; a thread it creates inherits it.
bool enter_realtime(int priority, Output& output) {
  sched_param parameter = {};
  parameter.sched_priority = priority;
  const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
  if (error == 0)
    return true;
  output.error("--realtime: SCHED_FIFO priority " + std::to_string(priority) + " is not permitted (" +
               strerror(error) + "); the PLC thread runs at normal priority");
  return false;
}

void leave_realtime() {
  sched_param parameter = {};
  parameter.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameter);
}

struct Selection {
  std::vector<const Variable*> watched;
  bool watch_all = false;
  std::vector<std::pair<const Variable*, std::vector<uint8_t>>> forces;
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
      error = "--force " + v->name + " (" + type_name(v->code) + "): '" + text + "': " + why;
      return false;
    }
    selection.forces.emplace_back(v, std::move(value));
  }
  return true;
}

const char* signal_name(uint32_t number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

// Reads standard input, signals, the run's deadline and the state of
// standard output until one says stop.
class CommandLoop {
public:
  CommandLoop(const HostParts& parts, int signal_fd, int64_t deadline_ns)
      : parts_(parts), signal_fd_(signal_fd), deadline_ns_(deadline_ns), typed_(isatty(STDIN_FILENO)) {}

  // Returns the reason the run ends.
  std::string run() {
    bool stdin_open = true;
    for (;;) {
      if (parts_.output->closed())
        return "standard output closed";
      pollfd fds[3] = {
          {signal_fd_, POLLIN, 0}, {parts_.output->closed_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const int count = stdin_open ? 3 : 2;
      int timeout_ms = -1;
      if (deadline_ns_ > 0) {
        const int64_t left = deadline_ns_ - monotonic_ns();
        if (left <= 0)
          return "--duration reached";
        timeout_ms = static_cast<int>(left / 1000000 + 1);
      }
      if (poll(fds, count, timeout_ms) < 0) {
        if (errno == EINTR)
          continue;
        return "poll failed";
      }
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info;
        if (read(signal_fd_, &info, sizeof info) == sizeof info)
          return signal_name(info.ssi_signo);
      }
      if (stdin_open && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        char chunk[4096];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
          // End of input ends the commands, not the run.
          stdin_open = false;
          continue;
        }
        pending_.append(chunk, static_cast<size_t>(n));
        size_t newline;
        while ((newline = pending_.find('\n')) != std::string::npos) {
          const std::string line = pending_.substr(0, newline);
          pending_.erase(0, newline + 1);
          if (typed_)
            parts_.output->echo_command(line);
          if (execute_command(parts_, line) == CommandResult::Quit)
            return "quit";
        }
      }
    }
  }

private:
  const HostParts& parts_;
  const int signal_fd_;
  const int64_t deadline_ns_;
  const bool typed_;
  std::string pending_;
};

// Watches the signals while the run stops: a second SIGINT or SIGTERM ends
// the process at once, with 128 + the signal's number, whatever the stop is
// waiting for.
class StopWatcher {
public:
  explicit StopWatcher(int signal_fd) : signal_fd_(signal_fd) {
    if (pipe2(done_, O_CLOEXEC) != 0)
      done_[0] = done_[1] = -1;
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "host-stop");
  }
  ~StopWatcher() { finish(); }

  void saved() { saved_ = true; }
  void finish() {
    if (!thread_.joinable())
      return;
    const char mark = 1;
    [[maybe_unused]] const ssize_t written = write(done_[1], &mark, 1);
    thread_.join();
    for (int fd : done_)
      if (fd >= 0)
        close(fd);
  }

private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {done_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (fds[1].revents)
        return;
      signalfd_siginfo info;
      if ((fds[0].revents & POLLIN) && read(signal_fd_, &info, sizeof info) == sizeof info) {
        // Plain write(2): the stop may hold any lock of the host's output.
        const std::string text =
            std::string("brevanti-host: ") + signal_name(info.ssi_signo) +
            " during the stop: exiting at once (" +
            (saved_ ? "the final retain save has happened" : "before the final retain save") + ")\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        _exit(128 + static_cast<int>(info.ssi_signo));
      }
    }
  }

  const int signal_fd_;
  int done_[2] = {-1, -1};
  std::atomic<bool> saved_{false};
  std::thread thread_;
};

int run_host(int argc, char** argv) {
  // A reader that closes standard output must not kill the host before its
  // final retain save: writes then fail with EPIPE, and the run stops (see
  // Output). Ignored before any thread exists, so every thread ignores it.
  signal(SIGPIPE, SIG_IGN);
  Output output;
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    output.error(error);
    output.error("see brevanti-host --help");
    return kExitUsage;
  }
  if (options.help) {
    fputs(usage_text().c_str(), stdout);
    return 0;
  }
  output.configure(options.json, options.simulate && !options.json && isatty(STDOUT_FILENO));

  // ---- Library, exports and variable list ----
  const std::string library_path =
      absolute_path(options.library.empty() ? default_library_path() : options.library);
  LibraryLoader library;
  if (!library.load(library_path)) {
    output.error("cannot load the library " + library_path + ": " + library.error());
    return kExitFailure;
  }
  Exports exports;
  if (!resolve_exports(library, exports, error)) {
    output.error(error);
    return kExitFailure;
  }
  const std::string vars_path =
      absolute_path(options.vars.empty() ? default_vars_path(library_path) : options.vars);
  VariableList variables;
  if (!variables.load(vars_path, error)) {
    output.error(error);
    return kExitFailure;
  }
  if (!verify_against_library(variables, exports, error)) {
    output.error("the variable list " + vars_path + " does not match " + library_path + ": " + error);
    return kExitFailure;
  }
  Selection selection;
  if (!resolve_selection(options, variables, selection, error)) {
    output.error(error);
    return kExitUsage;
  }
  web::WebSettings web_settings;
  if (!web::settings_from_options(options, web_settings, error)) {
    output.error(error);
    return kExitUsage;
  }

  // ---- Working directory and program identity ----
  if (!options.workdir.empty()) {
    std::error_code fs_error;
    fs::create_directories(options.workdir, fs_error);
    fs::current_path(options.workdir, fs_error);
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

  // The C library sets up its time zone on first use; do it here, before any
  // thread, so that the log reader's localtime_r and the interpreter's start
  // never set it up at the same time.
  tzset();

  // SIGINT and SIGTERM are read from a signalfd by the command loop; every
  // thread created from here on inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    output.error(std::string("signalfd: ") + strerror(errno));
    return kExitFailure;
  }

  // The web console listens before the start: a port in use stops it.
  std::unique_ptr<web::WebConsole> web_console;
  if (!options.http.empty()) {
    web_console = std::make_unique<web::WebConsole>(web_settings);
    if (!web_console->bind(error)) {
      output.error(error);
      return kExitFailure;
    }
  }

  // ---- Start ----
  const bool realtime = options.realtime && enter_realtime(options.realtime_priority, output);
  const int started = exports.startPLC(argc, argv);
  if (realtime)
    leave_realtime(); // the host's own threads, created below, stay normal
  if (started != 0) {
    output.error("startPLC failed (the library's reason, if it gave one, is printed above)");
    return kExitFailure;
  }
  const int64_t start_ns = monotonic_ns();
  const int64_t cycle_ns = static_cast<int64_t>(*exports.common_ticktime__);
  // Before any of the host's threads prints.
  output.info("started " + library_path + ": " + std::to_string(variables.all().size()) +
              " variables, cycle " + format_duration(cycle_ns) + ", working in " +
              fs::current_path().string() + (options.has_id ? ", PLC_ID " + options.id : "") +
              (realtime ? ", realtime" : "") + (web_console ? ", web console " + web_console->url() : ""));

  DebugClient debug(exports, variables, output);
  for (const Variable* v : selection.watched)
    debug.watch(*v);
  if (selection.watch_all)
    debug.watch_all();
  for (auto& [v, value] : selection.forces)
    debug.force(*v, value, ForceOwner::User);

  std::unique_ptr<DoorModel> door;
  if (options.simulate) {
    DoorSettings settings;
    settings.travel_ns = options.travel_ns;
    settings.open_at_ns = options.open_at_ns;
    settings.cycle_ns = cycle_ns;
    door = std::make_unique<DoorModel>(debug, variables, output, settings);
    if (!door->attach(error)) {
      output.error(error);
      exports.stopPLC();
      return kExitFailure;
    }
    debug.add_listener([&door](const Sample& sample) { door->on_sample(sample); });
  }
  debug.apply_now();
  debug.start();

  LogReader log(exports, output);
  if (web_console)
    web_console->attach(debug, variables, &log, cycle_ns);
  log.start();
  std::unique_ptr<PythonWorker> python;
  if (options.python) {
    python = std::make_unique<PythonWorker>(exports, output);
    python->start();
  }
  std::unique_ptr<SyncSource> sync;
  if (options.sync_period_ns > 0) {
    sync = std::make_unique<SyncSource>(
        exports, output, SyncSettings{options.sync_period_ns, options.sync_phase, options.sync_calibrate});
    sync->start();
    if (door)
      door->set_status_extra([&sync] { return "sync " + sync->status(); });
  }

  HostParts parts;
  parts.exports = &exports;
  parts.variables = &variables;
  parts.output = &output;
  parts.debug = &debug;
  parts.door = door.get();
  parts.log = &log;
  parts.python = python.get();
  parts.sync = sync.get();
  if (web_console)
    web_console->start(parts, fs::current_path().string());
  CommandLoop loop(parts, signal_fd, options.duration_ns > 0 ? start_ns + options.duration_ns : 0);
  const std::string reason = loop.run();

  // ---- Stop ----
  StopWatcher watcher(signal_fd);
  if (web_console)
    web_console->stop(); // no force or open request after this
  if (sync)
    sync->stop(); // no alignment call may reach a stopped runtime
  debug.request_stop();
  exports.stopPLC();
  watcher.saved();
  debug.join();
  // A text blocked in a C call (time.sleep, a socket) never sees the
  // KeyboardInterrupt, which acts only between bytecodes: it is left running.
  std::string still_running;
  const bool python_joined = !python || python->join_for(kPythonStopDeadline, still_running);
  if (!python_joined)
    output.error("python: " + json_string(still_running) +
                 " is still running; exiting without waiting for it (the final retain save has happened)");
  log.stop();
  output.end_status();
  output.info("stopped (" + reason + ") after tick " + std::to_string(*exports.__tick));
  watcher.finish();
  close(signal_fd);
  if (!python_joined) {
    // The worker thread cannot be joined, nor the interpreter finalised
    // under it: end the process without running destructors.
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  return 0;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer: CPython and pybind11 keep some of the embedded interpreter's
// allocations after finalisation, by their design; they are not the host's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython3\nleak:pybind11::detail::get_local_internals\n";
}
#endif

int main(int argc, char** argv) { return run_host(argc, argv); }
