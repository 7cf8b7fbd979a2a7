// Files of the Linux backend: plain descriptors, so no stdio buffer stands
// between a write and its result; the reasons are kept for plat_last_error.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include "os.h"
#include "platform.h"

namespace {
bool failed() {
  last_error = static_cast<uint32_t>(errno);
  return false;
}
// A PlatFile* holds the descriptor plus one, so that descriptor 0 is not null.
int descriptor(PlatFile* file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)) - 1; }
// NOLINTNEXTLINE(performance-no-int-to-ptr): a PlatFile* holds a descriptor
PlatFile* as_file(int fd) { return reinterpret_cast<PlatFile*>(static_cast<intptr_t>(fd) + 1); }
} // namespace

PlatFile* plat_file_open_read(const char* path) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
  // waiting for one; the fstat then refuses it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    failed();
    return nullptr;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    last_error = S_ISREG(status.st_mode) ? static_cast<uint32_t>(errno) : PLAT_ERROR_NOT_REGULAR;
    close(fd);
    return nullptr;
  }
  // Reads of a regular file never wait; blocking mode keeps them plain.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return as_file(fd);
}

PlatFile* plat_file_create(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    failed();
    return nullptr;
  }
  return as_file(fd);
}

int64_t plat_file_size(PlatFile* file) {
  struct stat status {};
  if (!file || fstat(descriptor(file), &status) != 0) {
    failed();
    return -1;
  }
  return status.st_size;
}

int64_t plat_file_read(PlatFile* file, uint64_t offset, void* buffer, size_t size) {
  for (;;) {
    const ssize_t count = file ? pread(descriptor(file), buffer, size, static_cast<off_t>(offset)) : -1;
    if (count >= 0)
      return count;
    if (errno != EINTR) {
      failed();
      return -1;
    }
  }
}

bool plat_file_write(PlatFile* file, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t count = file ? write(descriptor(file), bytes, size) : -1;
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0) {
      last_error = count == 0 ? static_cast<uint32_t>(ENOSPC) : static_cast<uint32_t>(errno);
      return false;
    }
    bytes += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

bool plat_file_sync(PlatFile* file) {
  if (file && fsync(descriptor(file)) == 0)
    return true;
  failed();
  return false;
}

bool plat_file_close(PlatFile* file) {
  // Linux releases the descriptor even when close fails: never retry it.
  if (file && close(descriptor(file)) == 0)
    return true;
  failed();
  return false;
}

// POSIX rename replaces an existing target atomically.
bool plat_file_rename(const char* from, const char* to) {
  if (rename(from, to) == 0)
    return true;
  failed();
  return false;
}

bool plat_file_remove(const char* path) {
  if (unlink(path) == 0)
    return true;
  failed();
  return false;
}

PlatPathKind plat_path_kind(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0)
    return PlatPathKind::Missing;
  if (S_ISREG(status.st_mode))
    return PlatPathKind::Regular;
  return S_ISDIR(status.st_mode) ? PlatPathKind::Directory : PlatPathKind::Other;
}

bool plat_dir_sync() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failed();
    return false;
  }
  const bool synced = fsync(fd) == 0;
  if (!synced)
    failed();
  close(fd);
  return synced;
}

void plat_error_text(uint32_t code, char* text, size_t size) {
  if (size == 0)
    return;
  if (code == PLAT_ERROR_NOT_REGULAR) {
    snprintf(text, size, "not a regular file");
    return;
  }
  // The GNU strerror_r may return a static text instead of filling `text`.
  const char* message = strerror_r(static_cast<int>(code), text, size);
  if (message != text)
    snprintf(text, size, "%s", message);
}
