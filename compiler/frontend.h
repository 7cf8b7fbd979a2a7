// The compiler as one call: sources in, generated files out, for the driver,
// the tests, the fuzz target and the benchmark.
#pragma once

#include <string>
#include <vector>

#include "codegen.h"
#include "source.h"

namespace stc {

struct Source {
  std::string name; // as diagnostics and run-time check reports show it
  std::string text;
};

// The interfaces of the blocks the runtime provides (compiler/prelude/standard_blocks.st).
extern const char* const kPrelude;

// Lexes, parses and analyses the prelude and `sources`; when no error was
// reported and `out` is not null, generates the files named after `stem`
// (when empty: the configuration's name in lower case, else the first
// source's name without its extension; `stem` receives it). Returns whether
// no error was reported.
bool compile(const std::vector<Source>& sources, std::string& stem, Diagnostics& diagnostics,
             GeneratedFiles* out);

} // namespace stc
