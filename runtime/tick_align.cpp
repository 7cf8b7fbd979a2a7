// Tick alignment: the host calls align_tick at each of its periodic sync
// events. Negative calls calibrate (measure the sync period against our
// clock); every later call re-programs the periodic timer so that the
// frequency difference between sync period and cycle period is absorbed and
// the PLC ticks fall phase_percent of a period before a sync event. The cycle
// period common_ticktime__ itself is never changed.
//
// The state lives as long as the library: a calibration survives a restart.
// Calls must not overlap (one host thread, or serialised calls).
#include "application.h"
#include "runtime_internal.h"

namespace {

constexpr int32_t kNotCalibrated = -1;
constexpr int32_t kCalibrated = -2;

// -1 not calibrated; k >= 0 calibrating, k whole sync periods since the first
// calibration event; -2 calibrated.
int32_t calibration_count = kNotCalibrated;
TimeSpec cal_begin = {0, 0};
int64_t Tsync = 0;      // measured sync period, ns
int32_t Nticks = 0;     // whole cycle periods in one sync period; 0 if the sync period is shorter
int64_t FreqCorr = 0;   // frequency correction, ns
uint32_t last_tick = 0; // __tick at the last re-programming while the sync period is shorter

TimeSpec now() {
  TimeSpec reading;
  PLC_GetTime(&reading);
  return reading;
}

// a - b as a signed 32-bit number (wrapping, as the hardware does).
int32_t difference32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int64_t ticktime() { return static_cast<int64_t>(common_ticktime__); }

void calibration_event() {
  if (calibration_count == kCalibrated)
    calibration_count = kNotCalibrated;
  if (calibration_count == kNotCalibrated)
    cal_begin = now();
  calibration_count += 1;
}

// Ends the calibration: the current call closes the last of
// calibration_count + 1 sync periods. A measured period of 0 or less (the
// millisecond clock did not advance, or it went back) cannot be aligned to:
// the measurement is discarded, the previous Tsync, Nticks and FreqCorr are
// left as they were, and the library stays uncalibrated (state -1) until a new
// calibration. So does a cycle period of 0, which only an application that
// has not been started yet can show (__init replaces it with 1 ms). Returns whether the library is now
// calibrated.
bool end_calibration() {
  const TimeSpec at = now();
  const int64_t elapsed = static_cast<int64_t>(difference32(at.tv_sec, cal_begin.tv_sec)) * 1000000000 +
                          difference32(at.tv_nsec, cal_begin.tv_nsec);
  const int64_t period = elapsed / (static_cast<int64_t>(calibration_count) + 1);
  if (period <= 0 || common_ticktime__ == 0) {
    calibration_count = kNotCalibrated;
    return false;
  }
  const uint64_t cycle = common_ticktime__;
  const uint64_t sync = static_cast<uint64_t>(period);
  Tsync = period;
  Nticks = static_cast<int32_t>(static_cast<uint32_t>(sync / cycle));
  if (Nticks > 0)
    FreqCorr = static_cast<int64_t>(sync % cycle);
  else // common_ticktime__ + FreqCorr: the next whole multiple of Tsync above the cycle period
    FreqCorr = static_cast<int64_t>(sync - cycle % sync);
  calibration_count = kCalibrated;
  return true;
}

// The time since the current cycle began, in 32-bit arithmetic modulo 2^32
// read as signed: exact below 2.147 s.
int64_t offset_into_cycle() {
  const TimeSpec at = now();
  const TimeSpec cycle_start = plc_current_time();
  const uint32_t wrapped = static_cast<uint32_t>(difference32(at.tv_sec, cycle_start.tv_sec)) * 1000000000u +
                           static_cast<uint32_t>(at.tv_nsec) - static_cast<uint32_t>(cycle_start.tv_nsec);
  return static_cast<int32_t>(wrapped);
}

// phase_percent times a period, as a 64-bit product (wrapping, never trapping).
uint64_t product(int phase_percent, int64_t period) {
  return static_cast<uint64_t>(static_cast<int64_t>(phase_percent)) * static_cast<uint64_t>(period);
}

// The sync period holds at least one cycle period: the next Nticks cycles
// spread the frequency difference and the phase error, so that the Nticks-th
// tick after the current cycle's start falls the phase lead before the next
// sync event.
void align_with_cycles_per_sync(int phase_percent, int64_t offset) {
  const int64_t corrected = ticktime() + FreqCorr / Nticks;
  const int64_t lead = static_cast<int64_t>(product(phase_percent, corrected) / 100u);
  const int64_t length = ticktime() + (offset - lead + FreqCorr) / Nticks;
  const int64_t period = Nticks == 1 ? corrected : length;
  PLC_SetTimer(static_cast<uint64_t>(length - offset), static_cast<uint64_t>(period));
}

// The sync period is the shorter: the next tick comes one whole multiple of
// the sync period after the current cycle's start, less the phase lead. At
// most once per cycle, however many sync events fall within it.
void align_with_syncs_per_cycle(int phase_percent, int64_t offset) {
  const uint32_t tick = plc_load(__tick);
  if (tick <= last_tick)
    return;
  last_tick = tick;
  const int64_t lead = static_cast<int64_t>(product(phase_percent, Tsync)) / 100;
  const int64_t length = ticktime() + FreqCorr + offset - lead;
  PLC_SetTimer(static_cast<uint64_t>(length - offset), static_cast<uint64_t>(length));
}

} // namespace

extern "C" void align_tick(int phase_percent) {
  if (phase_percent < 0) {
    calibration_event();
    return;
  }
  if (calibration_count >= 0) {
    if (!end_calibration())
      return;
  } else if (calibration_count != kCalibrated) {
    return;
  }
  const int64_t offset = offset_into_cycle();
  if (Nticks > 0)
    align_with_cycles_per_sync(phase_percent, offset);
  else
    align_with_syncs_per_cycle(phase_percent, offset);
}
