// The compiler's diagnostics: a table of broken sources with the first
// diagnostic each must give (line:column: message), the form of a printed
// diagnostic, and one run that reports several independent errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend.h"

namespace {

// One row of the table. The strings are plain pointers to literals, so a row owns nothing and a
// copy of it stays valid for the whole run.
struct Broken {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  // The whole source text, or null when the test body builds the source itself, as for the deeply
  // nested expression.
  const char* source;
  const char* first; // "line:column: message"
};

// A program around a body, so that a row shows only what it is about. Its
// first body line is line 3.
std::string program(const std::string& declarations, const std::string& body) {
  return "PROGRAM P\n  VAR " + declarations + " END_VAR\n" + body + "\nEND_PROGRAM\n";
}

// Kept on one line for program(). The body that uses it leaves LIMIT and K untouched, which does
// not disturb a test that counts errors only.
const std::string kCountAndFlag = "COUNT : INT; FLAG : BOOL; LIMIT : INT := 10; K : INT := 3;";

const Broken kBroken[] = {
    {"MissingSemicolon", "PROGRAM P\n  VAR X : INT; END_VAR\n  X := 1\nEND_PROGRAM\n",
     "4:1: expected ';' after the assignment, found 'END_PROGRAM'"},
    {"EqualsForAssignment", "PROGRAM P\n  VAR X : INT; END_VAR\n  X = 1;\nEND_PROGRAM\n",
     "3:5: expected ':=' in an assignment, found '='"},
    {"UnknownName", "PROGRAM P\n  VAR X : INT; END_VAR\n  X := Y + 1;\nEND_PROGRAM\n",
     "3:8: unknown name 'Y'"},
    {"UnknownType", "PROGRAM P\n  VAR X : INTEGER; END_VAR\nEND_PROGRAM\n", "2:11: unknown type 'INTEGER'"},
    {"ImplicitNarrowing", "PROGRAM P\n  VAR X : INT; D : DINT; END_VAR\n  X := D;\nEND_PROGRAM\n",
     "3:8: cannot assign DINT to INT without a conversion (DINT_TO_INT)"},
    {"MixedSignedness", "PROGRAM P\n  VAR X : INT; U : UINT; END_VAR\n  X := X + U;\nEND_PROGRAM\n",
     "3:10: the operands of '+' have the types INT and UINT; convert one of them"},
    {"LiteralOutOfRange", "PROGRAM P\n  VAR S : SINT; END_VAR\n  S := 200;\nEND_PROGRAM\n",
     "3:8: the value 200 does not fit SINT"},
    {"AssignToConstant", "PROGRAM P\n  VAR CONSTANT LIMIT : INT := 5; END_VAR\n  LIMIT := 6;\nEND_PROGRAM\n",
     "3:3: 'LIMIT' is a CONSTANT"},
    {"AssignBlockInputFromOutside", "PROGRAM P\n  VAR T : TON; END_VAR\n  T.IN := TRUE;\nEND_PROGRAM\n",
     "3:5: cannot assign T.IN from outside TON; give it in the call: T(IN := ...)"},
    {"IfConditionNotBool", "PROGRAM P\n  VAR X : INT; END_VAR\n  IF X THEN X := 1; END_IF;\nEND_PROGRAM\n",
     "3:6: an IF condition must be BOOL, not INT"},
    {"ExitOutsideLoop", "PROGRAM P\n  VAR X : INT; END_VAR\n  EXIT;\nEND_PROGRAM\n",
     "3:3: EXIT outside a loop"},
    {"ConstantIndexOutOfBounds",
     "PROGRAM P\n  VAR A : ARRAY[1..3] OF INT; END_VAR\n  A[4] := 1;\nEND_PROGRAM\n",
     "3:5: the index 4 is outside the bounds 1..3"},
    {"DuplicateVariable", "PROGRAM P\n  VAR X : INT; X : BOOL; END_VAR\nEND_PROGRAM\n",
     "2:16: the variable 'X' is already declared"},
    {"UnterminatedComment", "PROGRAM P (* no end\nEND_PROGRAM\n", "1:11: unterminated comment (no *))"},
    {"UnterminatedString", "PROGRAM P\n  VAR S : STRING; END_VAR\n  S := 'abc;\nEND_PROGRAM\n",
     "3:8: unterminated string (no closing ')"},
    {"BadCharacter", "PROGRAM P\n  VAR X : INT; END_VAR\n  X := 1 ? 2;\nEND_PROGRAM\n",
     "3:10: unexpected character '?'"},
    {"StandardFunctionGeneric",
     "PROGRAM P\n  VAR X : INT; B : BOOL; END_VAR\n  X := LIMIT(0, B, 10);\nEND_PROGRAM\n",
     "3:14: a number where BOOL is expected"},
    {"SqrtOfInteger", "PROGRAM P\n  VAR X : INT; END_VAR\n  X := SQRT(X);\nEND_PROGRAM\n",
     "3:13: SQRT needs ANY_REAL, not INT"},
    {"BlockCallInExpression",
     "PROGRAM P\n  VAR T : TON; B : BOOL; END_VAR\n  B := T(IN := TRUE);\nEND_PROGRAM\n",
     "3:8: a function block call has no value: call T as a statement and read its outputs"},
    {"CaseLabelsOverlap",
     "PROGRAM P\n  VAR X : INT; Y : INT; END_VAR\n  CASE X OF 1..5: Y := 1; 3: Y := 2; "
     "END_CASE;\nEND_PROGRAM\n",
     "3:27: this CASE label overlaps an earlier one"},
    {"TaskWithoutInterval",
     "PROGRAM P END_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC TASK T(PRIORITY := 0); PROGRAM I WITH T : P; "
     "END_RESOURCE END_CONFIGURATION\n",
     "2:40: the task 'T' needs an INTERVAL"},
    {"UnknownTask",
     "PROGRAM P END_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC TASK T(INTERVAL := T#10ms); PROGRAM I WITH U "
     ": P; "
     "END_RESOURCE END_CONFIGURATION\n",
     "2:78: no task 'U' in the resource"},
    {"InstanceOfItself", "FUNCTION_BLOCK F VAR INNER : F; END_VAR END_FUNCTION_BLOCK\n",
     "1:16: 'F' holds an instance of itself"},
    {"VariableNamedAfterAPou", "FUNCTION F : INT F := 1; END_FUNCTION\nPROGRAM P\n  VAR F : INT; END_VAR\nEND_PROGRAM\n",
     "3:7: 'F' is the name of a POU; name the variable otherwise"},
    {"NestedTooDeeply", nullptr, "3:207: nested too deeply (more than 200 levels)"},
};

// Compiles one source text and returns its first error without the file name. The result of
// compile() is dropped because callers judge by the text and by the error count, which is stored
// only when a pointer is given.
std::string first_error(const std::string& text, int* errors = nullptr) {
  std::string printed;
  stc::Diagnostics diagnostics(&printed);
  std::string stem = "test";
  // The null last argument means that no generated files are handed back; these tests look at
  // diagnostics alone.
  stc::compile({stc::Source{"test.st", text}}, stem, diagnostics, nullptr);
  if (errors)
    *errors = diagnostics.errors();
  return diagnostics.first_error();
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Broken.
// Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.name; }

class BrokenSource : public testing::TestWithParam<Broken> {};

TEST_P(BrokenSource, GivesItsFirstDiagnostic) {
  const Broken& broken = GetParam();
  // Only the nesting row has a null source. Its first parenthesis is in column 8, after "  X := ",
  // so the expected column 207 is that of the 200th of the 201 parentheses.
  std::string source =
      broken.source
          ? broken.source
          : program("X : INT;", "  X := " + std::string(201, '(') + "1" + std::string(201, ')') + ";");
  int errors = 0;
  EXPECT_EQ(first_error(source, &errors), broken.first);
  // At least one, not exactly one, because a broken source may lead to follow-on errors that the
  // table does not pin down.
  EXPECT_GE(errors, 1);
}

// The lambda names each instance after its row, giving
// Table/BrokenSource.GivesItsFirstDiagnostic/UnknownName instead of a bare index that would shift
// when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Table, BrokenSource, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<Broken>& info) {
                           return std::string(info.param.name);
                         });

