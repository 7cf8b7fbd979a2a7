// Semaphores, critical sections and the 32-bit compare-and-exchange built on
// the C++ standard library, shared by the Linux and the simulated backends.
#pragma once

#include "platform.h"

PlcHandle std_sem_create(uint32_t initial, uint32_t maximum);
uint32_t std_sem_wait(PlcHandle sem, bool wait_forever);
bool std_sem_release(PlcHandle sem);
void std_sem_close(PlcHandle sem);
// Threads blocked in a wait on `sem` right now (for the simulated backend's test controls).
uint32_t std_sem_waiters(PlcHandle sem);
