#include "literal_force.h"

#include <vector>

#include "debug_client.h"
#include "iec_values.h"

namespace host {

LiteralForce force_literal(const Seam& seam, const Variable& v, const std::string& literal,
                           ForceOwner owner) {
  LiteralForce result;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!parse_literal(literal, v.code, bytes, why)) {
    result.outcome = LiteralForce::Outcome::BadLiteral;
    result.error = v.name + " (" + type_name(v.code) + "): '" + utf8_text(literal) + "': " + why;
    return result;
  }
  const std::string shown =
      format_literal(v.code, bytes.data(), sampled_size(v.code, bytes.data(), bytes.size()));
  if (!seam.debug->force(v, std::move(bytes), owner)) {
    result.outcome = LiteralForce::Outcome::Refused;
    result.error = v.name + " is not forced: its force was refused";
    return result;
  }
  result.outcome = LiteralForce::Outcome::Forced;
  result.answer = Json{{"forced", v.name}, {"value", utf8_text(shown)}, {"by", owner_name(owner)}};
  return result;
}

} // namespace host
