/*
 * Decides per variable whether a sampled value goes out now, is dropped or waits. states_ runs
 * parallel to variables_, and index_of_row_ leads from a sample entry's row to both. changes()
 * stores each entry as the newest value, compares it with the last published one and ends with
 * due(), which sends what waited long enough. Everything that goes out passes through publish(),
 * which sets the base for the next comparison and the next interval.
 */
#include "value_tracker.h"

#include <string.h>

#include <chrono>
#include <cmath>

namespace host::mqtt {

namespace {

// Splits milliseconds into seconds and nanoseconds: 1234567 ms gives 1234 s and 567000000 ns.
TimeSpec wall_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return TimeSpec{static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000000)};
}

} // namespace

// Only the remainder by 20 picks the type, so codes 20 apart are read alike. A real whose size
// does not match is refused. 64-bit integers beyond 2^53 are rounded by the double.
bool numeric_value(uint32_t code, const uint8_t* bytes, size_t size, double& value) {
  if (code >= TC_NONE)
    return false;
  switch (code % 20) {
  case TC_SINT:
  case TC_INT:
  case TC_DINT:
  case TC_LINT:
    value = static_cast<double>(sign_extend(load_le(bytes, size), size));
    return true;
  case TC_USINT:
  case TC_UINT:
  case TC_UDINT:
  case TC_ULINT:
  case TC_BYTE:
  case TC_WORD:
  case TC_DWORD:
  case TC_LWORD:
    value = static_cast<double>(load_le(bytes, size));
    return true;
  case TC_REAL: {
    float f;
    if (size != sizeof f)
      return false;
    memcpy(&f, bytes, sizeof f);
    value = f;
    return true;
  }
  case TC_LREAL:
    if (size != sizeof value)
      return false;
    memcpy(&value, bytes, sizeof value);
    return true;
  default:
    return false;
  }
}

// A rate of 4 gives an interval of 250000000 ns; 0 or less gives 0, which is no limit. states_
// takes its size from the member variables_, as the parameter has been moved from by then.
ValueTracker::ValueTracker(std::vector<TrackedVariable> variables, double rate)
    : variables_(std::move(variables)), interval_ns_(rate > 0 ? std::llround(1e9 / rate) : 0),
      states_(variables_.size()) {
  for (size_t i = 0; i < variables_.size(); ++i) {
    const uint32_t row = variables_[i].variable->row;
    // Rows 2 and 5 give the table -1, -1, 0, -1, -1, 1.
    if (row >= index_of_row_.size())
      index_of_row_.resize(row + 1, -1);
    index_of_row_[row] = static_cast<int>(i);
  }
}

bool ValueTracker::may_go(const State& state, int64_t now_ns) const {
  return !state.has_published || now_ns - state.published_ns >= interval_ns_;
}

ValueUpdate ValueTracker::publish(State& state, int64_t now_ns) {
  state.has_published = true;
  state.published = state.current.bytes;
  state.published_ns = now_ns;
  state.held = false;
  return state.current;
}

std::vector<ValueUpdate> ValueTracker::changes(const Sample& sample, int64_t now_ns) {
  std::vector<ValueUpdate> out;
  const TimeSpec time = sample.cycle_start_known ? sample.cycle_start : wall_now();
  for (const SampleEntry& e : sample.entries) {
    const uint32_t row = e.variable->row;
    if (row >= index_of_row_.size() || index_of_row_[row] < 0)
      continue;
    const size_t i = static_cast<size_t>(index_of_row_[row]);
    State& state = states_[i];
    const uint8_t* bytes = &sample.bytes[e.offset];
    // Stored before any decision, so that due() and all() send the newest value even when this one
    // is dropped or held.
    state.has_current = true;
    state.current.variable = e.variable;
    state.current.bytes.assign(bytes, bytes + e.size);
    state.current.tick = sample.tick;
    state.current.time = time;
    if (state.has_published && state.current.bytes == state.published) {
      state.held = false; // back where it was published
      continue;
    }
    double now_value = 0, then_value = 0;
    const double deadband = variables_[i].deadband;
    // With a deadband of 0.5 and 10 published, 10.25 is dropped and 10.5 goes on. The base is the
    // published value, not the previous sample, so a slow drift still gets out once it adds up. A
    // NaN fails the comparison and counts as a change.
    if (state.has_published && deadband > 0 && numeric_value(e.variable->code, bytes, e.size, now_value) &&
        numeric_value(e.variable->code, state.published.data(), state.published.size(), then_value) &&
        std::fabs(now_value - then_value) < deadband) {
      state.held = false;
      continue;
    }
    if (may_go(state, now_ns))
      out.push_back(publish(state, now_ns));
    else
      state.held = true;
  }
  // Catches held variables that this sample lacks. Nothing goes out twice, since publish() has
  // cleared held.
  for (ValueUpdate& update : due(now_ns))
    out.push_back(std::move(update));
  return out;
}

std::vector<ValueUpdate> ValueTracker::due(int64_t now_ns) {
  std::vector<ValueUpdate> out;
  for (State& state : states_)
    if (state.held && may_go(state, now_ns))
      out.push_back(publish(state, now_ns));
  return out;
}

// Ignores the interval but restarts it, and drops any held change, as the value has now gone out.
std::vector<ValueUpdate> ValueTracker::all(int64_t now_ns) {
  std::vector<ValueUpdate> out;
  for (State& state : states_)
    if (state.has_current)
      out.push_back(publish(state, now_ns));
  return out;
}

bool ValueTracker::complete() const {
  for (const State& state : states_)
    if (!state.has_current)
      return false;
  return true;
}

} // namespace host::mqtt
