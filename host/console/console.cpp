/*
 * Turns one typed line into an action on the running host, or into text that answers it.
 * execute_command() trims the line, splits off the command word and hands the rest to a handler,
 * which checks its arguments before it acts and reports through parts.output. No state is kept
 * here between commands; it lives in the parts the Seam points to. The output, variables, debug
 * and exports parts are used without a null check, while the door, log, changer and other optional
 * parts are tested first. Forces are set and released as ForceOwner::User, which tells them apart
 * from those the door model holds as ForceOwner::Model.
 */
#include "console.h"

#include <sstream>

#include "cycle_monitor.h"
#include "door_model.h"
#include "front_end.h"
#include "iec_values.h"
#include "literal_force.h"
#include "log_reader.h"
#include "program_changer.h"
#include "program_check.h"
#include "python_worker.h"
#include "retain_state.h"
#include "sync_source.h"

namespace host {

namespace {

// Strips a carriage return too, so a line that ended in CR LF leaves no stray character on its
// last word.
std::string trim(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r");
  // Text of nothing but blanks ends here, so the search for the last character below is sure to
  // find one.
  if (start == std::string::npos)
    return "";
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// Splits off the first word; `rest` is what follows it, trimmed.
std::string first_word(const std::string& text, std::string& rest) {
  // Expects text without leading blanks: " open" would give an empty word and "open" as the rest.
  // `rest` must not be the same string as `text`, which is read again after `rest` is assigned.
  const size_t space = text.find_first_of(" \t");
  if (space == std::string::npos) {
    // Cleared so that a caller's earlier content is not taken for an argument.
    rest.clear();
    return text;
  }
  rest = trim(text.substr(space));
  return text.substr(0, space);
}

// ASCII case folding: commands are case-insensitive, as IEC names are.
std::string lower(std::string text) {
  // Bytes outside A to Z, those of UTF-8 sequences included, pass unchanged, whatever the locale.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Folds only `a`, so `b` must be given in lower case already.
bool iequals(const std::string& a, const char* b) { return lower(a) == b; }

// Reports an unknown name itself, so a caller that gets null just returns.
const Variable* lookup(const Seam& parts, const std::string& name) {
  const Variable* v = parts.variables->find(name);
  if (!v)
    parts.output->error("unknown variable '" + name + "'");
  return v;
}

void force_command(const Seam& parts, const std::string& arguments) {
  std::string value;
  // Only the first blank splits, so the value may hold blanks of its own: "NAME 'a b'" gives the
  // value "'a b'".
  const std::string name = first_word(arguments, value);
  if (name.empty() || value.empty()) {
    parts.output->error("force wants a name and a value, like: force HOLD_TIMER.PT T#2s");
    return;
  }
  const Variable* v = lookup(parts, name);
  if (!v)
    return;
  const LiteralForce forced = force_literal(parts, *v, value, ForceOwner::User);
  if (forced.outcome != LiteralForce::Outcome::Forced) {
    parts.output->error(forced.error);
    return;
  }
  // Shows the value from the answer and the name from the variable list, not the text as typed.
  parts.output->info("forced " + v->name + " := " + forced.answer["value"].get<std::string>());
}

void release_command(const Seam& parts, const std::string& arguments) {
  // The arguments arrive trimmed, so a blank in them means a second word.
  if (arguments.find_first_of(" \t") != std::string::npos) {
    parts.output->error("release takes one name (or none, or all): release HOLD_TIMER.PT");
    return;
  }
  // Releases by owner: the limit switches that the door model forces are not the user's and are
  // not asked for here.
  if (arguments.empty() || iequals(arguments, "all")) {
    const size_t released = parts.debug->release_all(ForceOwner::User);
    parts.output->info("released " + std::to_string(released) + (released == 1 ? " variable" : " variables"));
    return;
  }
  const Variable* v = lookup(parts, arguments);
  if (!v)
    return;
  if (parts.debug->release(*v, ForceOwner::User))
    parts.output->info("released " + v->name + " (it keeps its value until the program writes it)");
  else
    parts.output->error(v->name + " is not forced");
}

// The variables of a NAME[,NAME...] list, or every one for "all"; none
// when a name is unknown, which the error names: a command applies all of
// its list or nothing of it.
bool resolve_names(const Seam& parts, const std::string& command, const std::string& arguments,
                   std::vector<const Variable*>& variables, bool& all) {
  // Empty items are skipped, so "A,,B" names two variables and "A, B" works as well as "A,B".
  std::stringstream list(arguments);
  std::string name, unknown;
  all = false;
  while (std::getline(list, name, ',')) {
    name = trim(name);
    if (name.empty())
      continue;
    // Only noted, without leaving the loop, so a wrong name beside "all" still refuses the whole
    // command.
    if (iequals(name, "all")) {
      all = true;
      continue;
    }
    // Calls find() directly rather than lookup(), to gather the unknown names into one message: X
    // and Y give "'X', 'Y'".
    const Variable* v = parts.variables->find(name);
    if (!v)
      unknown += (unknown.empty() ? "'" : ", '") + name + "'";
    else
      variables.push_back(v);
  }
  // `variables` may already hold the names that were found; the caller must not use them after
  // false.
  if (!unknown.empty()) {
    parts.output->error(command + ": unknown variable " + unknown + "; nothing changed");
    return false;
  }
  return true;
}

void watch_command(const Seam& parts, const std::string& arguments) {
  // Without arguments the command only reports, with the names joined by commas as the command
  // itself takes them.
  if (arguments.empty()) {
    std::string names;
    for (const Variable* v : parts.debug->watched())
      names += (names.empty() ? "" : ",") + v->name;
    parts.output->info("watching " + (names.empty() ? std::string("nothing") : names));
    return;
  }
  std::vector<const Variable*> variables;
  bool all = false;
  if (!resolve_names(parts, "watch", arguments, variables, all))
    return;
  if (all)
    parts.debug->watch_all();
  for (const Variable* v : variables)
    parts.debug->watch(*v);
}

void unwatch_command(const Seam& parts, const std::string& arguments) {
  std::vector<const Variable*> variables;
  bool all = false;
  // Unlike watch, a bare unwatch is refused rather than answered with a list.
  if (arguments.empty()) {
    parts.output->error("unwatch wants names or all, like: unwatch HOLD_TIMER.ET");
    return;
  }
  if (!resolve_names(parts, "unwatch", arguments, variables, all))
    return;
  // "all" covers any names given beside it, so those are not handled one by one.
  if (all) {
    const size_t count = parts.debug->unwatch_all();
    parts.output->info("no longer watching " + std::to_string(count) +
                       (count == 1 ? " variable" : " variables"));
    return;
  }
  std::string names, idle;
  for (const Variable* v : variables) {
    // unwatch() tells whether the variable was being watched, and that picks the list its name
    // joins; one command can thus give both an info line and a warning.
    std::string& list = parts.debug->unwatch(*v) ? names : idle;
    list += (list.empty() ? "" : ", ") + v->name;
  }
  if (!names.empty())
    parts.output->info("no longer watching " + names);
  if (!idle.empty())
    parts.output->warning("unwatch: " + idle + " was not watched");
}

void vars_command(const Seam& parts) {
  // Stands in when there are no retained rows to show, so the listing is built the same way in
  // both cases.
  static const std::vector<RetainedRow> none;
  std::stringstream listing(variable_listing(*parts.variables, parts.retained ? *parts.retained : none));
  std::string line;
  // The listing is one text of many lines; each goes out as its own message.
  while (std::getline(listing, line))
    parts.output->info(line);
}

} // namespace

// Tick, sample count and forces come from the debug client, which must be present; each other part
// adds its piece only when there is one.
std::string status_text(const Seam& parts) {
  std::string text = "status: tick " + std::to_string(parts.debug->last_tick()) + ", " +
                     std::to_string(parts.debug->sample_count()) + " samples";
  const auto forces = parts.debug->forces();
  if (!forces.empty()) {
    text += ", forced";
    for (const ForceInfo& force : forces)
      text += " " + force.variable->name + "=" + force.value + " (" + owner_name(force.owner) + ")";
  }
  if (parts.door)
    text += ", " + parts.door->describe();
  if (parts.log) {
    const auto counts = parts.log->counts();
    // The counts stand in level order, critical first: "log 0/2/15/3" means 2 warnings and 15 info
    // messages.
    text += ", log " + std::to_string(counts[0]) + "/" + std::to_string(counts[1]) + "/" +
            std::to_string(counts[2]) + "/" + std::to_string(counts[3]);
  }
  if (parts.retain)
    text += ", " + parts.retain->describe();
  if (parts.python)
    text += ", python " + std::to_string(parts.python->evaluations()) + " evaluations";
  if (parts.sync)
    text += ", sync " + parts.sync->status();
  if (parts.monitor)
    text += ", " + parts.monitor->describe();
  // A front end with an empty status adds nothing, not even a comma.
  if (parts.front_ends)
    for (const auto& front_end : *parts.front_ends)
      if (const std::string part = front_end->status(); !part.empty())
        text += ", " + part;
  return text;
}

namespace {

void log_command(const Seam& parts, const std::string& arguments) {
  if (arguments.empty()) {
    // Without a log reader the counts are shown as zeros rather than refused.
    const auto counts = parts.log ? parts.log->counts() : std::array<uint32_t, LogReader::kLevels>{};
    std::string text = "log counts:";
    for (uint8_t level = 0; level < LogReader::kLevels; ++level)
      text +=
          std::string(level == 0 ? " " : ", ") + log_level_name(level) + " " + std::to_string(counts[level]);
    if (parts.log && parts.log->lost() > 0)
      text += "; " + std::to_string(parts.log->lost()) + " lost";
    parts.output->info(text);
    return;
  }
  std::string message;
  const std::string level_text = first_word(arguments, message);
  uint8_t level = 0;
  // The level may be a number or a name; a level without a text is refused like an unknown level.
  if (!parse_log_level(level_text, level) || message.empty()) {
    parts.output->error(
        "log wants a level (0 to 3, or critical, warning, info, debug) and a text, like: log 2 "
        "door inspected");
    return;
  }
  // The text is passed with its length in bytes, and a false result means the message was not
  // taken.
  if (!parts.exports->LogMessage(level, message.data(), static_cast<uint32_t>(message.size())))
    parts.output->error("the log refused the message (too long)");
}

// load [--id HEX] [--retain-replace] [--vars FILE] FILE: another build of
// the program in place of the running one (program_changer.h).
void load_command(const Seam& parts, const std::string& arguments) {
  ProgramRequest request;
  std::istringstream words(arguments);
  std::string word;
  // Options and the library may come in any order, and an option given twice keeps its last value.
  // The words keep their case, since only the command word is folded.
  while (words >> word) {
    if (word == "--retain-replace") {
      request.replace_retain = true;
    } else if (word == "--id" || word == "--vars") {
      std::string value;
      if (!(words >> value)) {
        parts.output->error("load: " + word + " needs a value");
        return;
      }
      if (word == "--vars") {
        request.vars = value;
      } else {
        // Two digits make one byte, so "0A1B" passes while "0A1" and "0G" are refused.
        const bool hex = value.size() % 2 == 0 && !value.empty() &&
                         value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        if (!hex) {
          parts.output->error("load: --id takes pairs of hexadecimal digits (0A1B2C3D)");
          return;
        }
        request.has_id = true;
        request.id = value;
      }
    } else if (request.library.empty()) {
      request.library = word;
    } else {
      parts.output->error("load: one library, and only --id, --vars or --retain-replace beside it");
      return;
    }
  }
  if (request.library.empty()) {
    parts.output->error("load: which library? load [--id HEX] [--retain-replace] [--vars FILE] FILE");
    return;
  }
  // Tested after the syntax, so a mistyped command gets its own message even on a host without a
  // changer.
  if (!parts.changer) {
    parts.output->error("load: this host changes no program");
    return;
  }
  std::string report, error;
  // The changer fills `report` when it accepts the request and `error` when it refuses.
  if (parts.changer->request(request, report, error))
    parts.output->info("load: " + report + "; switching at a cycle boundary");
  else
    parts.output->error("load: " + error + "; the running program runs on");
}

} // namespace

// Also appended to the message for an unknown command. The text is written by hand, so a new
// branch in execute_command() needs its entry here.
std::string command_help() {
  return "commands: open | force NAME VALUE | release [NAME] | watch NAME[,NAME...] | unwatch NAME[,...]|all "
         "| "
         "vars | status | log [LEVEL TEXT] | load [--id HEX] [--retain-replace] [--vars FILE] FILE | help | "
         "quit";
}

CommandResult execute_command(const Seam& parts, const std::string& line) {
  std::string arguments;
  // Trimmed first because first_word() needs text without leading blanks. Only the command is
  // lowered: the arguments keep their case for values, file names and log texts.
  const std::string command = lower(first_word(trim(line), arguments));
  if (command.empty())
    return CommandResult::Continue;
  // These take nothing after them: "open now" is a mistake, not an open.
  for (const char* bare : {"quit", "exit", "help", "open", "status", "vars"})
    if (command == bare && !arguments.empty()) {
      parts.output->error(
          std::string(command).append(" takes nothing after it (not '").append(arguments).append("')"));
      return CommandResult::Continue;
    }
  if (command == "quit" || command == "exit")
    return CommandResult::Quit;
  if (command == "help")
    parts.output->info(command_help());
  else if (command == "open") {
    if (parts.door)
      parts.door->request_open();
    else
      parts.output->error("open needs --simulate");
  } else if (command == "force")
    force_command(parts, arguments);
  else if (command == "release")
    release_command(parts, arguments);
  else if (command == "watch")
    watch_command(parts, arguments);
  else if (command == "unwatch")
    unwatch_command(parts, arguments);
  else if (command == "vars")
    vars_command(parts);
  else if (command == "status")
    parts.output->info(status_text(parts));
  else if (command == "log")
    log_command(parts, arguments);
  else if (command == "load")
    load_command(parts, arguments);
  else
    parts.output->error("unknown command '" + command + "'; " + command_help());
  // A command that failed has reported its error and also ends here, so a typing mistake does not
  // stop the host.
  return CommandResult::Continue;
}

} // namespace host
