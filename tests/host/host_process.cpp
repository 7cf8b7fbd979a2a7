// The parts of HostProcess that every system shares: lines, patterns, the
// wait for the end.
#include "host_process.h"

#include <regex>
#include <thread>

namespace {
// A steady clock, so a deadline computed from it keeps its length when the wall clock is set.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
} // namespace

// A read can end anywhere, so the unfinished tail waits in `partial`: "ab\ncd" adds the line "ab"
// and keeps "cd" for the next call.
void HostProcess::Stream::append(const char* bytes, size_t size) {
  partial.append(bytes, size);
  size_t newline;
  while ((newline = partial.find('\n')) != std::string::npos) {
    std::string line = partial.substr(0, newline);
    // A Windows program's text output ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    partial.erase(0, newline + 1);
  }
}

// A last line without a newline still counts, or a host's final words would be lost.
void HostProcess::Stream::end() {
  fd = -1;
  if (!partial.empty())
    lines.push_back(partial);
  partial.clear();
}

std::optional<std::string> HostProcess::wait_on(Stream& stream, const std::string& pattern,
                                                std::chrono::milliseconds timeout) {
  const std::regex expression(pattern);
  const int64_t deadline = now_ms() + timeout.count();
  for (;;) {
    // Lines already read are searched before the deadline is looked at, so even a timeout of zero
    // finds them. `next` moves past non-matching lines too; a later wait cannot return to them.
    while (stream.next < stream.lines.size()) {
      const std::string& line = stream.lines[stream.next++];
      if (std::regex_search(line, expression))
        return line;
    }
    const int64_t left = deadline - now_ms();
    // One open pipe is enough to go on: standard error may still deliver while standard output has
    // ended.
    if (left <= 0 || (out_.fd < 0 && err_.fd < 0))
      return std::nullopt;
    pump(static_cast<int>(left));
  }
}

std::optional<std::string> HostProcess::wait_for(const std::string& pattern,
                                                 std::chrono::milliseconds timeout) {
  return wait_on(out_, pattern, timeout);
}

std::optional<std::string> HostProcess::wait_for_error(const std::string& pattern,
                                                       std::chrono::milliseconds timeout) {
  return wait_on(err_, pattern, timeout);
}

std::optional<int> HostProcess::wait_exit(std::chrono::milliseconds timeout) {
  const int64_t deadline = now_ms() + timeout.count();
  // A status kept from an earlier call is returned without waiting for the process again.
  while (!status_) {
    // Drain the pipes so that a host with much to say never blocks on them.
    pump(20);
    if (reap(false))
      break;
    if (now_ms() >= deadline)
      return std::nullopt;
  }
  // The process has ended, but its last output may still be in the pipes; reading to their end
  // makes all_output() complete.
  while (out_.fd >= 0 || err_.fd >= 0)
    pump(1000);
  return status_;
}

std::string HostProcess::all_output() const {
  std::string text = "--- stdout\n";
  for (const std::string& line : out_.lines)
    text += line + "\n";
  text += "--- stderr\n";
  for (const std::string& line : err_.lines)
    text += line + "\n";
  return text;
}

int run_host_to_end(const std::vector<std::string>& args, HostProcess& process,
                    std::chrono::milliseconds timeout) {
  if (!process.start(HOST_EXE, args))
    return -1;
  // A host that reads its input sees the end of it instead of waiting for a command.
  process.close_input();
  const std::optional<int> status = process.wait_exit(timeout);
  // -1 means not started, -2 still running at the time-out.
  return status ? *status : -2;
}

// Searches all lines read so far, matched or not, and neither reads more nor moves `next`.
bool mentions(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex expression(pattern);
  for (const std::string& line : lines)
    if (std::regex_search(line, expression))
      return true;
  return false;
}
