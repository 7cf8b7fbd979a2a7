// The counter application (counter_app.cpp): one retained UDINT that the
// program increments in every cycle, 0 at init.
#pragma once

#include "plc_types.h"

UDINT counter_value();
