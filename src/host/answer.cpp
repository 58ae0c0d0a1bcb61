/*
 * Checks and takes over Base64 arguments, and runs long command work on the blocking pool so that
 * a throw becomes a log record and a fallback answer.
 */
#include "host/answer.h"

#include <exception>

#include "host/log.h"
#include "platform/tasks.h"

namespace vantrel {

bool is_base64_arg(const json& v) {
  if (v.is_string()) return true;
  if (!v.is_object() || v.size() != 1) return false;
  const auto bytes = v.find("bytes");
  return bytes != v.end() && bytes->is_string();
}

// Expects a value that is_base64_arg accepts. The string is moved out, so its place in `args` must
// not be read afterwards.
Base64Arg take_base64_arg(json& args, const char* key) {
  json& v = args[key];
  if (v.is_string()) return {std::move(v.get_ref<std::string&>()), true};
  return {std::move(v["bytes"].get_ref<std::string&>()), false};
}

std::optional<std::string> run_guarded(std::string_view what, const std::function<void()>& fn) {
  std::string failure;
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an unknown failure";
  }
  write_log_record("dispatch", LogOutcome::Degraded, std::string(what) + ": " + failure);
  return failure;
}

void spawn_blocking_guarded(std::string what, std::function<void()> work, std::function<void()> failed) {
  // `what` and `failed` are copied, since the hand-over below still needs them if it throws.
  auto job = [what, work = std::move(work), failed] {
    if (run_guarded(what, work)) failed();
  };
  // Guards the hand-over itself; a throw from `work` is caught inside the job.
  if (run_guarded(what, [&] { platform::spawn_blocking(std::move(job)); })) failed();
}

void answer_on_blocking_pool(std::string what, std::function<Answer()> work, Answer fallback, Resolver resolve) {
  spawn_blocking_guarded(
      std::move(what), [work = std::move(work), resolve] { resolve(work()); },
      [fallback = std::move(fallback), resolve] { resolve(fallback); });
}

}  // namespace vantrel
