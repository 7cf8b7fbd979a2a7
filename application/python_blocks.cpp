// Python function blocks, in the form of generated code: PYTHON_EVAL evaluates
// its SCRIPT once per rising edge of TRIGGER, PYTHON_POLL keeps evaluating it
// while TRIGGER holds, and PYTHON_GEAR evaluates it on every PERIOD-th enabled
// call while TRIGGER holds. The first two hand their work to the exchange
// (__PythonEvalFB); the gear is a call counter, three standard functions and
// an inner PYTHON_EVAL. Every store to a cell is force-guarded (IEC_SET).
#include "iec_cells.h"
#include "iec_std.h"
#include "plc_blocks.h"
#include "plc_runtime.h"

namespace {

constexpr STRING kEmpty = {};

void init_python_block(PYTHON_EVAL* data__, BOOL retain) {
  const bool mark = retain != 0;
  iec::init(data__->EN, 1, mark);
  iec::init(data__->ENO, 1, mark);
  iec::init(data__->TRIGGER, 0, mark);
  iec::init(data__->SCRIPT, kEmpty, mark);
  iec::init(data__->DONE, 0, mark);
  iec::init(data__->ANSWER, kEmpty, mark);
  iec::init(data__->PHASE, PHASE_IDLE, mark);
  iec::init(data__->EXCHANGE, kEmpty, mark);
  iec::init(data__->LATCHED, kEmpty, mark);
  iec::init(data__->TRIGGER_PREV, 0, mark);
  iec::init(data__->PENDING, 0, mark);
}

} // namespace

extern "C" {

void PYTHON_EVAL_init__(PYTHON_EVAL* data__, BOOL retain) { init_python_block(data__, retain); }

void PYTHON_EVAL_body__(PYTHON_EVAL* data__) {
  if (iec::block_enabled(*data__))
    __PythonEvalFB(0, data__);
}

void PYTHON_POLL_init__(PYTHON_POLL* data__, BOOL retain) { init_python_block(data__, retain); }

void PYTHON_POLL_body__(PYTHON_POLL* data__) {
  if (iec::block_enabled(*data__))
    __PythonEvalFB(1, data__);
}

void PYTHON_GEAR_init__(PYTHON_GEAR* data__, BOOL retain) {
  const bool mark = retain != 0;
  iec::init(data__->EN, 1, mark);
  iec::init(data__->ENO, 1, mark);
  iec::init(data__->PERIOD, 0, mark);
  iec::init(data__->TRIGGER, 0, mark);
  iec::init(data__->SCRIPT, kEmpty, mark);
  iec::init(data__->DONE, 0, mark);
  iec::init(data__->ANSWER, kEmpty, mark);
  PYTHON_EVAL_init__(&data__->EVALUATOR, retain);
  iec::init(data__->CYCLES, 0, mark);
  iec::init(data__->NEXT_COUNT, 0, mark);
  iec::init(data__->AT_PERIOD, 0, mark);
  iec::init(data__->NEW_COUNT, 0, mark);
  iec::init(data__->FIRE, 0, mark);
}

// The counter counts enabled calls whatever TRIGGER says, so the calls on
// which an evaluation may start stay fixed to the count from initialisation.
// PERIOD 0 fires when CYCLES + 1 wraps to 0, on every 65536th call. Each step
// reads back the cells it wrote, so a forced cell governs what follows.
void PYTHON_GEAR_body__(PYTHON_GEAR* data__) {
  if (!iec::block_enabled(*data__))
    return;
  IEC_SET(data__->NEXT_COUNT, ADD__UINT__UINT(1, nullptr, 2, IEC_GET(data__->CYCLES), static_cast<UINT>(1)));
  IEC_SET(data__->AT_PERIOD,
          EQ__BOOL__UINT(1, nullptr, 2, IEC_GET(data__->PERIOD), IEC_GET(data__->NEXT_COUNT)));
  IEC_SET(data__->NEW_COUNT, IEC_GET(data__->AT_PERIOD) ? static_cast<UINT>(0) : IEC_GET(data__->NEXT_COUNT));
  IEC_SET(data__->CYCLES, IEC_GET(data__->NEW_COUNT));
  IEC_SET(data__->FIRE, AND__BOOL__BOOL(1, nullptr, 2, IEC_GET(data__->AT_PERIOD), IEC_GET(data__->TRIGGER)));
  IEC_SET(data__->EVALUATOR.TRIGGER, IEC_GET(data__->FIRE));
  IEC_SET(data__->EVALUATOR.SCRIPT, IEC_GET(data__->SCRIPT));
  PYTHON_EVAL_body__(&data__->EVALUATOR);
  IEC_SET(data__->DONE, IEC_GET(data__->EVALUATOR.DONE));
  IEC_SET(data__->ANSWER, IEC_GET(data__->EVALUATOR.ANSWER));
}

} // extern "C"
