// The Python evaluation exchange between the Python blocks, which run on the
// PLC thread, and the host's Python worker, which loops on PythonIterator.
//
// A triggered block posts its text as a request into the slot table EvalFBs;
// the worker takes it, evaluates it outside the library and hands the answer
// back with its next call; the block collects it in a later cycle. The table,
// its indices and the PHASE and EXCHANGE cells of a block in flight are
// guarded by the Python lock (python_sem). The PLC thread only tries that
// lock, once at the start of a cycle, and holds it to the end of the cycle;
// the worker waits for it but never holds it while it evaluates.
#include <string.h>

#include "iec_cells.h"
#include "runtime_internal.h"

namespace {

// Bits of PythonState.
constexpr uint32_t PYSTATE_LOCK_HELD = 0x01;   // the PLC thread holds the lock this cycle
constexpr uint32_t PYSTATE_WAKE_WORKER = 0x02; // a block posted a request this cycle
constexpr uint32_t PYSTATE_SHUTDOWN = 0x04;    // the runtime is stopping

// One slot: at most one Python block instance (the EVALUATOR inside a
// PYTHON_GEAR counts) may be in use in an application of this build.
constexpr uint32_t kSlots = 1;

// Written by the PLC thread during a cycle and by the stop path after the PLC
// thread has ended; the worker reads the shutdown bit without the lock. Every
// access is a relaxed atomic one, so that read is well defined.
uint32_t PythonState = 0;

PYTHON_EVAL* EvalFBs[kSlots] = {nullptr};
uint32_t Current_PLC_EvalFB = 0;
uint32_t Current_Python_EvalFB = 0;

// The request text handed to the worker, NUL-terminated. A request shorter
// than STRING_CAPACITY is handed out in place: the terminator goes right after
// its characters inside EXCHANGE, and the worker gets EXCHANGE's own text. A
// request of the full STRING_CAPACITY characters leaves no room for a
// terminator inside the EXCHANGE value, and a forced EXCHANGE takes no
// store: those go out as a copy in this library-owned buffer instead, so
// nothing is ever written past the EXCHANGE value. Only PythonIterator writes
// it, on the worker's thread, so the text stays unchanged until the worker's
// next call.
char request_text[kSlots][STRING_CAPACITY + 1];

uint32_t python_state() { return plc_load(PythonState); }
void set_python_state(uint32_t state) { plc_store(PythonState, state); }
bool shutting_down() { return (python_state() & PYSTATE_SHUTDOWN) != 0; }

// Step 1 to 3 of a block call: detect and latch a trigger, in every call.
void accept_trigger(int poll, PYTHON_EVAL* fb, BOOL trigger) {
  if (!trigger)
    IEC_SET(fb->DONE, 0);
  if (!IEC_GET(fb->PENDING) && trigger && (!IEC_GET(fb->TRIGGER_PREV) || poll)) {
    IEC_SET(fb->PENDING, 1);
    IEC_SET(fb->LATCHED, IEC_GET(fb->SCRIPT)); // the text as it is at the trigger
  }
  IEC_SET(fb->TRIGGER_PREV, trigger);
}

void collect_answer(int poll, PYTHON_EVAL* fb) {
  if (IEC_GET(fb->PHASE) == PHASE_ANSWERED) {
    IEC_SET(fb->ANSWER, IEC_GET(fb->EXCHANGE));
    IEC_SET(fb->DONE, 1);
    IEC_SET(fb->PHASE, PHASE_IDLE);
    if (!poll)
      IEC_SET(fb->PENDING, 0);
  } else if (poll) {
    IEC_SET(fb->DONE, 0);
  }
}

void post_request(int poll, PYTHON_EVAL* fb) {
  if (IEC_GET(fb->PENDING) != 1 || IEC_GET(fb->PHASE) != PHASE_IDLE)
    return;
  EvalFBs[Current_PLC_EvalFB] = fb;
  IEC_SET(fb->EXCHANGE, IEC_GET(fb->LATCHED));
  if (!poll)
    IEC_SET(fb->DONE, 0);
  else
    IEC_SET(fb->PENDING, 0); // set again by the next call while TRIGGER holds
  IEC_SET(fb->PHASE, PHASE_REQUESTED);
  set_python_state(python_state() | PYSTATE_WAKE_WORKER);
  Current_PLC_EvalFB = 0;
}

// The worker's answer into EXCHANGE, cut to STRING_CAPACITY characters; no
// terminator is stored. A forced EXCHANGE keeps its length byte, but its
// characters are overwritten all the same (the one store the force guard does
// not cover), as many as that length gives and never more than the answer
// has: the copy never reads past the answer's terminator.
void hand_in_answer(PYTHON_EVAL* fb, const char* result) {
  const uint32_t answer_length = result ? static_cast<uint32_t>(strnlen(result, STRING_CAPACITY)) : 0;
  if (!iec::forced(fb->EXCHANGE)) {
    iec::store_word(fb->EXCHANGE.value.length, static_cast<uint8_t>(answer_length));
    if (result)
      iec::copy_relaxed(fb->EXCHANGE.value.chars, result, answer_length);
    return;
  }
  if (!result)
    return;
  const uint32_t forced_length = iec::string_length(iec::load(fb->EXCHANGE.value));
  iec::copy_relaxed(fb->EXCHANGE.value.chars, result,
                    forced_length < answer_length ? forced_length : answer_length);
}

// Marks the request taken and gives the worker its text, NUL-terminated: in
// place where the terminator fits, else in the slot's own buffer (see
// request_text).
char* hand_out_request(uint32_t slot, PYTHON_EVAL* fb, void** instance) {
  IEC_SET(fb->PHASE, PHASE_TAKEN);
  if (instance)
    *instance = fb;
  const STRING text = IEC_GET(fb->EXCHANGE);
  const uint32_t length = iec::string_length(text);
  if (length < STRING_CAPACITY && !iec::forced(fb->EXCHANGE)) {
    iec::store_word(fb->EXCHANGE.value.chars[length], '\0');
    return fb->EXCHANGE.value.chars;
  }
  memcpy(request_text[slot], text.chars, length);
  request_text[slot][length] = '\0';
  return request_text[slot];
}

bool requested(const PYTHON_EVAL* fb) { return fb && IEC_GET(fb->PHASE) == PHASE_REQUESTED; }

} // namespace

