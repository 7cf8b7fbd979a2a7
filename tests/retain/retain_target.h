// The application of a retain file test: one retained BOOL edge memory that
// the program sets TRUE in every cycle, and the first-cycle flag it derives
// from it (TRUE in a cycle that found the memory still FALSE). Config0 and a
// small stand-in application both provide it.
#pragma once

#include "plc_types.h"

// False while the linked application does not retain its edge memory yet.
bool target_has_program();
BOOL target_edge_memory();
BOOL target_first_cycle();
