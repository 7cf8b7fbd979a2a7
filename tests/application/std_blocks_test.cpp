// The standard function blocks, driven execution by execution as generated
// code calls them, with the cycle's stamp set in __CURRENT_TIME as the PLC
// thread sets it: init and retain marks, each block's behaviour over a table
// of executions, EN handling and forcing.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cell_access.h"
#include "iec_std_blocks_impl.h"
#include "plc_runtime.h"

namespace {

// A record as load leaves it after a previous start: every byte set, the
// flags with DEBUG and FORCE, so init must overwrite values and keep flags.
template <typename Block> Block dirty_block() {
  Block fb;
  // The fill reaches the flags bytes too, so a later check against 0x5A | RETAIN_FLAG shows that
  // init added the mark and dropped no other bit.
  memset(&fb, 0x5A, sizeof fb);
  return fb;
}

// ---- Init ------------------------------------------------------------------

TEST(StdBlocksInit, EdgeMemoriesAreDeclaredRetainAndEnableStartsTrue) {
  R_TRIG r = dirty_block<R_TRIG>();
  // These flags start at zero so that the checks below can tell which cell gets RETAIN_FLAG
  // although the retain argument is 0: CLK stays at 0, CLK_PREV gets the mark.
  r.CLK.flags = r.Q.flags = r.CLK_PREV.flags = 0;
  r.EN.flags = r.ENO.flags = FORCE_FLAG | DEBUG_FLAG;
  R_TRIG_init__(&r, 0);
  EXPECT_EQ(r.EN.value, 1);
  EXPECT_EQ(r.ENO.value, 1);
  EXPECT_EQ(r.CLK.value, 0);
  EXPECT_EQ(r.Q.value, 0);
  EXPECT_EQ(r.CLK_PREV.value, 0);
  EXPECT_EQ(r.EN.flags, FORCE_FLAG | DEBUG_FLAG) << "init clears no flag and adds none without retain";
  EXPECT_EQ(r.CLK.flags, 0);
  EXPECT_EQ(r.CLK_PREV.flags, RETAIN_FLAG);

  F_TRIG f = dirty_block<F_TRIG>();
  f.CLK.flags = f.CLK_PREV.flags = 0;
  F_TRIG_init__(&f, 0);
  EXPECT_EQ(f.CLK.flags, 0);
  EXPECT_EQ(f.CLK_PREV.flags, RETAIN_FLAG);
  EXPECT_EQ(f.CLK_PREV.value, 0);
}

TEST(StdBlocksInit, RetainMarksEveryCellOfATimerAndACounter) {
  TON t = dirty_block<TON>();
  TON_init__(&t, 1);
  // The list is written out by hand: a cell added to the block is checked only once its flags are
  // added here.
  const uint8_t* timer_flags[] = {&t.EN.flags,  &t.ENO.flags,        &t.IN.flags,    &t.PT.flags,
                                  &t.Q.flags,   &t.ET.flags,         &t.STATE.flags, &t.IN_PREV.flags,
                                  &t.NOW.flags, &t.START_STAMP.flags};
  for (const uint8_t* f : timer_flags)
    EXPECT_EQ(*f, 0x5A | RETAIN_FLAG);
  // The parentheses keep the preprocessor from splitting the macro argument at the comma inside
  // the braces.
  EXPECT_EQ(t.PT.value, (TIME{0, 0}));
  EXPECT_EQ(t.START_STAMP.value, (TIME{0, 0}));
  EXPECT_EQ(t.STATE.value, 0);

  CTUD c = dirty_block<CTUD>();
  CTUD_init__(&c, 1);
  const uint8_t* counter_flags[] = {&c.EN.flags, &c.ENO.flags, &c.CU.flags,      &c.CD.flags,
                                    &c.R.flags,  &c.LD.flags,  &c.PV.flags,      &c.QU.flags,
                                    &c.QD.flags, &c.CV.flags,  &c.CU_PREV.flags, &c.CD_PREV.flags};
  for (const uint8_t* f : counter_flags)
    EXPECT_EQ(*f, 0x5A | RETAIN_FLAG);
  EXPECT_EQ(c.EN.value, 1);
  EXPECT_EQ(c.CV.value, 0);
  EXPECT_EQ(c.PV.value, 0);
}

// ---- Edge detectors and bistables --------------------------------------------

struct EdgeStep {
  // Level given to both CLK inputs before the execution; the two fields below are the outputs
  // expected after it.
  bool clk;
  bool r_q; // R_TRIG.Q
  bool f_q; // F_TRIG.Q
};

// One record of each block runs through all rows, so each row is judged against the level the row
// before left in CLK_PREV. R_TRIG.Q is 1 in executions 2 and 6 only, F_TRIG.Q in 4 and 7 only; a
// level that merely holds, as in 3 and 5, gives neither.
TEST(StdBlocks, EdgeDetectorsFireForOneExecutionPerEdge) {
  const EdgeStep steps[] = {{false, false, false}, // no falling edge before a TRUE was seen
                            {true, true, false},   {true, false, false}, {false, false, true},
                            {false, false, false}, {true, true, false},  {false, false, true}};
  R_TRIG r{};
  F_TRIG f{};
  // Init has to come before the first body call: a value-initialised record has EN at 0, which
  // would leave the block disabled.
  R_TRIG_init__(&r, 0);
  F_TRIG_init__(&f, 0);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("execution " + std::to_string(i + 1));
    // Any nonzero byte is TRUE; Q is stored 0 or 1.
    store_value(r.CLK, steps[i].clk ? 0x80 : 0);
    // 0x80 has its lowest bit clear, so a body that looked at that bit alone would take this for
    // FALSE and fail the row.
    store_value(f.CLK, steps[i].clk ? 0x80 : 0);
    R_TRIG_body__(&r);
    F_TRIG_body__(&f);
    EXPECT_EQ(r.Q.value, steps[i].r_q ? 1 : 0);
    EXPECT_EQ(f.Q.value, steps[i].f_q ? 1 : 0);
    // The edge memory must hold 1, not the raw 0x80, and must follow CLK in every execution, or
    // the next row would see a wrong edge.
    EXPECT_EQ(r.CLK_PREV.value, steps[i].clk ? 1 : 0);
  }
}

