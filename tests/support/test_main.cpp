// Test entry point: every test process works in a fresh temporary directory,
// since the library writes its retain files into the working directory. The
// directory is removed when all tests of the process passed and kept (and
// named) when one failed.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

static fs::path make_fresh_directory() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    fs::path candidate =
        base / ("brevanti-test-" + std::to_string(std::rand()) + "-" + std::to_string(attempt));
    if (fs::create_directory(candidate, error))
      return candidate;
  }
  std::fprintf(stderr, "cannot create a temporary working directory under %s\n", base.string().c_str());
  std::exit(2);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&argc)));
  const fs::path directory = make_fresh_directory();
  fs::current_path(directory);
  const int result = RUN_ALL_TESTS();
  fs::current_path(directory.parent_path());
  std::error_code error;
  if (result == 0)
    fs::remove_all(directory, error);
  else
    std::fprintf(stderr, "test working directory kept: %s\n", directory.string().c_str());
  return result;
}
