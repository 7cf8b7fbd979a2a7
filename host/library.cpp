// The two backends of host::Library; exactly one is compiled.
#include "library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

#ifdef _WIN32

// Call this right after the failing system call: GetLastError holds one code per thread, and a
// later call may overwrite it.
static std::string last_error_text() {
  const DWORD code = GetLastError();
  char text[512] = {};
  // System texts can contain placeholders such as %1; no arguments are passed here, so they must
  // stay unexpanded.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.pop_back();
  // When no text is found the length is 0, so code 126 would give "error 126".
  return message.empty() ? "error " + std::to_string(code) : message;
}

bool Library::open(const std::string& path, std::string& error) {
  close();
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    error = last_error_text();
    return false;
  }
  handle_ = module;
  path_ = path;
  return true;
}

void* Library::symbol(const char* name) const {
  if (!handle_)
    return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void Library::close() {
  if (handle_)
    FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

#else

bool Library::open(const std::string& path, std::string& error) {
  // Closing first means a failed open leaves nothing loaded, and addresses from earlier symbol()
  // calls must no longer be used.
  close();
  // Resolve everything now, so that a broken library fails here and not in
  // the middle of a run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    // dlerror may return null, which a std::string must not be assigned from.
    error = reason ? reason : "cannot be loaded";
    return false;
  }
  handle_ = handle;
  path_ = path;
  return true;
}

void* Library::symbol(const char* name) const {
  if (!handle_)
    return nullptr;
  // Discards any older error, so a later dlerror() reports on this lookup alone.
  dlerror();
  return dlsym(handle_, name);
}

void Library::close() {
  if (handle_)
    dlclose(handle_);
  // Makes a repeated close harmless, as when the destructor follows an explicit one.
  handle_ = nullptr;
}

#endif

} // namespace host
