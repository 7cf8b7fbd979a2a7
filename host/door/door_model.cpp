#include "door_model.h"

#include <stdio.h>

#include <cmath>

#include "iec_values.h"

namespace host {

namespace {

std::vector<uint8_t> bool_value(bool value) { return {static_cast<uint8_t>(value ? 1 : 0)}; }

std::string percent(double position) {
  char text[16];
  snprintf(text, sizeof text, "%.0f%%", position);
  return text;
}

std::string seconds_text(int64_t ns) {
  char text[32];
  snprintf(text, sizeof text, "%.1fs", static_cast<double>(ns) / 1e9);
  return text;
}

} // namespace

DoorModel::DoorModel(DebugClient& debug, const VariableList& variables, Output& output, DoorSettings settings)
    : debug_(debug), variables_(variables), output_(output), settings_(std::move(settings)) {}

bool DoorModel::attach(std::string& error) {
  struct Needed {
    const Variable** slot;
    const char* name;
  } needed[] = {{&open_request_, "OPEN_REQUEST"},    {&open_limit_, "OPEN_LIMIT_NC"},
                {&closed_limit_, "CLOSED_LIMIT_NC"}, {&motor_open_, "MOTOR_OPEN"},
                {&motor_close_, "MOTOR_CLOSE"},      {&hold_pt_, "HOLD_TIMER.PT"},
                {&hold_et_, "HOLD_TIMER.ET"},        {&hold_state_, "HOLD_TIMER.STATE"},
                {&hold_in_, "HOLD_TIMER.IN"}};
  for (const Needed& n : needed) {
    *n.slot = variables_.find(n.name);
    if (!*n.slot) {
      error = std::string("--simulate needs the variable ") + n.name + ", which this application lacks";
      return false;
    }
    debug_.need(**n.slot);
  }
  update_limits();
  return true;
}

void DoorModel::update_limits() {
  // Normally closed: the contact opens (FALSE) at its own end position.
  debug_.force(*open_limit_, bool_value(position_ < 100.0), ForceOwner::Model);
  debug_.force(*closed_limit_, bool_value(position_ > 0.0), ForceOwner::Model);
}

void DoorModel::request_open() {
  std::lock_guard<std::mutex> guard(mutex_);
  open_requested_ = true;
}

const char* DoorModel::phase_locked() const {
  if (motor_open_on_ && !motor_close_on_)
    return "opening";
  if (motor_close_on_ && !motor_open_on_)
    return "closing";
  if (position_ >= 100.0)
    return "open";
  if (position_ <= 0.0)
    return "closed";
  return "stopped";
}

std::string DoorModel::describe() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string text = std::string("door ") + phase_locked() + " at " + percent(position_) + ", motor " +
                     (motor_open_on_    ? "OPEN"
                      : motor_close_on_ ? "CLOSE"
                                        : "off");
  if (hold_left_ns_ >= 0)
    text += ", hold " + seconds_text(hold_left_ns_) + " left";
  return text;
}

DoorState DoorModel::state() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return DoorState{position_, motor_open_on_, motor_close_on_, hold_left_ns_, phase_locked()};
}

void DoorModel::on_sample(const Sample& sample) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Model time advances by the cycles since the previous sample; samples the
  // library skipped are accounted for by their ticks.
  int64_t step_ns = 0;
  if (have_tick_) {
    const uint32_t cycles = sample.tick - last_tick_;
    if (cycles < 1000000)
      step_ns = static_cast<int64_t>(cycles) * settings_.cycle_ns;
  }
  have_tick_ = true;
  last_tick_ = sample.tick;
  model_time_ns_ += step_ns;

  motor_open_on_ = sample.boolean(motor_open_->row, false);
  motor_close_on_ = sample.boolean(motor_close_->row, false);
  const double travelled = 100.0 * static_cast<double>(step_ns) / static_cast<double>(settings_.travel_ns);
  if (motor_open_on_ && !motor_close_on_)
    position_ = position_ + travelled > 100.0 ? 100.0 : position_ + travelled;
  else if (motor_close_on_ && !motor_open_on_)
    position_ = position_ - travelled < 0.0 ? 0.0 : position_ - travelled;
  update_limits();

  // The hold timer runs while its input is on (no request) and it has not
  // elapsed; what is left is its preset less its elapsed time, shown from
  // the moment it starts (while the door still opens, too).
  const int64_t state = sample.integer(hold_state_->row, 0);
  if (state == 1 && sample.boolean(hold_in_->row, false))
    hold_left_ns_ = sample.duration_ns(hold_pt_->row, 0) - sample.duration_ns(hold_et_->row, 0);
  else
    hold_left_ns_ = -1;

  while (next_scripted_ < settings_.open_at_ns.size() &&
         model_time_ns_ >= settings_.open_at_ns[next_scripted_]) {
    ++next_scripted_;
    open_requested_ = true;
  }
  // The door's state first: at the first sample "door closed" comes before
  // a request made at that sample.
  track_phase(sample);
  drive_pulse(sample);

  if (output_.live() && sample.arrival_ns - last_status_ns_ >= 100000000) {
    last_status_ns_ = sample.arrival_ns;
    output_.status(status_line(sample));
  }
}

