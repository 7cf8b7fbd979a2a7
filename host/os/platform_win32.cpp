// The host's platform on Windows: a console control handler for Ctrl-C,
// Ctrl-Break and closing the console, events for the command loop's wait
// (standard input is read by a thread of its own: a pipe cannot be waited
// on), waitable timers for absolute sleeps, the priority class for
// --realtime, GetModuleFileName for the executable's place.
// clang-format off
// Winsock before <windows.h>, and both before anything that brings
// <windows.h> itself (<thread> does, through the thread library).
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "host_platform.h"

namespace host::platform {

namespace {

// A handle closed with its owner.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() {
    if (value)
      CloseHandle(value);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::string error_text(DWORD code) { return "Windows error " + std::to_string(code); }

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

} // namespace

// ---- Clock -----------------------------------------------------------------------

int64_t monotonic_ns() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const int64_t ticks = count.QuadPart;
  // Whole seconds and the rest apart: ticks * 1e9 overflows after a few days.
  return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

tm local_time(time_t t) {
  tm broken = {};
  localtime_s(&broken, &t);
  return broken;
}

void init_time_zone() { _tzset(); }

// ---- Threads ---------------------------------------------------------------------

// Thread names need SetThreadDescription, which older Windows lacks; the
// host's threads stay unnamed there rather than import it.
void name_thread(std::thread&, const char*) {}

struct Realtime::State {
  std::set<DWORD> threads_before;
  bool raised = false;
};

namespace {

std::set<DWORD> threads_of_this_process() {
  std::set<DWORD> ids;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.value)
    return ids;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot.value, &entry); more; more = Thread32Next(snapshot.value, &entry))
    if (entry.th32OwnerProcessID == self)
      ids.insert(entry.th32ThreadID);
  return ids;
}

} // namespace

Realtime::Realtime() : state_(std::make_unique<State>()) {}
Realtime::~Realtime() = default;

bool Realtime::before_start(int, std::string& error) {
  if (!SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS)) {
    error = "the high priority class is not permitted (" + error_text(GetLastError()) + ")";
    return false;
  }
  state_->threads_before = threads_of_this_process();
  state_->raised = true;
  return true;
}

void Realtime::after_start() {
  if (!state_->raised)
    return;
  // A thread does not inherit its creator's priority on Windows: raise the
  // ones startPLC created, found as those that were not there before it:
  // the PLC thread, and any the system made for the library's calls (Wine's
  // multimedia timer makes one for timeBeginPeriod).
  for (DWORD id : threads_of_this_process()) {
    if (state_->threads_before.count(id))
      continue;
    Handle thread(OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, id));
    if (thread.value)
      SetThreadPriority(thread.value, THREAD_PRIORITY_TIME_CRITICAL);
  }
  state_->raised = false;
}

// Windows pages the PLC thread's memory as it likes; nothing more is done.
std::string Realtime::memory_note() const { return {}; }
std::string Realtime::memory_warning() const { return {}; }

// ---- Files -----------------------------------------------------------------------

std::string executable_directory() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (length == 0 || length >= std::size(path))
    return {};
  return std::filesystem::path(std::wstring(path, length)).parent_path().string();
}

const char* library_file_name() { return "Brevanti1.dll"; }
const char* python_module_file_name() { return "brevanti-host-python.dll"; }

void exit_now(int status) { _exit(status); }

// ---- Terminal --------------------------------------------------------------------

bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }
bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

size_t terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0)
      return static_cast<size_t>(columns);
  }
  return 80;
}

bool enable_terminal_sequences() {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (!GetConsoleMode(out, &mode))
    return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The C library does not always say why a write failed (errno may stay 0),
// but a write to a pipe fails only when its reader has gone (ERROR_NO_DATA,
// ERROR_BROKEN_PIPE, ERROR_PIPE_NOT_CONNECTED); to a file or a console it
// fails for other reasons, and later writes may succeed.
bool is_broken_pipe(FILE* stream, int error) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return error == EPIPE || GetFileType(handle) == FILE_TYPE_PIPE;
}

