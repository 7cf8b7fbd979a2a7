#include "lexer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace stc {
namespace {

// Reserved words of the language subset we compile. Elementary type names are
// not reserved here: they are names the semantic analysis resolves.
constexpr std::array kKeywords = {
    "ACTION",
    "AND",
    "ARRAY",
    "AT",
    "BY",
    "CASE",
    "CONFIGURATION",
    "CONSTANT",
    "DO",
    "ELSE",
    "ELSIF",
    "END_ACTION",
    "END_CASE",
    "END_CONFIGURATION",
    "END_FOR",
    "END_FUNCTION",
    "END_FUNCTION_BLOCK",
    "END_IF",
    "END_PROGRAM",
    "END_REPEAT",
    "END_RESOURCE",
    "END_STRUCT",
    "END_TYPE",
    "END_VAR",
    "END_WHILE",
    "EXIT",
    "FALSE",
    "FOR",
    "FUNCTION",
    "FUNCTION_BLOCK",
    "IF",
    "INTERVAL",
    "MOD",
    "NON_RETAIN",
    "NOT",
    "OF",
    "ON",
    "OR",
    "PRIORITY",
    "PROGRAM",
    "REPEAT",
    "RESOURCE",
    "RETAIN",
    "RETURN",
    "SINGLE",
    "STRUCT",
    "TASK",
    "THEN",
    "TO",
    "TRUE",
    "TYPE",
    "UNTIL",
    "VAR",
    "VAR_ACCESS",
    "VAR_CONFIG",
    "VAR_EXTERNAL",
    "VAR_GLOBAL",
    "VAR_INPUT",
    "VAR_IN_OUT",
    "VAR_OUTPUT",
    "VAR_TEMP",
    "WHILE",
    "WITH",
    "XOR",
};

// Plain ASCII ranges, independent of the locale. The underscore counts as a letter, so _X is a
// word, while a byte of a UTF-8 sequence is neither letter nor digit.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = upper(c);
  return out;
}

// The characters that may follow '#' in a typed literal with this prefix.
enum class BodyKind { Duration, Date, TimeOfDay, DateTime, Other };

// Expects the prefix in upper case, as word() passes it. INT, REAL or the name of an enumeration
// falls through to Other.
BodyKind body_kind(const std::string& prefix) {
  if (prefix == "T" || prefix == "TIME" || prefix == "LT" || prefix == "LTIME")
    return BodyKind::Duration;
  if (prefix == "D" || prefix == "DATE")
    return BodyKind::Date;
  if (prefix == "TOD" || prefix == "TIME_OF_DAY")
    return BodyKind::TimeOfDay;
  if (prefix == "DT" || prefix == "DATE_AND_TIME")
    return BodyKind::DateTime;
  return BodyKind::Other;
}

// The set decides where a literal ends before an operator: T#5s-T#1s splits at the '-', because a
// duration has no dashes, while a date keeps them. Other admits '#' so that INT#16#FF stays one
// token.
bool body_char(BodyKind kind, char c) {
  switch (kind) {
  case BodyKind::Duration:
    return is_alnum(c) || c == '.';
  case BodyKind::Date:
    return is_digit(c) || c == '-';
  case BodyKind::TimeOfDay:
    return is_digit(c) || c == ':' || c == '.';
  case BodyKind::DateTime:
    return is_digit(c) || c == '-' || c == ':' || c == '.';
  case BodyKind::Other:
    return is_alnum(c) || c == '.' || c == '#';
  }
  return false;
}

class Lexer {
public:
  Lexer(const SourceFile& file, Diagnostics& diagnostics)
      : file_(file), text_(file.text()), diagnostics_(diagnostics) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    for (;;) {
      skip_space_and_comments();
      std::optional<Token> next_token = next();
      if (!next_token)
        continue; // a character that starts no token, reported
      Token token = std::move(*next_token);
      const bool end = token.kind == TokenKind::End;
      tokens.push_back(std::move(token));
      if (end)
        return tokens;
    }
  }

