#include "web_api.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <charconv>
#include <chrono>
#include <filesystem>

#include "host_platform.h"
#include "iec_values.h"
#include "plc_types.h"

namespace host::web {

using nlohmann::json;

namespace {

ApiResponse error(int status, const std::string& message) { return {status, json{{"error", message}}}; }

const char* owner_name(ForceOwner owner) {
  switch (owner) {
  case ForceOwner::User:
    return "console";
  case ForceOwner::Model:
    return "model";
  case ForceOwner::Web:
    return "web";
  }
  return "console";
}

bool is_time_code(uint32_t code) { return code < TC_NONE && code % 20 == TC_TIME; }

// A sampled value as JSON, as --json prints it: BOOL true/false, numbers as
// numbers, STRING as a string, TIME and dates as their literal text.
json value_json(uint32_t code, const uint8_t* bytes, size_t size) {
  if (is_string_code(code) && size >= 1)
    return std::string(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  json value = json::parse(format_json(code, bytes, size), nullptr, false);
  return value.is_discarded() ? json(format_literal(code, bytes, size)) : value;
}

int64_t time_ms(const uint8_t* bytes) {
  TimeSpec t;
  memcpy(&t, bytes, sizeof t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

json variable_json(const ApiContext& context, const Variable& v, const Sample* sample) {
  json item{{"row", v.row}, {"name", v.name}, {"type", type_name(v.code)}};
  const SampleEntry* entry = sample ? sample->entry(v.row) : nullptr;
  if (entry) {
    const uint8_t* bytes = &sample->bytes[entry->offset];
    item["value"] = value_json(v.code, bytes, entry->size);
    item["literal"] = format_literal(v.code, bytes, entry->size);
    if (is_time_code(v.code))
      item["ms"] = time_ms(bytes);
  } else
    item["value"] = nullptr;
  const auto owner = context.host.debug->force_owner(v);
  item["forced"] = owner.has_value();
  if (owner)
    item["forced_by"] = owner_name(*owner);
  return item;
}

// The variable named by the path segment after /api/variables/.
const Variable* lookup(const ApiContext& context, const std::string& name) {
  return context.host.variables->find(name);
}

ApiResponse force(const ApiContext& context, const Variable& v, const std::string& body) {
  const json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("value") ||
      !request["value"].is_string())
    return error(400, "the body must be a JSON object with the value as a string: {\"value\":\"T#2s\"}");
  const std::string text = request["value"].get<std::string>();
  std::vector<uint8_t> bytes;
  std::string why;
  if (!parse_literal(text, v.code, bytes, why)) {
    ApiResponse response = error(400, v.name + " (" + type_name(v.code) + "): '" + text + "': " + why);
    response.body["name"] = v.name;
    return response;
  }
  const std::string shown = format_literal(v.code, bytes.data(), sampled_size(v.code, bytes.data(), bytes.size()));
  context.host.debug->force(v, std::move(bytes), ForceOwner::Web);
  return {200, json{{"forced", v.name}, {"value", shown}, {"by", "web"}}};
}

ApiResponse variables_route(const ApiContext& context, const ApiRequest& request) {
  const std::string prefix = "/api/variables";
  const std::shared_ptr<const Sample> sample = context.live->latest();
  if (request.path == prefix || request.path == prefix + "/") {
    if (request.method != "GET")
      return error(405, "use GET for " + request.path);
    json list = json::array();
    for (const Variable& v : context.host.variables->all())
      if (v.code != TC_NONE)
        list.push_back(variable_json(context, v, sample.get()));
    return {200, json{{"tick", sample ? sample->tick : 0}, {"variables", std::move(list)}}};
  }
  std::string rest = request.path.substr(prefix.size() + 1);
  std::string action;
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    action = rest.substr(slash + 1);
    rest.erase(slash);
  }
  const Variable* v = lookup(context, rest);
  if (!v || v->code == TC_NONE)
    return error(404, "unknown variable '" + rest + "'");
  if (action.empty()) {
    if (request.method != "GET")
      return error(405, "use GET for " + request.path);
    json item = variable_json(context, *v, sample.get());
    item["tick"] = sample ? sample->tick : 0;
    return {200, std::move(item)};
  }
  if (action != "force" && action != "release")
    return error(404, "no such endpoint: " + request.path);
  if (request.method != "POST")
    return error(405, "use POST for " + request.path);
  if (action == "force")
    return force(context, *v, request.body);
  if (!context.host.debug->release(*v))
    return error(409, v->name + " is not forced");
  return {200, json{{"released", v->name}}};
}

// A query parameter that is a count; absent leaves `value` as it is.
bool count_param(const ApiRequest& request, const char* name, uint64_t& value) {
  const auto it = request.params.find(name);
  if (it == request.params.end())
    return true;
  const std::string& text = it->second;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc() && end == text.data() + text.size();
}

ApiResponse log_route(const ApiContext& context, const ApiRequest& request) {
  if (request.method != "GET")
    return error(405, "use GET for /api/log");
  uint64_t from = 0, limit = LiveState::kLogHistory;
  if (!count_param(request, "from", from) || !count_param(request, "limit", limit))
    return error(400, "from and limit are counts: /api/log?from=0&limit=100");
  uint64_t first = 0, next = 0;
  json records = json::array();
  const size_t most = limit == 0 || limit > LiveState::kLogHistory ? LiveState::kLogHistory : limit;
  for (const LogEntry& entry : context.live->log_from(from, most, first, next))
    records.push_back(log_entry_json(entry));
  return {200, json{{"first", first}, {"next", next}, {"records", std::move(records)}}};
}

ApiResponse door_route(const ApiContext& context, const ApiRequest& request) {
  if (request.path != "/api/door/open")
    return error(404, "no such endpoint: " + request.path);
  if (request.method != "POST")
    return error(405, "use POST for /api/door/open");
  if (!context.host.door)
    return error(409, "open needs --simulate");
  context.host.door->request_open();
  return {202, json{{"door", {{"event", "open request"}}}}};
}

// Local time with milliseconds and the zone's offset: "2026-12-22 13:04:05.020 +0100".
std::string clock_text(time_t seconds, int nanoseconds) {
  const tm broken = platform::local_time(seconds);
  char date[32], zone[16], text[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &broken);
  strftime(zone, sizeof zone, "%z", &broken);
  snprintf(text, sizeof text, "%s.%03d %s", date, nanoseconds / 1000000, zone);
  return text;
}

json retain_json(const std::string& workdir) {
  json retain = json::object();
  namespace fs = std::filesystem;
  for (const char* name : {"retain_buffer_file", "retain_buffer_file.bak"}) {
    std::error_code error;
    const fs::path path = fs::path(workdir) / name;
    const auto written = fs::last_write_time(path, error);
    const auto bytes = error ? 0 : fs::file_size(path, error);
    if (error) {
      retain[name] = nullptr;
      continue;
    }
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    retain[name] = {{"bytes", bytes},
                    {"saved", clock_text(static_cast<time_t>(ns / 1000000000), static_cast<int>(ns % 1000000000))}};
  }
  return retain;
}

} // namespace

const char* level_name(uint8_t level) {
  static const char* const kNames[] = {"CRITICAL", "WARNING", "INFO", "DEBUG"};
  return level < 4 ? kNames[level] : "?";
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json log_entry_json(const LogEntry& entry) {
  const LogRecord& r = entry.record;
  return json{{"seq", entry.seq},
              {"level", r.level},
              {"level_name", level_name(r.level)},
              {"index", r.index},
              {"tick", r.tick},
              {"time", clock_text(r.seconds, r.nanoseconds)},
              {"text", r.text}};
}

json values_json(const ApiContext& context, const Sample& sample) {
  json values = json::object(), ms = json::object(), forced = json::object();
  for (const SampleEntry& e : sample.entries) {
    const uint8_t* bytes = &sample.bytes[e.offset];
    values[e.variable->name] = value_json(e.variable->code, bytes, e.size);
    if (is_time_code(e.variable->code))
      ms[e.variable->name] = time_ms(bytes);
  }
  for (const Variable& v : context.host.variables->all())
    if (const auto owner = context.host.debug->force_owner(v))
      forced[v.name] = owner_name(*owner);
  return json{{"tick", sample.tick}, {"values", std::move(values)}, {"ms", std::move(ms)},
              {"forced", std::move(forced)}};
}

json status_json(const ApiContext& context) {
  const HostParts& host = context.host;
  const CycleFigures cycle = context.live->cycle();
  json status{{"state", "running"},
              {"instance", context.instance},
              {"tick", host.debug->last_tick()},
              {"samples", host.debug->sample_count()},
              {"cycle",
               {{"period_ms", static_cast<double>(context.live->cycle_ns()) / 1e6},
                {"window_s", LiveState::kWindowNs / 1000000000},
                {"measured", cycle.periods},
                {"min_ms", cycle.min_ms},
                {"mean_ms", cycle.mean_ms},
                {"max_ms", cycle.max_ms},
                {"lost", cycle.lost}}}};
  json forces = json::array();
  for (const Variable& v : host.variables->all())
    if (const auto owner = host.debug->force_owner(v))
      forces.push_back({{"name", v.name}, {"by", owner_name(*owner)}});
  status["forced"] = std::move(forces);
  if (host.door) {
    const DoorState door = host.door->state();
    status["door"] = {{"phase", door.phase},
                      {"position", door.position},
                      {"motor", door.motor_open ? "open" : door.motor_close ? "close" : "off"},
                      {"hold_left_ms", door.hold_left_ns < 0 ? json(nullptr) : json(door.hold_left_ns / 1000000)}};
  } else
    status["door"] = nullptr;
  if (host.log) {
    const auto counts = host.log->counts();
    status["log"] = {{"counts", counts}, {"lost", host.log->lost()}};
  }
  status["python"] = host.python ? json{{"evaluations", host.python->evaluations()}} : json(nullptr);
  status["sync"] = host.sync ? json{{"phase", host.sync->measured_phase()}, {"text", host.sync->status()}}
                             : json(nullptr);
  status["retain"] = retain_json(context.workdir);
  status["web"] = {{"clients", context.clients ? context.clients() : 0}};
  return status;
}

ApiResponse handle_api(const ApiContext& context, const ApiRequest& request) {
  const std::string& path = request.path;
  if (path == "/api/variables" || path.rfind("/api/variables/", 0) == 0)
    return variables_route(context, request);
  if (path == "/api/log")
    return log_route(context, request);
  if (path == "/api/status") {
    if (request.method != "GET")
      return error(405, "use GET for /api/status");
    return {200, status_json(context)};
  }
  if (path.rfind("/api/door/", 0) == 0)
    return door_route(context, request);
  return error(404, "no such endpoint: " + path);
}

} // namespace host::web
