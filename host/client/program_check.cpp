#include "program_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "iec_values.h"
#include "retain_guard.h"

namespace fs = std::filesystem;

namespace host {

namespace {

thread_local std::vector<const VarDescriptor*>* walked = nullptr;

void record_descriptor(const VarDescriptor* descriptor) {
  if (walked)
    walked->push_back(descriptor);
}

// The flags byte of a cell: after the value of a plain cell, after the
// pointer of a reference cell (type codes 20 to 59).
uint8_t cell_flags(const VarDescriptor& descriptor) {
  const auto* cell = static_cast<const uint8_t*>(descriptor.cell);
  const size_t offset = descriptor.type < TC_REF_BASE ? value_size(descriptor.type) : sizeof(void*);
  return cell[offset];
}

std::string describe_layout(const std::vector<RetainedRow>& rows) {
  if (rows.empty())
    return "none";
  std::string text;
  for (const RetainedRow& row : rows)
    text += (text.empty() ? "" : ", ") + row.name + " " + type_name(row.code);
  return text;
}

// The first difference of two retained layouts, in words.
std::string layout_difference(const std::vector<RetainedRow>& running, const std::vector<RetainedRow>& next) {
  for (size_t i = 0; i < running.size() || i < next.size(); ++i) {
    if (i >= running.size())
      return "the new program also retains " + next[i].name + " (" + type_name(next[i].code) + ")";
    if (i >= next.size())
      return "the new program no longer retains " + running[i].name;
    if (!(running[i] == next[i]))
      return "retained variable " + std::to_string(i + 1) + " is " + running[i].name + " " +
             type_name(running[i].code) + " in the running program but " + next[i].name + " " +
             type_name(next[i].code) + " in the new one";
  }
  return {};
}

// A private copy of the library, beside nothing the system has loaded.
bool copy_library(const std::string& from, std::string& copy, std::string& error) {
  static std::atomic<unsigned> serial{0};
  std::error_code fs_error;
  const fs::path directory = fs::temp_directory_path(fs_error);
  if (fs_error) {
    error = "no temporary directory for a copy of the library: " + fs_error.message();
    return false;
  }
  // Unique within the process by the serial, across processes by the clock.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path target = directory / ("brevanti-host-" + std::to_string(stamp) + "-" +
                                       std::to_string(++serial) + "-" + fs::path(from).filename().string());
  fs::copy_file(from, target, fs::copy_options::overwrite_existing, fs_error);
  if (fs_error) {
    error = "cannot copy " + from + ": " + fs_error.message();
    return false;
  }
  copy = target.string();
  return true;
}

} // namespace

std::vector<RetainedRow> retained_rows(const VariableList& list, const Exports& exports) {
  std::vector<const VarDescriptor*> rows;
  walked = &rows;
  exports.__for_each_variable_do(record_descriptor);
  walked = nullptr;
  std::vector<RetainedRow> retained;
  size_t index = 0;
  for (const Variable& v : list.all()) {
    if (v.code == TC_NONE)
      continue;
    if (index >= rows.size())
      break;
    if (cell_flags(*rows[index++]) & RETAIN_FLAG)
      retained.push_back({v.name, v.code});
  }
  return retained;
}

std::string variable_listing(const VariableList& list, const std::vector<RetainedRow>& retained) {
  size_t width = 0, type_width = 0, count = 0;
  for (const Variable& v : list.all())
    if (v.code != TC_NONE) {
      width = std::max(width, v.name.size());
      type_width = std::max(type_width, std::string(type_name(v.code)).size());
      ++count;
    }
  std::string text = std::to_string(count) + " variables (" + std::to_string(retained.size()) + " retained):";
  for (const Variable& v : list.all()) {
    if (v.code == TC_NONE)
      continue;
    const bool kept = std::any_of(retained.begin(), retained.end(),
                                  [&v](const RetainedRow& row) { return row.name == v.name; });
    const std::string type = type_name(v.code);
    std::string line = "\n  " + v.name + std::string(width - v.name.size() + 2, ' ') + type;
    if (kept || !v.location.empty())
      line += std::string(type_width - type.size() + 2, ' ') + (kept ? "retained" : "");
    if (!v.location.empty())
      line += (kept ? "  " : "") + v.location;
    text += line;
  }
  return text;
}

LoadedProgram::~LoadedProgram() {
  library.unload();
  if (!copy_path.empty()) {
    std::error_code ignored;
    fs::remove(copy_path, ignored);
  }
}

bool check_program(const ProgramRequest& request, const RunningProgram& running,
                   std::unique_ptr<LoadedProgram>& loaded, bool& keeps_retain, std::string& report,
                   std::string& error) {
  auto next = std::make_unique<LoadedProgram>();
  std::error_code fs_error;
  next->library_path = fs::absolute(request.library, fs_error).lexically_normal().string();
  if (fs_error || !fs::is_regular_file(next->library_path, fs_error)) {
    error = "no library " + request.library;
    return false;
  }
  next->vars_path = request.vars.empty() ? default_vars_path(next->library_path)
                                         : fs::absolute(request.vars, fs_error).lexically_normal().string();
  if (!copy_library(next->library_path, next->copy_path, error))
    return false;
  const std::string copy = next->copy_path;
  if (!next->library.load(next->copy_path)) {
    error = "cannot load the library " + next->library_path + ": " + next->library.error();
    return false;
  }
#if !defined(_WIN32)
  // Mapped: the copy's name is no longer needed.
  fs::remove(next->copy_path, fs_error);
  next->copy_path.clear();
#endif
  if (!resolve_exports(next->library, next->exports, error)) {
    // Named as the operator named it, not as its copy.
    if (const size_t at = error.find(copy); at != std::string::npos)
      error.replace(at, copy.size(), next->library_path);
    return false;
  }
  if (!next->variables.load(next->vars_path, error))
    return false;
  const LibraryLoader& library = next->library;
  if (!verify_against_library(
          next->variables, next->exports,
          [&library](const std::string& name) { return library.symbol(name.c_str()); }, error)) {
    error = "the variable list " + next->vars_path + " does not match " + next->library_path + ": " + error;
    return false;
  }
  // The new program's initialisation marks its retained variables; its
  // start runs it again. It touches only the new library's own data.
  next->exports.config_init__();
  next->retained = retained_rows(next->variables, next->exports);
  next->retained_size = next->exports.GetRetainSize();

  const std::vector<uint8_t> identity =
      request.has_id ? decode_program_identity(request.id.c_str()) : running.identity;
  const bool same_identity = identity == running.identity;
  const std::string difference = layout_difference(running.retained, next->retained);
  keeps_retain = same_identity && difference.empty();
  const std::string what = std::to_string(next->variables.all().size()) + " variables";
  if (!keeps_retain && !request.replace_retain) {
    error = next->library_path + " is refused: " +
            (same_identity ? difference
                           : "its identity " + identity_text(identity) + " is not the running program's " +
                                 identity_text(running.identity)) +
            ", so the retain files would not restore it; load --retain-replace keeps them aside and starts "
            "it from its initial values";
    return false;
  }
  report = next->library_path + " checked: " + what + ", " +
           (keeps_retain ? "the same retained layout (" + describe_layout(next->retained) + ")"
                         : "another " + std::string(same_identity ? "retained layout" : "identity") +
                               ": the retain files are kept aside (--retain-replace)");
  loaded = std::move(next);
  return true;
}

} // namespace host
