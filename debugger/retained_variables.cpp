// Retained variables. (Placeholder until they land.)
#include "../runtime/runtime_internal.h"

extern "C" {
uint32_t retain_size = 0;
void __init_debug(void) {}
uint32_t GetRetainSize(void) { return 0; }
void GetRetainSizeIterator(const VarDescriptor*) {}
void RemindIterator(const VarDescriptor*) {}
void RetainIterator(const VarDescriptor*) {}
}
