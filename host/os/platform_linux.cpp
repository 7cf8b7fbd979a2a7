// The host's platform on Linux: signalfd for SIGINT and SIGTERM, eventfd
// wake-ups, poll for the command loop, timerfd for absolute sleeps,
// SCHED_FIFO for --realtime, /proc/self/exe for the executable's place,
// record locks and libsystemd's sd_notify for running as a service.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <filesystem>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <system_error>
#include <systemd/sd-daemon.h>

#include "host_platform.h"

namespace host::platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

void signal_eventfd(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

const char* signal_name(uint32_t number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

} // namespace

// ---- Clock -----------------------------------------------------------------------

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

tm local_time(time_t t) {
  tm broken = {};
  localtime_r(&t, &broken);
  return broken;
}

void init_time_zone() { tzset(); }

// ---- Threads ---------------------------------------------------------------------

void name_thread(std::thread& thread, const char* name) { pthread_setname_np(thread.native_handle(), name); }

// The PLC thread's stack with --realtime: bounded, since all of it is made
// resident (the default would be 8 MiB).
constexpr size_t kRealtimeStackBytes = size_t{512} * 1024;

struct Realtime::State {
  bool raised = false;
  bool stack_set = false;
  pthread_attr_t saved_default;
  std::string note, warning;
};

Realtime::Realtime() : state_(std::make_unique<State>()) {}
Realtime::~Realtime() = default;

bool Realtime::before_start(int priority, std::string& error) {
  sched_param parameter = {};
  parameter.sched_priority = priority;
  const int failed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
  if (failed != 0) {
    error =
        "SCHED_FIFO priority " + std::to_string(priority) + " is not permitted (" + strerror(failed) + ")";
    return false;
  }
  state_->raised = true;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory is far too large to lock, and its threads
  // want larger stacks: these builds test the priority alone.
  state_->warning = "memory not locked in a sanitizer build";
  return true;
#endif
  // Pages locked as they are touched: nothing already mapped is read in
  // just for the lock. Then, for startPLC alone, every new mapping is locked
  // at once, which makes the PLC thread's whole stack resident.
  if (mlockall(MCL_CURRENT | MCL_ONFAULT) != 0 || mlockall(MCL_FUTURE) != 0) {
    state_->warning =
        std::string("memory not locked (") + strerror(errno) + "): a page fault can delay the PLC thread";
    return true;
  }
  pthread_attr_t stack;
  if (pthread_getattr_default_np(&state_->saved_default) == 0 && pthread_attr_init(&stack) == 0) {
    state_->stack_set = pthread_attr_setstacksize(&stack, kRealtimeStackBytes) == 0 &&
                        pthread_setattr_default_np(&stack) == 0;
    pthread_attr_destroy(&stack);
  }
  state_->note = state_->stack_set ? "memory locked, PLC thread stack of " +
                                         std::to_string(kRealtimeStackBytes / 1024) + " KiB pre-faulted"
                                   : "memory locked, PLC thread stack pre-faulted";
  return true;
}

void Realtime::after_start() {
  if (!state_->raised)
    return;
  // The host's own threads, created from here on, stay at normal priority,
  // with the default stack, and their memory is locked only as touched.
  sched_param parameter = {};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameter);
  if (state_->stack_set) {
    pthread_setattr_default_np(&state_->saved_default);
    state_->stack_set = false;
  }
  if (!state_->note.empty())
    mlockall(MCL_CURRENT | MCL_ONFAULT); // ends MCL_FUTURE; what is locked stays locked
  state_->raised = false;
}

std::string Realtime::memory_note() const { return state_->note; }
std::string Realtime::memory_warning() const { return state_->warning; }

// ---- Files -----------------------------------------------------------------------

std::string executable_directory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

const char* library_file_name() { return "libBrevanti1.so"; }
const char* python_module_file_name() { return "brevanti-host-python.so"; }

void exit_now(int status) { _exit(status); }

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

// ---- Sleeper -----------------------------------------------------------------------

struct Sleeper::State {
  int timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  int wake_fd = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> woken{false};

  ~State() {
    close_fd(timer_fd);
    close_fd(wake_fd);
  }
};

Sleeper::Sleeper() : state_(std::make_unique<State>()) {}
Sleeper::~Sleeper() = default;

