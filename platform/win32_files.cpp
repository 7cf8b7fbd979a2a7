// Files of the Win32 backend: kernel file handles, so no C runtime buffer
// stands between a write and its result, and FlushFileBuffers puts the data
// on the disk; the reasons are kept for plat_last_error.

// windows.h comes first: the other Windows headers build on its types.
#include <stdio.h>
#include <windows.h>

#include "os.h"
#include "platform.h"

namespace {
bool failed() {
  last_error = static_cast<uint32_t>(GetLastError());
  return false;
}
HANDLE handle_of(PlatFile* file) { return file ? reinterpret_cast<HANDLE>(file) : INVALID_HANDLE_VALUE; }

PlatFile* opened(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    failed();
    return nullptr;
  }
  return reinterpret_cast<PlatFile*>(handle);
}

bool succeeded(BOOL result) {
  if (!result)
    failed();
  return result != 0;
}
} // namespace

PlatFile* plat_file_open_read(const char* path) {
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS; anything
  // that is not a disk file (a pipe, a device) is refused after the open.
  PlatFile* file =
      opened(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file && GetFileType(handle_of(file)) != FILE_TYPE_DISK) {
    CloseHandle(handle_of(file));
    last_error = PLAT_ERROR_NOT_REGULAR;
    return nullptr;
  }
  return file;
}

PlatFile* plat_file_create(const char* path) {
  return opened(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

int64_t plat_file_size(PlatFile* file) {
  LARGE_INTEGER size{};
  return succeeded(GetFileSizeEx(handle_of(file), &size)) ? size.QuadPart : -1;
}

int64_t plat_file_read(PlatFile* file, uint64_t offset, void* buffer, size_t size) {
  DWORD count = 0;
  const DWORD wanted = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (ReadFile(handle_of(file), buffer, wanted, &count, &at))
    return count;
  if (GetLastError() == ERROR_HANDLE_EOF) // a read at or past the end
    return 0;
  failed();
  return -1;
}

bool plat_file_write(PlatFile* file, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    DWORD count = 0;
    const DWORD wanted = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
    if (!succeeded(WriteFile(handle_of(file), bytes, wanted, &count, nullptr)))
      return false;
    if (count == 0) {
      last_error = ERROR_DISK_FULL;
      return false;
    }
    bytes += count;
    size -= count;
  }
  return true;
}

bool plat_file_sync(PlatFile* file) { return succeeded(FlushFileBuffers(handle_of(file))); }
bool plat_file_close(PlatFile* file) {
  if (!file) { // never INVALID_HANDLE_VALUE: that is the process's own pseudo-handle
    last_error = ERROR_INVALID_HANDLE;
    return false;
  }
  return succeeded(CloseHandle(handle_of(file)));
}

bool plat_file_rename(const char* from, const char* to) {
  // A directory moves only without MOVEFILE_REPLACE_EXISTING.
  const DWORD attributes = GetFileAttributesA(from);
  const bool directory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (directory ? 0 : MOVEFILE_REPLACE_EXISTING);
  return succeeded(MoveFileExA(from, to, flags));
}

bool plat_file_remove(const char* path) { return succeeded(DeleteFileA(path)); }

PlatPathKind plat_path_kind(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return PlatPathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return PlatPathKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PlatPathKind::Other : PlatPathKind::Regular;
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// disk; Windows has no separate call for a directory's entries.
bool plat_dir_sync() { return true; }

void plat_error_text(uint32_t code, char* text, size_t size) {
  if (size == 0)
    return;
  if (code == PLAT_ERROR_NOT_REGULAR) {
    snprintf(text, size, "not a regular file");
    return;
  }
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, text, static_cast<DWORD>(size), nullptr);
  if (length == 0) {
    snprintf(text, size, "error %u", static_cast<unsigned>(code));
    return;
  }
  // One line: no trailing period-space or line end.
  for (DWORD end = length; end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' ||
                                       text[end - 1] == ' ' || text[end - 1] == '.');
       --end)
    text[end - 1] = '\0';
}
