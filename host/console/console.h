// The commands a person types while the host runs (one per line on standard
// input): open, force, release, watch, status, log, help, quit.
#pragma once

#include <string>

#include "seam.h"

namespace host {

enum class CommandResult { Continue, Quit };

// Runs one command on the seam (its forces are the console's, ForceOwner::User).
CommandResult execute_command(const Seam& parts, const std::string& line);
// The status line of the `status` command: tick, samples, forces with their
// owners, door, log counts, Python, sync, cycle figures.
std::string status_text(const Seam& parts);
std::string command_help();

} // namespace host
