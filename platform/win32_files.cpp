// Files of the Win32 backend: stdio, with the system's errors kept for
// plat_last_error, and a rename that replaces its target.
#include <stdio.h>
#include <windows.h>

#include "os.h"
#include "platform.h"
#include "stdio_files.h"

PlatFile* plat_fopen(const char* path, const char* mode) {
  FILE* file = fopen(path, mode);
  if (!file)
    last_error = static_cast<uint32_t>(GetLastError());
  return reinterpret_cast<PlatFile*>(file);
}
size_t plat_fwrite(const void* buffer, size_t size, PlatFile* file) {
  return fwrite(buffer, 1, size, native(file));
}

// The C runtime's rename refuses an existing target; the retain store moves
// the primary file over an existing backup.
int plat_rename(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
    return 0;
  last_error = static_cast<uint32_t>(GetLastError());
  return -1;
}
