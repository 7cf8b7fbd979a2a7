// A model of the door that BREVANTI1 drives, run next to the program from its
// debug samples. The door travels between 0 % (closed) and 100 % (open) in
// the travel time while MOTOR_OPEN or MOTOR_CLOSE is on; its two limit
// switches are normally closed contacts, forced into OPEN_LIMIT_NC and
// CLOSED_LIMIT_NC: TRUE between the end positions, FALSE at their own one.
// Time in the model is PLC time: the ticks between two samples times the
// cycle period.
//
// An open request is a pulse on OPEN_REQUEST: forced TRUE until a sample has
// shown it TRUE and one more cycle has run (so the program has certainly read
// it), then forced FALSE. Releasing would not end the pulse: a released cell
// keeps its last forced value until the program writes it, and the program
// never writes this input. While the user holds a force on OPEN_REQUEST,
// requests are skipped with a message: the user's force wins.
#pragma once

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "debug_client.h"
#include "output.h"
#include "variables.h"

namespace host {

struct DoorSettings {
  int64_t travel_ns = 5000000000;
  std::vector<int64_t> open_at_ns; // scripted open requests, from the first sample on
  int64_t cycle_ns = 20000000;
};

// The door as the model sees it, for front ends that draw it.
struct DoorState {
  double position = 0; // percent open
  bool motor_open = false;
  bool motor_close = false;
  int64_t hold_left_ns = -1; // -1: the hold timer is not running
  std::string phase;         // opening, closing, open, closed, stopped
};

class DoorModel {
public:
  DoorModel(DebugClient& debug, const VariableList& variables, Output& output, DoorSettings settings);

  // Selects the rows the model reads and forces the limits for a closed
  // door. False (with `error`) when the application lacks one of them.
  bool attach(std::string& error);
  void on_sample(const Sample& sample);
  void request_open();
  std::string describe() const;
  DoorState state() const;
  // Extra text for the live status line (the sync phase, for instance).
  void set_status_extra(std::function<std::string()> extra) { status_extra_ = std::move(extra); }

private:
  enum class Pulse { Idle, Asserting, Holding };
  void update_limits();
  void track_phase(const Sample& sample);
  void drive_pulse(const Sample& sample);
  // "TICK door EVENT", or {"door":{"tick":T,"event":"..."}} with --json.
  void door_event(const Sample& sample, const char* event);
  std::string status_line(const Sample& sample) const;
  const char* phase_locked() const;

  DebugClient& debug_;
  const VariableList& variables_;
  Output& output_;
  const DoorSettings settings_;
  std::function<std::string()> status_extra_;

  const Variable* open_request_ = nullptr;
  const Variable* open_limit_ = nullptr;
  const Variable* closed_limit_ = nullptr;
  const Variable* motor_open_ = nullptr;
  const Variable* motor_close_ = nullptr;
  const Variable* hold_pt_ = nullptr;
  const Variable* hold_et_ = nullptr;
  const Variable* hold_state_ = nullptr;
  const Variable* hold_in_ = nullptr;

  mutable std::mutex mutex_;
  double position_ = 0; // percent open
  bool motor_open_on_ = false;
  bool motor_close_on_ = false;
  int64_t hold_left_ns_ = -1;
  bool open_requested_ = false;
  Pulse pulse_ = Pulse::Idle;
  uint32_t pulse_seen_tick_ = 0;
  bool have_tick_ = false;
  uint32_t last_tick_ = 0;
  int64_t model_time_ns_ = 0; // PLC time since the first sample
  size_t next_scripted_ = 0;
  std::string last_phase_;
  int64_t last_status_ns_ = 0;
};

} // namespace host
