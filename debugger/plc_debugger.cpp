// Debug sampling, forcing and transfer. (Placeholder until the debugger
// lands; the hooks keep the cycle order real.)
#include "../runtime/runtime_internal.h"

extern "C" {
void RegisterDebugVariable(uint32_t, const void*) {}
void ResetDebugVariables(void) {}
int GetDebugData(uint32_t* tick, uint32_t*, void**) { return WaitDebugData(tick); }
int FreeDebugData(void) { return 0; }
void DebugIterator(const VarDescriptor*) {}
void ResetDebugVariablesIterator(const VarDescriptor*) {}
void __publish_debug(void) {}
void __retrieve_debug(void) {}
void __cleanup_debug(void) { InitiateDebugTransfer(); }
}
