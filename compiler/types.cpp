/*
 * Holds the table of elementary types and answers questions from it: a type's properties, the type
 * behind a name, and whether one type converts implicitly to another. The widening rule compares
 * only category and bits, so a changed table entry changes which conversions are accepted. Type
 * names for messages are built here too.
 */
#include "types.h"

namespace stc {
namespace {

// Rows must stay in the order of the Elementary enum, because info() uses the enum value as the
// index. For REAL and LREAL the bits are the significand's precision, 24 and 53, not the storage
// width, so they can be compared with integer widths.
constexpr ElementaryInfo kElementary[] = {
    {Elementary::BOOL, "BOOL", 15, 1, Category::Bool, 1},
    {Elementary::SINT, "SINT", 2, 1, Category::Signed, 8},
    {Elementary::INT, "INT", 3, 2, Category::Signed, 16},
    {Elementary::DINT, "DINT", 0, 4, Category::Signed, 32},
    {Elementary::LINT, "LINT", 1, 8, Category::Signed, 64},
    {Elementary::USINT, "USINT", 6, 1, Category::Unsigned, 8},
    {Elementary::UINT, "UINT", 7, 2, Category::Unsigned, 16},
    {Elementary::UDINT, "UDINT", 4, 4, Category::Unsigned, 32},
    {Elementary::ULINT, "ULINT", 5, 8, Category::Unsigned, 64},
    {Elementary::BYTE, "BYTE", 11, 1, Category::Bits, 8},
    {Elementary::WORD, "WORD", 12, 2, Category::Bits, 16},
    {Elementary::DWORD, "DWORD", 13, 4, Category::Bits, 32},
    {Elementary::LWORD, "LWORD", 14, 8, Category::Bits, 64},
    {Elementary::REAL, "REAL", 8, 4, Category::Real, 24},
    {Elementary::LREAL, "LREAL", 9, 8, Category::Real, 53},
    {Elementary::TIME, "TIME", 10, 8, Category::Duration, 0},
    {Elementary::DATE, "DATE", 17, 8, Category::Calendar, 0},
    {Elementary::TOD, "TOD", 18, 8, Category::Calendar, 0},
    {Elementary::DT, "DT", 19, 8, Category::Calendar, 0},
    {Elementary::STRING, "STRING", 16, 127, Category::String, 0},
};

} // namespace

const ElementaryInfo& info(Elementary e) { return kElementary[static_cast<int>(e)]; }

// The match is case-sensitive, so the name must already be in upper case. When nothing matches, e
// is left unchanged.
bool elementary_by_name(const std::string& upper, Elementary& e) {
  for (const ElementaryInfo& entry : kElementary) {
    if (upper == entry.name) {
      e = entry.elementary;
      return true;
    }
  }
  if (upper == "TIME_OF_DAY") {
    e = Elementary::TOD;
    return true;
  }
  if (upper == "DATE_AND_TIME") {
    e = Elementary::DT;
    return true;
  }
  return false;
}

std::string Type::display() const {
  switch (kind) {
  case IntLiteral:
    return "an integer literal";
  case RealLiteral:
    return "a real literal";
  case Void:
    return "no value";
  case Array:
    // The element's own display text is used, so an array of 20-character strings reads ARRAY OF
    // STRING[20]; the bounds are not shown.
    return "ARRAY OF " + element->display();
  case Elementary_:
    if (elementary == Elementary::STRING && string_length != STRING_LENGTH_DEFAULT)
      return "STRING[" + std::to_string(string_length) + "]";
    return name;
  default:
    return name;
  }
}

bool widens_to(Elementary from, Elementary to) {
  if (from == to)
    return true;
  const ElementaryInfo& a = info(from);
  const ElementaryInfo& b = info(to);
  switch (a.category) {
  case Category::Signed:
    // A real target must hold every value exactly: INT (16) fits REAL (24), DINT (32) needs LREAL
    // (53), and LINT (64) fits neither.
    return (b.category == Category::Signed && b.bits > a.bits) ||
           (b.category == Category::Real && b.bits > a.bits);
  case Category::Unsigned:
    // A signed target must be strictly wider, since its sign takes one bit: UINT goes to DINT but
    // not to INT.
    return ((b.category == Category::Signed || b.category == Category::Unsigned) && b.bits > a.bits) ||
           (b.category == Category::Real && b.bits >= a.bits);
  case Category::Bits:
    return b.category == Category::Bits && b.bits > a.bits;
  case Category::Real:
    return b.category == Category::Real && b.bits > a.bits;
  default:
    // BOOL, TIME, the calendar types and STRING convert only to themselves, through the equality
    // test at the top.
    return false;
  }
}

} // namespace stc
