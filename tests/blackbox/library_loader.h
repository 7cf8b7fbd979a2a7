// Loads a shared library by path and finds its exports by name, as a host
// does: dlopen/dlsym on Linux, LoadLibraryA/GetProcAddress on Windows.
#pragma once

#include <string>

class LibraryLoader {
public:
  LibraryLoader() = default;
  ~LibraryLoader();
  LibraryLoader(const LibraryLoader&) = delete;
  LibraryLoader& operator=(const LibraryLoader&) = delete;

  // False when the library cannot be loaded; error() then says why.
  bool load(const std::string& path);
  void unload();
  bool loaded() const { return handle_ != nullptr; }

  // The address of an exported function or variable, or null.
  void* symbol(const char* name) const;
  template <typename T> T function(const char* name) const { return reinterpret_cast<T>(symbol(name)); }
  template <typename T> T* data(const char* name) const { return static_cast<T*>(symbol(name)); }

  const std::string& error() const { return error_; }

private:
  void* handle_ = nullptr;
  std::string error_;
};

// The path of the library under test: $BREVANTI_LIBRARY if set, otherwise
// the one this build produced. On Windows a path of the build system is
// turned into a Windows path (a Unix path of a cross build reached through
// Wine's Z: drive).
std::string library_under_test();
