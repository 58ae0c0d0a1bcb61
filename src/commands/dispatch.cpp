/*
 * Turns a page call into at most one run of a command body. The name picks a table row, the
 * resolver is wrapped so that its first answer alone gets through, then managed state and
 * arguments are checked, and a refusal at either check ends the call before a body is built. The
 * arguments then move into one shared object that the closure keeps alive on whichever thread the
 * row asks for. The row and the app are captured by pointer and reference, so both must outlive
 * queued work.
 */
#include "commands/dispatch.h"

#include <atomic>
#include <memory>

#include "commands/commands.h"
#include "common/json_read.h"
#include "common/text.h"
#include "media/media_fence.h"
#include "platform/tasks.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

const char* expected(ArgType t) {
  switch (t) {
    case ArgType::Text: return "a string";
    case ArgType::Bool: return "a boolean";
    case ArgType::Unsigned: return "u64";
    case ArgType::Number: return "f64";
    case ArgType::List: return "a sequence";
    case ArgType::Map: return "a map";
    case ArgType::Any: return "any value";
    case ArgType::Fence: return "a board fence";
    case ArgType::Base64: return "a string";
  }
  return "a value";
}

// Nothing when the value has the type, else the reason it does not.
std::optional<std::string> type_problem(const json& v, ArgType t) {
  bool fits = false;
  switch (t) {
    case ArgType::Text: fits = v.is_string(); break;
    case ArgType::Bool: fits = v.is_boolean(); break;
    case ArgType::Unsigned:
      // nlohmann counts signed and unsigned integers alike as integers, so the sign needs its own
      // test: -3 is refused here as an invalid value, while 3.0 is a float and falls through to
      // the invalid type text.
      if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0)
        return "invalid value: integer `" + v.dump() + "`, expected u64";
      fits = v.is_number_integer();
      break;
    case ArgType::Number: fits = v.is_number(); break;
    case ArgType::List: fits = v.is_array(); break;
    case ArgType::Map: fits = v.is_object(); break;
    case ArgType::Any: fits = true; break;
    case ArgType::Base64: fits = is_base64_arg(v); break;
    case ArgType::Fence: {
      // The parser runs here for its verdict alone; its own error text replaces the generic one,
      // and the parsed fence is dropped.
      auto fence = parse_board_fence_request(&v);
      if (!fence.ok()) return fence.error();
      fits = true;
      break;
    }
  }
  if (fits) return std::nullopt;
  return "invalid type: " + describe_json_value(v) + ", expected " + expected(t);
}

// The resolver every body gets: answers at most once, and only with valid text.
Resolver answer_once(Resolver resolve) {
  // The flag is shared because the resolver is copied into closures; a flag held by value would
  // let each copy answer once.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, resolve = std::move(resolve)](Answer a) {
    // The exchange tests and sets in one step, so of two threads answering together just one goes
    // on.
    if (done->exchange(true)) return;
    if (a.kind == Answer::Kind::Value || a.kind == Answer::Kind::Refusal) make_strings_valid(a.value);
    resolve(std::move(a));
  };
}

// A throw after the body has answered changes nothing for the page, since the wrapped resolver
// drops the second answer.
void run_body(const CommandRow& row, AppHandle& app, json& args, const Resolver& resolve) {
  // Nothing thrown by a body may cross into the host; it becomes the call's refusal.
  if (auto what = run_guarded(row.name, [&] {
        if (row.takes)
          row.takes(app, std::move(args), resolve);
        else
          row.body(app, args, resolve);
      }))
    resolve(Answer::refuse("Vantrel hit an internal failure while running " + std::string(row.name) + ": " + *what +
                           ". Nothing further was done."));
}

}  // namespace

std::optional<std::string> check_arguments(const CommandRow& row, const json& args) {
  for (const ArgRow& a : row.args) {
    const json* v = nullptr;
    // Arguments that are not an object count as having no keys: the first required key is reported
    // missing, and a row without one passes.
    if (args.is_object()) {
      auto it = args.find(a.key);
      if (it != args.end()) v = &*it;
    }
    if (!v) {
      if (a.optional) continue;
      return "command " + std::string(row.name) + " missing required key " + a.key;
    }
    if (v->is_null() && (a.optional || a.type == ArgType::Any)) continue;
    if (auto why = type_problem(*v, a.type))
      return "invalid args `" + std::string(a.key) + "` for command `" + row.name + "`: " + *why;
  }
  return std::nullopt;
}

bool dispatch_command(AppHandle& app, const std::string& name, json args, Resolver resolve) {
  const CommandRow* row = find_command(name);
  if (!row) return false;
  Resolver once = answer_once(std::move(resolve));
  // Checked ahead of the arguments, so a call with both problems is told about the state.
  if (row->state && !row->state->present(app)) {
    once(Answer::refuse(row->state->refusal));
    return true;
  }
  if (std::optional<std::string> why = check_arguments(*row, args)) {
    once(Answer::refuse(*why));
    return true;
  }
  // Held once, whichever thread runs the body: a call's text may be hundreds of megabytes.
  auto owned = std::make_shared<json>(std::move(args));
  // The closure's copy of `once` shares its flag with the one kept here, which the failed thread
  // start below still needs.
  auto body = [row, &app, owned, once] { run_body(*row, app, *owned, once); };
  switch (row->runs) {
    case Runs::AtOnce: body(); break;
    case Runs::Task: platform::spawn_task(std::move(body)); break;
    case Runs::InOrder: platform::spawn_in_order(platform::Lane::Store, std::move(body)); break;
    case Runs::Own:
      if (!platform::spawn_detached(body))
        once(Answer::refuse("Vantrel could not start a thread for " + std::string(row->name) +
                            ", so nothing was done."));
      break;
  }
  // True means the call was taken over, not that it has finished; a queued body may answer later.
  return true;
}

std::string command_not_found_text(const std::string& name) {
  return "Command " + text::lossy_utf8(name) + " not found";
}

}  // namespace vantrel
