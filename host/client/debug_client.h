// The host's debugger client. It keeps the selection (rows the user watches,
// rows the door model reads, rows that are forced), installs it in the
// library with the protocol the library relies on (suspendDebug(0),
// ResetDebugVariables, RegisterDebugVariable per row, resumeDebug), and runs
// the sample reader: a thread looping on GetDebugData / FreeDebugData that
// decodes every sample with its own copy of the selected rows and prints the
// changes of the watched ones.
//
// Selection changes are made by the reader thread itself, between two
// samples, so that the reader always knows which selection a sample was built
// from (see apply_selection()).
//
// For the front ends (see seam.h): latest() is the newest decoded sample, an
// immutable snapshot that the reader swaps in after every sample, readable
// from any thread (a lock is held only for the pointer's copy); force() and release() are the only way to
// force, and they keep who forced each variable.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exports.h"
#include "host_platform.h"
#include "output.h"
#include "variables.h"

namespace host {

// One decoded value of a sample: where its bytes lie in the sample.
struct SampleEntry {
  const Variable* variable;
  size_t offset;
  size_t size;
};

struct Sample {
  uint32_t tick = 0;
  int64_t arrival_ns = 0; // monotonic clock when the sample was received
  // The start of the sample's cycle on the library's clock (__CURRENT_TIME,
  // wall clock, millisecond steps), when the reader could read it before
  // the next cycle began; see DebugClient::handle_sample().
  TimeSpec cycle_start = {0, 0};
  bool cycle_start_known = false;
  std::vector<uint8_t> bytes;
  std::vector<SampleEntry> entries;

  const SampleEntry* entry(uint32_t row) const;
  // The row's value, or `fallback` when the sample does not hold the row.
  bool boolean(uint32_t row, bool fallback) const;
  int64_t duration_ns(uint32_t row, int64_t fallback) const; // TIME rows
  int64_t integer(uint32_t row, int64_t fallback) const;     // 1-byte and 2-byte rows
  std::string literal(uint32_t row) const;
};

// Splits `size` bytes of a sample into the values of `rows` (ascending row
// order, as the library packs them). False when the bytes do not match.
bool decode_sample(const std::vector<const Variable*>& rows, const uint8_t* data, size_t size,
                   std::vector<SampleEntry>& entries);

// Who set a force: the person at the console (User), the door model, or a
// client of the web console, of the Modbus server or of an MQTT broker.
enum class ForceOwner { User, Model, Web, Modbus, Mqtt };
// "console", "model", "web", "modbus", "mqtt".
const char* owner_name(ForceOwner owner);

struct ForceInfo {
  const Variable* variable;
  std::string value; // as an IEC literal
  ForceOwner owner;
};

class DebugClient {
public:
  DebugClient(const Exports& exports, const VariableList& variables, Output& output);
  ~DebugClient();

  // Selection. Each takes effect at the reader's next sample.
  void watch(const Variable& variable);
  void watch_all();
  // Stops printing the changes of `variable`; false when it was not watched.
  // A later watch prints its value with "=" again.
  bool unwatch(const Variable& variable);
  size_t unwatch_all();                // how many were watched
  void need(const Variable& variable); // decoded for listeners, not printed
  // Forces `value` (value_size(code) bytes, as parse_literal gives them).
  // One rule for every source: the latest force wins, whoever set the one
  // it replaces; only the door model, which forces from every sample, never
  // replaces a force that someone else set. False when the force was
  // refused by that rule, true when `value` is (now) forced.
  bool force(const Variable& variable, std::vector<uint8_t> value, ForceOwner owner);
  // Who forces the variable now, if anyone.
  std::optional<ForceOwner> forced_by(const Variable& variable) const;
  // Releases the variable whoever forced it; false when it was not forced.
  bool release(const Variable& variable, ForceOwner by);
  // Releases every force that `owner` set; the number released.
  size_t release_all(ForceOwner owner);
  std::vector<ForceInfo> forces() const;
  std::vector<const Variable*> watched() const;

  // The newest decoded sample (null before the first): values of one cycle,
  // of the rows selected when it was taken (watched, needed, forced).
  std::shared_ptr<const Sample> latest() const;

  // Called on the reader thread with every decoded sample.
  void add_listener(std::function<void(const Sample&)> listener);

  // Installs the selection at once; for the start, before the reader runs.
  void apply_now();
  void start();
  // Before stopPLC: the reader stops changing the selection and printing and
  // leaves when the library wakes it for the last time.
  void request_stop();
  void join();

  uint32_t last_tick() const { return last_tick_.load(); }
  uint64_t sample_count() const { return sample_count_.load(); }
  int64_t last_arrival_ns() const { return last_arrival_ns_.load(); }

private:
  void run();
  void apply_selection();
  void handle_sample(uint32_t tick, const uint8_t* data, uint32_t size);
  void print_changes(const Sample& sample);
  void note_skipped_cycles(const Sample& sample);
  void force_event(const char* kind, const Variable& variable, const std::string& value, ForceOwner owner);

  const Exports& exports_;
  const VariableList& variables_;
  Output& output_;

  mutable std::mutex mutex_;
  std::set<uint32_t> watched_rows_;
  std::set<uint32_t> needed_rows_;
  struct Force {
    std::vector<uint8_t> value;
    ForceOwner owner;
  };
  std::map<uint32_t, Force> forces_;
  bool dirty_ = true;
  std::vector<std::function<void(const Sample&)>> listeners_;

  // Reader-thread state.
  std::vector<const Variable*> registered_; // what the library samples now
  std::set<uint32_t> printed_rows_;         // watched rows of that selection
  std::map<uint32_t, std::string> last_printed_;
  bool reported_mismatch_ = false;
  // Cycles the library did not sample while rows are watched (the reader
  // was held up): their changes cannot be shown, which is said once a second.
  bool have_sample_tick_ = false;
  uint32_t last_sample_tick_ = 0;
  uint64_t skipped_cycles_ = 0;
  uint32_t skipped_from_ = 0;
  int64_t skipped_reported_ns_ = 0;

  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> last_tick_{0};
  std::atomic<uint64_t> sample_count_{0};
  std::atomic<int64_t> last_arrival_ns_{0};
  // Held only to copy or swap the pointer: a reader never waits for the
  // sample reader's work, nor it for theirs. (libstdc++ 12's
  // atomic<shared_ptr> does the same with a spin lock that ThreadSanitizer
  // cannot follow.)
  mutable std::mutex latest_mutex_;
  std::shared_ptr<const Sample> latest_;
  std::thread thread_;
};

using platform::monotonic_ns;

} // namespace host
