// A shared library opened by path, with its exports found by name: dlopen
// and dlsym on POSIX systems, LoadLibraryA and GetProcAddress on Windows.
// brevanti-host and the black-box tests both reach the runtime only through
// this loader; neither links the runtime.
#pragma once

#include <string>

class LibraryLoader {
public:
  LibraryLoader() = default;
  ~LibraryLoader();
  LibraryLoader(const LibraryLoader&) = delete;
  LibraryLoader& operator=(const LibraryLoader&) = delete;

  // Opens the library at `path`, resolving all of its own references now,
  // so that a broken library fails here and not in the middle of a run.
  // False when it cannot be loaded; error() then holds the system's reason.
  bool load(const std::string& path);
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  // The path given to the last successful load().
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // The address of an exported function or variable, or null when the
  // library lacks it.
  void* symbol(const char* name) const;
  template <typename T> T function(const char* name) const { return reinterpret_cast<T>(symbol(name)); }
  template <typename T> T* data(const char* name) const { return static_cast<T*>(symbol(name)); }

private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};
