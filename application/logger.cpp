// LOGGER function block. (Placeholder until the block lands.)
#include "plc_blocks.h"

extern "C" void LOGGER_init__(LOGGER*, BOOL) {}
extern "C" void LOGGER_body__(LOGGER*) {}