FILE* take_stdout() {
  fflush(stdout);
  const int fd = _dup(_fileno(stdout));
  FILE* own = fd >= 0 ? _fdopen(fd, "w") : nullptr;
  if (!own) {
    if (fd >= 0)
      _close(fd);
    return nullptr;
  }
  _dup2(_fileno(stderr), _fileno(stdout));
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  setvbuf(stdout, nullptr, _IONBF, 0);
  return own;
}

// ---- Stop requests and the command loop's wait -------------------------------------

namespace {

// The console control handler runs on a thread of its own that the system
// creates: it reaches the one HostEvents through these.
struct StopRequests {
  HANDLE requested = nullptr; // manual reset: set by the first request
  HANDLE done = nullptr;      // manual reset: set when the stop has ended
  std::atomic<int> count{0};
  std::atomic<bool> guarding{false};
  std::atomic<bool> saved{false};
  std::mutex name_mutex;
  std::string name;
};
StopRequests g_stop;

const char* control_name(DWORD type) {
  switch (type) {
  case CTRL_C_EVENT:
    return "Ctrl-C";
  case CTRL_BREAK_EVENT:
    return "Ctrl-Break";
  case CTRL_CLOSE_EVENT:
    return "console closed";
  case CTRL_LOGOFF_EVENT:
    return "logoff";
  default:
    return "shutdown";
  }
}

BOOL WINAPI on_control(DWORD type) {
  // A logoff reaches services too; the host run from a console is not one,
  // but a host run as a service must not stop when someone logs off.
  if (type == CTRL_LOGOFF_EVENT && !stdin_is_terminal() && !stdout_is_terminal())
    return FALSE;
  const bool system_ends =
      type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  // The system ends the process when the handler returns from these (and
  // some seconds after the request in any case): hold it for the final save.
  if (system_ends && g_stop.guarding) {
    WaitForSingleObject(g_stop.done, 4500);
    return TRUE;
  }
  if (g_stop.guarding) {
    const std::string text =
        std::string("brevanti-host: ") + control_name(type) + " during the stop: exiting at once (" +
        (g_stop.saved ? "the final retain save has happened" : "before the final retain save") + ")\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
    ExitProcess(130);
  }
  if (g_stop.count++ == 0) {
    std::lock_guard<std::mutex> guard(g_stop.name_mutex);
    g_stop.name = control_name(type);
  }
  SetEvent(g_stop.requested);
  if (system_ends)
    WaitForSingleObject(g_stop.done, 4500);
  return TRUE;
}

} // namespace

namespace {

// Standard input, read by a thread of its own: it hands one chunk at a time
// over, and reads the next once the chunk was taken. The thread is never
// joined (at the end of the run it may still wait in ReadFile, and it ends
// with the process), so what it uses is never freed.
struct InputReader {
  Handle ready{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Handle taken{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  char chunk[4096];
  DWORD chunk_size = 0;

  static DWORD WINAPI run(void* argument) {
    InputReader& r = *static_cast<InputReader*>(argument);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(in, r.chunk, sizeof r.chunk, &n, nullptr))
        n = 0;
      r.chunk_size = n;
      SetEvent(r.ready.value);
      if (n == 0)
        return 0;
      WaitForSingleObject(r.taken.value, INFINITE);
    }
  }

  // The one reader, started on first use; null when it cannot be.
  static InputReader* started() {
    static InputReader* const reader = [] {
      auto* r = new InputReader;
      const HANDLE thread =
          r->ready.value && r->taken.value ? CreateThread(nullptr, 0, run, r, 0, nullptr) : nullptr;
      if (!thread)
        return static_cast<InputReader*>(nullptr);
      CloseHandle(thread);
      return r;
    }();
    return reader;
  }
};

} // namespace

struct HostEvents::State {
  Handle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

HostEvents::HostEvents() : state_(std::make_unique<State>()) {}

HostEvents::~HostEvents() { stop_done(); }

bool HostEvents::open(std::string& error) {
  g_stop.requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_stop.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_stop.requested || !g_stop.done || !state_->wake.value || !SetConsoleCtrlHandler(on_control, TRUE)) {
    error = "cannot receive stop requests: " + error_text(GetLastError());
    return false;
  }
  // A console process started with CREATE_NEW_PROCESS_GROUP has Ctrl-C
  // turned off; the host wants it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  return true;
}

