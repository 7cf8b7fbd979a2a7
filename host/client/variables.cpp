/*
 * Reads a program's variable list from text and checks it against the table inside the loaded
 * library. parse() makes one Variable per line and insists on ascending rows and unique names.
 * verify_against_library() builds on that order: it collects the library's rows by a walk, pairs
 * them with the list's one by one and compares row number, type code and place. Both stop at the
 * first mismatch and describe it in the error text.
 */
#include "variables.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "iec_values.h"

namespace host {

namespace {

// Folds only the letters a to z, independent of the locale. As find() uses it, "Motor" and "MOTOR"
// are the same variable, also for the duplicate check in parse().
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
    const char y = (b[i] >= 'a' && b[i] <= 'z') ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y)
      return false;
  }
  return true;
}

// One row of the library's table as the walk shows it.
struct VisitedRow {
  const VarDescriptor* descriptor;
  uint32_t code;
  const void* cell;
};

// __for_each_variable_do takes a plain function without context; the walk
// runs on the calling thread, so a thread-local collector is enough.
thread_local std::vector<VisitedRow>* visited_rows = nullptr;

// Does nothing unless verify_against_library() has set a collector on this thread.
void record_row(const VarDescriptor* descriptor) {
  if (visited_rows)
    visited_rows->push_back({descriptor, descriptor->type, descriptor->cell});
}

std::string describe(const Variable& v) { return "row " + std::to_string(v.row) + " " + v.name; }

bool is_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
    return false;
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// %I, %Q or %M, an optional size (X B W D L) and dot-separated numbers.
bool is_location(const std::string& text) {
  // The minimum of three characters makes text[2] below valid. Letters must be upper case already;
  // parse() converts them first.
  if (text.size() < 3 || text[0] != '%' || (text[1] != 'I' && text[1] != 'Q' && text[1] != 'M'))
    return false;
  size_t at = 2;
  if (std::string_view("XBWDL").find(text[at]) != std::string_view::npos)
    ++at;
  // True only when the last character read was a digit, so each dot needs a number on both sides:
  // "%QX0.1" passes, while "%QX", "%Q.1" and "%QX0." fail.
  bool digit_seen = false;
  for (; at < text.size(); ++at) {
    if (text[at] >= '0' && text[at] <= '9')
      digit_seen = true;
    else if (text[at] == '.' && digit_seen)
      digit_seen = false;
    else
      return false;
  }
  return digit_seen;
}

// "SYMBOL+OFFSET" or a bare "OFFSET" (in RES0__INSTANCE0).
bool parse_place(const std::string& text, Variable& v) {
  // Splits at the last plus, so any earlier one ends up in the symbol and is_identifier() rejects
  // it.
  const size_t plus = text.rfind('+');
  const std::string symbol = plus == std::string::npos ? "RES0__INSTANCE0" : text.substr(0, plus);
  // Digits alone are accepted, so a parsed offset is never negative. The limit of 12 digits keeps
  // std::stoll within its range, where it would otherwise throw.
  const std::string digits = plus == std::string::npos ? text : text.substr(plus + 1);
  if (!is_identifier(symbol) || digits.empty() || digits.size() > 12 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  v.symbol = symbol;
  v.offset = std::stoll(digits);
  return true;
}

} // namespace

