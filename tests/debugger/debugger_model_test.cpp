// The debugger's part of the cycle against a model: a straightforward walk
// over every row of the table, as the debugger once did it, kept here.
//
// At the end of each cycle's program the test takes a copy of the whole
// application (model_app_after_program) and runs the model's walk on that
// copy: it puts kept forced values back, writes forced outputs through,
// packs the sample and the retained data. After the cycle the real
// application must equal the copy byte for byte, the sample the model's
// sample and, when the cycle saved, the retain file the model's data. The
// host's side is random, from a fixed seed: new selections with and without
// forced values, rows added and released one by one, debugging switched off
// and on, samples held for a while, saves, and program stores that land on
// forced cells (as one does that raced with the force).
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/debugger_internal.h"
#include "model_app.h"
#include "plc_runtime.h"
#include "retain_store.h"
#include "sim_control.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- The model's own knowledge of the cell records -----------------------------

struct BaseLayout {
  uint32_t size;
  size_t plain_flags;
  size_t ptr_flags;
  size_t ptr_forced;
};

constexpr std::array<BaseLayout, 20> kLayouts = {{
#define MODEL_LAYOUT_(T, code)                                                                               \
  {sizeof(T), offsetof(ValueCell(T), flags), offsetof(PtrCell(T), flags), offsetof(PtrCell(T), forced)},
    MODEL_BASE_TYPES(MODEL_LAYOUT_)
#undef MODEL_LAYOUT_
}};

// What the model needs of one row in the copy of the application.
struct ModelRow {
  bool present = false;
  bool string = false;
  bool output = false;
  uint32_t size = 0;
  uint8_t* flags = nullptr;   // the cell's flags byte
  uint8_t* sampled = nullptr; // what a sample copies
  uint8_t* real = nullptr;    // what is saved, and where a forced output is written
  uint8_t* forced = nullptr;  // a PtrCell's forced field
};

class ApplicationCopy {
public:
  void take() { memcpy(copy_, &model_app, sizeof copy_); }
  // Byte for byte, padding included: the copy was the application's memory.
  bool equals_application() const {
    return memcmp(copy_, reinterpret_cast<const uint8_t*>(&model_app), sizeof copy_) == 0;
  }

  // An address in the application, in the copy.
  uint8_t* in_copy(const void* address) {
    const auto offset = static_cast<const uint8_t*>(address) - reinterpret_cast<const uint8_t*>(&model_app);
    EXPECT_TRUE(offset >= 0 && static_cast<size_t>(offset) < sizeof copy_);
    return copy_ + offset;
  }

  ModelRow row(uint32_t index) {
    ModelRow row;
    const VarDescriptor& d = dbgvardsc[index];
    if (d.type >= TC_NONE)
      return row;
    const BaseLayout& layout = kLayouts[d.type % 20];
    uint8_t* cell = in_copy(d.cell);
    row.present = true;
    row.string = d.type % 20 == TC_STRING;
    row.output = d.type >= TC_OUT_BASE;
    row.size = layout.size;
    if (d.type < TC_REF_BASE) {
      row.flags = cell + layout.plain_flags;
      row.sampled = row.real = cell;
      return row;
    }
    void* ref = nullptr;
    memcpy(&ref, cell, sizeof ref);
    row.flags = cell + layout.ptr_flags;
    row.forced = cell + layout.ptr_forced;
    row.real = in_copy(ref);
    row.sampled = (*row.flags & FORCE_FLAG) != 0 ? row.forced : row.real;
    return row;
  }

private:
  alignas(ModelApp) uint8_t copy_[sizeof(ModelApp)];
};

ApplicationCopy application_copy;
void take_copy() { application_copy.take(); }

// ---- The model ---------------------------------------------------------------------

struct ModelHost {
  std::vector<bool> selected = std::vector<bool>(dbgvardsc_count);
  std::vector<bool> forced = std::vector<bool>(dbgvardsc_count);
  std::vector<Bytes> kept = std::vector<Bytes>(dbgvardsc_count);
  std::vector<bool> retained = std::vector<bool>(dbgvardsc_count);
  bool debugging = false;
  bool holding = false;
};

struct WalkResult {
  Bytes sample;
  Bytes retained;
};

uint32_t clamped_length(uint8_t length) { return length <= STRING_CAPACITY ? length : STRING_CAPACITY; }

