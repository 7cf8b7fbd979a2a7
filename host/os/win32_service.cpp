// The host as a service on Windows: the working directory's lock file
// (LockFileEx on a byte far beyond the text); no directory sync and no
// service manager's notes.
// clang-format off
// <windows.h> before anything that brings it itself (<thread> does,
// through the thread library).
#include <windows.h>
// clang-format on

#include <string.h>

#include <filesystem>

#include "host_platform.h"
#include "win32_handle.h"

namespace host::platform {

// ---- Service ---------------------------------------------------------------------

bool InstanceLock::acquire(const std::string& path, std::string& holder, std::string& error) {
  holder.clear();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const HANDLE file =
        CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = "cannot make the lock file " + path + ": " + error_text(GetLastError());
      return false;
    }
    OVERLAPPED far_byte = {};
    far_byte.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
      const DWORD code = GetLastError();
      char text[32] = {};
      DWORD read = 0;
      if (code == ERROR_LOCK_VIOLATION)
        ReadFile(file, text, sizeof text - 1, &read, nullptr);
      CloseHandle(file);
      if (code == ERROR_LOCK_VIOLATION && read == 0)
        continue; // the holder is just starting or ending
      if (code == ERROR_LOCK_VIOLATION)
        holder.assign(text, strcspn(text, "\r\n"));
      else
        error = "cannot lock " + path + ": " + error_text(code);
      return false;
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    SetEndOfFile(file);
    WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    handle_ = reinterpret_cast<intptr_t>(file);
    path_ = path;
    return true;
  }
  error = "cannot lock " + path + ": it keeps changing";
  return false;
}

void InstanceLock::release() {
  if (handle_ == -1)
    return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Fails harmlessly while another host has the file open.
  DeleteFileW(std::filesystem::path(path_).wstring().c_str());
  handle_ = -1;
}

void sync_directory(const std::string&) {}

// Windows services report to the service control manager instead, which
// the host does not run under.
bool service_managed() { return false; }
int64_t service_watchdog_ns() { return 0; }
void notify_ready(const std::string&) {}
void notify_watchdog(const std::string&) {}
void notify_stopping(const std::string&) {}

} // namespace host::platform