void DoorModel::door_event(const Sample& sample, const char* event) {
  output_.emit(make_event("door", Json{{"tick", sample.tick}, {"event", event}},
                          std::to_string(sample.tick) + " door " + event));
}

void DoorModel::drive_pulse(const Sample& sample) {
  // A force the user holds on OPEN_REQUEST wins over the pulse: the request
  // is skipped, and a pulse under way is given up without touching it.
  switch (pulse_) {
  case Pulse::Idle:
    if (open_requested_) {
      open_requested_ = false;
      if (debug_.force(*open_request_, bool_value(true), ForceOwner::Model)) {
        pulse_ = Pulse::Asserting;
        door_event(sample, "open request");
      } else
        door_event(sample, "open request skipped: OPEN_REQUEST is forced (release it first)");
    }
    break;
  case Pulse::Asserting:
    if (debug_.forced_by(*open_request_) != ForceOwner::Model)
      pulse_ = Pulse::Idle;
    else if (sample.boolean(open_request_->row, false)) {
      pulse_seen_tick_ = sample.tick;
      pulse_ = Pulse::Holding;
    }
    break;
  case Pulse::Holding:
    // The program read TRUE at the latest in the cycle after the first
    // sample that showed it.
    if (sample.tick - pulse_seen_tick_ >= 1) {
      debug_.force(*open_request_, bool_value(false), ForceOwner::Model);
      pulse_ = Pulse::Idle;
    }
    break;
  }
}

void DoorModel::track_phase(const Sample& sample) {
  const std::string phase = phase_locked();
  if (phase == last_phase_)
    return;
  last_phase_ = phase;
  output_.emit(make_event(
      "door",
      Json{{"tick", sample.tick}, {"phase", phase}, {"position", static_cast<int>(std::lround(position_))}},
      std::to_string(sample.tick) + " door " + phase + " at " + percent(position_)));
}

std::string DoorModel::status_line(const Sample& sample) const {
  char position[8];
  snprintf(position, sizeof position, "%3.0f%%", position_);
  std::string rest = std::string(" ") + position + "  motor " +
                     (motor_open_on_    ? "OPEN "
                      : motor_close_on_ ? "CLOSE"
                                        : "off  ") +
                     "  " + phase_locked();
  if (hold_left_ns_ >= 0)
    rest += "  hold " + seconds_text(hold_left_ns_);
  if (status_extra_)
    rest += "  " + status_extra_();
  rest += "  cycle " + std::to_string(sample.tick);
  // The bar gives way (down to 10 marks) to keep the line within 79 columns;
  // Output cuts it further to a narrower terminal.
  constexpr size_t kColumns = 79, kWidest = 20, kNarrowest = 10;
  const size_t room = kColumns > rest.size() + 2 ? kColumns - rest.size() - 2 : 0;
  const size_t width = room > kWidest ? kWidest : room < kNarrowest ? kNarrowest : room;
  const size_t filled = static_cast<size_t>(std::lround(position_ / 100.0 * static_cast<double>(width)));
  std::string bar = "[";
  for (size_t i = 0; i < width; ++i)
    bar += i < filled ? "#" : ".";
  return bar + "]" + rest;
}

} // namespace host
