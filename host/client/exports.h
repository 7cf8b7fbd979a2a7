// The exports of the runtime library that the host uses, resolved by name.
// The types come from the library's public header; the host never links the
// runtime, so every call goes through these pointers.
#pragma once

#include <string>

#include "brevanti1.h"
#include "library_loader.h"

namespace host {

// X(name): every export the host calls or reads. A library that lacks any of
// them is refused before anything runs. They are the runtime's and those
// every program has (plc_program.h): nothing here names a program's own
// instances or types, which the host knows only from the variable list.
#define HOST_EXPORTS(X)                                                                                      \
  X(startPLC)                                                                                                \
  X(stopPLC)                                                                                                 \
  X(PLC_ID)                                                                                                  \
  X(PLC_GetTime)                                                                                             \
  X(__CURRENT_TIME)                                                                                          \
  X(__tick)                                                                                                  \
  X(common_ticktime__)                                                                                       \
  X(__for_each_variable_do)                                                                                  \
  X(suspendDebug)                                                                                            \
  X(resumeDebug)                                                                                             \
  X(ResetDebugVariables)                                                                                     \
  X(RegisterDebugVariable)                                                                                   \
  X(GetDebugData)                                                                                            \
  X(FreeDebugData)                                                                                           \
  X(LogMessage)                                                                                              \
  X(GetLogCount)                                                                                             \
  X(GetLogMessage)                                                                                           \
  X(PythonIterator)                                                                                          \
  X(align_tick)                                                                                              \
  X(config_init__)                                                                                           \
  X(GetRetainSize)                                                                                           \
  X(GenerateCRC32Sum)

struct Exports {
  // A function export is its function pointer, a data export its address.
#define HOST_EXPORT_MEMBER(name) decltype(&::name) name = nullptr;
  HOST_EXPORTS(HOST_EXPORT_MEMBER)
#undef HOST_EXPORT_MEMBER
};

// Resolves every export of HOST_EXPORTS in `library`. On failure returns
// false with one line in `error` naming the first missing export and the file.
bool resolve_exports(const LibraryLoader& library, Exports& exports, std::string& error);

} // namespace host