TEST(StdBlocks, FallingEdgeRightAfterARestoredTrue) {
  F_TRIG f{};
  F_TRIG_init__(&f, 0);
  // CLK is still 0 from init, so the remembered TRUE makes the very first execution a falling
  // edge. With the memory at 0, as in the first row of the table above, there is none.
  store_value(f.CLK_PREV, 1); // as the retain restore leaves it
  F_TRIG_body__(&f);
  EXPECT_EQ(f.Q.value, 1);
}

struct LatchStep {
  bool set, reset;
  bool sr_q1, rs_q1;
};

TEST(StdBlocks, SrIsSetDominantAndRsResetDominant) {
  // Execution 4 sets and resets at once: SR ends at 1, RS at 0. Execution 5 has both inputs FALSE
  // and shows that each block then holds its own result.
  const LatchStep steps[] = {{false, false, false, false}, {true, false, true, true},
                             {false, false, true, true},   {true, true, true, false},
                             {false, false, true, false},  {false, true, false, false},
                             {true, false, true, true},    {false, true, false, false}};
  SR sr{};
  RS rs{};
  SR_init__(&sr, 0);
  RS_init__(&rs, 0);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("execution " + std::to_string(i + 1));
    store_value(sr.S1, steps[i].set);
    store_value(sr.R, steps[i].reset);
    store_value(rs.S, steps[i].set);
    store_value(rs.R1, steps[i].reset);
    SR_body__(&sr);
    RS_body__(&rs);
    EXPECT_EQ(sr.Q1.value, steps[i].sr_q1 ? 1 : 0);
    EXPECT_EQ(rs.Q1.value, steps[i].rs_q1 ? 1 : 0);
  }
}

