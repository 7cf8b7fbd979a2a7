#include "output.h"

#include <stdio.h>

namespace host {

void Output::configure(bool json, bool live) {
  std::lock_guard<std::mutex> guard(mutex_);
  json_ = json;
  live_ = live;
}

void Output::erase_status_locked() {
  if (status_shown_) {
    fputs("\r\033[K", stdout);
    status_shown_ = false;
  }
}

void Output::draw_status_locked() {
  if (live_ && !status_.empty()) {
    fputs(status_.c_str(), stdout);
    status_shown_ = true;
  }
  fflush(stdout);
}

void Output::line(std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  erase_status_locked();
  fwrite(text.data(), 1, text.size(), stdout);
  fputc('\n', stdout);
  draw_status_locked();
}

void Output::info(std::string_view text) {
  if (!json_) {
    line(text);
    return;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  fwrite(text.data(), 1, text.size(), stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void Output::error(std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  erase_status_locked();
  fflush(stdout);
  fputs("brevanti-host: ", stderr);
  fwrite(text.data(), 1, text.size(), stderr);
  fputc('\n', stderr);
  fflush(stderr);
  draw_status_locked();
}

void Output::echo_command(std::string_view command) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!live_ || !status_shown_)
    return;
  // The cursor is on the line after the one with the status and the echo.
  fputs("\r\033[K\033[1A\r\033[K> ", stdout);
  fwrite(command.data(), 1, command.size(), stdout);
  fputc('\n', stdout);
  status_shown_ = false;
  draw_status_locked();
}

void Output::status(std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!live_)
    return;
  erase_status_locked();
  status_.assign(text);
  draw_status_locked();
}

void Output::end_status() {
  std::lock_guard<std::mutex> guard(mutex_);
  erase_status_locked();
  status_.clear();
  live_ = false;
  fflush(stdout);
}

} // namespace host
