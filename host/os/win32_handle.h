// What the host's Windows files share: a handle closed with its owner and
// the text of an error code. Included by the win32_*.cpp files alone, after
// <windows.h> (and <winsock2.h> where a file needs it, before that).
#pragma once

#include <windows.h>

#include <string>

namespace host::platform {

// A handle closed with its owner.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() {
    if (value)
      CloseHandle(value);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

inline std::string error_text(DWORD code) { return "Windows error " + std::to_string(code); }

} // namespace host::platform
