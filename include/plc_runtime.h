/* The runtime's exported calls and globals: lifecycle, gates, tick alignment,
 * variable table, debugger, retain store, log rings and the Python bridge. */
#ifndef BREVANTI_PLC_RUNTIME_H
#define BREVANTI_PLC_RUNTIME_H

#include "plc_blocks.h"
#include "plc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Lifecycle and cycle ------------------------------------------------ */
/* A host calls startPLC once, then stopPLC once, and may start again. Calls
 * from several threads are safe all the same: starts and stops run one at a
 * time. startPLC while the runtime runs changes nothing, prints
 * "startPLC: the runtime is already running; call stopPLC first" and returns
 * 1. Of concurrent stopPLC calls one stops the runtime and the others wait
 * for it; each returns once the final cycle has run and the gates are closed.
 * A stop without a start, or a second stop, does nothing harmful. */
int startPLC(int argc, char** argv); /* 0 = started, 1 = failed */
void stopPLC(void);
int PlcLoop(void* parameter);
void PLC_timer_notify(void);
void __run(void);
int __init(int argc, char** argv);
void __cleanup(void);
void PLC_GetTime(TimeSpec* time);
/* next: nanoseconds until the first expiry, read as signed; period: nanoseconds. */
void PLC_SetTimer(uint64_t next, uint64_t period);
int ForceSaveRetainReq(void);

extern PlcHandle PLC_timer;
extern PlcHandle PLC_thread;
extern int32_t PLC_shutdown;
extern uint32_t __tick;
extern TimeSpec __CURRENT_TIME;
extern char* PLC_ID;

/* ---- Gates and atomics -------------------------------------------------- */
int32_t AtomicCompareExchange(volatile int32_t* target, int32_t expected, int32_t desired);
int64_t AtomicCompareExchange64(volatile int64_t* target, int64_t expected, int64_t desired);
int TryEnterDebugSection(void);
void LeaveDebugSection(void);
void InitiateDebugTransfer(void);
int WaitDebugData(uint32_t* tick);
int suspendDebug(int disable);
void resumeDebug(void);
int TryLockPython(void);
int LockPython(void);
void UnLockPython(void);
int WaitPythonCommands(void);
void UnBlockPythonCommands(void);

extern uint8_t __DEBUG;
extern PlcCriticalSection Atomic64CS;
extern PlcHandle debug_sem;
extern PlcHandle debug_wait_sem;
extern PlcHandle python_sem;
extern PlcHandle python_wait_sem;

/* ---- Tick alignment ----------------------------------------------------- */
void align_tick(int phase_percent);

/* ---- Variable table ----------------------------------------------------- */
void* UnpackVar(const VarDescriptor* descriptor, void** real_value, uint8_t* flags);
typedef void (*VariableVisitor)(const VarDescriptor* descriptor);
void __for_each_variable_do(VariableVisitor fn);

/* ---- Debugger ----------------------------------------------------------- */
/* With a forced value the row's cell holds that value from the end of the
 * cycle in which the call returned, at the latest, until ResetDebugVariables
 * (a store of the program that raced with the call may still show its own
 * value up to then). */
void RegisterDebugVariable(uint32_t index, const void* force);
void ResetDebugVariables(void);
int GetDebugData(uint32_t* tick, uint32_t* size, void** buffer);
int FreeDebugData(void);
void DebugIterator(const VarDescriptor* descriptor);
void ResetDebugVariablesIterator(const VarDescriptor* descriptor);
void __publish_debug(void);
void __retrieve_debug(void);
void __cleanup_debug(void);
extern uint8_t debug_buffer[];

/* ---- Retain store ------------------------------------------------------- */
typedef struct RetainInfo {
  uint32_t data_size;
  uint32_t id_length;
  uint8_t* id_bytes;
  uint32_t data_offset;
  uint32_t header_crc32;
} RetainInfo;

uint32_t GenerateCRC32Sum(const void* data, uint32_t length, uint32_t seed);
void InitRetain(void);
int CheckRetainBuffer(void);
int CheckRetainFile(const char* file);
int CheckFileCRC(void* stream);
int CheckFilehash(void);
void Remind(uint32_t offset, uint32_t length, void* destination);
int RetainSaveNeeded(void);
void InValidateRetainBuffer(void);
void Retain(uint32_t offset, uint32_t length, const void* source);
void ValidateRetainBuffer(void);
void CleanupRetain(void);

extern RetainInfo retain_info;
extern void* retain_buffer; /* the open retain stream, or null */
extern uint32_t retain_crc;
extern const char rb_file[];
extern const char rb_file_bckp[];

/* ---- Retained variables ------------------------------------------------- */
void __init_debug(void);
uint32_t GetRetainSize(void);
void GetRetainSizeIterator(const VarDescriptor* descriptor);
void RemindIterator(const VarDescriptor* descriptor);
void RetainIterator(const VarDescriptor* descriptor);
extern uint32_t retain_size;

/* ---- Log rings ---------------------------------------------------------- */
int LogMessage(uint8_t level, const char* message, uint32_t length);
uint32_t GetLogCount(uint8_t level);
/* A record is returned whole or not at all: one whose bytes writers have
 * reused, before or while it is copied, is not found (0, and the buffer and
 * the three results are left untouched), like one that was never written. */
uint32_t GetLogMessage(uint8_t level, uint32_t index, char* buffer, uint32_t size, uint32_t* tick,
                       int32_t* tv_sec, int32_t* tv_nsec);
void ResetLogCount(void);

/* ---- Python exchange ---------------------------------------------------- */
int __init_py_ext(int argc, char** argv);
void __retrieve_py_ext(void);
void __publish_py_ext(void);
void __cleanup_py_ext(void);
void __PythonEvalFB(int poll, PYTHON_EVAL* data__);
/* result: answer to the previous request or null; instance receives the block. */
char* PythonIterator(const char* result, void** instance);

#ifdef __cplusplus
}
#endif

#endif
