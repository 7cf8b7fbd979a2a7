/* Everything a host needs to drive the Brevanti1 library: the cell model, the
 * runtime's exported calls and globals, the library blocks and the Config0
 * application. Usable from C and C++. */
#ifndef BREVANTI1_H
#define BREVANTI1_H

#include "config0.h"
#include "plc_blocks.h"
#include "plc_runtime.h"
#include "plc_types.h"

#endif
