// Debug variable table walks. (Placeholder until the table lands.)
#include "../runtime/runtime_internal.h"

extern "C" void* UnpackVar(const VarDescriptor*, void** real_value, uint8_t* flags) {
  *flags = 0;
  return *real_value;
}
extern "C" void __for_each_variable_do(VariableVisitor) {}
