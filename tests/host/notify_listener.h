// The service manager's side of the notify protocol, for tests: a datagram
// socket that a host reaches through NOTIFY_SOCKET, and waits, with a bound,
// for the messages it sends (READY=1, WATCHDOG=1, STOPPING=1, ...).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

class NotifyListener {
public:
  // Binds `name` in the current directory; sets NOTIFY_SOCKET for the
  // processes the test starts from now on.
  explicit NotifyListener(const std::string& name = "notify.sock") {
    path_ = (std::filesystem::current_path() / name).string();
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path_.size() >= sizeof address.sun_path)
      return;
    path_.copy(address.sun_path, path_.size());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  ~NotifyListener() {
    unsetenv("NOTIFY_SOCKET");
    if (fd_ >= 0)
      close(fd_);
    unlink(path_.c_str());
  }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool listening() const { return getenv("NOTIFY_SOCKET") != nullptr; }

  // The next message that holds the line `line` (e.g. "READY=1"), or ""
  // when none came within `timeout`. Every message received is kept.
  std::string wait_for(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (next_ < messages_.size()) {
        const std::string& message = messages_[next_++];
        if (("\n" + message + "\n").find("\n" + line + "\n") != std::string::npos)
          return message;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return "";
      pollfd ready = {fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0)
        messages_.emplace_back(buffer, static_cast<size_t>(n));
    }
  }
  const std::vector<std::string>& messages() const { return messages_; }

private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
  size_t next_ = 0;
};
