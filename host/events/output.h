// The host's one output layer. Every part reports an event once (emit());
// this layer prints it as text or, with --json, as one JSON object per line,
// and keeps it in the history that the front ends read. Messages for the
// person at the terminal (info) and errors go beside the events.
//
// Text: whole lines on standard output from any thread, error lines on
// standard error and, when standard output is a terminal, one live status
// line kept at the bottom and redrawn under every printed line, cut to the
// terminal's width (a line that wrapped could not be erased). Where the
// terminal has no escape sequences (an old Windows console), the status
// line is erased with a carriage return and spaces instead.
//
// --json: standard output carries only JSON objects. The host keeps the
// original standard output for itself and points standard output at
// standard error, so that what the library or a Python text prints there
// (the library's own start errors, print()) cannot break the JSON stream.
// Messages go to standard error as text; an error goes there as text and is
// also an {"error":{"text":...}} object on standard output.
//
// When standard output is closed by its reader (`brevanti-host | head`), a
// write fails with EPIPE (the host ignores SIGPIPE): from then on nothing
// more is written there, and the closed hook runs so that the command loop
// ends the run as quit does.
#pragma once

#include <stdio.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "event.h"
#include "history.h"

namespace host {

class Output {
public:
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // live: keep a status line (only sensible when stdout is a terminal);
  // sequences: the terminal erases a line with escape sequences.
  void configure(bool json, bool live, bool sequences = true);
  bool json() const { return json_; }
  bool live() const { return live_; }

  // Prints the event as text or JSON; keeps it in the history if it is kept.
  void emit(const Event& event);
  // A message for the person at the terminal: on standard output, or on
  // standard error with --json, where standard output carries only JSON.
  void info(std::string_view text);
  // "brevanti-host: " + text on standard error (and an error event).
  void error(std::string_view text);
  // "brevanti-host: warning: " + text, the same way (a warning event).
  void warning(std::string_view text);
  // With a live status line and a terminal on standard input, the typed
  // command was echoed behind the status line: tidy it up as "> command".
  void echo_command(std::string_view command);
  // Replaces the live status line; ignored unless live.
  void status(std::string_view text);
  // Removes the status line for good (before exit).
  void end_status();

  EventHistory& history() { return history_; }

  // `hook` runs once, on the thread whose write found standard output
  // closed (with the output's lock held: it must only wake someone).
  void on_closed(std::function<void()> hook);
  bool closed() const { return closed_.load(); }

private:
  void line_locked(std::string_view text);
  void report(const char* kind, const char* prefix, std::string_view text);
  void erase_status_locked();
  void draw_status_locked();
  // After writing to standard output: notes a reader that went away.
  void check_out_locked(bool failed);

  std::mutex mutex_;
  FILE* out_ = stdout; // standard output as the host writes it
  std::function<void()> closed_hook_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> json_{false};
  std::atomic<bool> live_{false};
  bool sequences_ = true;
  size_t status_width_ = 0; // of the status line shown
  bool status_shown_ = false;
  std::string status_;
  EventHistory history_;
};

} // namespace host
