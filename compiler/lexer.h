// The lexer: Structured Text source to tokens.
//
// Identifiers and keywords are case-insensitive: their text is kept in upper
// case. Comments are (* ... *), /* ... */ and // to the end of the line;
// pragmas { ... } are skipped. Literals keep their source text: their values
// are parsed later by the IEC literal parser (literals.h), which knows every
// type's range.
#pragma once

#include <string>
#include <vector>

#include "source.h"

namespace stc {

enum class TokenKind {
  End,
  Identifier,   // upper-cased text
  Keyword,      // upper-cased text
  Integer,      // 42, 16#FF, 2#1010_0101
  Real,         // 1.5, 2.0E-3
  TypedLiteral, // INT#-5, T#1h2m, TOD#12:00:00, COLOR#RED: prefix + '#' + body, prefix upper-cased
  String,       // 'text$N', quotes included
  Address,      // %IX0.0, %QW4, %MW10
  Symbol,       // := => .. ** <= >= <> and single characters
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
  Location at;

  bool is(TokenKind k, const char* t) const { return kind == k && text == t; }
  bool keyword(const char* t) const { return is(TokenKind::Keyword, t); }
  bool symbol(const char* t) const { return is(TokenKind::Symbol, t); }
};

// The tokens of `file`, ending with one End token. Lexical errors are
// reported to `diagnostics`; the offending characters are skipped.
std::vector<Token> tokenize(const SourceFile& file, Diagnostics& diagnostics);

// Whether an upper-cased word is a reserved keyword.
bool is_keyword(const std::string& upper);

// A token as shown in a message: 'END_IF', 'X', "end of file".
std::string describe(const Token& token);

} // namespace stc
