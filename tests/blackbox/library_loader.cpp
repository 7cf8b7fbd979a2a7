/*
 * Keeps one library handle and routes every lookup through it. A null handle means nothing is
 * loaded, so unload() can run at any time and symbol() then gives null. Both load() versions drop
 * the previous library first, which invalidates addresses taken from it.
 */
#include "library_loader.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

LibraryLoader::~LibraryLoader() { unload(); }

#ifdef _WIN32

bool LibraryLoader::load(const std::string& path) {
  unload();
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!handle_)
    error_ = "LoadLibraryA(" + path + ") failed with error " + std::to_string(GetLastError());
  return handle_ != nullptr;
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
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // dlerror() may return null, which must not reach the string concatenation.
    const char* reason = dlerror();
    error_ = "dlopen(" + path + ") failed: " + (reason ? reason : "unknown");
  }
  return handle_ != nullptr;
}

void LibraryLoader::unload() {
  if (handle_)
    dlclose(handle_);
  handle_ = nullptr;
}

void* LibraryLoader::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

#endif

std::string library_under_test() {
  // A variable set to an empty string counts as unset.
  if (const char* chosen = std::getenv("BREVANTI_LIBRARY"); chosen && *chosen)
    return chosen;
  std::string path = BREVANTI_LIBRARY_PATH;
#ifdef _WIN32
  if (!path.empty() && path[0] == '/')
    path = "Z:" + path;
  for (char& c : path)
    if (c == '/')
      c = '\\';
#endif
  return path;
}
