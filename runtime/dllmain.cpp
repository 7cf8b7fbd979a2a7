// Entry point of Brevanti1.dll. The loader calls DllMain when the library is
// mapped into a process and when it leaves it; that is where the load and
// unload hooks run (the DLL links this file in place of load_hooks.cpp, whose
// constructor attributes run them elsewhere). Neither hook is exported.
#include <windows.h>

// Declared here rather than through runtime_internal.h: the runtime's headers
// carry the IEC type names (BOOL, INT, DWORD...) that windows.h defines too.
extern "C" void vantrel_dll_init(void);
extern "C" void vantrel_dll_destroy(void);

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
  case DLL_PROCESS_ATTACH:
    // Thread notifications stay on: the statically linked thread runtime
    // cleans up per-thread data when they come.
    vantrel_dll_init();
    break;
  case DLL_PROCESS_DETACH:
    vantrel_dll_destroy();
    break;
  default:
    break;
  }
  return TRUE;
}
