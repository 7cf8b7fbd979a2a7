// What the host's Linux files share: closing a descriptor once and waking
// an eventfd. Included by the linux_*.cpp files alone.
#pragma once

#include <stdint.h>
#include <unistd.h>

namespace host::platform {

inline void close_fd(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

inline void signal_eventfd(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

} // namespace host::platform