// The walk of every row in order, on the copy: the sampling walk when
// `sampling`, the retain-only walk otherwise.
WalkResult model_walk(ApplicationCopy& copy, const ModelHost& host, bool sampling) {
  WalkResult result;
  for (uint32_t index = 0; index < dbgvardsc_count; ++index) {
    const ModelRow row = copy.row(index);
    if (!row.present)
      continue;
    const uint8_t flags = static_cast<uint8_t>(*row.flags | (row.output ? OUTPUT_FLAG : 0));
    if ((flags & FORCE_FLAG) != 0 && !row.forced)
      memcpy(row.real, host.kept[index].data(), row.size); // a plain cell's kept value
    const bool forced_output =
        (flags & (DEBUG_FLAG | FORCE_FLAG | OUTPUT_FLAG)) == (DEBUG_FLAG | FORCE_FLAG | OUTPUT_FLAG);
    if (sampling && (flags & DEBUG_FLAG) != 0) {
      const uint32_t length = row.string ? clamped_length(row.sampled[0]) + 1 : row.size;
      const size_t at = result.sample.size();
      result.sample.insert(result.sample.end(), row.sampled, row.sampled + length);
      if (row.string)
        result.sample[at] = static_cast<uint8_t>(length - 1);
      if (forced_output)
        memmove(row.real, row.sampled, length);
    } else if (!sampling && forced_output) {
      memmove(row.real, row.sampled, row.size);
    }
    if ((flags & RETAIN_FLAG) != 0)
      result.retained.insert(result.retained.end(), row.real, row.real + row.size);
  }
  return result;
}

// ---- The test ------------------------------------------------------------------------

constexpr uint32_t kSeed = 20270103;
constexpr int kCycles = 4000;

