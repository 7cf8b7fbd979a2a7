// The parser: tokens to the syntax tree, by recursive descent with one
// function per production, and precedence climbing for expressions from one
// priority table.
//
// On a syntax error it reports the error and recovers at the next statement
// or declaration (after the next ';' or at a keyword that ends the enclosing
// construct), so one run reports every independent error. Nesting is bounded
// (kMaxDepth), so no input can exhaust the stack.
#pragma once

#include <vector>

#include "ast.h"
#include "lexer.h"

namespace stc {

constexpr int kMaxDepth = 200;           // statements and parentheses inside each other
constexpr int kMaxExpressionDepth = 500; // the depth of one expression's tree

// Parses one file's tokens into `unit` (appending). `provided` marks the
// units as provided by the runtime (the prelude).
void parse(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics, bool provided = false);

} // namespace stc
