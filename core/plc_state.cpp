// The state that every layer reads: the tick count, the cycle's clock reading,
// the program identity, the shutdown flag, and the wall clock behind them.
// The cycle driver writes them; the log, the retain store, the debugger and
// the alignment read them.
#include "platform.h"
#include "runtime_internal.h"

extern "C" {
int32_t PLC_shutdown = 0;
uint32_t __tick = 0;
// Eight-byte aligned so that other threads can load both halves as one.
alignas(8) TimeSpec __CURRENT_TIME = {0, 0};
char* PLC_ID = nullptr;
}

static_assert(sizeof(TimeSpec) == 8, "TimeSpec is two 32-bit words");

TimeSpec plc_current_time() { return plc_load(__CURRENT_TIME); }

extern "C" void PLC_GetTime(TimeSpec* time) {
  int32_t seconds = 0;
  int32_t milliseconds = 0;
  plat_clock_now(&seconds, &milliseconds);
  time->tv_sec = seconds;
  time->tv_nsec = milliseconds * 1000000;
}

extern "C" int ForceSaveRetainReq(void) { return plc_load(PLC_shutdown); }
