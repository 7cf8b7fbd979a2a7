// Source files and diagnostics of the Structured Text compiler.
//
// A diagnostic is printed as compilers print them:
//   file.st:12:7: error: expected ';' after the assignment, found 'END_IF'
//       X := 1
//             ^
// followed by `note:` lines that point at a related place (a declaration).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace stc {

// One source text and the offsets of its lines.
class SourceFile {
public:
  SourceFile(std::string name, std::string text);

  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }
  // The text of line `line` (1-based) without its line ending.
  std::string_view line(uint32_t line) const;
  // The line and column (both 1-based, columns in bytes) of an offset.
  void position(size_t offset, uint32_t& line, uint32_t& column) const;

private:
  std::string name_;
  std::string text_;
  std::vector<size_t> line_starts_;
};

// A place in a source: the file and a byte offset in it.
struct Location {
  const SourceFile* file = nullptr;
  size_t offset = 0;
};

enum class Severity { Error, Warning, Note };

// Collects and prints diagnostics; counts errors. After `kMaxErrors` errors
// the rest are counted but not printed, so a hostile input cannot flood the
// terminal.
class Diagnostics {
public:
  static constexpr int kMaxErrors = 50;

  explicit Diagnostics(std::string* sink = nullptr) : sink_(sink) {}

  void error(Location at, const std::string& message) { report(Severity::Error, at, message); }
  void warning(Location at, const std::string& message) { report(Severity::Warning, at, message); }
  void note(Location at, const std::string& message) { report(Severity::Note, at, message); }
  // An error with no place in a source (a file that cannot be read).
  void error(const std::string& message);

  int errors() const { return errors_; }
  int warnings() const { return warnings_; }
  // The first error as "line:column: message", for tests.
  const std::string& first_error() const { return first_error_; }

private:
  void report(Severity severity, Location at, const std::string& message);
  void emit(const std::string& text);

  std::string* sink_; // null: stderr
  int errors_ = 0;
  int warnings_ = 0;
  bool last_printed_ = true; // whether the last error or warning was printed (for its notes)
  std::string first_error_;
};

// `text` quoted for a message: 'END_IF'.
std::string quoted(std::string_view text);

} // namespace stc
