// Files of the Linux backend: stdio, with the errors of fopen kept for
// plat_last_error.
#include <errno.h>
#include <stdio.h>

#include "os.h"
#include "platform.h"
#include "stdio_files.h"

PlatFile* plat_fopen(const char* path, const char* mode) {
  FILE* file = fopen(path, mode);
  if (!file)
    last_error = static_cast<uint32_t>(errno);
  return reinterpret_cast<PlatFile*>(file);
}
size_t plat_fwrite(const void* buffer, size_t size, PlatFile* file) {
  return fwrite(buffer, 1, size, native(file));
}
// POSIX rename replaces an existing target atomically.
int plat_rename(const char* from, const char* to) { return rename(from, to); }
