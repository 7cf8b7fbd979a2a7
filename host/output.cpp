/*
 * Writes the host's output as whole lines, plain text or one JSON object each, and keeps a single
 * live status row beneath them. Public calls take the mutex and then use the _locked helpers,
 * which expect it held and would deadlock if they took it again. A printed line erases the status,
 * writes its text, redraws the status and flushes; the result of that flush shows whether the
 * reader has gone. Once it has, closed_ stops further writes to out_, and a byte in closed_pipe_
 * makes that visible to a poll.
 */
#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/ioctl.h>

namespace host {

namespace {

// The terminal's width in columns, asked at every draw (it may be resized).
size_t terminal_columns() {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

// Whether `c` opens a UTF-8 sequence of `length` bytes that `rest` completes.
size_t utf8_sequence(std::string_view rest) {
  // For example, E2 82 AC starts with point 0x2, which grows to 0x82 and then 0x20AC; that is not
  // below 0x800, so the result is 3. Zero means the bytes are not a valid sequence. The caller
  // must pass at least one byte.
  const unsigned char c = static_cast<unsigned char>(rest[0]);
  size_t length = 0;
  uint32_t point = 0, lowest = 0;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (c >= 0xC2 && c <= 0xDF)
    length = 2, point = c & 0x1F, lowest = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    length = 3, point = c & 0x0F, lowest = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    length = 4, point = c & 0x07, lowest = 0x10000;
  else
    return 0;
  if (rest.size() < length)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(rest[i]);
    if ((next & 0xC0) != 0x80)
      return 0;
    point = (point << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and points beyond Unicode are no characters.
  if (point < lowest || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
    return 0;
  return length;
}

} // namespace

Event make_event(std::string kind, Json body, std::string text) {
  Event event;
  event.json = Json::object();
  // The key is copied here, so kind may be moved from only afterwards.
  event.json[kind] = std::move(body);
  event.kind = std::move(kind);
  event.text = std::move(text);
  return event;
}

// Valid UTF-8 passes unchanged, and any other byte is taken as the Latin-1 character of that
// value: a lone E9 becomes C3 A9. The result is therefore always valid UTF-8, at most twice as
// long as the input.
std::string utf8_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t length = utf8_sequence(bytes.substr(i))) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return text;
}

std::string json_line(const Json& value) {
  // Every text went through utf8_text() where bytes came from outside; the
  // handler is the safety net for one that did not.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Output::Output() {
  // Non-blocking, so the write made under the mutex cannot stall; on failure both ends are -1 and
  // the later write and close are skipped.
  if (pipe2(closed_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    closed_pipe_[0] = closed_pipe_[1] = -1;
}

Output::~Output() {
  for (int fd : closed_pipe_)
    if (fd >= 0)
      close(fd);
}

void Output::configure(bool json, bool live) {
  std::lock_guard<std::mutex> guard(mutex_);
  json_ = json;
  live_ = live;
  if (json && out_ == stdout) {
    // Text already buffered must leave through the old descriptor before stdout is pointed at
    // stderr. From then on, stray prints to stdout land on stderr and cannot mix with the JSON on
    // out_.
    fflush(stdout);
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE* own = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (own) {
      out_ = own;
      dup2(STDERR_FILENO, STDOUT_FILENO);
      setvbuf(stdout, nullptr, _IOLBF, 0);
    } else if (fd >= 0)
      close(fd);
  }
}

// Relies on errno from the failed flush, so nothing may run between that flush and this call.
// Errors other than EPIPE are cleared and output goes on.
void Output::check_out_locked(bool failed) {
  if (!failed || closed_)
    return;
  if (errno != EPIPE) {
    clearerr(out_);
    return;
  }
  closed_ = true;
  status_shown_ = false;
  if (closed_pipe_[1] >= 0) {
    const char mark = 1;
    [[maybe_unused]] const ssize_t written = write(closed_pipe_[1], &mark, 1);
  }
}

void Output::erase_status_locked() {
  if (status_shown_ && !closed_) {
    fputs("\r\033[K", out_);
    status_shown_ = false;
  }
}

void Output::draw_status_locked() {
  if (closed_)
    return;
  if (live_ && !status_.empty()) {
    // One column short of the width: a line that fills the last column
    // leaves the cursor on the next row on some terminals.
    const size_t columns = terminal_columns();
    const size_t shown = columns > 1 && status_.size() > columns - 1 ? columns - 1 : status_.size();
    fwrite(status_.data(), 1, shown, out_);
    status_shown_ = true;
  }
  // Flushes even when no status is drawn, since line_locked depends on it to push its text out.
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
  // Appended after the mutex is released, so the history's work does not hold up other printing.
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

void Output::error(std::string_view text) {
  Event event = make_event("error", Json{{"text", utf8_text(text)}}, "");
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The erase is flushed before stderr is written, or the message would land behind the status
    // on a shared terminal.
    erase_status_locked();
    if (!closed_)
      check_out_locked(fflush(out_) != 0);
    fputs("brevanti-host: ", stderr);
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
  if (!live_ || !status_shown_ || closed_)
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
  erase_status_locked();
  status_.assign(text);
  draw_status_locked();
}

void Output::end_status() {
  std::lock_guard<std::mutex> guard(mutex_);
  erase_status_locked();
  status_.clear();
  // With live_ off, later lines draw no status and status() is ignored.
  live_ = false;
  if (!closed_)
    check_out_locked(fflush(out_) != 0);
}

} // namespace host
