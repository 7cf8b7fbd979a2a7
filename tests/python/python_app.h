// A test application with one Python block instance, `app_block`, which
// config_init__ initialises (retain FALSE) and every cycle calls once. The
// block type is chosen when the application is built: PYTHON_APP_EVAL,
// PYTHON_APP_POLL or PYTHON_APP_GEAR.
#pragma once

#include "plc_blocks.h"

#if defined(PYTHON_APP_GEAR)
using AppBlock = PYTHON_GEAR;
#else
using AppBlock = PYTHON_EVAL;
#endif

extern AppBlock app_block;
