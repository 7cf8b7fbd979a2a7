/*
 * Runs a compilation as a straight pipeline: the prelude and then the sources are tokenized and
 * parsed into one Unit, which is analysed into a Model from which the code is generated. Errors
 * collect in the caller's Diagnostics, and a nonzero count stops the run after parsing or after
 * analysis.
 */
#include "frontend.h"

#include <memory>

#include "lexer.h"
#include "parser.h"
#include "sema.h"

namespace stc {
namespace {

std::string default_stem(const Model& model, const std::vector<Source>& sources) {
  std::string stem;
  if (model.has_config) {
    stem = model.config.name;
  } else if (!sources.empty()) {
    stem = sources.front().name;
    const size_t dot = stem.rfind('.');
    // The dot must not be the first character: "mix.st" gives "mix", but ".st" stays whole, since
    // cutting it would leave an empty stem.
    if (dot != std::string::npos && dot > 0)
      stem.resize(dot);
  } else {
    stem = "program";
  }
  for (char& c : stem)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return stem;
}

} // namespace

bool compile(const std::vector<Source>& sources, std::string& stem, Diagnostics& diagnostics,
             GeneratedFiles* out) {
  std::vector<std::unique_ptr<SourceFile>> files;
  files.push_back(std::make_unique<SourceFile>("prelude/standard_blocks.st", kPrelude));
  for (const Source& source : sources)
    files.push_back(std::make_unique<SourceFile>(source.name, source.text));
  Unit unit;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::vector<Token> tokens = tokenize(*files[i], diagnostics);
    // Index 0 is the prelude, pushed first above, so its units are the ones marked as provided.
    parse(tokens, unit, diagnostics, i == 0);
  }
  if (diagnostics.errors() > 0)
    return false; // analysis of a broken tree would mostly repeat the syntax errors
  Model model;
  analyse(unit, model, diagnostics);
  if (diagnostics.errors() > 0)
    return false;
  if (stem.empty())
    stem = default_stem(model, sources);
  if (out)
    *out = generate(model, stem, sources.empty() ? stem + ".st" : sources.front().name);
  return true;
}

} // namespace stc
