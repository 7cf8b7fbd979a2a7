/*
 * Supplies the paths the tests use; only the build-time ones pass through system_path().
 */
#include "library_under_test.h"

#include <cstdlib>

std::string library_under_test() {
  if (const char* chosen = std::getenv("BREVANTI_LIBRARY"); chosen && *chosen)
    return chosen;
  return system_path(BREVANTI_LIBRARY_PATH);
}

std::string cycle_counter() { return system_path(BREVANTI_CYCLE_COUNTER_PATH); }

std::string system_path(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/')
    path = "Z:" + path;
  // "/out/a.dll" ends as "Z:\out\a.dll"; "C:/out" only has its slashes turned.
  for (char& c : path)
    if (c == '/')
      c = '\\';
#endif
  return path;
}