TEST(Diagnostics, PrintFileLineColumnTheLineAndACaret) {
  std::string printed;
  stc::Diagnostics diagnostics(&printed);
  std::string stem = "door";
  EXPECT_FALSE(
      stc::compile({stc::Source{"door.st", "PROGRAM P\n  VAR X : INT; END_VAR\n  X := Y;\nEND_PROGRAM\n"}},
                   stem, diagnostics, nullptr));
  // The source line is echoed with two extra spaces before it, and the caret line is shifted
  // equally: column 8 plus 2 puts the caret in the tenth place, under the Y.
  EXPECT_EQ(printed, "door.st:3:8: error: unknown name 'Y'\n    X := Y;\n         ^\n");
}

TEST(Diagnostics, OneRunReportsSeveralIndependentErrors) {
  // Two syntax errors in different statements and one in a declaration: all three reported.
  const std::string syntax =
      "PROGRAM P\n  VAR X : INT; Y : ; Z : INT; END_VAR\n  X := 1 +;\n  Z := ;\n  X := 2;\nEND_PROGRAM\n";
  int errors = 0;
  first_error(syntax, &errors);
  // An exact count checks both directions: fewer would mean that the parser gave up after an
  // error, more that one mistake caused follow-on errors.
  EXPECT_EQ(errors, 3);
  // Three type errors in three statements of a well-formed program: all three reported.
  const std::string types =
      program(kCountAndFlag, "  COUNT := FLAG;\n  FLAG := COUNT;\n  COUNT := UNKNOWN;\n");
  // COUNT starts in column 3 of the body line, which places FLAG, the value that cannot be
  // assigned, in column 12.
  EXPECT_EQ(first_error(types, &errors),
            "3:12: cannot assign BOOL to INT without a conversion (BOOL_TO_INT)");
  EXPECT_EQ(errors, 3);
}

