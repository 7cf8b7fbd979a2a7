// The host's terminal, stop requests and command loop on Linux: isatty and
// the window size, signalfd for SIGINT and SIGTERM, eventfd wake-ups, poll
// for the command loop's wait, and the guard of the stop.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <system_error>

#include "host_platform.h"
#include "linux_fd.h"

namespace host::platform {

namespace {

const char* signal_name(uint32_t number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

} // namespace

// ---- Terminal --------------------------------------------------------------------

bool stdin_is_terminal() { return isatty(STDIN_FILENO); }
bool stdout_is_terminal() { return isatty(STDOUT_FILENO); }

size_t terminal_columns() {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

bool enable_terminal_sequences() { return true; }

bool is_broken_pipe(FILE*, int error) { return error == EPIPE; }

// ---- Stop requests and the command loop's wait -------------------------------------

struct HostEvents::State {
  int signal_fd = -1;
  int wake_fd = -1;
  // The stop guard's thread and its end mark.
  int guard_done_fd = -1;
  std::atomic<bool> saved{false};
  std::thread guard;

  ~State() {
    close_fd(signal_fd);
    close_fd(wake_fd);
    close_fd(guard_done_fd);
  }

  // A stop request read from the signalfd, or nothing.
  bool read_signal(uint32_t& number) {
    signalfd_siginfo info;
    if (read(signal_fd, &info, sizeof info) != sizeof info)
      return false;
    number = info.ssi_signo;
    return true;
  }

  void run_guard() {
    for (;;) {
      pollfd fds[2] = {{signal_fd, POLLIN, 0}, {guard_done_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (fds[1].revents)
        return;
      uint32_t number = 0;
      if ((fds[0].revents & POLLIN) && read_signal(number)) {
        // Plain write(2): the stop may hold any lock of the host's output.
        const std::string text =
            std::string("brevanti-host: ") + signal_name(number) + " during the stop: exiting at once (" +
            (saved ? "the final retain save has happened" : "before the final retain save") + ")\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        _exit(128 + static_cast<int>(number));
      }
    }
  }
};

HostEvents::HostEvents() : state_(std::make_unique<State>()) {}

HostEvents::~HostEvents() { stop_done(); }

bool HostEvents::open(std::string& error) {
  // A reader that closes standard output must not kill the host before its
  // final retain save: writes then fail with EPIPE, and the run stops (see
  // Output). Ignored before any thread exists, so every thread ignores it.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  state_->signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  state_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->signal_fd < 0 || state_->wake_fd < 0) {
    error = std::string("signalfd: ") + strerror(errno);
    return false;
  }
  return true;
}

FILE* take_stdout() {
  fflush(stdout);
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  FILE* own = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!own) {
    if (fd >= 0)
      close(fd);
    return nullptr;
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return own;
}

HostEvent HostEvents::wait(int64_t deadline_ns, bool read_input) {
  for (;;) {
    pollfd fds[3] = {{state_->signal_fd, POLLIN, 0}, {state_->wake_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int timeout_ms = -1;
    if (deadline_ns > 0) {
      const int64_t left = deadline_ns - monotonic_ns();
      if (left <= 0)
        return {HostEvent::Timeout, {}};
      // Capped: --duration 25d does not fit poll's int milliseconds (it
      // would wrap negative, a wait without end); the loop waits again.
      timeout_ms = static_cast<int>(std::min<int64_t>(left / 1000000 + 1, INT_MAX));
    }
    if (poll(fds, read_input ? 3 : 2, timeout_ms) < 0) {
      if (errno == EINTR)
        continue;
      return {HostEvent::Stop, "poll failed"};
    }
    uint32_t number = 0;
    if ((fds[0].revents & POLLIN) && state_->read_signal(number))
      return {HostEvent::Stop, signal_name(number)};
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = read(state_->wake_fd, &count, sizeof count);
      return {HostEvent::Woken, {}};
    }
    if (read_input && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      char chunk[4096];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0)
        return {HostEvent::InputEnd, {}};
      return {HostEvent::Input, std::string(chunk, static_cast<size_t>(n))};
    }
  }
}

void HostEvents::wake() {
  if (state_->wake_fd >= 0)
    signal_eventfd(state_->wake_fd);
}

void HostEvents::guard_stop() {
  if (state_->guard.joinable() || state_->signal_fd < 0)
    return;
  state_->guard_done_fd = eventfd(0, EFD_CLOEXEC);
  try {
    state_->guard = std::thread([this] { state_->run_guard(); });
  } catch (const std::system_error&) {
    // No thread to be had: the stop goes on unguarded (a second request
    // then waits for its end), never without its final save.
    return;
  }
  name_thread(state_->guard, "host-stop");
}

void HostEvents::stop_saved() { state_->saved = true; }

void HostEvents::stop_done() {
  if (!state_ || !state_->guard.joinable())
    return;
  signal_eventfd(state_->guard_done_fd);
  state_->guard.join();
}

} // namespace host::platform
