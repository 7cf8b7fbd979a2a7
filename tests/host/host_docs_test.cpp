// The docs' examples, run: every fenced block marked `console run` in
// README.md, host/USAGE.md and docs/*.md is a list of commands (`$ ...`),
// each followed by what it prints. The test runs each command with /bin/sh
// in a fresh directory, with the built brevanti-host first on PATH, and
// compares what it printed, on standard output and error as a terminal
// shows them, with the block:
// - each printed line is matched by one line of the block and each line of
//   the block by one printed line, in any order (the host's threads print
//   side by side); a block line "..." lets further lines through;
// - in a block line, a number stands for any number (ticks, times, figures),
//   an absolute path for any absolute path, and "..." for any text.
// The directory mimics the repository's root: `include` and `build/default`
// (the built host and library) are there, and so is every file a document
// gives as a fenced block with a file name (```c host_example.c).
// Besides, every option that --help lists is in the docs' option tables.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "host_process.h"

namespace fs = std::filesystem;

namespace {

struct Command {
  std::string line;               // after "$ "
  std::vector<std::string> shown; // what the block shows it print
  bool more = false;              // a "..." line: further lines pass
};

struct Example {
  std::string where; // FILE:LINE of the block
  std::vector<Command> commands;
  std::vector<std::pair<std::string, std::string>> files; // the document's, by name
};

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<Example> examples_in(const std::string& relative) {
  const std::vector<std::string> lines = lines_of(std::string(SOURCE_DIR) + "/" + relative);
  std::vector<Example> examples;
  std::vector<std::pair<std::string, std::string>> files;
  const std::regex file_fence("^```[a-z]+ ([A-Za-z0-9_.-]+\\.[a-z]+)$");
  Example* open = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::smatch file;
    if (!open && std::regex_match(line, file, file_fence)) {
      std::string text;
      for (++i; i < lines.size() && lines[i] != "```"; ++i)
        text += lines[i] + "\n";
      files.emplace_back(file[1], text);
      continue;
    }
    if (!open) {
      if (line == "```console run") {
        examples.push_back({relative + ":" + std::to_string(i + 1), {}, {}});
        open = &examples.back();
      }
      continue;
    }
    if (line == "```") {
      open = nullptr;
    } else if (line.rfind("$ ", 0) == 0) {
      open->commands.push_back({line.substr(2), {}, false});
    } else if (!open->commands.empty()) {
      Command& command = open->commands.back();
      if (line == "...")
        command.more = true;
      else
        command.shown.push_back(line);
    }
  }
  for (Example& example : examples)
    example.files = files;
  return examples;
}

std::vector<Example> all_examples() {
  std::vector<Example> all;
  std::vector<std::string> files{"README.md", "host/USAGE.md"};
  for (const auto& entry : fs::directory_iterator(std::string(SOURCE_DIR) + "/docs"))
    if (entry.path().extension() == ".md")
      files.push_back("docs/" + entry.path().filename().string());
  for (const std::string& file : files)
    for (Example& example : examples_in(file))
      all.push_back(std::move(example));
  return all;
}

// A line of a block as a pattern: numbers, absolute paths and "..." vary.
std::regex pattern_of(const std::string& line) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string text;
  for (size_t i = 0; i < line.size();) {
    if (line.compare(i, 3, "...") == 0) {
      text += ".*";
      i += 3;
    } else if (isdigit(static_cast<unsigned char>(line[i]))) {
      while (i < line.size() && (isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.') &&
             !(line[i] == '.' && (i + 1 >= line.size() || !isdigit(static_cast<unsigned char>(line[i + 1])))))
        ++i;
      text += "[0-9]+(\\.[0-9]+)*";
    } else if (line[i] == '/' && (i == 0 || line[i - 1] == ' ')) {
      while (i < line.size() && line[i] != ' ' && line[i] != ':' && line[i] != ',' && line[i] != ')')
        ++i;
      text += "/[^ :,)]*";
    } else {
      text += std::regex_replace(std::string(1, line[i]), special, "\\$&");
      ++i;
    }
  }
  return std::regex(text);
}

// What does not match, one line each; empty when the printed lines and the
// block's agree.
std::string compare(const std::vector<std::string>& shown, const std::vector<std::string>& printed, bool more,
                    const char* stream) {
  std::vector<bool> used(printed.size(), false);
  std::string report;
  for (const std::string& line : shown) {
    const std::regex pattern = pattern_of(line);
    bool found = false;
    for (size_t i = 0; i < printed.size() && !found; ++i)
      if (!used[i] && std::regex_match(printed[i], pattern))
        used[i] = found = true;
    if (!found)
      report += std::string("  shown, not printed on ") + stream + ": " + line + "\n";
  }
  if (!more)
    for (size_t i = 0; i < printed.size(); ++i)
      if (!used[i])
        report += std::string("  printed on ") + stream + ", not shown: " + printed[i] + "\n";
  return report;
}

