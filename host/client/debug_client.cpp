#include "debug_client.h"

#include <string.h>

#include "iec_values.h"

namespace host {

// ---- Samples --------------------------------------------------------------------

const SampleEntry* Sample::entry(uint32_t row) const {
  for (const SampleEntry& e : entries)
    if (e.variable->row == row)
      return &e;
  return nullptr;
}

bool Sample::boolean(uint32_t row, bool fallback) const {
  const SampleEntry* e = entry(row);
  return e ? bytes[e->offset] != 0 : fallback;
}

int64_t Sample::duration_ns(uint32_t row, int64_t fallback) const {
  const SampleEntry* e = entry(row);
  if (!e || e->size != sizeof(TimeSpec))
    return fallback;
  TimeSpec t;
  memcpy(&t, &bytes[e->offset], sizeof t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t Sample::integer(uint32_t row, int64_t fallback) const {
  const SampleEntry* e = entry(row);
  if (!e)
    return fallback;
  if (e->size == 1)
    return bytes[e->offset];
  if (e->size == 2)
    return bytes[e->offset] | (bytes[e->offset + 1] << 8);
  return fallback;
}

std::string Sample::literal(uint32_t row) const {
  const SampleEntry* e = entry(row);
  return e ? format_literal(e->variable->code, &bytes[e->offset], e->size) : "?";
}

bool decode_sample(const std::vector<const Variable*>& rows, const uint8_t* data, size_t size,
                   std::vector<SampleEntry>& entries) {
  entries.clear();
  size_t offset = 0;
  for (const Variable* v : rows) {
    const size_t n = sampled_size(v->code, data + offset, size - offset);
    if (n == 0)
      return false;
    entries.push_back({v, offset, n});
    offset += n;
  }
  return offset == size;
}

// ---- Client -----------------------------------------------------------------------

DebugClient::DebugClient(const Exports& exports, const VariableList& variables, Output& output)
    : exports_(exports), variables_(variables), output_(output) {}

DebugClient::~DebugClient() {
  if (thread_.joinable())
    thread_.join();
}

void DebugClient::watch(const Variable& variable) {
  std::lock_guard<std::mutex> guard(mutex_);
  dirty_ = watched_rows_.insert(variable.row).second || dirty_;
}

void DebugClient::watch_all() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const Variable& v : variables_.all())
    if (v.code != TC_NONE)
      dirty_ = watched_rows_.insert(v.row).second || dirty_;
}

bool DebugClient::unwatch(const Variable& variable) {
  std::lock_guard<std::mutex> guard(mutex_);
  const bool was = watched_rows_.erase(variable.row) > 0;
  dirty_ = was || dirty_;
  return was;
}

size_t DebugClient::unwatch_all() {
  std::lock_guard<std::mutex> guard(mutex_);
  const size_t count = watched_rows_.size();
  watched_rows_.clear();
  dirty_ = count > 0 || dirty_;
  return count;
}

void DebugClient::need(const Variable& variable) {
  std::lock_guard<std::mutex> guard(mutex_);
  dirty_ = needed_rows_.insert(variable.row).second || dirty_;
}

const char* owner_name(ForceOwner owner) {
  switch (owner) {
  case ForceOwner::User:
    return "console";
  case ForceOwner::Model:
    return "model";
  case ForceOwner::Web:
    return "web";
  case ForceOwner::Modbus:
    return "modbus";
  case ForceOwner::Mqtt:
    return "mqtt";
  }
  return "?";
}

namespace {

std::string value_literal(const Variable& variable, const std::vector<uint8_t>& value) {
  const size_t size = sampled_size(variable.code, value.data(), value.size());
  return format_literal(variable.code, value.data(), size);
}

} // namespace

void DebugClient::force_event(const char* kind, const Variable& variable, const std::string& value,
                              ForceOwner owner) {
  // The model's forces follow the door at every sample: they are shown by
  // status, not reported one by one.
  if (owner == ForceOwner::Model)
    return;
  Json body = {{"name", variable.name}};
  if (!value.empty())
    body["value"] = utf8_text(value);
  body["by"] = owner_name(owner);
  // A force from afar (web console, Modbus, MQTT) is a line at the console
  // too, saying who made it; the console's own commands print their answer.
  std::string text;
  if (owner != ForceOwner::User)
    text = std::string(owner_name(owner)) + " " + kind + "d " + variable.name + // "web forced X := 1"
           (value.empty() ? "" : " := " + value);
  output_.emit(make_event(kind, std::move(body), std::move(text)));
}

bool DebugClient::force(const Variable& variable, std::vector<uint8_t> value, ForceOwner owner) {
  std::string literal;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = forces_.find(variable.row);
    if (it != forces_.end()) {
      if (owner == ForceOwner::Model && it->second.owner != ForceOwner::Model)
        return false;
      if (it->second.owner == owner && it->second.value == value)
        return true;
    }
    literal = value_literal(variable, value);
    forces_[variable.row] = Force{std::move(value), owner};
    dirty_ = true;
  }
  force_event("force", variable, literal, owner);
  return true;
}

