// The two backends of LibraryLoader; exactly one is compiled.
#include "library_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// Owns at most one library handle, and a null handle means nothing is loaded. Both backends keep
// the same order: load releases the old library first, then stores either the new handle and path
// or the error text, and symbol looks names up in that handle. Addresses obtained from symbol must
// not be used after unload, a further load or destruction.
LibraryLoader::~LibraryLoader() { unload(); }

#ifdef _WIN32

static std::string last_error_text() {
  // Read before any other system call, which could overwrite the thread's error code.
  const DWORD code = GetLastError();
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // System messages end in a line break, which would split the combined text.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code)
                         : message + " (error " + std::to_string(code) + ")";
}

bool LibraryLoader::load(const std::string& path) {
  unload();
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    error_ = last_error_text();
    return false;
  }
  handle_ = reinterpret_cast<void*>(module);
  path_ = path;
  return true;
}

void LibraryLoader::unload() {
  if (handle_)
    FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

void* LibraryLoader::symbol(const char* name) const {
  if (!handle_)
    return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

bool LibraryLoader::load(const std::string& path) {
  unload();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror may return null, which a std::string cannot be assigned from.
    const char* reason = dlerror();
    error_ = reason ? reason : "cannot be loaded";
    return false;
  }
  handle_ = handle;
  path_ = path;
  return true;
}

void LibraryLoader::unload() {
  if (handle_)
    dlclose(handle_);
  // Makes a second unload, such as the destructor's, do nothing.
  handle_ = nullptr;
}

void* LibraryLoader::symbol(const char* name) const {
  if (!handle_)
    return nullptr;
  dlerror();
  return dlsym(handle_, name);
}

#endif
