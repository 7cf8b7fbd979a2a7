// Build-time writer of an application's variable list (the .vars file the
// host reads). A generator program includes the application's X-macro table
// and expands it with BREVANTI_VARS_GENERATOR, which defines a program
// instance RES0__INSTANCE0 of its own (only its layout matters: the offsets
// are taken from it) and a main writing one row per entry:
//
//   BREVANTI_VARS_GENERATOR(BREVANTI1, CONFIG0_VARIABLES)
//
// A program built with brevanti_add_plc gets a generator that defines every
// global its instance layout header declares and hands them over as a
// table of VarsSymbol: each row then names the global its cell lies in
// ("RES0__INSTANCE0+12").
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "plc_types.h"

// One exported global of a program, as a generator defines it.
struct VarsSymbol {
  const char* name;
  const void* address;
  size_t size;
};

// A located variable's IEC address, from the program's LOCATED X-macro.
struct VarsLocation {
  const char* name;
  const char* address;
};

class VarsWriter {
public:
  VarsWriter(int argc, char** argv, const void* instance, size_t instance_size)
      : instance_(static_cast<const char*>(instance)), instance_size_(instance_size) {
    if (open(argc, argv))
      fprintf(out_, "# Variable list of the application: row name type-code offset-in-RES0__INSTANCE0\n");
  }

  VarsWriter(int argc, char** argv, const VarsSymbol* symbols, size_t symbol_count)
      : instance_(nullptr), instance_size_(0), symbols_(symbols), symbol_count_(symbol_count) {
    if (open(argc, argv))
      fprintf(out_, "# Variable list of the application: row name type-code SYMBOL+offset\n");
  }

  // Located variables end their line with their IEC address.
  void set_locations(const VarsLocation* locations, size_t count) {
    locations_ = locations;
    location_count_ = count;
  }

  void row(const char* name, const void* cell, uint32_t code) {
    const uint32_t row = next_row_++;
    if (!out_ || code == TC_NONE)
      return;
    fprintf(out_, "%u %s %u ", row, name, code);
    const char* address = static_cast<const char*>(cell);
    bool placed = false;
    for (size_t i = 0; i < symbol_count_ && !placed; ++i) {
      const char* base = static_cast<const char*>(symbols_[i].address);
      if (address >= base && address < base + symbols_[i].size) {
        fprintf(out_, "%s+%td", symbols_[i].name, address - base);
        placed = true;
      }
    }
    if (!placed && instance_ && address >= instance_ && address < instance_ + instance_size_)
      fprintf(out_, "%td", address - instance_);
    else if (!placed)
      fputs("-", out_);
    for (size_t i = 0; i < location_count_; ++i)
      if (strcmp(locations_[i].name, name) == 0)
        fprintf(out_, " %s", locations_[i].address);
    fputs("\n", out_);
  }

  int finish() {
    if (!out_)
      return 1;
    return fclose(out_) == 0 ? 0 : 1;
  }

private:
  bool open(int argc, char** argv) {
    out_ = argc > 1 ? fopen(argv[1], "w") : nullptr;
    if (!out_)
      fprintf(stderr, "usage: %s OUTPUT.vars (cannot write the output)\n", argv[0]);
    return out_ != nullptr;
  }

  FILE* out_ = nullptr;
  const char* instance_;
  size_t instance_size_;
  const VarsSymbol* symbols_ = nullptr;
  size_t symbol_count_ = 0;
  const VarsLocation* locations_ = nullptr;
  size_t location_count_ = 0;
  uint32_t next_row_ = 0;
};

#define BREVANTI_VARS_ROW(name, cell, code) writer.row(name, cell, code);

// A whole generator program: the instance (only its layout is used) and a
// main that writes one row per entry of the X-macro table LIST.
#define BREVANTI_VARS_GENERATOR(INSTANCE_TYPE, LIST)                                                         \
  extern "C" {                                                                                               \
  INSTANCE_TYPE RES0__INSTANCE0;                                                                             \
  }                                                                                                          \
  int main(int argc, char** argv) {                                                                          \
    VarsWriter writer(argc, argv, &RES0__INSTANCE0, sizeof RES0__INSTANCE0);                                 \
    LIST(BREVANTI_VARS_ROW)                                                                                  \
    return writer.finish();                                                                                  \
  }
