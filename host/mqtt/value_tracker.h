// Which values the MQTT client publishes, and when: a variable goes out when
// its value differs from the one last published; a number only when it
// moved by its deadband or more from that value; and at most `rate` times a
// second. A change held back by the rate is not lost: the newest value goes
// out as soon as the variable's interval has passed (due()), so once a value
// settles the broker has it, or, for a number with a deadband, a value less
// than the deadband away from it (a move within the deadband waits for the
// next birth or snapshot, which sends every value as it is: all()).
//
// The tracker sees the seam's snapshots (the newest sample whenever the
// client looks), not every cycle: a value that changes and changes back
// between two looks is not seen. Used on the client's thread only.
#pragma once

#include <stdint.h>

#include <vector>

#include "debug_client.h"
#include "le_bytes.h"
#include "plc_types.h"
#include "variables.h"

namespace host::mqtt {

struct ValueUpdate {
  const Variable* variable = nullptr;
  std::vector<uint8_t> bytes; // the sampled value (sampled_size bytes)
  uint32_t tick = 0;
  TimeSpec time = {0, 0}; // the sample's cycle start, or the arrival's wall-clock time
};

struct TrackedVariable {
  const Variable* variable;
  double deadband; // 0: every change
};

class ValueTracker {
public:
  ValueTracker(std::vector<TrackedVariable> variables, double rate);

  // The changes that `sample` brings and that may go out at `now_ns`
  // (monotonic), with the held changes now due.
  std::vector<ValueUpdate> changes(const Sample& sample, int64_t now_ns);
  // The held changes due at `now_ns`.
  std::vector<ValueUpdate> due(int64_t now_ns);
  // Every variable's newest value, changed or not (a birth, a snapshot):
  // each counts as published now.
  std::vector<ValueUpdate> all(int64_t now_ns);
  // Whether every variable has a value (a sample held all of them).
  bool complete() const;
  const std::vector<TrackedVariable>& variables() const { return variables_; }

private:
  struct State {
    bool has_current = false;
    ValueUpdate current;
    bool has_published = false;
    std::vector<uint8_t> published;
    int64_t published_ns = 0;
    bool held = false;
  };
  bool may_go(const State& state, int64_t now_ns) const;
  ValueUpdate publish(State& state, int64_t now_ns);

  const std::vector<TrackedVariable> variables_;
  const int64_t interval_ns_;
  std::vector<State> states_;
  std::vector<int> index_of_row_; // row -> index in variables_, -1 for none
};

// A number's value as a double (integers and reals); false for other types.
bool numeric_value(uint32_t code, const uint8_t* bytes, size_t size, double& value);

} // namespace host::mqtt
