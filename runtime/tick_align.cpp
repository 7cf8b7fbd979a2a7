// Tick alignment. (Placeholder until alignment lands.)
#include "runtime_internal.h"

extern "C" void align_tick(int) {}
