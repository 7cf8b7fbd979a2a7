// The syntax tree: plain structs that the parser builds and the semantic
// analysis annotates (the fields under "set by the analysis").
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "source.h"

namespace stc {

struct Type;
struct Variable;
struct Pou;
struct Builtin;

// ---- Expressions --------------------------------------------------------

enum class ExprKind {
  Literal, // text: the source text
  Name,    // text: the identifier
  Member,  // operands[0].text
  Index,   // operands[0][operands[1], ...]
  Unary,   // text: "-" or "NOT"; operands[0]
  Binary,  // text: the operator, upper-cased ("+", "AND", "MOD", "**", "<="); operands[0], operands[1]
  Call,    // operands[0] the callee (a Name or Member); arguments
};

enum class LiteralKind { Integer, Real, Bool, Typed, String };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// One argument of a call: positional (no name), formal input `name := value`
// or formal output `name => value` (value is then the destination).
struct Argument {
  std::string name;
  Location at;
  bool output = false;
  ExprPtr value;
  const Variable* parameter = nullptr; // set by the analysis: the input or output it goes to
};

// A value known at compile time: integers (and enumeration values, BOOL) in
// `integer`, reals in `real`, TIME/DATE/TOD/DT in `integer` as nanoseconds.
struct Constant {
  bool known = false;
  bool is_real = false;
  int64_t integer = 0;
  uint64_t bits = 0; // the unsigned view of a 64-bit value
  bool big = false;  // the value is `bits`, above INT64_MAX
  double real = 0;
};

struct Expr {
  ExprKind kind = ExprKind::Literal;
  Location at;
  std::string text;
  LiteralKind literal = LiteralKind::Integer;
  std::vector<ExprPtr> operands;
  std::vector<Argument> arguments;
  int depth = 1; // of the tree below, bounded by the parser

  // Set by the analysis.
  const Type* type = nullptr;
  const Variable* variable = nullptr;  // a Name that is a variable, a Member's member
  const Pou* callee = nullptr;         // a call of a user function or a block instance's type
  const Builtin* builtin = nullptr;    // a call of a standard function
  const Type* operand_type = nullptr;  // the type a standard function or operator works in
  int enum_value = -1;                 // a Name that is an enumeration value
  const Type* exponent_type = nullptr; // '**': the exponent's type
  std::vector<Expr*> ordered;          // a standard function's operands in the standard's order
  std::string string;                  // a string literal's bytes
  std::string function;                // an operator of TIME and dates: the standard function it calls
  bool counted = false;                // that function takes an operand count (ADD, MUL)
  Constant constant;
};

// ---- Types in declarations ---------------------------------------------

struct TypeSpec;
using TypeSpecPtr = std::shared_ptr<TypeSpec>;
struct VarDecl;

struct Range {
  ExprPtr low, high;
};

struct TypeSpec {
  enum Kind { Named, String, Enum, Struct, Array, Subrange };
  Kind kind = Named;
  Location at;
  std::string name;                // Named, Subrange: the base type's name
  ExprPtr length;                  // String: STRING[n]
  std::vector<std::string> values; // Enum
  std::vector<Location> value_at;  // Enum
  std::vector<VarDecl> members;    // Struct
  std::vector<Range> dimensions;   // Array
  TypeSpecPtr element;             // Array
  ExprPtr low, high;               // Subrange
};

// An initial value: an expression, an array's list [1, 2, 3(0)] or a
// structure's (X := 1, Y := 2).
struct Initializer;
using InitializerPtr = std::shared_ptr<Initializer>;
struct Initializer {
  enum Kind { Value, ArrayList, StructList };
  Kind kind = Value;
  Location at;
  ExprPtr value;
  std::vector<InitializerPtr> elements; // ArrayList
  std::vector<ExprPtr> repeats;         // ArrayList: the count of each element, null for 1
  std::vector<std::string> names;       // StructList
  std::vector<InitializerPtr> members;  // StructList
};

// ---- Declarations ------------------------------------------------------

enum class Section { Var, Input, Output, InOut, Temp, Global, External };

struct VarDecl {
  std::string name;
  Location at;
  Section section = Section::Var;
  bool retain = false;
  bool non_retain = false;
  bool constant = false;
  std::string address; // AT %IX0.0, upper-cased; empty when not located
  Location address_at;
  TypeSpecPtr type;
  InitializerPtr init;
};

// ---- Statements ----------------------------------------------------------

enum class StmtKind { Assign, Call, If, Case, For, While, Repeat, Exit, Return };

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using StmtList = std::vector<StmtPtr>;

struct IfBranch {
  ExprPtr condition;
  StmtList body;
};

struct CaseBranch {
  std::vector<Range> labels; // a single value has no high
  StmtList body;
};

struct Stmt {
  StmtKind kind = StmtKind::Assign;
  Location at;
  ExprPtr target;                 // Assign: the destination; For: the control variable
  ExprPtr value;                  // Assign: the value; Call: the call; Case: the selector; For: the start;
                                  // While, Repeat: the condition
  ExprPtr to, by;                 // For
  std::vector<IfBranch> branches; // If
  std::vector<CaseBranch> cases;  // Case
  StmtList body;                  // For, While, Repeat: the body; If, Case: the ELSE part
  bool has_else = false;
};

// ---- Program organisation units, types, configurations ----------------

struct Pou {
  enum Kind { Function, FunctionBlock, Program };
  Kind kind = Program;
  std::string name;
  Location at;
  TypeSpecPtr result; // Function
  std::vector<VarDecl> vars;
  StmtList body;
  bool provided = false; // declared by the prelude: the runtime provides its record and body
};

struct TypeDecl {
  std::string name;
  Location at;
  TypeSpecPtr definition;
  InitializerPtr init;
};

struct TaskDecl {
  std::string name;
  Location at;
  ExprPtr interval; // null: no INTERVAL
  ExprPtr priority;
  ExprPtr single;
};

struct ProgramInstance {
  std::string name;
  Location at;
  std::string task; // empty: no WITH
  Location task_at;
  std::string type;
  Location type_at;
};

struct Resource {
  std::string name;
  Location at;
  std::string processor;
  std::vector<VarDecl> globals;
  std::vector<TaskDecl> tasks;
  std::vector<ProgramInstance> programs;
};

struct Configuration {
  std::string name;
  Location at;
  std::vector<VarDecl> globals;
  std::vector<Resource> resources;
};

// Everything the parser read, from every file (the prelude first).
struct Unit {
  std::vector<TypeDecl> types;
  std::vector<std::unique_ptr<Pou>> units;
  std::vector<Configuration> configurations;
};

} // namespace stc
