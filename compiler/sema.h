// The semantic analysis: resolves names, gives every expression its type,
// checks the program against the language's rules (no implicit narrowing,
// constants, what a caller may assign) and computes the constants that the
// code generator needs (array bounds, CASE labels, task intervals).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ast.h"
#include "types.h"

namespace stc {

// What the analysis knows of one POU.
struct PouInfo {
  Pou* pou = nullptr;
  std::vector<std::unique_ptr<Variable>> vars; // in declaration order
  const Type* block = nullptr;                 // function blocks and programs: the instance record's type
  const Type* result = nullptr;                // functions: the result type
  std::map<std::string, const Variable*> by_name;
};

struct Task {
  std::string name;
  Location at;
  int64_t interval_ns = 0;
  int64_t priority = 0;
};

struct Instance {
  std::string name;
  Location at;
  const PouInfo* program = nullptr;
  int task = -1; // index into the resource's tasks
};

struct ResourceInfo {
  std::string name;
  std::vector<Task> tasks;
  std::vector<Instance> instances;
  std::vector<std::unique_ptr<Variable>> globals;
};

struct ConfigInfo {
  std::string name;
  std::vector<std::unique_ptr<Variable>> globals;
  std::vector<ResourceInfo> resources;
  int64_t period_ns = 0;     // the gcd of the task intervals
  uint32_t tick_modulus = 0; // greatest_tick_count__: 0 for one task, the lcm of the task ratios otherwise
};

// Everything the code generator reads.
struct Model {
  std::vector<std::unique_ptr<Type>> types; // every type the analysis made
  std::map<std::string, const Type*> named; // TYPE declarations, blocks and programs by name
  std::vector<std::unique_ptr<PouInfo>> units;
  std::map<std::string, PouInfo*> unit_by_name;
  std::vector<const Type*> user_types; // TYPE declarations in source order
  ConfigInfo config;
  bool has_config = false;
};

// Analyses `unit`; errors and warnings go to `diagnostics`. The model is
// complete only when no error was reported.
void analyse(Unit& unit, Model& model, Diagnostics& diagnostics);

} // namespace stc
