/* Instance records of the standard function blocks: the edge detectors
 * R_TRIG and F_TRIG, the bistables SR and RS, the timers TON, TOF and TP and
 * the counters CTU, CTD and CTUD. Every record begins with EN and ENO; the
 * cells after them are the block's inputs, outputs and internal variables in
 * this order, as compiler/prelude/standard_blocks.st declares them. The init
 * and body entry points are in application/iec_std_blocks_impl.h.
 *
 * The three timers share one layout: STATE is 0 idle, 1 timing, 2 elapsed;
 * NOW is the cycle's time stamp copied at each execution and START_STAMP the
 * stamp at which timing began. The edge memories (*_PREV) hold the input as
 * the previous enabled execution saw it. */
#ifndef BREVANTI_IEC_STD_BLOCKS_H
#define BREVANTI_IEC_STD_BLOCKS_H

#include "plc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rising edge: Q is TRUE in an execution where CLK is TRUE and was FALSE. */
typedef struct R_TRIG {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) CLK;
  ValueCell(BOOL) Q;
  ValueCell(BOOL) CLK_PREV; /* declared RETAIN */
} R_TRIG;

/* Falling edge: Q is TRUE in an execution where CLK is FALSE and was TRUE.
 * The cells of R_TRIG. */
typedef R_TRIG F_TRIG;

/* Set-dominant bistable: Q1 := S1 OR (NOT R AND Q1). */
typedef struct SR {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) S1;
  ValueCell(BOOL) R;
  ValueCell(BOOL) Q1;
} SR;

/* Reset-dominant bistable: Q1 := NOT R1 AND (S OR Q1). */
typedef struct RS {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) S;
  ValueCell(BOOL) R1;
  ValueCell(BOOL) Q1;
} RS;

/* On-delay timer. */
typedef struct TON {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) IN;
  ValueCell(TIME) PT;
  ValueCell(BOOL) Q;
  ValueCell(TIME) ET;
  ValueCell(SINT) STATE; /* 0 idle, 1 timing, 2 elapsed */
  ValueCell(BOOL) IN_PREV;
  ValueCell(TIME) NOW;
  ValueCell(TIME) START_STAMP;
} TON;

/* Off-delay and pulse timers: the cells of TON (TP's STATE 1 is the pulse,
 * 2 the pulse over while IN holds). */
typedef TON TOF;
typedef TON TP;

/* Up counter over INT: CV counts rising edges of CU up to 32767. */
typedef struct CTU {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) CU;
  ValueCell(BOOL) R;
  ValueCell(INT) PV;
  ValueCell(BOOL) Q;
  ValueCell(INT) CV;
  ValueCell(BOOL) CU_PREV;
} CTU;

/* Down counter over INT: CV counts rising edges of CD down to -32768. */
typedef struct CTD {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) CD;
  ValueCell(BOOL) LD;
  ValueCell(INT) PV;
  ValueCell(BOOL) Q;
  ValueCell(INT) CV;
  ValueCell(BOOL) CD_PREV;
} CTD;

/* Up-down counter over INT. */
typedef struct CTUD {
  ValueCell(BOOL) EN;
  ValueCell(BOOL) ENO;
  ValueCell(BOOL) CU;
  ValueCell(BOOL) CD;
  ValueCell(BOOL) R;
  ValueCell(BOOL) LD;
  ValueCell(INT) PV;
  ValueCell(BOOL) QU;
  ValueCell(BOOL) QD;
  ValueCell(INT) CV;
  ValueCell(BOOL) CU_PREV;
  ValueCell(BOOL) CD_PREV;
} CTUD;

#ifdef __cplusplus
}
#endif

#endif
