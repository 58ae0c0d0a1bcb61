// Test-only command prober: calls page commands by name through the real dispatcher, with a
// headless host of its own, and prints each answer or refusal.
//
//   prober [--startup] [--events] [--app-exe PATH] NAME [JSON] [NAME [JSON] ...]
//
// Each NAME is called with its JSON arguments ("{}" when the next word is another command or
// absent), one after the other in one process (so a path chosen in a dialog stays chosen for
// the next call). Each call prints one line: "answer: {json}", "refused: {json}" or
// "not found: {sentence}". Exit code 0 when every call was answered, 2 when one was refused,
// 3 when a name is not a command, 4 when a call did not answer in time, 1 for bad usage or a
// fatal start-up step. Work still running when the last call has answered is left as a quit
// leaves it.
//
// --events prints every event the commands send, as "event: NAME {json}". The word "@wait"
// in place of a command waits for an event: {"event": NAME, "key": KEY, "values": [...]} waits
// until an event of that name whose KEY is one of the values has been sent (one sent before
// the wait counts), printing "waited: {json}" or, after VANTREL_PROBER_TIMEOUT_MS, "no event".
//
// --startup runs the start-up steps first (runtime lock, build stamp, state load and persist,
// ...) and writes their records to the shell log, as the desktop start does, then brings up
// media storage, the door (with no page behind it) and the seat bridge.
// --app-exe PATH names the app's executable: the seats' bridge child runs it (this prober has no
// bridge mode of its own).
//
// Environment:
//   LOCALAPPDATA               the base of the runtime home (tests point it at a scratch folder)
//   VANTREL_TEST_DIALOGS       a JSON list of dialog answers (a path, or null for "closed")
//   VANTREL_TEST_CRASH_AT=N    kills this process with SIGKILL just before the Nth file step of
//                              the commands (counted from 1), to leave the disk as a crash would
//   VANTREL_PROBER_TIMEOUT_MS  how long one call may take (default 60000)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/child_roles.h"
#include "app/startup.h"
#include "commands/dispatch.h"
#include "common/text.h"
#include "door/door.h"
#include "host/app.h"
#include "media/media.h"
#include "platform/files.h"
#include "platform/step_files.h"
#include "seats/seat_bridge.h"

using namespace vantrel;

namespace {

class HeadlessHost final : public AppHandle {
 public:
  bool print_events = false;

  bool emit(std::string_view event, const json& payload) override {
    if (!print_events) return false;
    std::lock_guard<std::mutex> lock(mu_);
    std::printf("event: %.*s %s\n", static_cast<int>(event.size()), event.data(), payload.dump().c_str());
    std::fflush(stdout);
    seen_.emplace_back(std::string(event), payload);
    cv_.notify_all();
    return true;
  }

  // Waits for an event of that name whose `key` is one of `values`.
  std::optional<json> wait_event(const json& want, std::chrono::milliseconds timeout) {
    const std::string name = want.value("event", "");
    const std::string key = want.value("key", "");
    const json values = want.value("values", json::array());
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& [n, p] : seen_)
        if (n == name && p.is_object() && p.contains(key))
          for (const json& v : values)
            if (p[key] == v) {
              found = p;
              return true;
            }
      return false;
    });
    return found;
  }
  bool eval_in_page(const std::string&) override { return false; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit_application(int code) override {
    std::fflush(stdout);
    std::_Exit(code);
  }
  bool restore_main_window() override { return false; }
  void* main_window_handle() override { return nullptr; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> seen_;
};

struct Call {
  std::string name;
  json args;
};

bool looks_like_json(const std::string& word) {
  return !word.empty() && (word[0] == '{' || word[0] == '[' || word == "null");
}

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return static_cast<long>(text::parse_decimal(v).value_or(0));
}