// ---- Timers ---------------------------------------------------------------

struct TimerStep {
  int64_t ms; // the cycle's stamp
  bool in;
  bool q;
  int64_t et_ms;
};

struct TimerCase {
  const char* name;
  // Stored in PT once, before the first step, and left unchanged for the whole case.
  int64_t pt_ms;
  std::vector<TimerStep> steps;
};

// Runs one case on a single fresh record, so every step continues from the state the step before
// left. Init and body come in as pointers because their names differ per block; callers name Timer
// explicitly.
template <typename Timer>
void run_timer_case(const TimerCase& c, void (*init)(Timer*, BOOL), void (*body)(Timer*)) {
  SCOPED_TRACE(c.name);
  Timer fb{};
  init(&fb, 0);
  store_value(fb.PT, time_of_ms(c.pt_ms));
  for (const TimerStep& s : c.steps) {
    SCOPED_TRACE("at " + std::to_string(s.ms) + " ms");
    // The stamp must be in place before the body runs, since the block copies it to NOW and
    // measures from that copy. Set afterwards, it would make each step see the time of the one
    // before.
    __CURRENT_TIME = time_of_ms(s.ms);
    store_value(fb.IN, s.in);
    body(&fb);
    EXPECT_EQ(fb.Q.value, s.q ? 1 : 0);
    EXPECT_EQ(ms_of(fb.ET.value), s.et_ms);
    EXPECT_EQ(fb.NOW.value, __CURRENT_TIME);
  }
}

// In the first case the edge comes at 1000, so ET is 60 at 1060 and reaches PT at 1100, where Q
// rises; at 1500 it is still 100, not 500. In the second, the new edge at 120 starts again from
// zero: 80 at 200, 100 at 220.
const TimerCase kTonCases[] = {
    {"elapses at PT and holds ET there",
     100,
     {{1000, true, false, 0},
      {1060, true, false, 60},
      {1100, true, true, 100},
      {1500, true, true, 100},
      {1520, false, false, 0}}},
    {"a pulse shorter than PT gives nothing",
     100,
     {{0, true, false, 0},
      {50, false, false, 0},
      {120, true, false, 0},
      {200, true, false, 80},
      {220, true, true, 100}}},
    {"T#0s elapses one execution after the edge", 0, {{0, true, false, 0}, {20, true, true, 0}}},
};

// TOF times from the fall of IN. In the first case that is at 40, so ET is 60 at 100 and Q drops
// at 140. In the second, IN returns at 100, before the first delay ends at 120; ET goes back to 0
// and the fall at 120 starts a full new delay, ending at 220.
const TimerCase kTofCases[] = {
    {"Q follows IN up and falls PT after IN fell",
     100,
     {{0, false, false, 0},
      {20, true, true, 0},
      {40, false, true, 0},
      {100, false, true, 60},
      {140, false, false, 100},
      {500, false, false, 100},
      {520, true, true, 0}}},
    {"IN again while timing keeps Q and restarts later",
     100,
     {{0, true, true, 0},
      {20, false, true, 0},
      {80, false, true, 60},
      {100, true, true, 0},
      {120, false, true, 0},
      {200, false, true, 80},
      {220, false, false, 100}}},
};

// The second rise of IN at 60 does not restart the pulse: ET reads 60 there and Q ends at 100.
// While IN stays TRUE, ET then holds 100; it clears at 160 when IN falls, and only the next edge,
// at 180, starts another pulse.
const TimerCase kTpCases[] = {
    {"a pulse of PT whatever IN does",
     100,
     {{0, true, true, 0},
      {40, false, true, 40},
      {60, true, true, 60},
      {100, true, false, 100},
      {140, true, false, 100},
      {160, false, false, 0},
      {180, true, true, 0}}},
    {"IN already FALSE when the pulse ends resets ET at once",
     100,
     {{0, true, true, 0}, {20, false, true, 20}, {100, false, false, 0}, {120, false, false, 0}}},
    {"T#0s gives a one-execution pulse",
     0,
     {{0, true, true, 0}, {20, true, false, 0}, {40, false, false, 0}}},
};

