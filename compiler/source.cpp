/*
 * Converts byte offsets in a source text to lines and columns, and formats errors, warnings and
 * notes with the source line and a caret. The constructor indexes the line starts once, and both
 * lookups read that index. A report gets its position and line from the location's file, then goes
 * to the sink or stderr. The running error count decides what is printed, and a note follows the
 * fate of the error or warning reported before it.
 */
#include "source.h"

#include <stdio.h>

#include <algorithm>

namespace stc {

SourceFile::SourceFile(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {
  line_starts_.push_back(0);
  for (size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == '\n')
      line_starts_.push_back(i + 1);
}

std::string_view SourceFile::line(uint32_t line) const {
  if (line == 0 || line > line_starts_.size())
    return {};
  const size_t begin = line_starts_[line - 1];
  size_t end = line < line_starts_.size() ? line_starts_[line] - 1 : text_.size();
  // The test against begin keeps an empty line from looking at the byte before it.
  if (end > begin && text_[end - 1] == '\r')
    --end;
  return std::string_view(text_).substr(begin, end - begin);
}

void SourceFile::position(size_t offset, uint32_t& line, uint32_t& column) const {
  const auto next = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const size_t index = static_cast<size_t>(next - line_starts_.begin()) - 1;
  line = static_cast<uint32_t>(index + 1);
  column = static_cast<uint32_t>(offset - line_starts_[index] + 1);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

void Diagnostics::emit(const std::string& text) {
  if (sink_)
    *sink_ += text;
  else
    fputs(text.c_str(), stderr);
}

void Diagnostics::error(const std::string& message) {
  if (errors_ == 0)
    first_error_ = "0:0: " + message;
  if (++errors_ <= kMaxErrors)
    emit("brevanti-stc: error: " + message + "\n");
}

void Diagnostics::report(Severity severity, Location at, const std::string& message) {
  uint32_t line = 0, column = 0;
  if (at.file)
    at.file->position(at.offset, line, column);
  if (severity == Severity::Error) {
    if (errors_ == 0)
      first_error_ = std::to_string(line) + ":" + std::to_string(column) + ": " + message;
    last_printed_ = ++errors_ <= kMaxErrors;
    // Error 50 is still shown; error 51 prints this notice instead, once.
    if (errors_ == kMaxErrors + 1)
      emit("brevanti-stc: too many errors; the rest are counted, not shown\n");
  } else if (severity == Severity::Warning) {
    ++warnings_;
    // Warnings stop as soon as the 50th error is counted. A note reaches neither branch and so
    // keeps the flag.
    last_printed_ = errors_ < kMaxErrors;
  }
  if (!last_printed_)
    return;
  // Indexed by Severity, so the order must match the enum.
  static const char* const kWords[] = {"error", "warning", "note"};
  std::string text = (at.file ? at.file->name() : std::string("<input>")) + ":" + std::to_string(line) + ":" +
                     std::to_string(column) + ": " + kWords[static_cast<int>(severity)] + ": " + message +
                     "\n";
  if (at.file) {
    const std::string_view source_line = at.file->line(line);
    text += "  ";
    text += source_line;
    text += "\n  ";
    // The caret under the column; tabs kept so it lines up in a terminal.
    for (uint32_t i = 1; i < column && i <= source_line.size(); ++i)
      text += source_line[i - 1] == '\t' ? '\t' : ' ';
    // When the column lies past the trimmed text, as at the line feed of a CRLF pair, the padding
    // stops early and the caret lands just after the last character.
    text += "^\n";
  }
  emit(text);
}

} // namespace stc
