// The host's terminal: whole lines on standard output from any thread, error
// lines on standard error, and, when standard output is a terminal, one live
// status line kept at the bottom and redrawn under every printed line, cut
// to the terminal's width (a line that wrapped could not be erased).
//
// Where the terminal has no escape sequences (an old Windows console), the
// status line is erased with a carriage return and spaces instead.
//
// When standard output is closed by its reader (`brevanti-host | head`), a
// write fails with EPIPE (the host ignores SIGPIPE): from then on nothing
// more is written there, and the closed hook runs so that the command loop
// ends the run as quit does.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace host {

class Output {
public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // live: keep a status line (only sensible when stdout is a terminal);
  // sequences: the terminal erases a line with escape sequences.
  void configure(bool json, bool live, bool sequences = true);
  bool json() const { return json_; }
  bool live() const { return live_; }

  void line(std::string_view text);
  // A message for the person at the terminal: on standard output, or on
  // standard error with --json, where standard output carries only JSON.
  void info(std::string_view text);
  // "brevanti-host: " + text on standard error.
  void error(std::string_view text);
  // With a live status line and a terminal on standard input, the typed
  // command was echoed behind the status line: tidy it up as "> command".
  void echo_command(std::string_view command);
  // Replaces the live status line; ignored unless live.
  void status(std::string_view text);
  // Removes the status line for good (before exit).
  void end_status();

  // `hook` runs once, on the thread whose write found standard output
  // closed (with the output's lock held: it must only wake someone).
  void on_closed(std::function<void()> hook);
  bool closed() const { return closed_.load(); }

private:
  void erase_status_locked();
  void draw_status_locked();
  // After writing to stdout: notes a reader that went away.
  void check_stdout_locked(bool failed);

  std::mutex mutex_;
  std::function<void()> closed_hook_;
  std::atomic<bool> closed_{false};
  bool json_ = false;
  bool live_ = false;
  bool sequences_ = true;
  size_t status_width_ = 0; // of the status line shown
  bool status_shown_ = false;
  std::string status_;
};

} // namespace host
