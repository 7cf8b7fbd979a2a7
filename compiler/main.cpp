// brevanti-stc: compiles IEC 61131-3 Structured Text into the application
// layer of the runtime.
//
//   brevanti-stc [-o DIR] [--name STEM] FILE.st...
//
// writes DIR/STEM.h, DIR/STEM.cpp, DIR/STEM_variables.h and DIR/STEM_table.cpp
// (STEM: the configuration's name in lower case, for Config0 config0; with
// no configuration the first file's name without .st). Files whose content is unchanged are not
// rewritten, so a build does not recompile what did not change. Exit status
// 1 on any error (after every error it found), 0 otherwise.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend.h"

namespace {

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
  std::string old;
  if (read_file(path.string(), old) && old == text)
    return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

int compile_files(int argc, char** argv) {
  CLI::App app{"brevanti-stc: compiles IEC 61131-3 Structured Text into the runtime's application layer"};
  std::string directory = ".";
  std::string stem;
  std::vector<std::string> inputs;
  bool check_only = false;
  app.add_option("-o,--output", directory, "Directory of the generated files (default: the current one)");
  app.add_option("--name", stem,
                 "Name of the generated files (default: the configuration's name in lower case)");
  app.add_flag("--check", check_only, "Check the sources only; write nothing");
  app.add_option("FILE.st", inputs, "Structured Text sources")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    app.exit(error);                           // prints the usage or --help
    return error.get_exit_code() == 0 ? 0 : 1; // a usage error is an error like any other
  }

  stc::Diagnostics diagnostics;
  std::vector<stc::Source> sources;
  for (const std::string& input : inputs) {
    stc::Source source;
    source.name = std::filesystem::path(input).filename().string();
    if (!read_file(input, source.text)) {
      diagnostics.error("cannot read " + input);
      continue;
    }
    sources.push_back(std::move(source));
  }
  stc::GeneratedFiles files;
  if (diagnostics.errors() > 0 || !stc::compile(sources, stem, diagnostics, check_only ? nullptr : &files))
    return 1;
  if (check_only)
    return 0;
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  const std::filesystem::path dir(directory);
  if (!write_if_changed(dir / (stem + ".h"), files.header) ||
      !write_if_changed(dir / (stem + ".cpp"), files.code) ||
      !write_if_changed(dir / (stem + "_variables.h"), files.variables) ||
      !write_if_changed(dir / (stem + "_table.cpp"), files.table)) {
    fprintf(stderr, "brevanti-stc: error: cannot write the generated files in %s\n", directory.c_str());
    return 1;
  }
  return 0;
}

} // namespace

// Every failure is a diagnostic and exit status 1, never an uncaught exception.
int main(int argc, char** argv) {
  try {
    return compile_files(argc, argv);
  } catch (const std::exception& error) {
    fprintf(stderr, "brevanti-stc: error: %s\n", error.what());
    return 1;
  }
}
