// The host as a service on Linux: the working directory's lock file (a
// POSIX record lock), durable renames (fsync of the directory) and
// libsystemd's sd_notify for readiness and the watchdog.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include "host_platform.h"

namespace host::platform {

// ---- Service ---------------------------------------------------------------------

bool InstanceLock::acquire(const std::string& path, std::string& holder, std::string& error) {
  holder.clear();
  // Again when the file is removed or replaced under us by a holder that
  // ends just then.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = "cannot make the lock file " + path + ": " + strerror(errno);
      return false;
    }
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) != 0) {
      const int why = errno;
      struct flock other = whole;
      const bool held = (why == EACCES || why == EAGAIN) && fcntl(fd, F_GETLK, &other) == 0;
      close(fd);
      if (held && other.l_type == F_UNLCK)
        continue; // released in between
      if (held)
        holder = std::to_string(other.l_pid);
      else
        error = "cannot lock " + path + ": " + strerror(why);
      return false;
    }
    // A holder that ended after our open() removed the file we locked: the
    // lock counts only on the file that the name refers to now.
    struct stat locked, named;
    if (fstat(fd, &locked) != 0 || stat(path.c_str(), &named) != 0 || locked.st_dev != named.st_dev ||
        locked.st_ino != named.st_ino) {
      close(fd);
      continue;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Only the note for people depends on these; the lock holds without it.
    if (ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
    }
    handle_ = fd;
    path_ = path;
    return true;
  }
  error = "cannot lock " + path + ": it keeps being replaced";
  return false;
}

// Removed while still locked: a host that opened the old file meanwhile
// finds it no longer named and tries again.
void InstanceLock::release() {
  if (handle_ < 0)
    return;
  unlink(path_.c_str());
  close(static_cast<int>(handle_));
  handle_ = -1;
}

void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

bool service_managed() {
  const char* socket = getenv("NOTIFY_SOCKET");
  return socket != nullptr && socket[0] != '\0';
}

int64_t service_watchdog_ns() {
  uint64_t usec = 0;
  return sd_watchdog_enabled(0, &usec) > 0 ? static_cast<int64_t>(usec) * 1000 : 0;
}

void notify_ready(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }
void notify_watchdog(const std::string& status) { sd_notify(0, ("WATCHDOG=1\nSTATUS=" + status).c_str()); }
void notify_stopping(const std::string& status) { sd_notify(0, ("STOPPING=1\nSTATUS=" + status).c_str()); }

} // namespace host::platform
