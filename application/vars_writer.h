// Build-time writer of an application's variable list (the .vars file the
// host reads). A generator program includes the application's X-macro table
// and expands it with BREVANTI_VARS_GENERATOR, which defines a program
// instance RES0__INSTANCE0 of its own (only its layout matters: the offsets
// are taken from it) and a main writing one row per entry:
//
//   BREVANTI_VARS_GENERATOR(BREVANTI1, CONFIG0_VARIABLES)
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "plc_types.h"

class VarsWriter {
public:
  VarsWriter(int argc, char** argv, const void* instance, size_t instance_size)
      : instance_(static_cast<const char*>(instance)), instance_size_(instance_size) {
    out_ = argc > 1 ? fopen(argv[1], "w") : nullptr;
    if (!out_) {
      fprintf(stderr, "usage: %s OUTPUT.vars (cannot write the output)\n", argv[0]);
      return;
    }
    fprintf(out_, "# Variable list of the application: row name type-code offset-in-RES0__INSTANCE0\n");
  }

  void row(const char* name, const void* cell, uint32_t code) {
    const uint32_t row = next_row_++;
    if (!out_ || code == TC_NONE)
      return;
    const char* address = static_cast<const char*>(cell);
    if (address >= instance_ && address < instance_ + instance_size_)
      fprintf(out_, "%u %s %u %td\n", row, name, code, address - instance_);
    else
      fprintf(out_, "%u %s %u -\n", row, name, code);
  }

  int finish() {
    if (!out_)
      return 1;
    return fclose(out_) == 0 ? 0 : 1;
  }

private:
  FILE* out_ = nullptr;
  const char* instance_;
  size_t instance_size_;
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