// Every case gets its own record inside run_timer_case, so no timer state passes from one case to
// the next and stamps may start again at 0.
TEST(StdBlocks, TonOverCycles) {
  for (const TimerCase& c : kTonCases)
    run_timer_case<TON>(c, TON_init__, TON_body__);
}

TEST(StdBlocks, TofOverCycles) {
  for (const TimerCase& c : kTofCases)
    run_timer_case<TOF>(c, TOF_init__, TOF_body__);
}

TEST(StdBlocks, TpOverCycles) {
  for (const TimerCase& c : kTpCases)
    run_timer_case<TP>(c, TP_init__, TP_body__);
}

TEST(StdBlocks, DisabledTimerFreezesAndClearsEno) {
  TOF fb{};
  TOF_init__(&fb, 0);
  store_value(fb.PT, time_of_ms(100));
  __CURRENT_TIME = time_of_ms(0);
  store_value(fb.IN, 1);
  TOF_body__(&fb);
  store_value(fb.IN, 0);
  __CURRENT_TIME = time_of_ms(20);
  TOF_body__(&fb); // timing from 20 ms
  store_value(fb.EN, 0);
  // This is 480 ms after the fall, far past PT, so an enabled timer would drop Q here. NOW staying
  // at 20 ms shows that the disabled body did not take the new stamp.
  __CURRENT_TIME = time_of_ms(500);
  TOF_body__(&fb);
  EXPECT_EQ(fb.ENO.value, 0);
  EXPECT_EQ(fb.Q.value, 1);
  EXPECT_EQ(fb.NOW.value, time_of_ms(20));
  // The stamp is still 500 ms, so the first enabled execution finds 500 - 20 = 480 ms elapsed and
  // ends the delay: time spent disabled counts.
  store_value(fb.EN, 1);
  TOF_body__(&fb); // the stamp it measures against is the one it took
  EXPECT_EQ(fb.ENO.value, 1);
  EXPECT_EQ(fb.Q.value, 0);
}

TEST(StdBlocks, ForcedTimerOutputKeepsItsValueWhileTimingGoesOn) {
  TON fb{};
  TON_init__(&fb, 0);
  store_value(fb.PT, time_of_ms(100));
  force_cell(fb.Q, 1);
  store_value(fb.IN, 1);
  for (int64_t ms : {0, 50, 100, 150}) {
    __CURRENT_TIME = time_of_ms(ms);
    TON_body__(&fb);
    EXPECT_EQ(fb.Q.value, 1);
  }
  // Q was 1 from the start and proves nothing about timing, so the state and ET are read instead
  // to show that the delay ran to its end.
  EXPECT_EQ(fb.STATE.value, 2);
  EXPECT_EQ(ms_of(fb.ET.value), 100);
  store_value(fb.IN, 0);
  TON_body__(&fb);
  EXPECT_EQ(fb.Q.value, 1) << "the reset's store is skipped too";
  release_cell(fb.Q);
  // IN is still FALSE, and with the force gone this execution's store of Q takes effect again.
  TON_body__(&fb);
  EXPECT_EQ(fb.Q.value, 0);
}

// ---- Counters --------------------------------------------------------------

struct CountStep {
  // One row layout serves all three counters. The CTU test does not read down, load or qd, and the
  // CTD test does not read up, reset or qu; those fields are left false.
  bool up, down; // CU, CD
  bool reset;    // R
  bool load;     // LD
  // PV is an input stored before the execution; cv below is the count expected after it.
  INT pv;
  INT cv;
  bool qu, qd; // CTU.Q / CTUD.QU, CTD.Q / CTUD.QD
};

