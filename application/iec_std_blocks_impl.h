// Init and body entry points of the standard function blocks, written as
// generated code: init stores every cell unconditionally and ORs in
// RETAIN_FLAG by `retain` or by the cell's RETAIN declaration; a body begins
// with the enable handling, stores only through IEC_SET (skipped, right-hand
// side included, while the destination is forced) and reads through IEC_GET,
// so a forced cell governs the steps after it. BOOL cells are stored 0 or 1
// and read as TRUE when nonzero. Internal to the library: programs inline
// these where they call a block.
//
// Decisions where the IEC standard leaves room, each with a test:
// - R_TRIG and F_TRIG remember the input itself (CLK_PREV, declared RETAIN):
//   neither reports an edge in its first execution unless the input differs
//   from FALSE (R_TRIG) or from a TRUE restored from the retain file (F_TRIG).
// - The timers take the cycle's time stamp (__CURRENT_TIME) and make no
//   timing test in the execution that starts timing, as TON does: a preset of
//   T#0s elapses one execution after the start (TP gives a one-execution pulse).
// - The counters count rising edges of CU/CD (the edge memory is updated by
//   every enabled execution, reset and load included) and stop at the limits
//   of INT.
#pragma once

#include "iec_cells.h"
#include "iec_std.h"
#include "iec_std_blocks.h"
#include "iec_time.h"
#include "plc_runtime.h"

namespace iec::std_blocks {

constexpr TIME kTime0 = {0, 0};
constexpr INT kCountMax = 32767;
constexpr INT kCountMin = -32768;

// The cells every block begins with: both TRUE.
template <typename Block> inline void init_enable(Block& fb, bool retain) {
  iec::init(fb.EN, 1, retain);
  iec::init(fb.ENO, 1, retain);
}

// TRUE when the preset has run out at the cycle's stamp.
template <typename Timer> inline bool timer_elapsed(const Timer& fb) {
  return LE_TIME(1, nullptr, 2, AddTime(IEC_GET(fb.START_STAMP), IEC_GET(fb.PT)), IEC_GET(fb.NOW)) != 0;
}

// One timing step: elapsed gives STATE 2, Q `q_elapsed` and ET = PT; else ET
// is the time since START_STAMP.
template <typename Timer> inline void timer_step(Timer& fb, BOOL q_elapsed) {
  if (timer_elapsed(fb)) {
    IEC_SET(fb.STATE, 2);
    IEC_SET(fb.Q, q_elapsed);
    IEC_SET(fb.ET, IEC_GET(fb.PT));
  } else {
    IEC_SET(fb.ET, SubtractTime(IEC_GET(fb.NOW), IEC_GET(fb.START_STAMP)));
  }
}

// A counter's step toward a limit: CV + delta unless CV is at `limit`.
inline INT count_toward(INT cv, int delta, INT limit) {
  return cv == limit ? cv : static_cast<INT>(cv + delta);
}

} // namespace iec::std_blocks

// ---- Edge detectors -----------------------------------------------------------

static inline void R_TRIG_init__(R_TRIG* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::std_blocks::init_enable(*data__, r);
  iec::init(data__->CLK, 0, r);
  iec::init(data__->Q, 0, r);
  iec::init(data__->CLK_PREV, 0, true);
}

static inline void R_TRIG_body__(R_TRIG* data__) {
  R_TRIG& fb = *data__;
  if (iec::block_enabled(fb)) {
    IEC_SET(fb.Q, IEC_GET(fb.CLK) != 0 && IEC_GET(fb.CLK_PREV) == 0);
    IEC_SET(fb.CLK_PREV, IEC_GET(fb.CLK) != 0);
  }
}

// The cells of R_TRIG, CLK_PREV declared RETAIN as there.
static inline void F_TRIG_init__(F_TRIG* data__, BOOL retain) { R_TRIG_init__(data__, retain); }

static inline void F_TRIG_body__(F_TRIG* data__) {
  F_TRIG& fb = *data__;
  if (iec::block_enabled(fb)) {
    IEC_SET(fb.Q, IEC_GET(fb.CLK) == 0 && IEC_GET(fb.CLK_PREV) != 0);
    IEC_SET(fb.CLK_PREV, IEC_GET(fb.CLK) != 0);
  }
}

// ---- Bistables ----------------------------------------------------------------

static inline void SR_init__(SR* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::std_blocks::init_enable(*data__, r);
  iec::init(data__->S1, 0, r);
  iec::init(data__->R, 0, r);
  iec::init(data__->Q1, 0, r);
}

static inline void SR_body__(SR* data__) {
  SR& fb = *data__;
  if (iec::block_enabled(fb))
    IEC_SET(fb.Q1, IEC_GET(fb.S1) != 0 || (IEC_GET(fb.R) == 0 && IEC_GET(fb.Q1) != 0));
}