TEST(Diagnostics, WarnOfUnusedVariablesAndTruncatingConversions) {
  std::string printed;
  stc::Diagnostics diagnostics(&printed);
  std::string stem = "w";
  const char* source = "FUNCTION_BLOCK F\n  VAR_INPUT D : DINT; END_VAR\n  VAR_OUTPUT X : INT; END_VAR\n"
                       "  VAR UNUSED : INT; END_VAR\n  X := DINT_TO_INT(D);\nEND_FUNCTION_BLOCK\n";
  // Warnings alone do not make a compilation fail, so the result is true here.
  EXPECT_TRUE(stc::compile({stc::Source{"w.st", source}}, stem, diagnostics, nullptr));
  // Pins the total, so that the input D, which is only read, and the output X, which is only
  // written, give no warning of their own.
  EXPECT_EQ(diagnostics.warnings(), 2);
  EXPECT_NE(printed.find("w.st:4:7: warning: the variable 'UNUSED' is never used"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("w.st:5:8: warning: the conversion DINT_TO_INT can truncate the value"),
            std::string::npos)
      << printed;
}

TEST(Diagnostics, TheDoorCompilesWithoutAWord) {
  // The door itself: no error, no warning (its spare cells are the debugger's).
  std::string printed;
  stc::Diagnostics diagnostics(&printed);
  // Left empty on purpose: compile() fills it in, and the check below expects "door".
  std::string stem;
  stc::GeneratedFiles files;
  const char* source =
      "PROGRAM P VAR A : BOOL; SPARE : BOOL; T : TON; END_VAR T(IN := A, PT := T#1s); "
      "A := T.Q; END_PROGRAM CONFIGURATION Door RESOURCE R ON PLC TASK K(INTERVAL := T#20ms, "
      "PRIORITY := 0); PROGRAM I WITH K : P; END_RESOURCE END_CONFIGURATION";
  EXPECT_TRUE(stc::compile({stc::Source{"door.st", source}}, stem, diagnostics, &files));
  // Must be wholly empty, so a warning fails the test as well. SPARE is unused like UNUSED in the
  // function block above, but as a variable of a PROGRAM it is not reported.
  EXPECT_EQ(printed, "");
  EXPECT_EQ(stem, "door");
  // Checks one row of the generated variable list: the name seen by the debugger leaves out the
  // instance, while the address goes through resource R and instance I.
  EXPECT_NE(files.variables.find("ROW(\"T.PT\", &R__I.T.PT, TC_TIME)"), std::string::npos) << files.variables;
}

} // namespace