// Stores every input on each call, so no input level is left over from an earlier row. Checking
// the outputs is left to the caller, which may ignore the expected fields.
void apply_ctud(CTUD& fb, const CountStep& s) {
  store_value(fb.CU, s.up);
  store_value(fb.CD, s.down);
  store_value(fb.R, s.reset);
  store_value(fb.LD, s.load);
  store_value(fb.PV, s.pv);
  CTUD_body__(&fb);
}

TEST(StdBlocks, CtuCountsRisingEdgesAndResets) {
  // CU held TRUE in row 2 counts nothing; the edge in row 4 makes 2 and raises Q. Row 6 has a
  // rising edge together with R and stays at 0, so reset wins over counting. In the last row PV is
  // 0, and 0 >= 0 gives Q without any count.
  const CountStep steps[] = {
      {true, false, false, false, 2, 1, false, false},  {true, false, false, false, 2, 1, false, false},
      {false, false, false, false, 2, 1, false, false}, {true, false, false, false, 2, 2, true, false},
      {false, false, true, false, 2, 0, false, false},  {true, false, true, false, 2, 0, false, false},
      {false, false, false, false, 0, 0, true, false}, // Q := CV >= PV
  };
  CTU fb{};
  CTU_init__(&fb, 0);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("execution " + std::to_string(i + 1));
    store_value(fb.CU, steps[i].up);
    store_value(fb.R, steps[i].reset);
    store_value(fb.PV, steps[i].pv);
    CTU_body__(&fb);
    EXPECT_EQ(fb.CV.value, steps[i].cv);
    EXPECT_EQ(fb.Q.value, steps[i].qu ? 1 : 0);
  }
}

TEST(StdBlocks, CtdLoadsAndCountsDown) {
  // Before any load the count is 0, so Q is already TRUE. After loading 2, the edges give 1 and 0,
  // and a further edge goes on to -1 with Q still TRUE. The last row loads 5 on a falling-count
  // edge and expects 5, not 4: load wins over counting.
  const CountStep steps[] = {
      {false, false, false, false, 2, 0, false, true},  {false, false, false, true, 2, 2, false, false},
      {false, true, false, false, 2, 1, false, false},  {false, true, false, false, 2, 1, false, false},
      {false, false, false, false, 2, 1, false, false}, {false, true, false, false, 2, 0, false, true},
      {false, false, false, false, 2, 0, false, true},  {false, true, false, false, 2, -1, false, true},
      {false, false, false, false, 2, -1, false, true}, {false, true, false, true, 5, 5, false, false},
  };
  CTD fb{};
  CTD_init__(&fb, 0);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("execution " + std::to_string(i + 1));
    store_value(fb.CD, steps[i].down);
    store_value(fb.LD, steps[i].load);
    store_value(fb.PV, steps[i].pv);
    CTD_body__(&fb);
    EXPECT_EQ(fb.CV.value, steps[i].cv);
    EXPECT_EQ(fb.Q.value, steps[i].qd ? 1 : 0);
  }
}

TEST(StdBlocks, CtudResetBeforeLoadAndSimultaneousEdgesCancel) {
  // Row 4 raises CU and CD together and the count stays at 0. Row 6 has R and LD both TRUE and
  // gives 0, not 3. The last row changes only PV: 1 >= -1 sets QU, while QD stays FALSE because
  // the count is above 0.
  const CountStep steps[] = {
      {true, false, false, false, 3, 1, false, false}, {false, true, false, false, 3, 0, false, true},
      {false, false, false, false, 3, 0, false, true}, {true, true, false, false, 3, 0, false, true},
      {false, false, false, true, 3, 3, true, false},  {false, false, true, true, 3, 0, false, true},
      {true, false, false, false, 3, 1, false, false}, {false, false, false, false, -1, 1, true, false},
  };
  CTUD fb{};
  CTUD_init__(&fb, 0);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("execution " + std::to_string(i + 1));
    apply_ctud(fb, steps[i]);
    EXPECT_EQ(fb.CV.value, steps[i].cv);
    EXPECT_EQ(fb.QU.value, steps[i].qu ? 1 : 0);
    EXPECT_EQ(fb.QD.value, steps[i].qd ? 1 : 0);
  }
}