bool Sleeper::sleep_until(int64_t due_ns) {
  State& s = *state_;
  if (s.timer_fd < 0 || s.wake_fd < 0)
    return false;
  // An absolute expiry of the same clock monotonic_ns() reads: a due time
  // already past expires at once.
  itimerspec due = {};
  due.it_value.tv_sec = static_cast<time_t>(due_ns / 1000000000);
  due.it_value.tv_nsec = static_cast<long>(due_ns % 1000000000);
  if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0)
    due.it_value.tv_nsec = 1; // all zero would disarm the timer
  if (timerfd_settime(s.timer_fd, TFD_TIMER_ABSTIME, &due, nullptr) != 0)
    return false;
  for (;;) {
    if (s.woken)
      return false;
    pollfd fds[2] = {{s.timer_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (fds[1].revents)
      return false;
    uint64_t expiries;
    if ((fds[0].revents & POLLIN) && read(s.timer_fd, &expiries, sizeof expiries) == sizeof expiries)
      return !s.woken;
  }
}

void Sleeper::wake_for_good() {
  state_->woken = true;
  if (state_->wake_fd >= 0)
    signal_eventfd(state_->wake_fd);
}

// ---- Sockets -----------------------------------------------------------------------

bool parse_ipv4(const std::string& text, uint32_t& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
    return false;
  address = ntohl(parsed.s_addr);
  return true;
}

std::string socket_peer(int fd, std::string& address) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  address = text;
  return address + ":" + std::to_string(ntohs(peer.sin_port));
}

int socket_local_port(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return 0;
  return ntohs(bound.sin_port);
}

int socket_accept(int fd) { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

void socket_shutdown(int fd) { shutdown(fd, SHUT_RDWR); }

void socket_close(int fd) { close(fd); }

int socket_wait_readable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (ready < 0)
    return errno == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

long socket_receive(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n >= 0 || errno != EINTR)
      return n < 0 ? -1 : static_cast<long>(n);
  }
}

bool socket_send_all(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct ListenWaiter::State {
  int wake_fd = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> woken{false};
  ~State() { close_fd(wake_fd); }
};

ListenWaiter::ListenWaiter() : state_(std::make_unique<State>()) {}
ListenWaiter::~ListenWaiter() = default;

bool ListenWaiter::wait(int fd) {
  for (;;) {
    if (state_->woken || state_->wake_fd < 0)
      return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {state_->wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (fds[1].revents || state_->woken)
      return false;
    if (fds[0].revents & POLLIN)
      return true;
  }
}

void ListenWaiter::wake_for_good() {
  state_->woken = true;
  if (state_->wake_fd >= 0)
    signal_eventfd(state_->wake_fd);
}

// ---- Service ---------------------------------------------------------------------

bool InstanceLock::acquire(const std::string& path, std::string& holder, std::string& error) {
  holder.clear();
  // Again when the file is removed or replaced under us by a holder that
  // ends just then.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = "cannot make the lock file " + path + ": " + strerror(errno);
      return false;
    }
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) != 0) {
      const int why = errno;
      struct flock other = whole;
      const bool held = (why == EACCES || why == EAGAIN) && fcntl(fd, F_GETLK, &other) == 0;
      close(fd);
      if (held && other.l_type == F_UNLCK)
        continue; // released in between
      if (held)
        holder = std::to_string(other.l_pid);
      else
        error = "cannot lock " + path + ": " + strerror(why);
      return false;
    }
    // A holder that ended after our open() removed the file we locked: the
    // lock counts only on the file that the name refers to now.
    struct stat locked, named;
    if (fstat(fd, &locked) != 0 || stat(path.c_str(), &named) != 0 || locked.st_dev != named.st_dev ||
        locked.st_ino != named.st_ino) {
      close(fd);
      continue;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Only the note for people depends on these; the lock holds without it.
    if (ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
    }
    handle_ = fd;
    path_ = path;
    return true;
  }
  error = "cannot lock " + path + ": it keeps being replaced";
  return false;
}

// Removed while still locked: a host that opened the old file meanwhile
// finds it no longer named and tries again.
void InstanceLock::release() {
  if (handle_ < 0)
    return;
  unlink(path_.c_str());
  close(static_cast<int>(handle_));
  handle_ = -1;
}

void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

bool service_managed() {
  const char* socket = getenv("NOTIFY_SOCKET");
  return socket != nullptr && socket[0] != '\0';
}

int64_t service_watchdog_ns() {
  uint64_t usec = 0;
  return sd_watchdog_enabled(0, &usec) > 0 ? static_cast<int64_t>(usec) * 1000 : 0;
}

void notify_ready(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }
void notify_watchdog(const std::string& status) { sd_notify(0, ("WATCHDOG=1\nSTATUS=" + status).c_str()); }
void notify_stopping(const std::string& status) { sd_notify(0, ("STOPPING=1\nSTATUS=" + status).c_str()); }

} // namespace host::platform
