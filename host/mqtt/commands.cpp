/*
 * Turns a set or release request for a named variable into a call on the seam's debugger client
 * and a JSON answer. resolve() must run first: it stores the seam pointer that the lookups
 * dereference and the rows that may be written. Both commands then go through target(), which
 * yields the variable or fills in the error answer.
 */
#include "commands.h"

#include "iec_values.h"
#include "literal_force.h"
#include "plc_types.h"

namespace host::mqtt {

// Only the address of `seam` is kept, so the seam must outlive this object.
bool Commands::resolve(const Seam& seam, const std::vector<std::string>& writable, std::string& error) {
  seam_ = &seam;
  for (const std::string& name : writable) {
    const Variable* v = seam.variables->find(name);
    if (!v || v->code == TC_NONE) {
      error = "--mqtt-writes: unknown variable '" + name + "'";
      return false;
    }
    // Permission is kept by row, so a name listed twice leaves one entry.
    writable_.insert(v->row);
  }
  return true;
}

const Variable* Commands::find(const std::string& name) const {
  const Variable* v = seam_->variables->find(name);
  return v && v->code != TC_NONE ? v : nullptr;
}

const Variable* Commands::find_row(uint32_t row) const {
  const Variable* v = seam_->variables->at_row(row);
  return v && v->code != TC_NONE ? v : nullptr;
}

const Variable* Commands::target(const std::string& name, Json& answer) const {
  const Variable* v = find(name);
  if (!v) {
    answer = Json{{"error", "unknown variable '" + utf8_text(name) + "'"}};
    return nullptr;
  }
  if (!writable(*v)) {
    answer =
        Json{{"name", v->name}, {"error", v->name + " is not writable over MQTT: name it in --mqtt-writes"}};
    return nullptr;
  }
  return v;
}

Json Commands::set(const std::string& name, const std::string& literal) const {
  Json answer;
  const Variable* v = target(name, answer);
  if (!v)
    return answer;
  LiteralForce result = force_literal(*seam_, *v, literal, ForceOwner::Mqtt);
  if (result.outcome != LiteralForce::Outcome::Forced)
    return Json{{"name", v->name}, {"error", result.error}};
  return std::move(result.answer);
}

Json Commands::release(const std::string& name) const {
  Json answer;
  const Variable* v = target(name, answer);
  if (!v)
    return answer;
  // A false result from the debugger client becomes the error answer.
  if (!seam_->debug->release(*v, ForceOwner::Mqtt))
    return Json{{"name", v->name}, {"error", v->name + " is not forced"}};
  return Json{{"released", v->name}};
}

} // namespace host::mqtt
