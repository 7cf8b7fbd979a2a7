// What the soak and stress programs share: a scratch working directory (the
// runtime writes its retain files there), the process's resident memory and
// open descriptors, and the debugger protocol for a new selection.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "plc_runtime.h"

namespace reliability {

inline void enter_scratch_directory() {
  std::string pattern = "/tmp/brevanti-reliability-XXXXXX";
  if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
    perror("scratch directory");
    exit(2);
  }
}

// Resident set size in KiB (/proc/self/statm, second field in pages).
inline long rss_kib() {
  long pages = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm)
    return -1;
  const int read = fscanf(statm, "%ld %ld", &pages, &resident);
  fclose(statm);
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Open file descriptors of the process (entries of /proc/self/fd, less the
// one the listing itself holds).
inline int open_descriptors() {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds)
    return -1;
  int count = 0;
  while (const dirent* entry = readdir(fds))
    if (entry->d_name[0] != '.')
      ++count;
  closedir(fds);
  return count - 1;
}

// suspendDebug(0), ResetDebugVariables, a row each (with its forced value or
// null), resumeDebug: how a host changes the selection.
template <typename Rows> void select_rows(const Rows& rows) {
  suspendDebug(0);
  ResetDebugVariables();
  for (const auto& [row, force] : rows)
    RegisterDebugVariable(row, force);
  resumeDebug();
}

} // namespace reliability
