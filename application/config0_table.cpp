// The debug variable table of Config0.
#include "config0_variables.h"
#include "variable_table.h"

BREVANTI_DEFINE_VARIABLE_TABLE(CONFIG0_VARIABLES)

static_assert(brevanti_debug_buffer_size_ == 73, "a sample with every Config0 row selected is 73 bytes");