std::string name_of(const Example& example) {
  std::string name = example.where;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

std::string test_name(const testing::TestParamInfo<Example>& info) { return name_of(info.param); }

void PrintTo(const Example& example, std::ostream* out) { *out << example.where; }

class DocsExample : public testing::TestWithParam<Example> {};

TEST_P(DocsExample, PrintsWhatTheDocsShow) {
  const Example& example = GetParam();
  const std::string path = fs::path(HOST_EXE).parent_path().string() + ":" + getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  // A directory of its own, without retain files: the block shows a first run.
  const fs::path directory = fs::current_path() / name_of(example);
  fs::create_directories(directory / "build");
  fs::current_path(directory);
  fs::create_directory_symlink(fs::path(SOURCE_DIR) / "include", "include");
  fs::create_directory_symlink(fs::path(HOST_EXE).parent_path(), "build/default");
  for (const auto& [name, text] : example.files)
    std::ofstream(name) << text;
  std::string report;
  for (const Command& command : example.commands) {
    HostProcess process;
    ASSERT_TRUE(process.start("/bin/sh", {"-c", command.line})) << command.line;
    process.close_input();
    ASSERT_TRUE(process.wait_exit(std::chrono::seconds(60))) << command.line << "\n" << process.all_output();
    std::vector<std::string> printed = process.out_lines();
    printed.insert(printed.end(), process.err_lines().begin(), process.err_lines().end());
    const std::string differences = compare(command.shown, printed, command.more, "the terminal");
    if (!differences.empty())
      report += "$ " + command.line + "\n" + differences;
  }
  EXPECT_TRUE(report.empty()) << example.where << ": the example does not show what the host prints\n"
                              << report;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsExample, testing::ValuesIn(all_examples()), test_name);

TEST(Docs, NumbersPathsAndEllipsesVaryNothingElse) {
  const struct {
    const char* shown;
    const char* printed;
    bool matches;
  } cases[] = {
      {"1 door closed at 0%", "180 door closed at 0%", true},
      {"1 door closed at 0%", "180 door open at 0%", false},
      {"started /opt/x.so: 40 variables, cycle T#20ms", "started /a/b/libB1.so: 41 variables, cycle T#10ms",
       true},
      {"started /opt/x.so: 40 variables", "started here: 40 variables", false},
      {"web console http://127.0.0.1:8080/", "web console http://127.0.0.1:38417/", true},
      {"{\"retain\":{\"state\":\"ok\",...}}", "{\"retain\":{\"state\":\"ok\",\"since\":null}}", true},
      {"lead 24.9%", "lead 24%", true},
      {"lead 24.9%", "lead x%", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::regex_match(c.printed, pattern_of(c.shown)), c.matches) << c.shown << " / " << c.printed;
  // Every printed line needs its shown one, and the other way round.
  EXPECT_EQ(compare({"a 1"}, {"a 2", "b"}, false, "out"), "  printed on out, not shown: b\n");
  EXPECT_EQ(compare({"a 1", "c"}, {"a 2"}, false, "out"), "  shown, not printed on out: c\n");
  EXPECT_EQ(compare({"a 1"}, {"a 2", "b"}, true, "out"), "");
}

TEST(Docs, ThereAreExamplesToRun) { EXPECT_GE(all_examples().size(), 5u); }

// Every option of --help is in the docs' option tables (README.md for the
// host's own, host/USAGE.md, or the front end's page in docs/).
TEST(Docs, EveryOptionOfTheHelpIsDocumented) {
  HostProcess help;
  ASSERT_EQ(run_host_to_end({"--help"}, help), 0);
  std::string docs;
  for (const char* file : {"README.md", "host/USAGE.md", "docs/modbus.md", "docs/mqtt.md"}) {
    std::ifstream in(std::string(SOURCE_DIR) + "/" + file);
    docs += std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::ifstream readme(std::string(SOURCE_DIR) + "/README.md");
  const std::string readme_text(std::istreambuf_iterator<char>(readme), {});
  // In a table's row, as `--name` followed by no more of a name.
  auto in_table = [](const std::string& text, const std::string& name) {
    return std::regex_search(text, std::regex("(^|\n)\\|[^\n]*`" + name + "([^a-z-][^\n]*)?\n"));
  };
  const std::regex option("^ +(-h, )?(--[a-z][a-z-]*)");
  int options = 0;
  for (const std::string& line : help.out_lines()) {
    std::smatch match;
    if (!std::regex_search(line, match, option))
      continue;
    const std::string name = match[2];
    ++options;
    EXPECT_TRUE(in_table(docs, name)) << name << " is in --help but in no option table";
    // The README's table has the host's options and each front end's first.
    const bool front_end_detail = name.rfind("--modbus-", 0) == 0 || name.rfind("--mqtt-", 0) == 0;
    if (!front_end_detail) {
      EXPECT_TRUE(in_table(readme_text, name)) << name << " is not in README.md's table";
    }
  }
  EXPECT_GT(options, 20);
}

} // namespace