extern "C" {

int __init_py_ext(int /*argc*/, char** /*argv*/) {
  Current_Python_EvalFB = 0;
  Current_PLC_EvalFB = 0;
  set_python_state(0);
  for (PYTHON_EVAL*& slot : EvalFBs)
    slot = nullptr;
  return 0;
}

void __retrieve_py_ext(void) { set_python_state(TryLockPython() ? PYSTATE_LOCK_HELD : 0); }

void __publish_py_ext(void) {
  const uint32_t state = python_state();
  if (!(state & PYSTATE_LOCK_HELD))
    return;
  // Signalled before the release: a woken worker then waits in LockPython
  // until the cycle has ended.
  if (state & PYSTATE_WAKE_WORKER)
    UnBlockPythonCommands();
  UnLockPython();
}

void __cleanup_py_ext(void) {
  set_python_state(PYSTATE_SHUTDOWN);
  UnBlockPythonCommands();
}

void __PythonEvalFB(int poll, PYTHON_EVAL* fb) {
  accept_trigger(poll, fb, IEC_GET(fb->TRIGGER));
  // Answers and requests wait for a cycle in which the lock was taken.
  if (!(python_state() & PYSTATE_LOCK_HELD))
    return;
  collect_answer(poll, fb);
  post_request(poll, fb);
}

// The worker's call: hands in the answer to the previous request (if one is
// out) and blocks until the next request, which it returns. Null means the
// worker must stop: the runtime is stopping, or a gate failed. The gates fail
// at once on a closed or absent semaphore, so a call before the first start
// or after a stop returns null at once; a failed LockPython is treated like a
// failed wait, so the table is never touched without the lock. Null is only
// ever returned without the lock held.
char* PythonIterator(const char* result, void** instance) {
  if (shutting_down())
    return nullptr;
  if (LockPython() != 0)
    return nullptr;
  PYTHON_EVAL* fb = EvalFBs[Current_Python_EvalFB];
  if (fb && IEC_GET(fb->PHASE) == PHASE_TAKEN) {
    hand_in_answer(fb, result);
    EvalFBs[Current_Python_EvalFB] = nullptr;
    IEC_SET(fb->PHASE, PHASE_ANSWERED);
    Current_Python_EvalFB = 0;
    fb = EvalFBs[Current_Python_EvalFB];
  }
  while (!requested(fb)) {
    UnLockPython();
    if (WaitPythonCommands() != 0 || shutting_down())
      return nullptr;
    if (LockPython() != 0)
      return nullptr;
    fb = EvalFBs[Current_Python_EvalFB];
  }
  char* text = hand_out_request(Current_Python_EvalFB, fb, instance);
  UnLockPython();
  return text;
}

} // extern "C"