HostEvent HostEvents::wait(int64_t deadline_ns, bool read_input) {
  InputReader* const input = read_input ? InputReader::started() : nullptr;
  HANDLE handles[3] = {g_stop.requested, state_->wake.value, input ? input->ready.value : nullptr};
  const DWORD count = input ? 3 : 2;
  DWORD timeout_ms = INFINITE;
  if (deadline_ns > 0) {
    const int64_t left = deadline_ns - monotonic_ns();
    if (left <= 0)
      return {HostEvent::Timeout, {}};
    // Capped below INFINITE: a --duration of 50 days must not wait for ever.
    timeout_ms = static_cast<DWORD>(std::min<int64_t>(left / 1000000 + 1, 0x7FFFFFFF));
  }
  const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
  if (result == WAIT_TIMEOUT)
    return deadline_ns - monotonic_ns() <= 0 ? HostEvent{HostEvent::Timeout, {}}
                                             : HostEvent{HostEvent::Woken, {}};
  if (result == WAIT_OBJECT_0) {
    std::lock_guard<std::mutex> guard(g_stop.name_mutex);
    return {HostEvent::Stop, g_stop.name};
  }
  if (result == WAIT_OBJECT_0 + 1)
    return {HostEvent::Woken, {}};
  if (result == WAIT_OBJECT_0 + 2) {
    if (input->chunk_size == 0)
      return {HostEvent::InputEnd, {}};
    std::string text(input->chunk, input->chunk_size);
    SetEvent(input->taken.value);
    return {HostEvent::Input, std::move(text)};
  }
  return {HostEvent::Stop, "wait failed: " + error_text(GetLastError())};
}

void HostEvents::wake() { SetEvent(state_->wake.value); }

void HostEvents::guard_stop() { g_stop.guarding = true; }

void HostEvents::stop_saved() { g_stop.saved = true; }

void HostEvents::stop_done() {
  if (g_stop.done)
    SetEvent(g_stop.done);
}

// ---- Sleeper -----------------------------------------------------------------------

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct Sleeper::State {
  // A high-resolution timer where the system has one (Windows 10 1803 on),
  // else a plain one, whose resolution the library's timer request raises.
  Handle timer{[] {
    const HANDLE high =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    return high ? high : CreateWaitableTimerW(nullptr, FALSE, nullptr);
  }()};
  Handle woken{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

Sleeper::Sleeper() : state_(std::make_unique<State>()) {}
Sleeper::~Sleeper() = default;

bool Sleeper::sleep_until(int64_t due_ns) {
  State& s = *state_;
  if (!s.timer.value || !s.woken.value)
    return false;
  // A waitable timer's absolute times are wall-clock times, which may be
  // set; the schedule stays on the monotonic clock, and the timer is armed
  // for what is left to it (negative: relative, in 100 ns units).
  const int64_t left = due_ns - monotonic_ns();
  LARGE_INTEGER due;
  due.QuadPart = -(left > 0 ? (left + 99) / 100 : 0);
  if (due.QuadPart == 0)
    due.QuadPart = -1;
  if (!SetWaitableTimer(s.timer.value, &due, 0, nullptr, nullptr, FALSE))
    return false;
  HANDLE handles[2] = {s.woken.value, s.timer.value};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

void Sleeper::wake_for_good() { SetEvent(state_->woken.value); }

// ---- Sockets -----------------------------------------------------------------------

namespace {

SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

} // namespace

bool parse_ipv4(const std::string& text, uint32_t& address) {
  // Four decimal numbers of 0-255, as inet_pton reads them (no leading
  // zeros' octal, no shortened forms).
  uint32_t value = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != '.'))
      return false;
    const size_t start = at;
    unsigned number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
      number = number * 10 + static_cast<unsigned>(text[at++] - '0');
    if (at == start || number > 255 || (at - start > 1 && text[start] == '0'))
      return false;
    value = value << 8 | number;
  }
  if (at != text.size())
    return false;
  address = value;
  return true;
}

