// A dynamic library opened by path, with its exports found by name: dlopen and
// dlsym on POSIX systems, LoadLibrary and GetProcAddress on Windows. The host
// reaches the runtime only through this.
#pragma once

#include <string>

namespace host {

class Library {
public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { close(); }

  // Opens the library at `path`; on failure returns false and fills `error`
  // with the system's reason.
  bool open(const std::string& path, std::string& error);
  // The address of the export `name`, or null when the library lacks it.
  void* symbol(const char* name) const;
  void close();

  bool is_open() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

private:
  void* handle_ = nullptr;
  std::string path_;
};

} // namespace host
