// The seam: where every front end of the host (the console on standard
// input, --json, the web console, the Modbus server, the service's
// watchdog) meets the running program. A front end takes a Seam and uses
// only what it holds; none of them reaches into the library by itself.
//
// The contract:
// - Values. debug->latest() is the newest decoded sample, an immutable
//   snapshot (std::shared_ptr<const Sample>) that the sample reader swaps in
//   after every sample: the values of one cycle, readable from any thread,
//   alive as long as the caller keeps the pointer; a lock is held only while
//   the pointer is copied, never across anyone's I/O. A sample holds the rows that were selected when it
//   was taken: a front end that reads a row the user does not watch asks
//   for it once with debug->need(variable) (it is then in every sample from
//   the next selection change on). Sample::literal(), boolean(), integer()
//   and duration_ns() read a row; json_value() (iec_values.h) gives a JSON
//   value.
// - Forcing. Only through debug->force(variable, value, owner) and
//   debug->release(variable, by) / release_all(owner), with the front end's
//   own ForceOwner (Web, Modbus; the console is User). One rule for every
//   source, in DebugClient::force(): the latest force wins, whoever set the
//   one it replaces; only the door model never replaces someone else's.
//   debug->forces() lists each force with its owner, so status can say who
//   forced what. Values are parsed with parse_literal() (iec_values.h).
// - History. Everything the host reports is an Event (event.h), emitted
//   once into the output layer, which prints it and keeps it in
//   output->history(): log records ("log", "log_lost", "log_reset"), the
//   cycle monitor's figures and warnings, door, sync, Python, force and
//   release events, errors. A front end reads from an index it keeps:
//   history().read(next) or wait(next, timeout), then next = result.next
//   (result.missed counts events it fell too far behind for). Nobody but the
//   log reader calls GetLogMessage.
// - Figures. monitor->figures() is the cycle monitor's latest view (cycles
//   per second, period statistics, periods lost, sync phase); the same
//   figures come once a second as "stats" events in the history.
// - Life. A front end is a folder under host/ (see front_end.h and
//   host/README.md), started by main.cpp after the runtime and every other
//   part are running, and stopped before the runtime stops: after stop() it
//   must not touch the seam. Absent parts are null.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "debug_client.h"
#include "exports.h"
#include "output.h"
#include "variables.h"

namespace host {

class CycleMonitor;
class DoorModel;
class FrontEnd;
class LogReader;
class ProgramChanger;
class PythonWorker;
class RetainState;
struct RetainedRow;
class SyncSource;

struct Seam {
  const Exports* exports = nullptr;
  const VariableList* variables = nullptr;
  Output* output = nullptr;
  DebugClient* debug = nullptr;
  LogReader* log = nullptr;
  CycleMonitor* monitor = nullptr;
  DoorModel* door = nullptr;
  PythonWorker* python = nullptr;
  SyncSource* sync = nullptr;
  // The retain files' state, fed by the log reader (retain_state.h).
  RetainState* retain = nullptr;
  // Every front end, for status lines (FrontEnd::status()).
  const std::vector<std::unique_ptr<FrontEnd>>* front_ends = nullptr;
  // The program library's path (for the Modbus device identification).
  const std::string* program = nullptr;
  // The program's retained variables (the console's `vars` marks them).
  const std::vector<RetainedRow>* retained = nullptr;
  // Program changes (`load`, POST /api/program; program_changer.h).
  ProgramChanger* changer = nullptr;
};

} // namespace host
