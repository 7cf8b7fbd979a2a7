# Cross-compiling for 32-bit Windows on Intel x86 with MinGW-w64 (posix
# thread model, so std::thread and std::mutex work for the simulated backend
# and the tests). Programs built here run under Wine through the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_mingw i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# REAL and LREAL arithmetic in IEEE single and double precision: on SSE2,
# which every x86 that runs a supported Windows has, rather than on the x87
# unit, whose 80-bit registers keep excess precision until a value is
# stored (a REAL sum beyond the type's range would still compare as finite,
# and results would differ from the Linux build's).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A plain Windows installation has none of MinGW's runtime DLLs: libgcc,
# libstdc++ and winpthread are linked into every binary.
set(_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_static_runtime}")
# Libraries found for the target (zlib for the tests, say) link statically
# too: their static archive, not the import library of a DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# ctest and gtest_discover_tests run the .exe files through Wine, where it is
# installed; building the DLL alone does not need it.
find_program(BREVANTI_WINE NAMES wine)
if(BREVANTI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BREVANTI_WINE})
endif()
