// One host per working directory. Two hosts in one directory would both save
// the retain files there and each read a mix of the other's saves, so the
// host takes an exclusive lock on the lock file brevanti-host.lock in its
// working directory before it loads the library, and a second host there is
// refused with the process id of the first.
//
// The lock is the system's (a POSIX record lock on Linux, LockFileEx on
// Windows): it ends with the process that holds it, however that process
// ends, so a crashed host never leaves a directory locked. The file holds the
// holder's process id as text, for people; the lock file is removed when the
// host releases it (a file left by a killed host is simply taken over).
#pragma once

#include <string>

namespace host {

inline constexpr const char kInstanceLockName[] = "brevanti-host.lock";

class InstanceLock {
public:
  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Locks `directory`/brevanti-host.lock. False with one line in `error` when
  // another process holds it (naming its process id) or the file cannot be
  // made.
  bool acquire(const std::string& directory, std::string& error);
  // Removes the lock file and releases the lock; nothing when not held.
  void release();
  bool held() const { return handle_ >= 0; }

private:
  std::string path_;
  long long handle_ = -1; // file descriptor, or the Windows HANDLE's value
};

} // namespace host