TEST(StdBlocks, CountersStopAtTheLimitsOfInt) {
  CTUD fb{};
  CTUD_init__(&fb, 0);
  store_value(fb.CV, 32766);
  for (int i = 0; i < 3; ++i) {
    // The second call takes CU back to FALSE, so each pass brings a fresh rising edge. The first
    // takes 32766 to 32767; the other two must leave it there, not wrap.
    apply_ctud(fb, {true, false, false, false, 0, 0, false, false});
    apply_ctud(fb, {false, false, false, false, 0, 0, false, false});
  }
  EXPECT_EQ(fb.CV.value, 32767);
  store_value(fb.CV, -32767);
  for (int i = 0; i < 3; ++i) {
    apply_ctud(fb, {false, true, false, false, 0, 0, false, false});
    apply_ctud(fb, {false, false, false, false, 0, 0, false, false});
  }
  EXPECT_EQ(fb.CV.value, -32768);

  CTU up{};
  CTU_init__(&up, 0);
  store_value(up.CV, 32767);
  // The edge memory is 0 after init, so this first TRUE is already a rising edge and a count is
  // really attempted at the limit.
  store_value(up.CU, 1);
  CTU_body__(&up);
  EXPECT_EQ(up.CV.value, 32767);
  CTD down{};
  CTD_init__(&down, 0);
  store_value(down.CV, -32768);
  store_value(down.CD, 1);
  CTD_body__(&down);
  EXPECT_EQ(down.CV.value, -32768);
}

TEST(StdBlocks, ForcedCountSkipsTheStoreAndGovernsQ) {
  CTU fb{};
  CTU_init__(&fb, 0);
  store_value(fb.PV, 5);
  force_cell(fb.CV, 7);
  // Two full pulses of CU, so two edges try to change the forced count.
  for (int i = 0; i < 2; ++i) {
    store_value(fb.CU, 1);
    CTU_body__(&fb);
    store_value(fb.CU, 0);
    CTU_body__(&fb);
  }
  EXPECT_EQ(fb.CV.value, 7);
  EXPECT_EQ(fb.Q.value, 1) << "Q reads the forced count";
  release_cell(fb.CV);
  store_value(fb.CU, 1);
  CTU_body__(&fb);
  // Counting resumes from the forced 7, and the two edges seen meanwhile are not made up: 7 + 1 =
  // 8.
  EXPECT_EQ(fb.CV.value, 8);
}

TEST(StdBlocks, ForcedEnoKeepsItsValueWhateverEnSays) {
  SR fb{};
  SR_init__(&fb, 0);
  force_cell(fb.ENO, 0);
  store_value(fb.S1, 1);
  SR_body__(&fb);
  EXPECT_EQ(fb.ENO.value, 0);
  EXPECT_EQ(fb.Q1.value, 1) << "the body runs: EN is TRUE";
  // Forced the other way round, ENO reads 1 while EN is 0. R is TRUE and S1 FALSE, so a body that
  // ran would clear Q1; its staying at 1 shows that EN, not the forced ENO, decides whether the
  // block runs.
  force_cell(fb.ENO, 1);
  store_value(fb.EN, 0);
  store_value(fb.R, 1);
  store_value(fb.S1, 0);
  SR_body__(&fb);
  EXPECT_EQ(fb.ENO.value, 1);
  EXPECT_EQ(fb.Q1.value, 1) << "disabled: Q1 keeps its value";
}

} // namespace
