// For the native benches that call page commands without a window: a host with no page (work
// posted to its main thread runs at once), and a call that waits for the command's answer, as
// most commands answer from a lane of their own after dispatch has returned.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "host/app.h"

namespace bench {

class HeadlessApp final : public vantrel::AppHandle {
 public:
  bool emit(std::string_view, const vantrel::json&) override { return true; }
  bool eval_in_page(const std::string&) override { return false; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit_application(int code) override { std::exit(code); }
  bool restore_main_window() override { return false; }
  void* main_window_handle() override { return nullptr; }
};

inline vantrel::Answer call(vantrel::AppHandle& app, const std::string& name, const vantrel::json& args) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<vantrel::Answer> answer;
  const bool known = vantrel::dispatch_command(app, name, args, [&](vantrel::Answer a) {
    std::lock_guard<std::mutex> lock(mu);
    answer = std::move(a);
    cv.notify_all();
  });
  if (!known) return vantrel::Answer::refuse(vantrel::command_not_found_text(name));
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return answer.has_value(); });
  return std::move(*answer);
}

}  // namespace bench
