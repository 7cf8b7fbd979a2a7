#include "instance_lock.h"

#include <string.h>

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#endif

namespace host {

namespace {

// Attempts when the file is removed or replaced under us by a holder that
// ends just then.
constexpr int kAttempts = 8;

std::string refusal(const std::string& directory, const std::string& path, const std::string& pid) {
  return "another brevanti-host (process " + pid + ") runs in " + directory +
         ": one host per working directory (it holds " + path + ")";
}

} // namespace

#if defined(_WIN32)

// The lock covers one byte far beyond the text, so that the process id
// stays readable for the host that is refused.
bool InstanceLock::acquire(const std::string& directory, std::string& error) {
  const std::string path = (std::filesystem::path(directory) / kInstanceLockName).string();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = "cannot make the lock file " + path + " (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    OVERLAPPED far_byte = {};
    far_byte.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
      char text[32] = {};
      DWORD read = 0;
      ReadFile(file, text, sizeof text - 1, &read, nullptr);
      CloseHandle(file);
      if (read == 0)
        continue; // the holder is just starting or ending
      error = refusal(directory, path, std::string(text, strcspn(text, "\r\n")));
      return false;
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    handle_ = reinterpret_cast<long long>(file);
    path_ = path;
    return true;
  }
  error = "cannot lock " + path + ": it keeps changing";
  return false;
}

void InstanceLock::release() {
  if (handle_ < 0)
    return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  DeleteFileA(path_.c_str()); // fails harmlessly while another host has it open
  handle_ = -1;
}

#else

bool InstanceLock::acquire(const std::string& directory, std::string& error) {
  const std::string path = (std::filesystem::path(directory) / kInstanceLockName).string();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = "cannot make the lock file " + path + ": " + strerror(errno);
      return false;
    }
    // A record lock, not flock(): F_GETLK names the holder's process, and a
    // child the Python worker forks does not inherit the lock.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) != 0) {
      const int why = errno;
      struct flock holder = whole;
      const bool held_by_another = (why == EACCES || why == EAGAIN) && fcntl(fd, F_GETLK, &holder) == 0;
      close(fd);
      if (held_by_another && holder.l_type == F_UNLCK)
        continue; // released in between
      error = held_by_another ? refusal(directory, path, std::to_string(holder.l_pid))
                              : "cannot lock " + path + ": " + strerror(why);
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
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      // The lock holds without the text; only the note for people is missing.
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

#endif

} // namespace host
