// The Structured Text compiler's front end and code generator on any text:
// no crash, no hang, no sanitizer report, whatever the input. Diagnostics go
// to a string; a source that compiles is generated as well.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "frontend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string printed;
  stc::Diagnostics diagnostics(&printed);
  stc::GeneratedFiles files;
  std::string stem;
  stc::compile({stc::Source{"fuzz.st", std::string(reinterpret_cast<const char*>(data), size)}}, stem, diagnostics,
               &files);
  return 0;
}