std::string socket_peer(int fd, std::string& address) {
  sockaddr_in peer{};
  int length = sizeof peer;
  address = "?";
  if (getpeername(as_socket(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    const uint32_t a = ntohl(peer.sin_addr.s_addr);
    address = std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
              std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
  }
  return address + ":" + std::to_string(ntohs(peer.sin_port));
}

int socket_local_port(int fd) {
  sockaddr_in bound{};
  int length = sizeof bound;
  if (getsockname(as_socket(fd), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return 0;
  return ntohs(bound.sin_port);
}

int socket_accept(int fd) {
  const SOCKET client = accept(as_socket(fd), nullptr, nullptr);
  if (client == INVALID_SOCKET)
    return -1;
  // A socket accepted from one in WSAEventSelect mode inherits that mode
  // (non-blocking): the client's thread wants a plain blocking one.
  WSAEventSelect(client, nullptr, 0);
  u_long blocking = 0;
  ioctlsocket(client, FIONBIO, &blocking);
  SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(client);
}

void socket_shutdown(int fd) { shutdown(as_socket(fd), SD_BOTH); }

void socket_close(int fd) { closesocket(as_socket(fd)); }

int socket_wait_readable(int fd, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(as_socket(fd), &readable);
  timeval timeout{};
  timeout.tv_sec = timeout_ms < 0 ? 0 : timeout_ms / 1000;
  timeout.tv_usec = timeout_ms < 0 ? 0 : timeout_ms % 1000 * 1000;
  const int ready = select(0, &readable, nullptr, nullptr, &timeout);
  if (ready == SOCKET_ERROR)
    return -1;
  return ready > 0 ? 1 : 0;
}

long socket_receive(int fd, void* buffer, size_t size) {
  const int n = recv(as_socket(fd), static_cast<char*>(buffer), static_cast<int>(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool socket_send_all(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const int n = send(as_socket(fd), at, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR || n == 0)
      return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct ListenWaiter::State {
  Handle woken{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Handle readable{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

ListenWaiter::ListenWaiter() : state_(std::make_unique<State>()) {}
ListenWaiter::~ListenWaiter() = default;

bool ListenWaiter::wait(int fd) {
  State& s = *state_;
  if (!s.woken.value || !s.readable.value ||
      WSAEventSelect(as_socket(fd), s.readable.value, FD_ACCEPT) == SOCKET_ERROR)
    return false;
  HANDLE handles[2] = {s.woken.value, s.readable.value};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

void ListenWaiter::wake_for_good() { SetEvent(state_->woken.value); }

// ---- Service ---------------------------------------------------------------------

bool InstanceLock::acquire(const std::string& path, std::string& holder, std::string& error) {
  holder.clear();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const HANDLE file =
        CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = "cannot make the lock file " + path + ": " + error_text(GetLastError());
      return false;
    }
    OVERLAPPED far_byte = {};
    far_byte.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
      const DWORD code = GetLastError();
      char text[32] = {};
      DWORD read = 0;
      if (code == ERROR_LOCK_VIOLATION)
        ReadFile(file, text, sizeof text - 1, &read, nullptr);
      CloseHandle(file);
      if (code == ERROR_LOCK_VIOLATION && read == 0)
        continue; // the holder is just starting or ending
      if (code == ERROR_LOCK_VIOLATION)
        holder.assign(text, strcspn(text, "\r\n"));
      else
        error = "cannot lock " + path + ": " + error_text(code);
      return false;
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    SetEndOfFile(file);
    WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    handle_ = reinterpret_cast<intptr_t>(file);
    path_ = path;
    return true;
  }
  error = "cannot lock " + path + ": it keeps changing";
  return false;
}

void InstanceLock::release() {
  if (handle_ == -1)
    return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Fails harmlessly while another host has the file open.
  DeleteFileW(std::filesystem::path(path_).wstring().c_str());
  handle_ = -1;
}

void sync_directory(const std::string&) {}

// Windows services report to the service control manager instead, which
// the host does not run under.
bool service_managed() { return false; }
int64_t service_watchdog_ns() { return 0; }
void notify_ready(const std::string&) {}
void notify_watchdog(const std::string&) {}
void notify_stopping(const std::string&) {}

} // namespace host::platform
