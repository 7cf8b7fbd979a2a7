// A force given as an IEC literal, as the network front ends take one: the
// literal is parsed for the variable's type and the force set with the
// front end's own owner. One place for the checks and the texts, so that
// the web console and the MQTT client answer alike.
#pragma once

#include <string>

#include "event.h"
#include "seam.h"

namespace host {

struct LiteralForce {
  enum class Outcome { Forced, BadLiteral, Refused };
  Outcome outcome = Outcome::Refused;
  // BadLiteral and Refused: what the user is told, the variable's name first.
  std::string error;
  // Forced: {"forced": NAME, "value": the literal as the variable holds it, "by": OWNER}.
  Json answer;
};

LiteralForce force_literal(const Seam& seam, const Variable& variable, const std::string& literal,
                           ForceOwner owner);

} // namespace host