// One call through the dispatcher, waiting for its answer.
int run_call(AppHandle& app, const Call& call, std::chrono::milliseconds timeout) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  bool handled = dispatch_command(app, call.name, call.args, [&](Answer a) {
    std::lock_guard<std::mutex> lock(mu);
    answer = std::move(a);
    cv.notify_all();
  });
  if (!handled) {
    std::printf("not found: %s\n", json(command_not_found_text(call.name)).dump().c_str());
    return 3;
  }
  std::unique_lock<std::mutex> lock(mu);
  if (!cv.wait_for(lock, timeout, [&] { return answer.has_value(); })) {
    std::printf("no answer within %lld ms\n", static_cast<long long>(timeout.count()));
    return 4;
  }
  switch (answer->kind) {
    case Answer::Kind::Value: std::printf("answer: %s\n", answer->value.dump().c_str()); return 0;
    case Answer::Kind::Bytes: std::printf("answer: %zu bytes\n", answer->bytes.size()); return 0;
    case Answer::Kind::JsonText: std::printf("answer: %s\n", answer->json_text.c_str()); return 0;
    case Answer::Kind::Refusal: std::printf("refused: %s\n", answer->value.dump().c_str()); return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Seat programs started by this host are held by keepers, and speech files are loaded first
  // by a check: both are this same executable.
  if (std::optional<int> code = vantrel::run_child_role(argc, argv)) return *code;
  std::vector<std::string> words(argv + 1, argv + argc);
  bool startup = false, events = false;
  std::string app_exe;
  for (;;) {
    if (!words.empty() && (words.front() == "--startup" || words.front() == "--events")) {
      (words.front() == "--startup" ? startup : events) = true;
      words.erase(words.begin());
    } else if (words.size() >= 2 && words.front() == "--app-exe") {
      app_exe = words[1];
      words.erase(words.begin(), words.begin() + 2);
    } else {
      break;
    }
  }
  std::vector<Call> calls;
  for (std::size_t i = 0; i < words.size(); ++i) {
    Call call{words[i], json::object()};
    if (i + 1 < words.size() && looks_like_json(words[i + 1])) {
      call.args = json::parse(words[i + 1], nullptr, false);
      if (call.args.is_discarded()) {
        std::fprintf(stderr, "prober: the arguments of %s are not JSON\n", call.name.c_str());
        return 1;
      }
      ++i;
    }
    calls.push_back(std::move(call));
  }
  if (calls.empty() && !startup) {
    std::fprintf(stderr, "usage: prober [--startup] [--app-exe PATH] NAME [JSON] [NAME [JSON] ...]\n");
    return 1;
  }

  HeadlessHost app;
  app.print_events = events;
  if (startup) {
    StepReport report = run_startup_steps(app, startup_steps());
    log_step_report(report);
    for (const auto& [name, message] : report.succeeded)
      std::printf("step %s: ok: %s\n", name.c_str(), message.c_str());
    for (const auto& [name, detail] : report.degraded)
      std::printf("step %s: degraded: %s\n", name.c_str(), detail.c_str());
    if (report.fatal) {
      std::printf("step %s: fatal: %s\n", report.fatal->first.c_str(), report.fatal->second.c_str());
      return 1;
    }
    // The media host, the door and the seats as the desktop start builds them, so their
    // commands can be called too.
    build_media_host(app);
    open_app_door(app);
  }
  // The seat bridge is always there: without --startup its commands answer as a seat bridge
  // without a door does.
  auto seats = make_seat_bridge();
  seats->own_program = app_exe;
  app.manage<SeatBridge>(seats);

  std::optional<platform::StepFiles> crashing;
  if (long at = env_number("VANTREL_TEST_CRASH_AT", 0); at > 0) {
    // Dies by SIGKILL, as a crash would, once what it printed is out.
    crashing.emplace(at, [] {
      std::fflush(stdout);
      ::kill(::getpid(), SIGKILL);
      ::pause();
    });
    platform::set_files(&*crashing);
  }
  const std::chrono::milliseconds timeout(env_number("VANTREL_PROBER_TIMEOUT_MS", 60000));
  int code = 0;
  for (const Call& call : calls) {
    if (call.name == "@wait") {
      std::optional<json> got = app.wait_event(call.args, timeout);
      std::printf(got ? "waited: %s\n" : "no event%s\n", got ? got->dump().c_str() : "");
      std::fflush(stdout);
      if (!got && code == 0) code = 4;
      continue;
    }
    int rc = run_call(app, call, timeout);
    std::fflush(stdout);
    if (rc == 4) std::_Exit(4);  // a task may still hold the host
    if (rc != 0 && code == 0) code = rc;
  }
  platform::set_files(nullptr);
  // Ends as the app does: a download or install may still be finishing on its own thread, and
  // the host and the statics it reaches must not be taken away under it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