std::optional<ForceOwner> DebugClient::forced_by(const Variable& variable) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = forces_.find(variable.row);
  if (it == forces_.end())
    return std::nullopt;
  return it->second.owner;
}

bool DebugClient::release(const Variable& variable, ForceOwner by) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (forces_.erase(variable.row) == 0)
      return false;
    dirty_ = true;
  }
  force_event("release", variable, "", by);
  return true;
}

size_t DebugClient::release_all(ForceOwner owner) {
  std::vector<const Variable*> released;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = forces_.begin(); it != forces_.end();) {
      if (it->second.owner == owner) {
        released.push_back(variables_.at_row(it->first));
        it = forces_.erase(it);
      } else
        ++it;
    }
    dirty_ = dirty_ || !released.empty();
  }
  for (const Variable* v : released)
    force_event("release", *v, "", owner);
  return released.size();
}

std::vector<ForceInfo> DebugClient::forces() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<ForceInfo> list;
  for (const auto& [row, force] : forces_) {
    const Variable* v = variables_.at_row(row);
    list.push_back({v, value_literal(*v, force.value), force.owner});
  }
  return list;
}

std::vector<const Variable*> DebugClient::watched() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<const Variable*> list;
  for (uint32_t row : watched_rows_)
    list.push_back(variables_.at_row(row));
  return list;
}

std::shared_ptr<const Sample> DebugClient::latest() const {
  std::lock_guard<std::mutex> guard(latest_mutex_);
  return latest_;
}

void DebugClient::add_listener(std::function<void(const Sample&)> listener) {
  std::lock_guard<std::mutex> guard(mutex_);
  listeners_.push_back(std::move(listener));
}

// Installs the current selection. A sample that the library built from the
// old selection may be waiting (built after our last FreeDebugData and before
// we took the debug section): FreeDebugData then reports a held buffer, and
// its pending signal is consumed here, so that every sample the reader gets
// afterwards was built from the new selection.
void DebugClient::apply_selection() {
  std::vector<const Variable*> rows;
  std::map<uint32_t, std::vector<uint8_t>> forced;
  std::set<uint32_t> printed;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    std::set<uint32_t> all(watched_rows_);
    all.insert(needed_rows_.begin(), needed_rows_.end());
    for (const auto& [row, force] : forces_) {
      all.insert(row);
      forced[row] = force.value;
    }
    for (uint32_t row : all)
      rows.push_back(variables_.at_row(row));
    printed = watched_rows_;
    dirty_ = false;
  }
  exports_.suspendDebug(0);
  if (exports_.FreeDebugData() == 1) {
    uint32_t tick = 0, size = 0;
    void* buffer = nullptr;
    exports_.GetDebugData(&tick, &size, &buffer);
  }
  exports_.ResetDebugVariables();
  for (const Variable* v : rows) {
    auto it = forced.find(v->row);
    exports_.RegisterDebugVariable(v->row, it == forced.end() ? nullptr : it->second.data());
  }
  exports_.resumeDebug();
  registered_ = std::move(rows);
  // Rows that just became watched print their first value afresh.
  for (auto it = last_printed_.begin(); it != last_printed_.end();)
    it = printed.count(it->first) ? std::next(it) : last_printed_.erase(it);
  printed_rows_ = std::move(printed);
  reported_mismatch_ = false;
  // The sample this change consumed is no cycle the user missed.
  have_sample_tick_ = false;
}

void DebugClient::apply_now() { apply_selection(); }

void DebugClient::start() {
  thread_ = std::thread([this] { run(); });
  // Named before start() returns, so that the name is there to be seen.
  platform::name_thread(thread_, "host-samples");
}

void DebugClient::request_stop() { stopping_ = true; }

void DebugClient::join() {
  if (thread_.joinable())
    thread_.join();
}

void DebugClient::run() {
  for (;;) {
    uint32_t tick = 0, size = 0;
    void* buffer = nullptr;
    if (exports_.GetDebugData(&tick, &size, &buffer) != 0)
      break; // the runtime has stopped
    if (stopping_) {
      exports_.FreeDebugData();
      break;
    }
    // Copy first: after FreeDebugData the next cycle may overwrite the buffer.
    if (buffer)
      handle_sample(tick, static_cast<const uint8_t*>(buffer), size);
    exports_.FreeDebugData();
    bool dirty;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      dirty = dirty_;
    }
    if (dirty && !stopping_)
      apply_selection();
  }
}

