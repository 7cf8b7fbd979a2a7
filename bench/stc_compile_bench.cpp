// brevanti-stc's speed: the whole compile (lex, parse, analyse, generate) of
// a generated program of about 20 000 lines with many blocks, programs and instances,
// in process and on one core. Goal: under 1 s.
#include <stdio.h>

#include <string>

#include <benchmark/benchmark.h>

#include "frontend.h"

namespace {

// 190 function blocks of ~100 lines (a state machine over CASE, arithmetic,
// a timer), 30 programs each holding five block instances, one
// configuration running the 30 programs in three tasks.
std::string generated_program(int& lines) {
  // The text depends only on the constants below, with no random input, so each run of the
  // benchmark compiles the same program.
  std::string text;
  lines = 0;
  // Newlines are added only here, so the count matches the text. With these constants it comes to
  // 190 * 103 + 30 * 21 + 37 = 20237 lines.
  auto line = [&](const std::string& s) {
    text += s;
    text += '\n';
    ++lines;
  };
  constexpr int kBlocks = 190, kPrograms = 30;
  for (int b = 0; b < kBlocks; ++b) {
    line("FUNCTION_BLOCK STAGE" + std::to_string(b));
    // The default differs per block, from 100 in STAGE0 to 289 in STAGE189.
    line("  VAR_INPUT START : BOOL; LIMIT : DINT := " + std::to_string(100 + b) + "; END_VAR");
    line("  VAR_OUTPUT DONE : BOOL; COUNT : DINT; LEVEL : REAL; END_VAR");
    line("  VAR STATE : INT; DELAY : TON; TABLE : ARRAY[0..9] OF DINT; I : INT; END_VAR");
    line("  CASE STATE OF");
    for (int s = 0; s < 10; ++s) {
      line("    " + std::to_string(s) + ":");
      line("      COUNT := COUNT + " + std::to_string(s + 1) + ";");
      line("      LEVEL := LEVEL * 0.5 + REAL#" + std::to_string(s) + ".25;");
      line("      IF COUNT > LIMIT THEN");
      // The states form a ring: 0 leads to 1 and 9 wraps to 0, so the target is always one of the
      // CASE labels.
      line("        STATE := " + std::to_string((s + 1) % 10) + ";");
      line("        COUNT := 0;");
      line("      ELSIF START AND NOT DONE THEN");
      line("        TABLE[" + std::to_string(s) + "] := TABLE[" + std::to_string(s) + "] + COUNT;");
      line("      END_IF;");
    }
    line("  END_CASE;");
    line("  FOR I := 0 TO 9 DO");
    line("    TABLE[I] := TABLE[I] / 2 + 1;");
    line("  END_FOR;");
    line("  DELAY(IN := START, PT := T#150ms);");
    line("  DONE := DELAY.Q OR STATE = 9;");
    line("END_FUNCTION_BLOCK");
    line("");
  }
  for (int p = 0; p < kPrograms; ++p) {
    line("PROGRAM LINE" + std::to_string(p));
    line("  VAR");
    // Each program takes the next five block types: LINE0 holds STAGE0 to STAGE4, LINE29 holds
    // STAGE145 to STAGE149. The later blocks are compiled without an instance, and the modulo
    // keeps the names valid if kPrograms grows.
    for (int i = 0; i < 5; ++i)
      line("    S" + std::to_string(i) + " : STAGE" + std::to_string((p * 5 + i) % kBlocks) + ";");
    line("    RUNNING : BOOL := TRUE; TOTAL : DINT;");
    line("  END_VAR");
    for (int i = 0; i < 5; ++i) {
      line("  S" + std::to_string(i) + "(START := RUNNING, LIMIT := " + std::to_string(50 + i) + ");");
      line("  TOTAL := TOTAL + S" + std::to_string(i) + ".COUNT;");
    }
    line("END_PROGRAM");
    line("");
  }
  line("CONFIGURATION Plant");
  line("  RESOURCE CELL ON PLC");
  line("    TASK FAST(INTERVAL := T#10ms, PRIORITY := 0);");
  line("    TASK MEDIUM(INTERVAL := T#20ms, PRIORITY := 1);");
  line("    TASK SLOW(INTERVAL := T#100ms, PRIORITY := 2);");
  static const char* const kTasks[] = {"FAST", "MEDIUM", "SLOW"};
  // Deals the programs out in turn, ten to a task: L0 goes to FAST, L1 to MEDIUM, L2 to SLOW, L3
  // to FAST again.
  for (int p = 0; p < kPrograms; ++p)
    line("    PROGRAM L" + std::to_string(p) + " WITH " + kTasks[p % 3] + " : LINE" + std::to_string(p) + ";");
  line("  END_RESOURCE");
  line("END_CONFIGURATION");
  return text;
}

void BM_compile_generated_program(benchmark::State& state) {
  int lines = 0;
  // Built before the loop, so generating the source is not timed.
  const std::string text = generated_program(lines);
  size_t generated = 0;
  for (auto _ : state) {
    // Fresh in each iteration, so no messages or code carry over from the previous compile. As
    // diagnostics is given its address, printed is declared first and so destroyed last.
    std::string printed;
    stc::Diagnostics diagnostics(&printed);
    stc::GeneratedFiles files;
    std::string stem;
    if (!stc::compile({stc::Source{"plant.st", text}}, stem, diagnostics, &files)) {
      // A failed compile ends the run with an error, not a time; the message is cut to its first
      // 300 characters.
      state.SkipWithError(("the generated program does not compile: " + printed.substr(0, 300)).c_str());
      return;
    }
    // Overwritten, not summed: the counter reports the size of a single compile's output.
    generated = files.code.size() + files.header.size() + files.variables.size();
    benchmark::DoNotOptimize(generated);
  }
  state.counters["lines"] = lines;
  state.counters["generated_bytes"] = static_cast<double>(generated);
}
BENCHMARK(BM_compile_generated_program)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
