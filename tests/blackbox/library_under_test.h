// Which library the black-box tests load (through the shared LibraryLoader).
#pragma once

#include <string>

// The path of the library under test: $BREVANTI_LIBRARY if set, otherwise
// the one this build produced. On Windows a path of the build system is
// turned into a Windows path (a Unix path of a cross build reached through
// Wine's Z: drive).
std::string library_under_test();

// A path of the build system as the system under test names it (on Windows
// a Unix path of a cross build, reached through Wine's Z: drive).
std::string system_path(std::string path);

// The program that runs the library in a process of its own for a while and
// prints its cycle count (cycle_counter.cpp).
std::string cycle_counter();
