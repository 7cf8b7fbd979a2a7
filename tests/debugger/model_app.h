// A test application for the randomized comparison of the debugger with a
// model (debugger_model_test.cpp): for every one of the twenty base types two
// plain cells, two reference cells and two output references, with the
// variables the references point at, TC_NONE rows between some of them, and
// a set of retained cells of every class. Every cycle the program stores a
// new value into each plain cell (through the force guard, unless
// model_app_stores_past_forces) and into each
// referenced variable (directly, as outputs and inputs of a program are
// written), then calls model_app_after_program.
#pragma once

#include <stdint.h>

#include "plc_types.h"

// The base types in the order of their base codes.
#define MODEL_BASE_TYPES(X)                                                                                  \
  X(DINT, TC_DINT)                                                                                           \
  X(LINT, TC_LINT)                                                                                           \
  X(SINT, TC_SINT)                                                                                           \
  X(INT, TC_INT)                                                                                             \
  X(UDINT, TC_UDINT)                                                                                         \
  X(ULINT, TC_ULINT)                                                                                         \
  X(USINT, TC_USINT)                                                                                         \
  X(UINT, TC_UINT)                                                                                           \
  X(REAL, TC_REAL)                                                                                           \
  X(LREAL, TC_LREAL)                                                                                         \
  X(TIME, TC_TIME)                                                                                           \
  X(BYTE, TC_BYTE)                                                                                           \
  X(WORD, TC_WORD)                                                                                           \
  X(DWORD, TC_DWORD)                                                                                         \
  X(LWORD, TC_LWORD)                                                                                         \
  X(BOOL, TC_BOOL)                                                                                           \
  X(STRING, TC_STRING)                                                                                       \
  X(DATE, TC_DATE)                                                                                           \
  X(TOD, TC_TOD)                                                                                             \
  X(DT, TC_DT)

// Grouped by type on purpose, padding and all.
struct ModelApp { // NOLINT(clang-analyzer-optin.performance.Padding)
#define MODEL_CELLS_(T, code)                                                                                \
  ValueCell(T) plain_##T[2];                                                                                 \
  PtrCell(T) ref_##T[2];                                                                                     \
  PtrCell(T) out_##T[2];                                                                                     \
  T ref_target_##T[2];                                                                                       \
  T out_target_##T[2];
  MODEL_BASE_TYPES(MODEL_CELLS_)
#undef MODEL_CELLS_
};
extern ModelApp model_app;

// While set, the program's stores into plain cells land on forced cells too,
// as a store does whose force check came just before the host set the force.
extern bool model_app_stores_past_forces;

// Called at the end of every config_run__, when set: the state the
// debugger's part of the cycle starts from.
extern void (*model_app_after_program)();