Bytes read_file(const char* name) {
  Bytes bytes;
  FILE* file = fopen(name, "rb");
  if (!file)
    return bytes;
  for (int c; (c = fgetc(file)) != EOF;)
    bytes.push_back(static_cast<uint8_t>(c));
  fclose(file);
  return bytes;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

class DebuggerModel : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    sim_clock_set(1000, 0);
    ASSERT_EQ(startPLC(0, nullptr), 0);
    model_app_after_program = take_copy;
    for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
      CellParts parts;
      host_.retained[row] = cell_parts(&dbgvardsc[row], &parts) && (*parts.flags & RETAIN_FLAG) != 0;
    }
  }
  void TearDown() override {
    model_app_after_program = nullptr;
    stopPLC();
  }

  uint32_t draw(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(rng_);
  }

  // A row with a cell, or now and then one without (or past the table),
  // which every call ignores.
  uint32_t draw_row() {
    if (draw(0, 49) == 0)
      return draw(0, 1) == 0 ? dbgvardsc_count + draw(0, 3) : none_row();
    for (;;) {
      const uint32_t row = draw(0, dbgvardsc_count - 1);
      if (dbgvardsc[row].type < TC_NONE)
        return row;
    }
  }
  static uint32_t none_row() {
    for (uint32_t row = 0;; ++row)
      if (dbgvardsc[row].type == TC_NONE)
        return row;
  }

  // A forced value: arbitrary bytes, a STRING's length byte included (the
  // debugger clamps what it samples).
  Bytes draw_value(uint32_t row) {
    Bytes value(TypeCodeSize(dbgvardsc[row].type));
    for (uint8_t& byte : value)
      byte = static_cast<uint8_t>(draw(0, 255));
    return value;
  }

  void register_row(uint32_t row, bool with_force) {
    Bytes value;
    if (with_force && row < dbgvardsc_count && dbgvardsc[row].type < TC_NONE)
      value = draw_value(row);
    RegisterDebugVariable(row, value.empty() ? nullptr : value.data());
    if (row >= dbgvardsc_count || dbgvardsc[row].type >= TC_NONE)
      return;
    host_.selected[row] = true;
    if (!value.empty()) {
      host_.forced[row] = true;
      host_.kept[row] = value;
    }
  }

  void release_row(uint32_t row) {
    if (row >= dbgvardsc_count)
      return;
    ResetDebugVariablesIterator(&dbgvardsc[row]);
    host_.selected[row] = host_.forced[row] = false;
  }

  void reset_all() {
    ResetDebugVariables();
    std::fill(host_.selected.begin(), host_.selected.end(), false);
    std::fill(host_.forced.begin(), host_.forced.end(), false);
  }

  // One change of the host's, under the debug section as the protocol asks.
  void host_change() {
    const uint32_t kind = draw(0, 99);
    if (kind < 12) { // a new selection, in random order, some rows twice
      suspendDebug(0);
      reset_all();
      const uint32_t count = draw(0, 3) == 0 ? dbgvardsc_count : draw(0, 30);
      const uint32_t forcing = draw(0, 40);
      for (uint32_t i = 0; i < count; ++i)
        register_row(draw_row(), draw(0, 99) < forcing);
      resumeDebug();
      host_.debugging = true;
    } else if (kind < 22) { // rows added
      suspendDebug(0);
      for (uint32_t i = draw(1, 6); i > 0; --i)
        register_row(draw_row(), draw(0, 2) == 0);
      resumeDebug();
      host_.debugging = true;
    } else if (kind < 30) { // rows released one by one
      suspendDebug(0);
      for (uint32_t i = draw(1, 4); i > 0; --i)
        release_row(draw_row());
      resumeDebug();
      host_.debugging = true;
    } else if (kind < 32) {
      suspendDebug(0);
      reset_all();
      resumeDebug();
      host_.debugging = true;
    } else if (kind < 36) {
      suspendDebug(1);
      host_.debugging = false;
    } else if (kind < 40 && host_.holding) {
      EXPECT_EQ(FreeDebugData(), 1);
      host_.holding = false;
    }
  }

  void check_flags() {
    for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
      CellParts parts;
      if (!cell_parts(&dbgvardsc[row], &parts))
        continue;
      const uint8_t expected =
          static_cast<uint8_t>((host_.selected[row] ? DEBUG_FLAG : 0) | (host_.forced[row] ? FORCE_FLAG : 0) |
                               (host_.retained[row] ? RETAIN_FLAG : 0));
      ASSERT_EQ(*parts.flags, expected) << "row " << row;
    }
  }

  // A forced PtrCell holds in its forced field what the host gave.
  void check_forced_fields() {
    for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
      const ModelRow r = application_copy.row(row);
      if (r.present && r.forced && host_.forced[row]) {
        ASSERT_EQ(Bytes(r.forced, r.forced + r.size), host_.kept[row]) << "row " << row;
      }
    }
  }

  void check_retain_file(const Bytes& retained) {
    retain_writer_wait_idle();
    const Bytes file = read_file(rb_file);
    ASSERT_EQ(file.size(), 8 + retained.size() + 4);
    EXPECT_EQ(le32(file.data()), retained.size());
    EXPECT_EQ(le32(file.data() + 4), 0u) << "no identity";
    EXPECT_EQ(Bytes(file.begin() + 8, file.end() - 4), retained);
    EXPECT_EQ(le32(file.data() + file.size() - 4),
              static_cast<uint32_t>(crc32(0L, file.data(), static_cast<uInt>(file.size() - 4))));
  }

  void one_cycle(int cycle) {
    if (draw(0, 99) < 30)
      host_change();
    ASSERT_NO_FATAL_FAILURE(check_flags());
    const bool saving = cycle == 0 || draw(0, 9) == 0;
    if (saving && cycle > 0)
      sim_clock_advance_ms(1001);
    const bool sampling = host_.debugging && !host_.holding;
    model_app_stores_past_forces = draw(0, 3) == 0;
    ASSERT_TRUE(sim_run_cycle());
    ASSERT_NO_FATAL_FAILURE(check_forced_fields());
    const WalkResult expected = model_walk(application_copy, host_, sampling);
    ASSERT_TRUE(application_copy.equals_application()) << "cells after the cycle";
    ASSERT_EQ(retain_walk_offset(), expected.retained.size());
    ASSERT_EQ(plc_load(buffer_state), sampling || host_.holding ? 1 : 0);
    if (sampling) {
      uint32_t tick = 0, size = 0;
      void* buffer = nullptr;
      ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);
      ASSERT_EQ(tick, __tick);
      ASSERT_EQ(Bytes(debug_buffer, debug_buffer + size), expected.sample);
      if (draw(0, 9) == 0)
        host_.holding = true;
      else
        EXPECT_EQ(FreeDebugData(), 1);
    }
    if (saving) {
      ASSERT_NO_FATAL_FAILURE(check_retain_file(expected.retained));
    }
  }

  std::mt19937 rng_{kSeed};
  ModelHost host_;
};

TEST_F(DebuggerModel, RandomSelectionsForcesReleasesAndSavesAgreeWithTheWalkOverEveryRow) {
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(testing::Message() << "cycle " << cycle);
    ASSERT_NO_FATAL_FAILURE(one_cycle(cycle));
  }
}

} // namespace
