// The commands a person types while the host runs (one per line on standard
// input): open, force, release, watch, status, log, help, quit.
#pragma once

#include <string>

#include "debug_client.h"
#include "door_model.h"
#include "exports.h"
#include "log_reader.h"
#include "modbus/modbus_server.h"
#include "output.h"
#include "python_worker.h"
#include "sync_source.h"
#include "variables.h"

namespace host {

// What the commands act on; absent parts are null.
struct HostParts {
  const Exports* exports = nullptr;
  const VariableList* variables = nullptr;
  Output* output = nullptr;
  DebugClient* debug = nullptr;
  DoorModel* door = nullptr;
  LogReader* log = nullptr;
  PythonWorker* python = nullptr;
  SyncSource* sync = nullptr;
  modbus::Server* modbus = nullptr;
};

enum class CommandResult { Continue, Quit };

CommandResult execute_command(const HostParts& parts, const std::string& line);
std::string command_help();

} // namespace host
