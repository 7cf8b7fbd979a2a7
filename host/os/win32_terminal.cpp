// The host's terminal, stop requests and command loop on Windows: the
// console's mode and size, a console control handler for Ctrl-C,
// Ctrl-Break and closing the console, and events for the command loop's
// wait (standard input is read by a thread of its own: a pipe cannot be
// waited on).
// clang-format off
// <windows.h> before anything that brings it itself (<thread> does,
// through the thread library).
#include <windows.h>
// clang-format on

#include <errno.h>
#include <io.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "host_platform.h"
#include "win32_handle.h"

namespace host::platform {

namespace {

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

} // namespace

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

} // namespace host::platform
