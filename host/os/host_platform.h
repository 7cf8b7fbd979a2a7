// What the host needs from the operating system, in one narrow interface:
// a file per concern and system implements it (linux_clock.cpp,
// linux_terminal.cpp, linux_sockets.cpp, linux_service.cpp and their win32_
// twins) and no file of the host outside host/os includes an OS header.
//
//   clock       monotonic nanoseconds, local calendar time
//   threads     names, the raised priority of the PLC thread (--realtime)
//   files       where the executable lies, the library's file name
//   terminal    whether a stream is a terminal, its width, escape sequences
//   stop        the system's stop requests (SIGINT/SIGTERM; Ctrl-C, Ctrl-Break,
//               closing the console) and the one wait of the command loop
//   sleeper     waits to absolute monotonic times until woken for good
//   sockets     the little the network front ends need beyond their libraries
//   service     the one-instance lock file, durable renames, readiness and
//               watchdog notes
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
// Linux also locks the process's memory (mlockall, pages locked as they are
// touched, so that none is paged out under the PLC thread) and pre-faults
// the PLC thread's stack: during startPLC every new mapping is locked at
// once, and the thread's stack is made a bounded 512 KiB so that all of it
// is resident before the first cycle; the host's own threads, created after
// it, keep the default stack and are not pre-faulted.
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
  // What else was done for the PLC thread, for the start line ("memory
  // locked, PLC thread stack of 512 KiB pre-faulted"), and what could not be
  // (`warning`, empty when all went well).
  std::string memory_note() const;
  std::string memory_warning() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Files -----------------------------------------------------------------------
// The directory of the running executable, or "" when it cannot be told.
std::string executable_directory();
// The library's file name on this system: libBrevanti1.so, Brevanti1.dll.
const char* library_file_name();
// The Python worker's interpreter module: brevanti-host-python.so, .dll.
const char* python_module_file_name();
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
// A write to `stream` (the host's standard output) that failed with
// `error` (errno) failed because its reader went away: it will never
// succeed again.
bool is_broken_pipe(FILE* stream, int error);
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

// ---- Sockets -----------------------------------------------------------------------
// For the network front ends, over the descriptors libmodbus hands out
// (POSIX descriptors; Windows SOCKETs, which libmodbus keeps as int too).

// A dotted IPv4 address into its number in host order.
bool parse_ipv4(const std::string& text, uint32_t& address);
// "a.b.c.d:port" of the peer of `fd`, and its address alone in `address`.
std::string socket_peer(int fd, std::string& address);
// The local port `fd` is bound to, 0 when it cannot be told.
int socket_local_port(int fd);
// The next connection on the listening `fd` (not inherited by child
// processes), or -1.
int socket_accept(int fd);
// Ends both directions: a thread blocked on the socket returns.
void socket_shutdown(int fd);
void socket_close(int fd);
// Waits up to `timeout_ms` (0: not at all) for `fd` to have bytes to read
// or its end: 1 then, 0 when the time ran out, -1 when the wait failed.
int socket_wait_readable(int fd, int timeout_ms);
// Reads what has arrived, up to `size` bytes: their count, 0 at the peer's
// end, -1 on a failure (a reset).
long socket_receive(int fd, void* buffer, size_t size);
// Sends all `size` bytes (blocking); false when the connection failed.
bool socket_send_all(int fd, const void* data, size_t size);

// Waits for a connection on a listening socket until woken for good.
class ListenWaiter {
public:
  ListenWaiter();
  ~ListenWaiter();
  ListenWaiter(const ListenWaiter&) = delete;
  ListenWaiter& operator=(const ListenWaiter&) = delete;

  // True when `fd` has a connection to accept; false once woken (or when
  // the system fails).
  bool wait(int fd);
  void wake_for_good();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Service ---------------------------------------------------------------------
// One running host per working directory: an exclusive lock on a file that
// holds the holder's process id as text, held until release() or the end
// of the process (a crash releases it; the file it leaves is taken over).
// Linux: a POSIX record lock (F_GETLK names the holder; a child that the
// Python worker forks does not inherit it). Windows: LockFileEx on a byte far
// beyond the text, so that the text stays readable.
class InstanceLock {
public:
  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates `path` if missing. False when another process holds the lock,
  // with its process id in `holder`, or with the reason in `error` (and
  // `holder` empty) when the file cannot be made or locked.
  bool acquire(const std::string& path, std::string& holder, std::string& error);
  // Removes the file, then releases the lock; nothing when not held.
  void release();

private:
  std::string path_;
  intptr_t handle_ = -1;
};

// Makes the renames and new files in `directory` durable (Linux: fsync of
// the directory; Windows: nothing, NTFS journals its directories).
void sync_directory(const std::string& directory);

// Notes for a service manager: systemd's notify protocol on Linux when the
// host runs under it (NOTIFY_SOCKET set); nothing on Windows, whose service
// control manager the host does not run under, nor without a manager.
bool service_managed();
// The watchdog period the manager asks for (WatchdogSec=), 0 for none.
int64_t service_watchdog_ns();
void notify_ready(const std::string& status);
void notify_watchdog(const std::string& status);
void notify_stopping(const std::string& status);

} // namespace host::platform