static inline void RS_init__(RS* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::std_blocks::init_enable(*data__, r);
  iec::init(data__->S, 0, r);
  iec::init(data__->R1, 0, r);
  iec::init(data__->Q1, 0, r);
}

static inline void RS_body__(RS* data__) {
  RS& fb = *data__;
  if (iec::block_enabled(fb))
    IEC_SET(fb.Q1, IEC_GET(fb.R1) == 0 && (IEC_GET(fb.S) != 0 || IEC_GET(fb.Q1) != 0));
}

// ---- Timers -------------------------------------------------------------------

static inline void TON_init__(TON* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::std_blocks::init_enable(*data__, r);
  iec::init(data__->IN, 0, r);
  iec::init(data__->PT, iec::std_blocks::kTime0, r);
  iec::init(data__->Q, 0, r);
  iec::init(data__->ET, iec::std_blocks::kTime0, r);
  iec::init(data__->STATE, 0, r);
  iec::init(data__->IN_PREV, 0, r);
  iec::init(data__->NOW, iec::std_blocks::kTime0, r);
  iec::init(data__->START_STAMP, iec::std_blocks::kTime0, r);
}

// Q rises once IN has been TRUE for PT; IN FALSE resets Q and ET at once.
static inline void TON_body__(TON* data__) {
  TON& fb = *data__;
  if (iec::block_enabled(fb)) {
    // The PLC thread is the only writer of __CURRENT_TIME, and this runs on it.
    IEC_SET(fb.NOW, __CURRENT_TIME);
    if (IEC_GET(fb.STATE) == 0 && IEC_GET(fb.IN_PREV) == 0 && IEC_GET(fb.IN) != 0) {
      // Rising edge of IN: start timing, no comparison in this execution.
      IEC_SET(fb.STATE, 1);
      IEC_SET(fb.Q, 0);
      IEC_SET(fb.START_STAMP, IEC_GET(fb.NOW));
    } else if (IEC_GET(fb.IN) == 0) {
      IEC_SET(fb.ET, iec::std_blocks::kTime0);
      IEC_SET(fb.Q, 0);
      IEC_SET(fb.STATE, 0);
    } else if (IEC_GET(fb.STATE) == 1) {
      iec::std_blocks::timer_step(fb, 1);
    }
    IEC_SET(fb.IN_PREV, IEC_GET(fb.IN) != 0);
  }
}

// The cells of TON.
static inline void TOF_init__(TOF* data__, BOOL retain) { TON_init__(data__, retain); }

// Q follows IN up at once and falls PT after IN fell; IN TRUE again while
// timing stops the timing with Q still TRUE. ET is T#0s while IN is TRUE and
// stays at PT once Q has fallen.
static inline void TOF_body__(TOF* data__) {
  TOF& fb = *data__;
  if (iec::block_enabled(fb)) {
    IEC_SET(fb.NOW, __CURRENT_TIME);
    if (IEC_GET(fb.IN) != 0) {
      IEC_SET(fb.STATE, 0);
      IEC_SET(fb.Q, 1);
      IEC_SET(fb.ET, iec::std_blocks::kTime0);
    } else if (IEC_GET(fb.STATE) == 0 && IEC_GET(fb.IN_PREV) != 0) {
      // Falling edge of IN: start timing, no comparison in this execution.
      IEC_SET(fb.STATE, 1);
      IEC_SET(fb.START_STAMP, IEC_GET(fb.NOW));
    } else if (IEC_GET(fb.STATE) == 1) {
      iec::std_blocks::timer_step(fb, 0);
    }
    IEC_SET(fb.IN_PREV, IEC_GET(fb.IN) != 0);
  }
}

// The cells of TON.
static inline void TP_init__(TP* data__, BOOL retain) { TON_init__(data__, retain); }

// A rising edge of IN while idle gives a pulse of PT on Q, whatever IN does
// meanwhile; edges during the pulse are ignored. After the pulse ET stays at
// PT while IN holds and returns to T#0s when IN is FALSE.
static inline void TP_body__(TP* data__) {
  TP& fb = *data__;
  if (iec::block_enabled(fb)) {
    IEC_SET(fb.NOW, __CURRENT_TIME);
    if (IEC_GET(fb.STATE) == 0 && IEC_GET(fb.IN_PREV) == 0 && IEC_GET(fb.IN) != 0) {
      IEC_SET(fb.STATE, 1);
      IEC_SET(fb.Q, 1);
      IEC_SET(fb.ET, iec::std_blocks::kTime0);
      IEC_SET(fb.START_STAMP, IEC_GET(fb.NOW));
    } else if (IEC_GET(fb.STATE) == 1) {
      iec::std_blocks::timer_step(fb, 0);
    }
    if (IEC_GET(fb.STATE) == 2 && IEC_GET(fb.IN) == 0) {
      IEC_SET(fb.STATE, 0);
      IEC_SET(fb.ET, iec::std_blocks::kTime0);
    }
    IEC_SET(fb.IN_PREV, IEC_GET(fb.IN) != 0);
  }
}