private:
  // Past the end this yields '\0', which is no letter, digit or symbol, so loops that test peek()
  // stop there without a bounds check of their own.
  char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  Location here(size_t offset) const { return Location{&file_, offset}; }

  void skip_space_and_comments() {
    for (;;) {
      while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                     text_[pos_] == '\r' || text_[pos_] == '\f' || text_[pos_] == '\v'))
        ++pos_;
      if (peek() == '(' && peek(1) == '*')
        skip_block(2, "*)", "comment");
      else if (peek() == '/' && peek(1) == '*')
        skip_block(2, "*/", "comment");
      else if (peek() == '{')
        skip_block(1, "}", "pragma");
      else if (peek() == '/' && peek(1) == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n')
          ++pos_;
      } else
        return;
    }
  }

  // `opener` is the length of the opening mark. Searching behind it keeps "(*)" from closing
  // itself with its own star. Comments do not nest: the first closer ends the block. Without a
  // closer the rest of the text is dropped, and the error points at the opening mark.
  void skip_block(size_t opener, std::string_view closer, const char* what) {
    const size_t start = pos_;
    const size_t end = text_.find(closer, pos_ + opener);
    if (end == std::string::npos) {
      diagnostics_.error(here(start),
                         std::string("unterminated ") + what + " (no " + std::string(closer) + ")");
      pos_ = text_.size();
    } else {
      pos_ = end + closer.size();
    }
  }

  Token make(TokenKind kind, size_t start, std::string text) const {
    return Token{kind, std::move(text), here(start)};
  }

  std::optional<Token> next() {
    const size_t start = pos_;
    if (pos_ >= text_.size())
      return make(TokenKind::End, start, "");
    const char c = text_[pos_];
    if (is_letter(c))
      return word(start);
    if (is_digit(c))
      return number(start);
    if (c == '\'')
      return string(start);
    if (c == '%')
      return address(start);
    return symbol(start);
  }

  Token word(size_t start) {
    while (is_alnum(peek()))
      ++pos_;
    std::string text = upper(std::string_view(text_).substr(start, pos_ - start));
    // Elementary type names are not keywords, so INT#5 passes this test. After a reserved word the
    // '#' is left to become a symbol of its own.
    if (peek() == '#' && !is_keyword(text))
      return typed_literal(start, text);
    if (text == "TRUE" || text == "FALSE")
      return make(TokenKind::Keyword, start, text);
    return make(is_keyword(text) ? TokenKind::Keyword : TokenKind::Identifier, start, text);
  }

  // PREFIX#body: the body's characters depend on the prefix; a sign may lead.
  Token typed_literal(size_t start, const std::string& prefix) {
    ++pos_; // '#'
    const BodyKind kind = body_kind(prefix);
    const size_t body_start = pos_;
    if (peek() == '-' || peek() == '+')
      ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // The exponent sign of REAL#1.5E-3 belongs to the body too.
      const bool exponent_sign = (c == '-' || c == '+') && kind == BodyKind::Other && pos_ > body_start &&
                                 upper(text_[pos_ - 1]) == 'E' &&
                                 is_digit(text_[body_start + (text_[body_start] == '-')]);
      // In REAL#1.5E-3 the '-' follows an E and the body starts with a digit, so it stays. In
      // COLOR#BLUE-1 the body starts with B, so the literal ends before the '-' and the
      // subtraction remains.
      if (!body_char(kind, c) && !exponent_sign)
        break;
      ++pos_;
    }
    if (pos_ == body_start)
      diagnostics_.error(here(start), "expected a value after " + quoted(prefix + "#"));
    return make(TokenKind::TypedLiteral, start,
                prefix + "#" + std::string(text_.substr(body_start, pos_ - body_start)));
  }

  Token number(size_t start) {
    while (is_digit(peek()) || peek() == '_')
      ++pos_;
    if (peek() == '#') { // based literal: 16#FF
      ++pos_;
      const size_t digits = pos_;
      while (is_alnum(peek()))
        ++pos_;
      // Whether the digits suit the base is not checked here: 2#19 leaves as an Integer token, and
      // its value is judged when the literal is parsed.
      if (pos_ == digits)
        diagnostics_.error(here(start), "expected digits after the base");
      return make(TokenKind::Integer, start, upper(std::string_view(text_).substr(start, pos_ - start)));
    }
    bool real = false;
    // The digit after the dot is required so that the range 1..5 reads as 1, '..' and 5 instead of
    // a real number.
    if (peek() == '.' && is_digit(peek(1))) {
      real = true;
      ++pos_;
      while (is_digit(peek()) || peek() == '_')
        ++pos_;
    }
    if ((peek() == 'e' || peek() == 'E') &&
        (is_digit(peek(1)) || ((peek(1) == '-' || peek(1) == '+') && is_digit(peek(2))))) {
      real = true;
      // Steps over the E and the character after it, which the condition has shown to be a digit
      // or a sign before a digit. For 1E5 that is the whole exponent; for 1E-5 the loop still
      // reads the 5.
      pos_ += 2;
      while (is_digit(peek()))
        ++pos_;
    }
    if (is_letter(peek())) {
      diagnostics_.error(here(pos_), "unexpected " + quoted(std::string(1, peek())) + " in a number");
      // Swallows the rest of the word, so 12abc gives one error and one token, not a number
      // followed by an identifier.
      while (is_alnum(peek()))
        ++pos_;
    }
    return make(real ? TokenKind::Real : TokenKind::Integer, start,
                upper(std::string_view(text_).substr(start, pos_ - start)));
  }

  Token string(size_t start) {
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '\'' && text_[pos_] != '\n') {
      // A '$' takes the next character with it, so the quote in '$'' does not end the string. A
      // line break is not taken this way, because it must still stop the loop.
      if (text_[pos_] == '$' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n')
        ++pos_;
      ++pos_;
    }
    if (peek() != '\'') {
      diagnostics_.error(here(start), "unterminated string (no closing ')");
      // The missing quote is added so that the token has the same quoted shape as a complete
      // string.
      return make(TokenKind::String, start, std::string(text_.substr(start, pos_ - start)) + "'");
    }
    ++pos_;
    return make(TokenKind::String, start, std::string(text_.substr(start, pos_ - start)));
  }

  Token address(size_t start) {
    ++pos_;
    // The dot belongs to the address when a digit follows, which keeps %IX0.0 whole.
    while (is_alnum(peek()) || (peek() == '.' && is_digit(peek(1))))
      ++pos_;
    return make(TokenKind::Address, start, upper(std::string_view(text_).substr(start, pos_ - start)));
  }

  std::optional<Token> symbol(size_t start) {
    static constexpr std::array kPairs = {":=", "=>", "..", "**", "<=", ">=", "<>"};
    // Pairs are tried before single characters; otherwise := would come out as ':' and '='.
    for (const char* pair : kPairs) {
      if (peek() == pair[0] && peek(1) == pair[1]) {
        pos_ += 2;
        return make(TokenKind::Symbol, start, pair);
      }
    }
    static constexpr std::string_view kSingles = ":;,.()[]+-*/=<>&^#";
    // The cursor moves before the character is checked. If a rejected character were left in
    // place, run() would meet it again forever.
    const char c = text_[pos_++];
    if (kSingles.find(c) == std::string_view::npos) {
      // The cast keeps bytes above 127 positive. A two-byte character such as é is reported twice,
      // as byte 195 and byte 169.
      const unsigned byte = static_cast<unsigned char>(c);
      std::string shown =
          byte >= 0x20 && byte < 0x7f ? quoted(std::string(1, c)) : "byte " + std::to_string(byte);
      diagnostics_.error(here(start), "unexpected character " + shown);
      return std::nullopt;
    }
    return make(TokenKind::Symbol, start, std::string(1, c));
  }

  // The Location of a token holds the address of this file, so the SourceFile must live as long as
  // those locations are used.
  const SourceFile& file_;
  std::string_view text_;
  Diagnostics& diagnostics_;
  size_t pos_ = 0;
};

} // namespace

// The comparison is exact, so the word must already be in upper case. The search is linear and
// does not depend on the order of the table.
bool is_keyword(const std::string& upper) {
  return std::find(kKeywords.begin(), kKeywords.end(), std::string_view(upper)) != kKeywords.end();
}

std::vector<Token> tokenize(const SourceFile& file, Diagnostics& diagnostics) {
  return Lexer(file, diagnostics).run();
}

std::string describe(const Token& token) {
  // The End token has empty text, which would show as a pair of quotes with nothing between them.
  if (token.kind == TokenKind::End)
    return "the end of the file";
  return quoted(token.text);
}

} // namespace stc