bool VariableList::load(const std::string& path, std::string& error) {
  // Cleared so that an error left by an earlier call is not given as the reason; if the open sets
  // none, the message goes without one.
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    // The system's reason: a permission is not a missing file.
    error = "cannot read the variable list " + path + (errno != 0 ? std::string(": ") + strerror(errno) : "");
    return false;
  }
  if (!parse(in, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool VariableList::parse(std::istream& in, std::string& error) {
  // After a failure the rows read before the bad line remain, so the list is to be used only when
  // this returned true.
  variables_.clear();
  std::string line;
  unsigned line_number = 0;
  while (std::getline(in, line)) {
    // Blank lines and comments count too, so the number in an error is the line's number in the
    // file.
    ++line_number;
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    Variable v;
    std::string offset;
    // TC_NONE is the highest code accepted. Such entries can be found by name, but the check
    // against the library leaves them out.
    if (!(fields >> v.row >> v.name >> v.code >> offset) || v.code > TC_NONE) {
      error = "line " + std::to_string(line_number) + " is not \"row name code offset\"";
      return false;
    }
    std::string location;
    // The address is optional, and whatever follows it on the line is not read.
    if (fields >> location) {
      for (char& c : location)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      if (!is_location(location)) {
        error = "line " + std::to_string(line_number) + " has a bad IEC address \"" + location + "\"";
        return false;
      }
      v.location = location;
    }
    if (offset != "-" && !parse_place(offset, v)) {
      error = "line " + std::to_string(line_number) + " has a bad place \"" + offset +
              "\" (SYMBOL+OFFSET, OFFSET or -)";
      return false;
    }
    // Gaps are allowed, repeats are not: 3, 4, 7 passes and 3, 3 fails. The pairing in
    // verify_against_library() depends on this order.
    if (!variables_.empty() && v.row <= variables_.back().row) {
      error = "line " + std::to_string(line_number) + ": rows must ascend";
      return false;
    }
    if (find(v.name)) {
      error = "line " + std::to_string(line_number) + ": " + v.name + " appears twice";
      return false;
    }
    variables_.push_back(std::move(v));
  }
  if (variables_.empty()) {
    error = "the list holds no variable";
    return false;
  }
  return true;
}

// The pointer leads into the list itself, so it is no longer valid after another load() or
// parse().
const Variable* VariableList::find(std::string_view name) const {
  for (const Variable& v : variables_)
    if (same_name(v.name, name))
      return &v;
  return nullptr;
}

const Variable* VariableList::at_row(uint32_t row) const {
  for (const Variable& v : variables_)
    if (v.row == row)
      return &v;
  return nullptr;
}

// Cuts the file name at its first dot and drops a leading "lib": "/opt/plc/libpump.so.1" gives
// "/opt/plc/pump.vars". A bare "lib.so" keeps its stem and gives "lib.vars", as nothing would be
// left otherwise.
std::string default_vars_path(const std::string& library_path) {
  const size_t slash = library_path.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "" : library_path.substr(0, slash + 1);
  std::string stem = slash == std::string::npos ? library_path : library_path.substr(slash + 1);
  const size_t dot = stem.find('.');
  if (dot != std::string::npos)
    stem.erase(dot);
  if (stem.rfind("lib", 0) == 0 && stem.size() > 3)
    stem.erase(0, 3);
  return directory + stem + ".vars";
}

bool verify_against_library(const VariableList& list, const Exports& exports, const SymbolLookup& lookup,
                            std::string& error) {
  std::vector<VisitedRow> rows;
  // Set only for the length of the walk; left in place, it would point to a local vector that is
  // gone after the return.
  visited_rows = &rows;
  exports.__for_each_variable_do(record_row);
  visited_rows = nullptr;

  std::vector<const Variable*> expected;
  for (const Variable& v : list.all())
    if (v.code != TC_NONE)
      expected.push_back(&v);
  // Equal counts are settled first, since the loop below uses one index for both vectors.
  if (rows.size() != expected.size()) {
    error = "the library's variable table has " + std::to_string(rows.size()) + " rows, the list " +
            std::to_string(expected.size());
    return false;
  }
  if (rows.empty())
    return true;
  // The walk hands out the rows' addresses in the table, so the distance from
  // the first one gives each row's number.
  const VarDescriptor* first = rows.front().descriptor;
  // Numbers are anchored at the list's first row that has a type: if that is row 3, a descriptor
  // two entries after the first is row 5.
  const uint32_t first_row = expected.front()->row;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Variable& v = *expected[i];
    const VisitedRow& r = rows[i];
    const int64_t row = static_cast<int64_t>(r.descriptor - first) + first_row;
    if (row != v.row) {
      error = describe(v) + " is row " + std::to_string(row) + " in the library";
      return false;
    }
    if (r.code != v.code) {
      error = describe(v) + " is " + type_name(v.code) + " (code " + std::to_string(v.code) +
              ") in the list but code " + std::to_string(r.code) + " in the library";
      return false;
    }
    // A negative offset means that the list gives no place, so only the row and the type are
    // compared.
    if (v.offset >= 0) {
      const auto* base = static_cast<const char*>(lookup(v.symbol));
      if (!base) {
        error = describe(v) + " lies in " + v.symbol + " in the list, which the library does not export";
        return false;
      }
      // Both are char pointers, so the difference is in bytes, the unit the list's offset is
      // compared in.
      const int64_t offset = reinterpret_cast<const char*>(r.cell) - base;
      if (offset != v.offset) {
        error = describe(v) + " lies at offset " + std::to_string(v.offset) + " of " + v.symbol +
                " in the list but at " + std::to_string(offset) + " in the library";
        return false;
      }
    }
  }
  return true;
}

} // namespace host
