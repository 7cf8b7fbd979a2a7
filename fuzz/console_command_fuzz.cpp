// The host's command parser: any lines typed at the console, run against a
// debugger client that is not started (it keeps the selection and forces
// without a library) and a small variable list of every kind of value. A line
// must never crash the host or leave a force it did not report; the commands'
// messages go to standard output and standard error as they would.
#include <sstream>
#include <string>

#include "console.h"
#include "fuzz_support.h"
#include "host_seam.h"

namespace {

int log_message(uint8_t level, const char*, uint32_t length) { return level < 4 && length <= 16363 ? 1 : 0; }
uint32_t log_count(uint8_t) { return 0; }

struct Host : fuzz::HostSeam {
  Host() {
    exports.LogMessage = log_message;
    exports.GetLogCount = log_count;
  }
};

Host* the_host = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  the_host = new Host;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  std::istringstream lines{std::string(input.rest_text())};
  std::string line;
  while (std::getline(lines, line))
    if (host::execute_command(the_host->seam, line) == host::CommandResult::Quit)
      break;
  the_host->debug->release_all(host::ForceOwner::User);
  if (!the_host->debug->forces().empty())
    fuzz::fail("a force is left after releasing every force the user set");
  return 0;
}