// ---- Counters -----------------------------------------------------------------

static inline void CTU_init__(CTU* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::std_blocks::init_enable(*data__, r);
  iec::init(data__->CU, 0, r);
  iec::init(data__->R, 0, r);
  iec::init(data__->PV, 0, r);
  iec::init(data__->Q, 0, r);
  iec::init(data__->CV, 0, r);
  iec::init(data__->CU_PREV, 0, r);
}

// R resets CV to 0 and wins over a count; Q := CV >= PV.
static inline void CTU_body__(CTU* data__) {
  CTU& fb = *data__;
  if (iec::block_enabled(fb)) {
    const bool up = IEC_GET(fb.CU) != 0 && IEC_GET(fb.CU_PREV) == 0;
    if (IEC_GET(fb.R) != 0)
      IEC_SET(fb.CV, 0);
    else if (up)
      IEC_SET(fb.CV, iec::std_blocks::count_toward(IEC_GET(fb.CV), 1, iec::std_blocks::kCountMax));
    IEC_SET(fb.Q, IEC_GET(fb.CV) >= IEC_GET(fb.PV));
    IEC_SET(fb.CU_PREV, IEC_GET(fb.CU) != 0);
  }
}

static inline void CTD_init__(CTD* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::std_blocks::init_enable(*data__, r);
  iec::init(data__->CD, 0, r);
  iec::init(data__->LD, 0, r);
  iec::init(data__->PV, 0, r);
  iec::init(data__->Q, 0, r);
  iec::init(data__->CV, 0, r);
  iec::init(data__->CD_PREV, 0, r);
}

// LD loads PV into CV and wins over a count; Q := CV <= 0.
static inline void CTD_body__(CTD* data__) {
  CTD& fb = *data__;
  if (iec::block_enabled(fb)) {
    const bool down = IEC_GET(fb.CD) != 0 && IEC_GET(fb.CD_PREV) == 0;
    if (IEC_GET(fb.LD) != 0)
      IEC_SET(fb.CV, IEC_GET(fb.PV));
    else if (down)
      IEC_SET(fb.CV, iec::std_blocks::count_toward(IEC_GET(fb.CV), -1, iec::std_blocks::kCountMin));
    IEC_SET(fb.Q, IEC_GET(fb.CV) <= 0);
    IEC_SET(fb.CD_PREV, IEC_GET(fb.CD) != 0);
  }
}

static inline void CTUD_init__(CTUD* data__, BOOL retain) {
  const bool r = retain != 0;
  iec::std_blocks::init_enable(*data__, r);
  iec::init(data__->CU, 0, r);
  iec::init(data__->CD, 0, r);
  iec::init(data__->R, 0, r);
  iec::init(data__->LD, 0, r);
  iec::init(data__->PV, 0, r);
  iec::init(data__->QU, 0, r);
  iec::init(data__->QD, 0, r);
  iec::init(data__->CV, 0, r);
  iec::init(data__->CU_PREV, 0, r);
  iec::init(data__->CD_PREV, 0, r);
}

// R before LD before counting; edges of CU and CD in the same execution
// cancel. QU := CV >= PV, QD := CV <= 0.
static inline void CTUD_body__(CTUD* data__) {
  CTUD& fb = *data__;
  if (iec::block_enabled(fb)) {
    const bool up = IEC_GET(fb.CU) != 0 && IEC_GET(fb.CU_PREV) == 0;
    const bool down = IEC_GET(fb.CD) != 0 && IEC_GET(fb.CD_PREV) == 0;
    if (IEC_GET(fb.R) != 0)
      IEC_SET(fb.CV, 0);
    else if (IEC_GET(fb.LD) != 0)
      IEC_SET(fb.CV, IEC_GET(fb.PV));
    else if (up && !down)
      IEC_SET(fb.CV, iec::std_blocks::count_toward(IEC_GET(fb.CV), 1, iec::std_blocks::kCountMax));
    else if (down && !up)
      IEC_SET(fb.CV, iec::std_blocks::count_toward(IEC_GET(fb.CV), -1, iec::std_blocks::kCountMin));
    IEC_SET(fb.QU, IEC_GET(fb.CV) >= IEC_GET(fb.PV));
    IEC_SET(fb.QD, IEC_GET(fb.CV) <= 0);
    IEC_SET(fb.CU_PREV, IEC_GET(fb.CU) != 0);
    IEC_SET(fb.CD_PREV, IEC_GET(fb.CD) != 0);
  }
}
