#pragma once
// The application handle of the desktop app: what the native side asks of the window shell
// (events and scripts for the page, the main loop, the exit, the window "main").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>

#include "host/app.h"

namespace vantrel::shell {

class ShellApp final : public AppHandle {
 public:
  // How long an exit asked for off the main thread waits for the main loop to carry it out
  // before it ends the process from the asking thread.
  static constexpr std::chrono::milliseconds kExitGrace{2000};

  bool emit(std::string_view event, const json& payload) override;
  bool eval_in_page(const std::string& script) override;
  void post_to_main(std::function<void()> fn) override;
  void exit_application(int code) override;
  bool restore_main_window() override;
  void* main_window_handle() override;

  // Set on the main thread as the window and its page come and go.
  void set_window(GtkWindow* window) { window_.store(window); }
  void set_view(WebKitWebView* view) { view_.store(view); }
  // True once the page's document is committed (its bridge exists), false when its web
  // process is gone.
  void set_page_alive(bool alive) { page_alive_.store(alive); }

 private:
  std::atomic<GtkWindow*> window_{nullptr};
  std::atomic<WebKitWebView*> view_{nullptr};
  std::atomic<bool> page_alive_{false};
  std::atomic<bool> exiting_{false};
};

}  // namespace vantrel::shell
