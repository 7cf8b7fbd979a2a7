// Log rings. (Placeholder until the rings land.)
#include "runtime_internal.h"

extern "C" int LogMessage(uint8_t, const char*, uint32_t) { return 0; }
extern "C" uint32_t GetLogCount(uint8_t) { return 0; }
extern "C" uint32_t GetLogMessage(uint8_t, uint32_t, char*, uint32_t, uint32_t*, int32_t*, int32_t*) {
  return 0;
}
extern "C" void ResetLogCount(void) {}
