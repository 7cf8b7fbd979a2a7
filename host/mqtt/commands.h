// The writes that reach the program from the broker: a force or a release
// of one variable, by name, through the seam's debugger client with
// ForceOwner::Mqtt. Only the variables named in --mqtt-writes may be
// written; every command gets an answer as a JSON object, as the web
// console's API gives: {"forced": NAME, "value": LITERAL, "by": "mqtt"},
// {"released": NAME}, or {"error": TEXT} (with "name" when the variable is
// known).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "event.h"
#include "seam.h"

namespace host::mqtt {

class Commands {
public:
  // False with `error` for a name in `writable` that is no variable.
  bool resolve(const Seam& seam, const std::vector<std::string>& writable, std::string& error);

  Json set(const std::string& name, const std::string& literal) const;
  Json release(const std::string& name) const;
  // Whether the variable may be written.
  bool writable(const Variable& variable) const { return writable_.count(variable.row) > 0; }
  const Variable* find(const std::string& name) const;
  const Variable* find_row(uint32_t row) const;

private:
  // The variable, or null with the error answer in `answer`.
  const Variable* target(const std::string& name, Json& answer) const;

  const Seam* seam_ = nullptr;
  std::set<uint32_t> writable_;
};

} // namespace host::mqtt
