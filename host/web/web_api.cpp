/*
 * Turns requests under /api/ into JSON answers. handle_api() picks a route by path; the route
 * checks the method and its input, then reads or acts on the host through the pointers in
 * context.seam, several of which may be null when that part is not running. Variable values come
 * from the debug client's latest sample, held by shared pointer so that one answer shows one tick,
 * while forces are asked for at the time of the answer. update_json() joins the values with
 * status_json(), and log_json() pages through the output history.
 */
#include "web_api.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <charconv>
#include <chrono>
#include <filesystem>

#include "cycle_monitor.h"
#include "door_model.h"
#include "front_end.h"
#include "host_platform.h"
#include "iec_values.h"
#include "literal_force.h"
#include "log_reader.h"
#include "plc_types.h"
#include "program_changer.h"
#include "python_worker.h"
#include "retain_state.h"
#include "sync_source.h"

namespace host::web {

namespace {

// Refusals share this shape, a status and an "error" text, so a client can show any of them the
// same way.
ApiResponse error(int status, const std::string& message) { return {status, Json{{"error", message}}}; }

// The remainder by 20 picks the base type, so TC_TIME + 20 counts as a time too if it lies below
// TC_NONE.
bool is_time_code(uint32_t code) { return code < TC_NONE && code % 20 == TC_TIME; }

// Copied out because the sample's bytes need not be aligned for a TimeSpec. 2 s and 500000000 ns
// give 2500; parts of a millisecond are cut off. The caller must know that the bytes hold a time.
int64_t time_ms(const uint8_t* bytes) {
  TimeSpec t;
  memcpy(&t, bytes, sizeof t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A variable without an entry in the sample, or with no sample yet, gets a null value and neither
// "literal" nor "ms".
Json variable_json(const ApiContext& context, const Variable& v, const Sample* sample) {
  Json item{{"row", v.row}, {"name", v.name}, {"type", type_name(v.code)}};
  const SampleEntry* entry = sample ? sample->entry(v.row) : nullptr;
  if (entry) {
    const uint8_t* bytes = &sample->bytes[entry->offset];
    item["value"] = json_value(v.code, bytes, entry->size);
    item["literal"] = utf8_text(format_literal(v.code, bytes, entry->size));
    if (is_time_code(v.code))
      item["ms"] = time_ms(bytes);
  } else
    item["value"] = nullptr;
  // Asked of the debug client now, not taken from the sample, so "forced" may change before the
  // value shown does.
  const auto owner = context.seam.debug->forced_by(v);
  item["forced"] = owner.has_value();
  if (owner)
    item["forced_by"] = owner_name(*owner);
  return item;
}

ApiResponse force(const ApiContext& context, const Variable& v, const std::string& body) {
  // With exceptions off, bad JSON comes back as a discarded value and is answered with 400 like a
  // missing or non-string "value".
  const Json request = Json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("value") ||
      !request["value"].is_string())
    return error(400, "the body must be a JSON object with the value as a string: {\"value\":\"T#2s\"}");
  LiteralForce result = force_literal(context.seam, v, request["value"].get<std::string>(), ForceOwner::Web);
  // A literal that does not fit is the request's fault (400, with the variable's name); a force
  // that was refused is a conflict with the host's state (409).
  if (result.outcome == LiteralForce::Outcome::BadLiteral) {
    ApiResponse response = error(400, result.error);
    response.body["name"] = v.name;
    return response;
  }
  if (result.outcome == LiteralForce::Outcome::Refused)
    return error(409, result.error);
  return {200, std::move(result.answer)};
}

ApiResponse variables_route(const ApiContext& context, const ApiRequest& request) {
  const std::string prefix = "/api/variables";
  // Taken once for the whole request, so the tick and the values belong together even if a new
  // sample arrives meanwhile.
  const std::shared_ptr<const Sample> sample = context.seam.debug->latest();
  if (request.path == prefix || request.path == prefix + "/") {
    if (request.method != "GET")
      return error(405, "use GET for " + request.path);
    Json list = Json::array();
    for (const Variable& v : context.seam.variables->all())
      if (v.code != TC_NONE)
        list.push_back(variable_json(context, v, sample.get()));
    return {200, Json{{"tick", sample ? sample->tick : 0}, {"variables", std::move(list)}}};
  }
  // Skips the prefix and its slash. handle_api() lets only the bare prefix or "/api/variables/..."
  // through, and the bare one has returned above, so the position is within the path.
  std::string name = request.path.substr(prefix.size() + 1);
  std::string action;
  // Splits at the first slash: "X/force" gives the name X and the action "force", "X/force/y" the
  // action "force/y", which is unknown. "X/" leaves the action empty and reads X.
  if (const size_t slash = name.find('/'); slash != std::string::npos) {
    action = name.substr(slash + 1);
    name.erase(slash);
  }
  const Variable* v = context.seam.variables->find(name);
  // A row with code TC_NONE is left out of the list, so it is unknown by name as well.
  if (!v || v->code == TC_NONE)
    return error(404, "unknown variable '" + utf8_text(name) + "'");
  if (action.empty()) {
    if (request.method != "GET")
      return error(405, "use GET for " + request.path);
    Json item = variable_json(context, *v, sample.get());
    item["tick"] = sample ? sample->tick : 0;
    return {200, std::move(item)};
  }
  if (action != "force" && action != "release")
    return error(404, "no such endpoint: " + utf8_text(request.path));
  if (request.method != "POST")
    return error(405, "use POST for " + request.path);
  if (action == "force")
    return force(context, *v, request.body);
  if (!context.seam.debug->release(*v, ForceOwner::Web))
    return error(409, v->name + " is not forced");
  return {200, Json{{"released", v->name}}};
}

// A query parameter that is a count; absent leaves `value` as it is.
bool count_param(const ApiRequest& request, const char* name, uint64_t& value) {
  const auto it = request.params.find(name);
  if (it == request.params.end())
    return true;
  const std::string& text = it->second;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "12x", "-1", an empty text and anything beyond 64
  // bits are refused. `value` may already have changed then, so callers must not use it after
  // false.
  return status == std::errc() && end == text.data() + text.size();
}

ApiResponse log_route(const ApiContext& context, const ApiRequest& request) {
  if (request.method != "GET")
    return error(405, "use GET for /api/log");
  uint64_t from = 0, limit = kMostLogRecords;
  if (!count_param(request, "from", from) || !count_param(request, "limit", limit))
    return error(400, "from and limit are counts: /api/log?from=0&limit=100");
  // 0 and anything too large both mean the most records one answer may carry.
  return {200, log_json(context, from, limit == 0 || limit > kMostLogRecords ? kMostLogRecords : limit)};
}

ApiResponse door_route(const ApiContext& context, const ApiRequest& request) {
  if (request.path != "/api/door/open")
    return error(404, "no such endpoint: " + utf8_text(request.path));
  if (request.method != "POST")
    return error(405, "use POST for /api/door/open");
  if (!context.seam.door)
    return error(409, "open needs --simulate");
  // Answered with 202 because the request is only passed on; the answer does not wait for the
  // door.
  context.seam.door->request_open();
  return {202, Json{{"door", {{"event", "open request"}}}}};
}

} // namespace

// "seq" is the place in the history, which also holds other kinds of events, so the numbers may
// have gaps. A client passes "next" as its next "from"; "first" is where reading really began:
// from 0 with 40 missed it is 40.
Json log_json(const ApiContext& context, uint64_t from, size_t limit) {
  const HistoryRead read = context.seam.output->history().read(from);
  Json records = Json::array();
  uint64_t next = read.next;
  for (const HistoryEntry& entry : read.entries) {
    if (entry.event.kind != "log")
      continue;
    // Only log records count towards the limit. With a limit of 2 and logs at 10, 12 and 13, the
    // answer holds 10 and 12 and "next" is 13, so nothing is skipped or sent twice.
    if (records.size() == limit) {
      next = entry.index;
      break;
    }
    const Json& log = entry.event.json["log"];
    Json record{{"seq", entry.index}};
    for (const auto& [key, value] : log.items())
      record[key] = value;
    records.push_back(std::move(record));
  }
  return Json{{"first", from + read.missed}, {"next", next}, {"records", std::move(records)}};
}

// Three objects keyed by variable name, where "ms" holds only the time values and "forced" only
// the variables under force.
Json values_json(const ApiContext& context, const Sample& sample) {
  Json values = Json::object(), ms = Json::object(), forced = Json::object();
  for (const SampleEntry& e : sample.entries) {
    const uint8_t* bytes = &sample.bytes[e.offset];
    values[e.variable->name] = json_value(e.variable->code, bytes, e.size);
    if (is_time_code(e.variable->code))
      ms[e.variable->name] = time_ms(bytes);
  }
  for (const ForceInfo& f : context.seam.debug->forces())
    forced[f.variable->name] = owner_name(f.owner);
  return Json{{"tick", sample.tick},
              {"values", std::move(values)},
              {"ms", std::move(ms)},
              {"forced", std::move(forced)}};
}

Json update_json(const ApiContext& context) {
  const std::shared_ptr<const Sample> sample = context.seam.debug->latest();
  // Before the first sample there is no "ms" or "forced" here, only tick 0 and empty values.
  Json update = sample ? values_json(context, *sample) : Json{{"tick", 0}, {"values", Json::object()}};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The host's wall clock in milliseconds, unrelated to the time_ms() above that converts a
  // variable.
  update["time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  update["status"] = status_json(context);
  return update;
}

// Needs seam.debug; the other parts may be absent. Most then give null, but "log" is left out
// altogether.
Json status_json(const ApiContext& context) {
  const Seam& seam = context.seam;
  Json status{{"state", "running"},
              {"instance", context.instance},
              {"tick", seam.debug->last_tick()},
              {"samples", seam.debug->sample_count()},
              // The cycle monitor's figures, as its "stats" events give them.
              {"cycle", seam.monitor ? CycleMonitor::to_json(seam.monitor->figures()) : Json(nullptr)}};
  Json forces = Json::array();
  for (const ForceInfo& f : seam.debug->forces())
    forces.push_back(
        {{"name", f.variable->name}, {"value", utf8_text(f.value)}, {"by", owner_name(f.owner)}});
  status["forced"] = std::move(forces);
  if (seam.door) {
    const DoorState door = seam.door->state();
    // A negative hold time means none is running and gives null; 1500000000 ns gives 1500. If both
    // motor flags were set, "open" would be shown.
    status["door"] = {
        {"phase", door.phase},
        {"position", door.position},
        {"motor", door.motor_open    ? "open"
                  : door.motor_close ? "close"
                                     : "off"},
        {"hold_left_ms", door.hold_left_ns < 0 ? Json(nullptr) : Json(door.hold_left_ns / 1000000)}};
  } else
    status["door"] = nullptr;
  if (seam.log)
    status["log"] = {{"counts", seam.log->counts()}, {"lost", seam.log->lost()}};
  status["python"] = seam.python ? Json{{"evaluations", seam.python->evaluations()}} : Json(nullptr);
  status["sync"] =
      seam.sync ? Json{{"phase", seam.sync->measured_phase()}, {"text", seam.sync->status()}} : Json(nullptr);
  // Without a host's retain state (the API alone), the files' part only.
  status["retain"] = seam.retain ? seam.retain->to_json() : RetainState(context.workdir).to_json();
  // The full web figures when the context supplies them, otherwise just the number of clients, or
  // 0.
  status["web"] = context.web ? context.web() : Json{{"clients", context.clients ? context.clients() : 0}};
  // What the other front ends (the Modbus server) say of themselves.
  Json others = Json::array();
  // The web console is left out because it has its own "web" entry, and a front end with an empty
  // status has nothing to show.
  if (seam.front_ends)
    for (const auto& front_end : *seam.front_ends)
      if (const std::string text = front_end->status();
          !text.empty() && std::string(front_end->name()) != "web console")
        others.push_back({{"name", front_end->name()}, {"status", utf8_text(text)}});
  status["front_ends"] = std::move(others);
  return status;
}

// POST /api/program {"library":"NAME", "retain_replace":false}: loads the
// library NAME of the directory the operator allowed with --program-dir in
// place of the running program (program_changer.h). Only a file name: no
// path leads out of that directory, and no code comes over the network.
ApiResponse program_route(const ApiContext& context, const ApiRequest& request) {
  if (request.method != "POST")
    return error(405, "use POST for /api/program");
  ProgramChanger* changer = context.seam.changer;
  if (!changer || changer->allowed_directory().empty())
    return error(403, "program changes from the web console are off: start the host with --program-dir DIR");
  const Json body = Json::parse(request.body, nullptr, false);
  // The type of "retain_replace" is checked here because value() below throws when the key is
  // present with another type.
  if (body.is_discarded() || !body.is_object() || !body.contains("library") || !body["library"].is_string() ||
      (body.contains("retain_replace") && !body["retain_replace"].is_boolean()))
    return error(400,
                 "the body must be a JSON object: {\"library\":\"libplant.so\", \"retain_replace\":false}");
  const std::string name = body["library"].get<std::string>();
  // "../x.so" fails on its slash, while ".." has none and needs its own test. The colon rules out
  // Windows drive names such as "C:x.dll".
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
    return error(400,
                 "'" + utf8_text(name) + "' is no file name: name a library of the --program-dir directory");
  ProgramRequest change;
  change.library = changer->allowed_directory() + "/" + name;
  change.replace_retain = body.value("retain_replace", false);
  std::string report, why;
  // A refusal leaves the running program in place and is both logged and answered. On success the
  // reply is 202, since the switch itself comes later.
  if (!changer->request(change, report, why)) {
    context.seam.output->error("load (web console): " + why + "; the running program runs on");
    return error(409, why);
  }
  context.seam.output->info("load (web console): " + report + "; switching at a cycle boundary");
  return {202, Json{{"checked", utf8_text(report)}, {"switching", true}}};
}

// Fixed endpoints are compared whole; rfind(..., 0) == 0 tests for a prefix. The prefix ends in a
// slash, so "/api/variablesX" falls through to the 404. Methods are checked after the path, so a
// known path with the wrong method gives 405.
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
  if (path == "/api/values") {
    if (request.method != "GET")
      return error(405, "use GET for /api/values");
    return {200, update_json(context)};
  }
  if (path.rfind("/api/door/", 0) == 0)
    return door_route(context, request);
  if (path == "/api/program")
    return program_route(context, request);
  return error(404, "no such endpoint: " + utf8_text(path));
}

} // namespace host::web
