// Python function blocks. (Placeholder until the blocks land.)
#include "plc_blocks.h"

extern "C" {
void PYTHON_EVAL_init__(PYTHON_EVAL*, BOOL) {}
void PYTHON_EVAL_body__(PYTHON_EVAL*) {}
void PYTHON_POLL_init__(PYTHON_POLL*, BOOL) {}
void PYTHON_POLL_body__(PYTHON_POLL*) {}
void PYTHON_GEAR_init__(PYTHON_GEAR*, BOOL) {}
void PYTHON_GEAR_body__(PYTHON_GEAR*) {}
}
