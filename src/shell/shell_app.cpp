// The window shell's application handle. Every method may be called from any thread; GTK and
// WebKit are only touched on the main thread.
#include "shell/shell_app.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "shell/envelope.h"
#include "shell/main_thread.h"

namespace vantrel::shell {
namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // _exit, not exit: worker threads (door, seats, watchdog) may still run, and static
  // destructors must not pull their state away under them. Files are written through
  // unbuffered descriptors; the web processes end when this process's connection closes.
  ::_exit(code);
}

}  // namespace

bool ShellApp::eval_in_page(const std::string& script) {
  if (!page_alive_.load()) return false;
  auto run = [this, script] {
    if (WebKitWebView* view = view_.load(); view && page_alive_.load()) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  };
  if (on_main_thread())
    run();
  else
    queue_on_main(std::move(run));
  return true;
}

bool ShellApp::emit(std::string_view event, const json& payload) {
  return eval_in_page(event_delivery_script(event, payload));
}

void ShellApp::post_to_main(std::function<void()> fn) { queue_on_main(std::move(fn)); }

void ShellApp::exit_application(int code) {
  if (exiting_.exchange(true)) return;  // the process is already on its way out
  queue_on_main([this, code] {
    if (GtkWindow* window = window_.load()) gtk_widget_hide(GTK_WIDGET(window));
    end_process(code);
  });
  if (on_main_thread()) return;
  // The main loop may be stuck (a command that never returns): the exit must still happen.
  std::this_thread::sleep_for(kExitGrace);
  end_process(code);
}

bool ShellApp::restore_main_window() {
  if (!window_.load()) return false;
  auto restore = [this] {
    GtkWindow* window = window_.load();
    if (!window) return;
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    guint32 stamp = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) stamp = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(window, stamp);
  };
  if (on_main_thread())
    restore();
  else
    queue_on_main(restore);
  return true;
}

void* ShellApp::main_window_handle() { return window_.load(); }

}  // namespace vantrel::shell
