/*
 * Prints events, messages and errors under one mutex, around a status line that has to be erased
 * before other text and drawn again after it. Events and messages meet in line_locked(), which
 * erases, writes and redraws; the redraw also flushes and hands the result to check_out_locked().
 * Once that finds the reader gone, closed_ stops further writes to out_, while kept events still
 * reach the history. Methods ending in _locked expect the caller to hold mutex_.
 */
#include "output.h"

#include <errno.h>

#include "host_platform.h"

namespace host {

Output::~Output() {
  if (out_ != stdout)
    fclose(out_);
}

void Output::configure(bool json, bool live, bool sequences) {
  std::lock_guard<std::mutex> guard(mutex_);
  json_ = json;
  live_ = live;
  sequences_ = sequences;
  // The test of out_ keeps a second call from taking the stream again. When take_stdout() returns
  // null, JSON is still written, to stdout itself.
  if (json && out_ == stdout)
    if (FILE* own = platform::take_stdout())
      out_ = own;
}

void Output::on_closed(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_hook_ = std::move(hook);
}

void Output::check_out_locked(bool failed) {
  // The error flag too: Windows' C library can return success from a flush
  // whose write failed.
  failed = failed || ferror(out_);
  if (!failed || closed_)
    return;
  if (!platform::is_broken_pipe(out_, errno)) {
    // Left set, the flag would make ferror() report this old failure again after later writes.
    clearerr(out_);
    return;
  }
  closed_ = true;
  status_shown_ = false;
  if (closed_hook_)
    closed_hook_();
}

void Output::erase_status_locked() {
  if (status_shown_ && !closed_) {
    if (sequences_)
      fputs("\r\033[K", out_);
    else
      fprintf(out_, "\r%*s\r", static_cast<int>(status_width_), "");
    status_shown_ = false;
  }
}

void Output::draw_status_locked() {
  if (closed_)
    return;
  if (live_ && !status_.empty()) {
    // One column short of the width: a line that fills the last column
    // leaves the cursor on the next row on some terminals.
    // The width is asked at every draw: the terminal may be resized.
    const size_t columns = platform::terminal_columns();
    // At 80 columns a status of 100 is cut to 79.
    const size_t shown = columns > 1 && status_.size() > columns - 1 ? columns - 1 : status_.size();
    fwrite(status_.data(), 1, shown, out_);
    status_width_ = shown;
    status_shown_ = true;
  }
  // Reached without a status line too, as this flush is what sends out the text line_locked()
  // wrote.
  check_out_locked(fflush(out_) != 0);
}

void Output::line_locked(std::string_view text) {
  if (closed_)
    return;
  erase_status_locked();
  fwrite(text.data(), 1, text.size(), out_);
  fputc('\n', out_);
  draw_status_locked();
}

void Output::emit(const Event& event) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (json_)
      line_locked(json_line(event.json));
    else if (!event.text.empty())
      line_locked(event.text);
  }
  if (event.kept)
    history_.append(event);
}

void Output::info(std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!json_) {
    line_locked(text);
    return;
  }
  fwrite(text.data(), 1, text.size(), stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void Output::error(std::string_view text) { report("error", "brevanti-host: ", text); }

void Output::warning(std::string_view text) { report("warning", "brevanti-host: warning: ", text); }

void Output::report(const char* kind, const char* prefix, std::string_view text) {
  Event event = make_event(kind, Json{{"text", utf8_text(text)}}, "");
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Both streams may show on one terminal, so the status line is erased and out_ flushed before
    // the error text is written.
    erase_status_locked();
    if (!closed_)
      check_out_locked(fflush(out_) != 0);
    fputs(prefix, stderr);
    fwrite(text.data(), 1, text.size(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
    if (json_)
      line_locked(json_line(event.json));
    else
      draw_status_locked();
  }
  history_.append(std::move(event));
}

void Output::echo_command(std::string_view command) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!live_ || !status_shown_ || closed_ || !sequences_)
    return;
  // The cursor is on the line after the one with the status and the echo.
  fputs("\r\033[K\033[1A\r\033[K> ", out_);
  fwrite(command.data(), 1, command.size(), out_);
  fputc('\n', out_);
  status_shown_ = false;
  draw_status_locked();
}

void Output::status(std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!live_)
    return;
  // Erased while status_width_ still describes the old text: a shorter new one would otherwise
  // leave the old tail on the row.
  erase_status_locked();
  status_.assign(text);
  draw_status_locked();
}

void Output::end_status() {
  std::lock_guard<std::mutex> guard(mutex_);
  erase_status_locked();
  status_.clear();
  live_ = false;
  if (!closed_)
    check_out_locked(fflush(out_) != 0);
}

} // namespace host
