// Debug sampling, forcing and transfer. (Placeholder hooks until the
// debugger lands; they keep the cycle order real.)
#include "../runtime/runtime_internal.h"

extern "C" void __init_debug(void) {}
extern "C" void __publish_debug(void) {}
extern "C" void __retrieve_debug(void) {}
extern "C" void __cleanup_debug(void) { InitiateDebugTransfer(); }
