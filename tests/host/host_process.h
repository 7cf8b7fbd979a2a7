// Runs brevanti-host as a child process with its standard input, output and
// error on pipes, for the end-to-end tests. Waiting is always for an event
// (a line of output, the process's end) with a bound, never a fixed sleep.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class HostProcess {
public:
  HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess();

  // Starts `program` with `args` in the current directory.
  bool start(const std::string& program, const std::vector<std::string>& args);
  // The same with standard input and output on a terminal (a pty of 80
  // columns) and standard error on a pipe. Lines read from the terminal
  // lose their carriage return; they may hold the status line's escapes.
  bool start_on_terminal(const std::string& program, const std::vector<std::string>& args);
  void send(const std::string& line);
  void close_input();
  // Closes the read end of the host's standard output, as a reader that
  // went away (`brevanti-host | head -3`) does.
  void close_output();

  // Waits for the next line of standard output, after the last one matched,
  // that contains `pattern` (an ECMAScript regular expression). Returns it,
  // or nothing when the time ran out or the process ended first.
  std::optional<std::string> wait_for(const std::string& pattern,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same on standard error.
  std::optional<std::string> wait_for_error(const std::string& pattern,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // SIGINT, SIGTERM or SIGKILL; on Windows the console's Ctrl-C,
  // Ctrl-Break and TerminateProcess.
  void signal(int number);
  // The exit status (128 + N for a signal), or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  pid_t pid() const { return pid_; }
  const std::vector<std::string>& out_lines() const { return out_.lines; }
  const std::vector<std::string>& err_lines() const { return err_.lines; }
  std::string all_output() const;

private:
  struct Stream {
    int fd = -1; // -1 once the stream ended
    // Appends bytes read and splits off the whole lines; end() keeps the rest.
    void append(const char* bytes, size_t size);
    void end();
    std::string partial;
    std::vector<std::string> lines;
    size_t next = 0; // first line not yet matched
  };
  // Reads what the pipes hold, waiting at most `timeout_ms`.
  void pump(int timeout_ms);
  std::optional<std::string> wait_on(Stream& stream, const std::string& pattern,
                                     std::chrono::milliseconds timeout);
  bool reap(bool block);
  bool spawn(const std::string& program, const std::vector<std::string>& args, int in, int out, int err);

  // What one system's backend keeps beside (host_process_posix.cpp,
  // host_process_win32.cpp).
  struct Native;
  std::unique_ptr<Native> native_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  Stream out_;
  Stream err_;
  std::optional<int> status_;
};

// Whether one of `lines` matches `pattern` (an ECMAScript regular expression).
bool mentions(const std::vector<std::string>& lines, const std::string& pattern);

// Whether start_on_terminal() can give the host a terminal here.
bool terminals_available();

// How the host names the stop request that signal(number) sends, and
// whether this system can send it (a headless Wine has no Ctrl-Break).
std::string stop_request_name(int number);
bool can_send_stop_request(int number);

// Runs the host to its end with `args` and no input; returns the exit status.
int run_host_to_end(const std::vector<std::string>& args, HostProcess& process,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
