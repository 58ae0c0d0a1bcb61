#pragma once
// What a page command answers and how its body is called: every subsystem's commands speak these
// types; the dispatcher that finds and runs them is commands/dispatch.h.
//
// Answers travel as `Answer`: a JSON value, raw bytes (only media_hydrate_asset), the text of a
// JSON value written out already (store_snapshot, whose value holds every store file: built as
// text a file at a time, it never holds each text twice), or a refusal. A refusal is whatever the owner refuses with: a
// whole sentence (a JSON string) or an object such as {"code": "quit-in-progress", "sentence": "..."}. The page's
// promise rejects with exactly that value.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace vantrel {

struct Answer {
  enum class Kind { Value, Bytes, JsonText, Refusal };
  Kind kind = Kind::Value;
  json value;                        // the value, or the refusal (string or object)
  std::vector<unsigned char> bytes;  // Kind::Bytes only
  std::string json_text;             // Kind::JsonText only: valid JSON of valid UTF-8

  static Answer of(json v) { return {Kind::Value, std::move(v), {}, {}}; }
  static Answer of_bytes(std::vector<unsigned char> b) { return {Kind::Bytes, nullptr, std::move(b), {}}; }
  static Answer of_json_text(std::string text) { return {Kind::JsonText, nullptr, {}, std::move(text)}; }
  static Answer refuse(json why) { return {Kind::Refusal, std::move(why), {}, {}}; }
};

// Called exactly once per call, from any thread; the host carries the answer to the page
// on its own main loop.
using Resolver = std::function<void(Answer)>;

// The body of a command: arguments already checked against the command's row.
using CommandBody = void (*)(AppHandle& app, const json& args, Resolver resolve);
// The body of a command one of whose arguments may be hundreds of megabytes: it is handed the
// arguments to keep, so that text is moved along rather than copied.
using TakingBody = void (*)(AppHandle& app, json args, Resolver resolve);

// A Base64 argument as a body takes it over: the text of a call, or the bytes themselves when the
// call came as a frame (a frame carries bytes as they are, so they are never encoded to travel).
// A frame spells those bytes {"bytes": <the bytes>}: a string that holds them, valid UTF-8 or not.
struct Base64Arg {
  std::string data;
  bool is_text = true;
  // The length of the bytes `data` spells (its own when they are the bytes already).
  std::size_t byte_length() const { return is_text ? data.size() / 4 * 3 : data.size(); }
};
Base64Arg take_base64_arg(json& args, const char* key);
// Whether a value is a Base64 argument in either form.
bool is_base64_arg(const json& v);

// The native side's one catch site. Runs `fn`; anything it throws is caught here and written to
// the shell log as a degraded "dispatch" record ("{what}: {failure}"), and its text answered.
// Nothing: `fn` returned.
std::optional<std::string> run_guarded(std::string_view what, const std::function<void()>& fn);

// Runs `work` on the blocking pool through run_guarded; `failed` runs in its place when it (or
// handing it to the pool) throws, so nothing escapes onto a pool thread and ends the app.
void spawn_blocking_guarded(std::string what, std::function<void()> work, std::function<void()> failed);

// A command's long work on the blocking pool: `resolve` gets what `work` answers, or `fallback`
// when it throws.
void answer_on_blocking_pool(std::string what, std::function<Answer()> work, Answer fallback, Resolver resolve);

}  // namespace vantrel
