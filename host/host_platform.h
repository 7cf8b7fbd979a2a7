// What the host needs from the operating system, in one narrow interface:
// one file per system implements it (platform_linux.cpp, platform_win32.cpp)
// and no other file of the host includes an OS header.
//
//   clock       monotonic nanoseconds, local calendar time
//   threads     names, the raised priority of the PLC thread (--realtime)
//   files       where the executable lies, the library's file name
//   terminal    whether a stream is a terminal, its width, escape sequences
//   stop        the system's stop requests (SIGINT/SIGTERM; Ctrl-C, Ctrl-Break,
//               closing the console) and the one wait of the command loop
//   sleeper     waits to absolute monotonic times until woken for good
//   service     the one-instance lock file, readiness and watchdog notes
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <memory>
#include <string>
#include <thread>

namespace host::platform {

// ---- Clock -----------------------------------------------------------------------
// Nanoseconds from an arbitrary start; never goes back.
int64_t monotonic_ns();
// The calendar time of `t` in the local time zone.
tm local_time(time_t t);
// Sets up the C library's time zone; call before any thread starts, so that
// two threads never set it up at the same time.
void init_time_zone();

// ---- Threads ---------------------------------------------------------------------
// A name for system tools (top -H, a debugger); best effort.
void name_thread(std::thread& thread, const char* name);

// --realtime: the PLC thread that startPLC creates runs at a raised priority,
// the host's own threads at normal priority. Linux: SCHED_FIFO at
// `priority`, inherited by the PLC thread from the thread that starts it.
// Windows: the process runs in HIGH_PRIORITY_CLASS and the threads that
// startPLC created run at THREAD_PRIORITY_TIME_CRITICAL (`priority` is not
// used: Windows has no numbered real-time levels below the real-time class).
class Realtime {
public:
  Realtime();
  ~Realtime();
  // Before startPLC; false with the reason when the system refuses.
  bool before_start(int priority, std::string& error);
  // After startPLC.
  void after_start();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Files -----------------------------------------------------------------------
// The directory of the running executable, or "" when it cannot be told.
std::string executable_directory();
// The library's file name on this system: libBrevanti1.so, Brevanti1.dll.
const char* library_file_name();
// Ends the process at once with `status`, running no destructor.
[[noreturn]] void exit_now(int status);

// ---- Terminal --------------------------------------------------------------------
bool stdin_is_terminal();
bool stdout_is_terminal();
// The width of the terminal on standard output, 80 when it cannot be told.
size_t terminal_columns();
// Turns on the escape sequences that erase and redraw the status line;
// false where the terminal has none (an old Windows console): the status
// line is then redrawn with carriage returns and spaces alone.
bool enable_terminal_sequences();
// A write to standard output failed with `error` (errno) because its
// reader went away.
bool is_broken_pipe(int error);
// Gives the caller the process's standard output as a stream of its own and
// points standard output at standard error, so that what anyone else
// prints there (the library, a Python text) lands on standard error. Null
// when it cannot; standard output then stays as it was.
FILE* take_stdout();

// ---- Stop requests and the command loop's wait -------------------------------------
struct HostEvent {
  enum Kind { Stop, Input, InputEnd, Woken, Timeout };
  Kind kind = Timeout;
  // Stop: the request's name (SIGINT, Ctrl-C, ...); Input: what was read.
  std::string text;
};

class HostEvents {
public:
  HostEvents();
  ~HostEvents();
  HostEvents(const HostEvents&) = delete;
  HostEvents& operator=(const HostEvents&) = delete;

  // Routes the system's stop requests here. Call before any thread starts:
  // on Linux every thread created later inherits the blocked signals.
  bool open(std::string& error);
  // Waits for a stop request, a wake(), the next chunk of standard input
  // (with `read_input`; InputEnd at its end) or `deadline_ns` (monotonic,
  // 0 for none), whichever comes first.
  HostEvent wait(int64_t deadline_ns, bool read_input);
  // From any thread: the waiting (or the next) wait() returns Woken.
  void wake();

  // From the start of the stop to its end, a second stop request ends the
  // process at once with 128 + the signal's number (130 for Ctrl-C),
  // saying on standard error whether the final save had happened. On
  // Windows, closing the console is held until stop_done() (the system
  // ends the process a few seconds after that request in any case).
  void guard_stop();
  void stop_saved();
  void stop_done();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Sleeper -----------------------------------------------------------------------
// Sleeps to absolute monotonic times (a schedule that the sleeper's own
// work never shifts) until another thread wakes it for good. Linux: a
// timerfd with an absolute expiry; Windows: a waitable timer, armed for the
// time left to the scheduled instant at each sleep.
class Sleeper {
public:
  Sleeper();
  ~Sleeper();
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  // True at `due_ns`; false once wake_for_good() was called (before or
  // during the sleep), or when the system fails.
  bool sleep_until(int64_t due_ns);
  void wake_for_good();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Service ---------------------------------------------------------------------
// One running host per working directory: an exclusive lock on a file, held
// until the lock is destroyed or the process ends (a crash releases it).
class InstanceLock {
public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates `path` if missing; false with the reason when another process
  // holds the lock or the file cannot be opened.
  bool acquire(const std::string& path, std::string& error);

private:
  intptr_t handle_ = -1;
};

// Notes for a service manager (systemd on Linux, when the host runs under
// it); they do nothing where there is none.
void notify_ready();
void notify_watchdog();
void notify_stopping();

} // namespace host::platform
