#include "model_app.h"

#include <string.h>

#include "iec_cells.h"
#include "variable_table.h"

ModelApp model_app;
void (*model_app_after_program)() = nullptr;
bool model_app_stores_past_forces = false;

namespace {

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A value of any type from a seed: arbitrary bytes, a BOOL 0 or 1, a STRING
// of a length it can hold.
template <typename T> T value_of(uint64_t seed) {
  T value;
  auto* bytes = reinterpret_cast<uint8_t*>(&value);
  for (size_t i = 0; i < sizeof value; ++i)
    bytes[i] = static_cast<uint8_t>(mix(seed * 131 + i));
  if constexpr (sizeof(T) == sizeof(STRING))
    bytes[0] = static_cast<uint8_t>(bytes[0] % (STRING_CAPACITY + 1));
  return value;
}
template <> BOOL value_of<BOOL>(uint64_t seed) { return static_cast<BOOL>(mix(seed) & 1u); }

// Retained: the first plain cell of every type, the second output reference
// of every type, and the first reference of every other type.
constexpr bool retained_reference(uint32_t code) { return code % 2 == 0; }

} // namespace

extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {
#define MODEL_INIT_(T, code)                                                                                 \
  for (int i = 0; i < 2; ++i) {                                                                              \
    model_app.ref_##T[i].ref = &model_app.ref_target_##T[i];                                                 \
    model_app.out_##T[i].ref = &model_app.out_target_##T[i];                                                 \
    iec::init(model_app.plain_##T[i], value_of<T>(uint64_t{code} * 10 + i), i == 0);                         \
  }                                                                                                          \
  iec::or_flags(model_app.out_##T[1].flags, RETAIN_FLAG);                                                    \
  if (retained_reference(code))                                                                              \
    iec::or_flags(model_app.ref_##T[0].flags, RETAIN_FLAG);
  MODEL_BASE_TYPES(MODEL_INIT_)
#undef MODEL_INIT_
}

void config_run__(uint32_t tick) {
  const uint64_t base = uint64_t{tick} * 1000;
#define MODEL_RUN_(T, code)                                                                                  \
  for (int i = 0; i < 2; ++i) {                                                                              \
    if (model_app_stores_past_forces || !iec::forced(model_app.plain_##T[i]))                                \
      iec::store(model_app.plain_##T[i].value, value_of<T>(base + uint64_t{code} * 10 + i));                 \
    iec::store(model_app.ref_target_##T[i], value_of<T>(base + uint64_t{code} * 10 + 4 + i));                \
    iec::store(model_app.out_target_##T[i], value_of<T>(base + uint64_t{code} * 10 + 6 + i));                \
  }
  MODEL_BASE_TYPES(MODEL_RUN_)
#undef MODEL_RUN_
  if (model_app_after_program)
    model_app_after_program();
}
}

// Six rows per type (plain, reference, output, twice), a TC_NONE row after
// every third type.
#define MODEL_TYPE_ROWS_(ROW, T, code)                                                                       \
  ROW(#T "_A", &model_app.plain_##T[0], code)                                                                \
  ROW(#T "_REF_A", &model_app.ref_##T[0], code + TC_REF_BASE)                                                \
  ROW(#T "_OUT_A", &model_app.out_##T[0], code + TC_OUT_BASE)                                                \
  ROW(#T "_B", &model_app.plain_##T[1], code)                                                                \
  ROW(#T "_REF_B", &model_app.ref_##T[1], code + TC_REF_BASE)                                                \
  ROW(#T "_OUT_B", &model_app.out_##T[1], code + TC_OUT_BASE)

#define MODEL_VARIABLES(ROW)                                                                                 \
  MODEL_TYPE_ROWS_(ROW, DINT, TC_DINT)                                                                       \
  MODEL_TYPE_ROWS_(ROW, LINT, TC_LINT)                                                                       \
  MODEL_TYPE_ROWS_(ROW, SINT, TC_SINT)                                                                       \
  ROW("", nullptr, TC_NONE)                                                                                  \
  MODEL_TYPE_ROWS_(ROW, INT, TC_INT)                                                                         \
  MODEL_TYPE_ROWS_(ROW, UDINT, TC_UDINT)                                                                     \
  MODEL_TYPE_ROWS_(ROW, ULINT, TC_ULINT)                                                                     \
  ROW("", nullptr, TC_NONE)                                                                                  \
  MODEL_TYPE_ROWS_(ROW, USINT, TC_USINT)                                                                     \
  MODEL_TYPE_ROWS_(ROW, UINT, TC_UINT)                                                                       \
  MODEL_TYPE_ROWS_(ROW, REAL, TC_REAL)                                                                       \
  ROW("", nullptr, TC_NONE)                                                                                  \
  MODEL_TYPE_ROWS_(ROW, LREAL, TC_LREAL)                                                                     \
  MODEL_TYPE_ROWS_(ROW, TIME, TC_TIME)                                                                       \
  MODEL_TYPE_ROWS_(ROW, BYTE, TC_BYTE)                                                                       \
  ROW("", nullptr, TC_NONE)                                                                                  \
  MODEL_TYPE_ROWS_(ROW, WORD, TC_WORD)                                                                       \
  MODEL_TYPE_ROWS_(ROW, DWORD, TC_DWORD)                                                                     \
  MODEL_TYPE_ROWS_(ROW, LWORD, TC_LWORD)                                                                     \
  ROW("", nullptr, TC_NONE)                                                                                  \
  MODEL_TYPE_ROWS_(ROW, BOOL, TC_BOOL)                                                                       \
  MODEL_TYPE_ROWS_(ROW, STRING, TC_STRING)                                                                   \
  MODEL_TYPE_ROWS_(ROW, DATE, TC_DATE)                                                                       \
  ROW("", nullptr, TC_NONE)                                                                                  \
  MODEL_TYPE_ROWS_(ROW, TOD, TC_TOD)                                                                         \
  MODEL_TYPE_ROWS_(ROW, DT, TC_DT)
BREVANTI_DEFINE_VARIABLE_TABLE(MODEL_VARIABLES)
