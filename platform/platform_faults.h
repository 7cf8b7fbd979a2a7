// Fault injection into the platform's primitives, on every backend: the core
// checks before each call of a primitive whether a failure is due, so a test
// can make the real backend's event, timer or thread fail on demand and see
// what the caller of platform.h sees.
#pragma once

#include <stdint.h>

enum class PlatPrimitive {
  EventCreate, // plat_sem_create, plat_timer_create (its stop event)
  EventSignal, // plat_sem_release waking a waiter, the close of a waited-on handle
  EventWait,   // plat_sem_wait when it blocks
  TimerCreate,
  TimerArm,
  TimerWait,
  ThreadStart,
  ThreadJoin,
};
constexpr int kPlatPrimitives = 8;

// The n-th next call (1 = the very next) of `primitive` fails without calling
// the backend, leaving `error_code` for plat_last_error().
void plat_fail_primitive(PlatPrimitive primitive, int nth, uint32_t error_code);
// Disarms every fault not yet due.
void plat_clear_faults();