void DebugClient::handle_sample(uint32_t tick, const uint8_t* data, uint32_t size) {
  auto shared = std::make_shared<Sample>();
  Sample& sample = *shared;
  sample.tick = tick;
  sample.arrival_ns = monotonic_ns();
  // The library sets __CURRENT_TIME at the start of a cycle and __tick just
  // after it. Read right after the sample's wake-up (long before the next
  // cycle starts, unless this thread was held up), the time belongs to the
  // sample's cycle when __tick still shows the sample's tick afterwards; a
  // few instructions at the next cycle's start remain where it would not.
  sample.cycle_start = std::atomic_ref<TimeSpec>(*exports_.__CURRENT_TIME).load(std::memory_order_acquire);
  sample.cycle_start_known =
      std::atomic_ref<uint32_t>(*exports_.__tick).load(std::memory_order_acquire) == tick;
  sample.bytes.assign(data, data + size);
  if (!decode_sample(registered_, sample.bytes.data(), sample.bytes.size(), sample.entries)) {
    if (!reported_mismatch_)
      output_.error("sample of " + std::to_string(size) + " bytes at tick " + std::to_string(tick) +
                    " does not match the " + std::to_string(registered_.size()) +
                    " selected rows; such samples are skipped");
    reported_mismatch_ = true;
    return;
  }
  last_tick_ = tick;
  last_arrival_ns_ = sample.arrival_ns;
  ++sample_count_;
  {
    std::shared_ptr<const Sample> previous = shared;
    {
      std::lock_guard<std::mutex> guard(latest_mutex_);
      latest_.swap(previous);
    }
    // The sample it replaced is freed here, outside the lock (unless a
    // front end still holds it).
  }
  note_skipped_cycles(sample);
  print_changes(sample);
  std::vector<std::function<void(const Sample&)>> listeners;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    listeners = listeners_;
  }
  for (auto& listener : listeners)
    listener(sample);
}

void DebugClient::note_skipped_cycles(const Sample& sample) {
  constexpr int64_t kReportEveryNs = 1000000000;
  const uint32_t gap = sample.tick - last_sample_tick_ - 1;
  if (have_sample_tick_ && !printed_rows_.empty() && gap > 0 && gap < 0x7FFFFFFF) {
    if (skipped_cycles_ == 0)
      skipped_from_ = last_sample_tick_ + 1;
    skipped_cycles_ += gap;
  }
  have_sample_tick_ = true;
  last_sample_tick_ = sample.tick;
  if (skipped_cycles_ == 0 || sample.arrival_ns - skipped_reported_ns_ < kReportEveryNs)
    return;
  output_.emit(
      make_event("samples_skipped", Json{{"from", skipped_from_}, {"cycles", skipped_cycles_}},
                 "watch: " + std::to_string(skipped_cycles_) + (skipped_cycles_ == 1 ? " cycle" : " cycles") +
                     " from tick " + std::to_string(skipped_from_) +
                     " on were not sampled (the host was held up): changes within them are not shown"));
  skipped_cycles_ = 0;
  skipped_reported_ns_ = sample.arrival_ns;
}

// One event per sample: with --json the watched values of every sample;
// as text the first value (=) and every change (->) of each watched row.
void DebugClient::print_changes(const Sample& sample) {
  if (printed_rows_.empty())
    return;
  const std::string tick = std::to_string(sample.tick);
  Event event;
  event.kind = "sample";
  event.kept = false;
  Json values = Json::object();
  for (const SampleEntry& e : sample.entries) {
    if (!printed_rows_.count(e.variable->row))
      continue;
    const uint8_t* bytes = &sample.bytes[e.offset];
    values[e.variable->name] = json_value(e.variable->code, bytes, e.size);
    std::string value = format_literal(e.variable->code, bytes, e.size);
    auto it = last_printed_.find(e.variable->row);
    std::string line;
    if (it == last_printed_.end()) {
      line.append(tick).append(" ").append(e.variable->name).append(" = ").append(value);
      last_printed_.emplace(e.variable->row, std::move(value));
    } else if (it->second != value) {
      line.append(tick)
          .append(" ")
          .append(e.variable->name)
          .append(" ")
          .append(it->second)
          .append(" -> ")
          .append(value);
      it->second = std::move(value);
    }
    if (!line.empty())
      event.text += (event.text.empty() ? "" : "\n") + line;
  }
  event.json = Json{{"tick", sample.tick}, {"values", std::move(values)}};
  output_.emit(event);
}

} // namespace host
