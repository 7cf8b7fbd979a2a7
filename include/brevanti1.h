/* Everything a host needs to drive a Brevanti1 library: the cell model, the
 * runtime's exported calls and globals, the library blocks and what every
 * program exports (plc_program.h). It knows no program: a program's own
 * types and instances are in the header its build generates (config0.h for
 * the door of Brevanti1). Usable from C and C++. The rules a host relies on are given
 * at the declarations: calling startPLC and stopPLC from several threads, when
 * a force takes hold (RegisterDebugVariable), and that a log record is read
 * whole or not found (GetLogMessage), all in plc_runtime.h. */
#ifndef BREVANTI1_H
#define BREVANTI1_H

#include "plc_blocks.h"
#include "plc_program.h"
#include "plc_runtime.h"
#include "plc_types.h"

#endif
