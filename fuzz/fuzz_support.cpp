/*
 * Helpers that act on the whole fuzz process: they move its working directory, redirect its
 * standard output or end it.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace fuzz {

void enter_scratch_directory() {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "brevanti-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
    perror("brevanti fuzz: scratch directory");
    exit(2);
  }
}

void silence_stdout() {
  // Text already buffered must go out first, or it would end up in /dev/null too.
  fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

void fail(const std::string& why) {
  fprintf(stderr, "oracle: %s\n", why.c_str());
  fflush(stderr);
  abort();
}

} // namespace fuzz
