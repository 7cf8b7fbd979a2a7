/*
 * Answers which standard function a name stands for and which operand types it takes. A lookup
 * tries a fixed table, built once on first use, then the conversions already made, and last tries
 * to read the name as a new conversion, which it stores. Entries are never removed from either
 * map, so the pointers handed out stay valid until the program exits. Separately, a type can be
 * tested against a function's generic constraint, and the constraint can be named for messages.
 */
#include "builtins.h"

#include <map>
#include <memory>

namespace stc {
namespace {

// Starts with every input generic; with_fixed then changes the exceptions. The INT entries in
// fixed_inputs only fill the slots, so that both vectors run parallel to inputs and can be indexed
// by the same position.
Builtin make(const char* name, Builtin::Shape shape, Generic generic, std::vector<std::string> inputs,
             Builtin::Result result = Builtin::Same) {
  Builtin b;
  b.name = name;
  b.shape = shape;
  b.generic = generic;
  b.inputs = std::move(inputs);
  b.result = result;
  // The sizes come from b.inputs because the parameter was moved from above.
  b.generic_input.assign(b.inputs.size(), true);
  b.fixed_inputs.assign(b.inputs.size(), Elementary::INT);
  return b;
}

// Inputs that are not generic: SEL's G (BOOL), SHL's N, MUX's K, LEFT's L...
Builtin with_fixed(Builtin b, size_t input, Elementary type) {
  // Takes and returns the description by value, so calls can be nested to fix several inputs. The
  // index counts from 0 and must be below the number of inputs, as it is not checked.
  b.generic_input[input] = false;
  b.fixed_inputs[input] = type;
  return b;
}

std::map<std::string, Builtin> make_table() {
  using B = Builtin;
  std::map<std::string, Builtin> table;
  // The key is copied before the description is moved, since a pair builds its first member first.
  // emplace keeps the existing entry when a name is added twice.
  auto add = [&](Builtin b) { table.emplace(b.name, std::move(b)); };
  for (const char* name : {"ADD", "MUL"})
    add(make(name, B::Extensible, Generic::AnyNum, {"IN1", "IN2"}));
  add(make("SUB", B::Fixed, Generic::AnyNum, {"IN1", "IN2"}));
  add(make("DIV", B::Fixed, Generic::AnyNum, {"IN1", "IN2"}));
  add(make("MOD", B::Fixed, Generic::AnyInt, {"IN1", "IN2"}));
  add(make("EXPT", B::Fixed, Generic::AnyReal, {"IN1", "IN2"}));
  add(make("MOVE", B::Fixed, Generic::AnyElementary, {"IN"}));
  add(make("ABS", B::Fixed, Generic::AnyNum, {"IN"}));
  for (const char* name : {"SQRT", "LN", "LOG", "EXP", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN"})
    add(make(name, B::Fixed, Generic::AnyReal, {"IN"}));
  // Only IN follows the bit constraint; the shift count N is UINT whatever the type of IN.
  for (const char* name : {"SHL", "SHR", "ROL", "ROR"})
    add(with_fixed(make(name, B::Fixed, Generic::AnyBit, {"IN", "N"}), 1, Elementary::UINT));
  for (const char* name : {"AND", "OR", "XOR"})
    add(make(name, B::Extensible, Generic::AnyBit, {"IN1", "IN2"}));
  add(make("NOT", B::Fixed, Generic::AnyBit, {"IN"}));
  add(with_fixed(make("SEL", B::Fixed, Generic::AnyElementary, {"G", "IN0", "IN1"}), 0, Elementary::BOOL));
  for (const char* name : {"MAX", "MIN"})
    add(make(name, B::Extensible, Generic::AnyElementary, {"IN1", "IN2"}));
  add(make("LIMIT", B::Fixed, Generic::AnyElementary, {"MN", "IN", "MX"}));
  add(make("MUX", B::Mux, Generic::AnyElementary, {"K", "IN0", "IN1"}));
  // The operands share the generic type but the result is BOOL. NE is added apart from these
  // because it takes exactly two inputs.
  for (const char* name : {"GT", "GE", "EQ", "LE", "LT"})
    add(make(name, B::Extensible, Generic::AnyElementary, {"IN1", "IN2"}, B::BoolResult));
  add(make("NE", B::Fixed, Generic::AnyElementary, {"IN1", "IN2"}, B::BoolResult));
  add(make("LEN", B::Fixed, Generic::AnyString, {"IN"}, B::IntResult));
  add(with_fixed(make("LEFT", B::Fixed, Generic::AnyString, {"IN", "L"}), 1, Elementary::INT));
  add(with_fixed(make("RIGHT", B::Fixed, Generic::AnyString, {"IN", "L"}), 1, Elementary::INT));
  add(with_fixed(with_fixed(make("MID", B::Fixed, Generic::AnyString, {"IN", "L", "P"}), 1, Elementary::INT),
                 2, Elementary::INT));
  add(make("CONCAT", B::Extensible, Generic::AnyString, {"IN1", "IN2"}));
  add(with_fixed(make("INSERT", B::Fixed, Generic::AnyString, {"IN1", "IN2", "P"}), 2, Elementary::INT));
  add(with_fixed(
      with_fixed(make("DELETE", B::Fixed, Generic::AnyString, {"IN", "L", "P"}), 1, Elementary::INT), 2,
      Elementary::INT));
  add(with_fixed(
      with_fixed(make("REPLACE", B::Fixed, Generic::AnyString, {"IN1", "IN2", "L", "P"}), 2, Elementary::INT),
      3, Elementary::INT));
  add(make("FIND", B::Fixed, Generic::AnyString, {"IN1", "IN2"}, B::IntResult));
  add(make("ATAN2", B::Fixed, Generic::AnyReal, {"Y", "X"}));
  // The named TIME and date functions: fixed inputs, named after the first.
  struct Dated {
    const char* name;
    Elementary in1, in2, result;
  };
  // The columns are the types of IN1, IN2 and the result. The result can differ from both inputs:
  // subtracting two DT values gives TIME.
  static const Dated kDated[] = {
      {"ADD_TIME", Elementary::TIME, Elementary::TIME, Elementary::TIME},
      {"SUB_TIME", Elementary::TIME, Elementary::TIME, Elementary::TIME},
      {"ADD_TOD_TIME", Elementary::TOD, Elementary::TIME, Elementary::TOD},
      {"SUB_TOD_TIME", Elementary::TOD, Elementary::TIME, Elementary::TOD},
      {"SUB_TOD_TOD", Elementary::TOD, Elementary::TOD, Elementary::TIME},
      {"ADD_DT_TIME", Elementary::DT, Elementary::TIME, Elementary::DT},
      {"SUB_DT_TIME", Elementary::DT, Elementary::TIME, Elementary::DT},
      {"SUB_DT_DT", Elementary::DT, Elementary::DT, Elementary::TIME},
      {"SUB_DATE_DATE", Elementary::DATE, Elementary::DATE, Elementary::TIME},
      {"CONCAT_DATE_TOD", Elementary::DATE, Elementary::TOD, Elementary::DT},
  };
  // Both inputs are fixed, so the generic constraint passed to make has no input left to apply to.
  // For SUB_TOD_TIME this gives inputs TOD and TIME, result TOD, and a runtime name that takes its
  // type from TOD.
  for (const Dated& d : kDated) {
    Builtin b = with_fixed(
        with_fixed(make(d.name, B::Fixed, Generic::AnyElementary, {"IN1", "IN2"}, B::FixedResult), 0, d.in1),
        1, d.in2);
    b.fixed = d.result;
    b.name_by_first_input = true;
    add(b);
  }
  // TIME scaled by any number.
  for (const char* name : {"MULTIME", "MUL_TIME", "DIVTIME", "DIV_TIME"}) {
    // Only IN1 is fixed to TIME. IN2 stays generic, so the scale may be an integer or a real, and
    // the result is TIME in either case.
    Builtin b = with_fixed(make(name, B::Fixed, Generic::AnyNum, {"IN1", "IN2"}, B::FixedResult), 0,
                           Elementary::TIME);
    b.fixed = Elementary::TIME;
    b.name_by_first_input = true;
    add(b);
  }
  return table;
}

const std::map<std::string, Builtin>& table() {
  // Built on the first call and constant afterwards, so the addresses of its entries can be handed
  // out.
  static const std::map<std::string, Builtin> kTable = make_table();
  return kTable;
}

// Conversions made on demand: X_TO_Y for every pair of elementary types, and
// TRUNC (REAL or LREAL to DINT), TRUNC_X (to X). Kept so pointers stay valid.
std::map<std::string, std::unique_ptr<Builtin>>& conversions() {
  static std::map<std::string, std::unique_ptr<Builtin>> kMade;
  return kMade;
}

} // namespace

// The match is exact, so the caller must pass the name in upper case. The table goes first, so its
// names are never read as conversions.
const Builtin* find_builtin(const std::string& upper) {
  const auto found = table().find(upper);
  if (found != table().end())
    return &found->second;
  auto& made = conversions();
  const auto existing = made.find(upper);
  if (existing != made.end())
    return existing->second.get();
  // These defaults serve TRUNC, which names no types: its target stays DINT and from is not used.
  // For an X_TO_Y name both are overwritten.
  Elementary from = Elementary::LREAL, to = Elementary::DINT;
  bool ok = false;
  Generic generic = Generic::AnyElementary;
  // INT_TO_REAL splits at 3: the part before is INT, and the part from 3 + 4 = 7 on is REAL.
  const size_t split = upper.find("_TO_");
  if (upper == "TRUNC") {
    ok = true;
    generic = Generic::AnyReal;
  } else if (split != std::string::npos) {
    ok = elementary_by_name(upper.substr(0, split), from) && elementary_by_name(upper.substr(split + 4), to);
  }
  // Unknown names are not stored, so each lookup of one repeats the whole search.
  if (!ok)
    return nullptr;
  auto b = std::make_unique<Builtin>(
      make(upper.c_str(), Builtin::Conversion, generic, {"IN"}, Builtin::FixedResult));
  // For a conversion, fixed holds the target type; the source type goes into fixed_inputs below.
  b->fixed = to;
  // TRUNC keeps its input generic under AnyReal, so it takes REAL and LREAL alike; the other
  // conversions accept one named source type.
  if (upper != "TRUNC") {
    b->generic_input[0] = false;
    b->fixed_inputs[0] = from;
  }
  // Taken before the move empties b. The object itself stays where it is, so the pointer remains
  // good.
  const Builtin* result = b.get();
  made.emplace(upper, std::move(b));
  return result;
}

// Literals without a type of their own are settled first, by what they could become; the rest is
// decided by category. Types that are neither elementary nor numeric literals fail every
// constraint.
bool accepts(Generic generic, const Type& type) {
  if (!type.is_elementary() && !type.is_numeric_literal())
    return false;
  // An integer literal also passes AnyReal and AnyBit, so 2 can stand where a REAL or a WORD is
  // wanted. It fails Bool, AnyString and Time.
  if (type.kind == Type::IntLiteral)
    return generic == Generic::AnyNum || generic == Generic::AnyInt || generic == Generic::AnyBit ||
           generic == Generic::AnyMagnitude || generic == Generic::AnyElementary ||
           generic == Generic::AnyReal;
  // Unlike an integer literal, 2.5 fails AnyInt and AnyBit.
  if (type.kind == Type::RealLiteral)
    return generic == Generic::AnyNum || generic == Generic::AnyReal || generic == Generic::AnyMagnitude ||
           generic == Generic::AnyElementary;
  const Category c = type.category();
  switch (generic) {
  case Generic::AnyNum:
    return c == Category::Signed || c == Category::Unsigned || c == Category::Real;
  case Generic::AnyInt:
    return c == Category::Signed || c == Category::Unsigned;
  case Generic::AnyReal:
    return c == Category::Real;
  case Generic::AnyBit:
    // BOOL counts as a bit type, which lets AND, OR, XOR and NOT work on it.
    return c == Category::Bits || c == Category::Bool;
  case Generic::AnyMagnitude:
    // AnyNum plus durations.
    return c == Category::Signed || c == Category::Unsigned || c == Category::Real || c == Category::Duration;
  case Generic::AnyElementary:
    // The check at the top has already turned away the types that are not elementary.
    return true;
  case Generic::Bool:
    return c == Category::Bool;
  case Generic::AnyString:
    return c == Category::String;
  case Generic::Time:
    return c == Category::Duration;
  }
  return false;
}

const char* generic_name(Generic generic) {
  // Indexed by the enumerator's value, so the order must follow Generic exactly: AnyBit is 3 and
  // gives ANY_BIT. A new enumerator needs its name at the same position.
  static const char* const kNames[] = {"ANY_NUM",        "ANY_INT", "ANY_REAL",   "ANY_BIT", "ANY_MAGNITUDE",
                                       "ANY_ELEMENTARY", "BOOL",    "ANY_STRING", "TIME"};
  return kNames[static_cast<int>(generic)];
}

} // namespace stc
