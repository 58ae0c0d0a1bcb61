// The desktop application over GTK 3 and WebKitGTK 4.1.
//
// Start-up order. The registrations of the desktop start-up are, in order: the single-instance
// guard, the close handler of "main", the command dispatcher, the `vanasset` scheme, the setup
// hook; then the context is built on its own thread, the application is built and the loop
// runs. Here:
//   1. the application context, on an 8 MiB thread (build_context_or_exit; exit 101 on failure);
//   2. the single-instance guard: a second launch hands over and ends here with 0, before
//      GTK, the setup hook or the runtime lock are touched;
//   3. GTK (no display: "VanTrel could not start: ..." and 1), the GTK desktop, SIGTERM and
//      SIGINT as close requests;
//   4. the window "main" with its close handler;
//   5. the setup hook;
//   6. the web context and web view: the bridge to the dispatcher, the app scheme, `vanasset`;
//   7. the page is loaded and the main loop runs until the process exits.
// Where this differs from the order above, it is for one reason: the hook runs before the web
// context (and with it the dispatcher's and the schemes' registrations) exists, so a start the
// hook refuses never starts a web process or opens the page's storage. The guarantees hold:
// the guard acts before the hook; the hook runs once, on the main thread, and has finished
// before any page command can arrive, since no page exists until it has.
#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/lib.h"
#include "host/app_context.h"
#include "host/quit.h"
#include "host/runtime_home.h"
#include "media/media_http.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "shell/bridge.h"
#include "shell/desktop_gtk.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/page_source.h"
#include "shell/shell_app.h"
#include "shell/single_instance.h"
#include "shell/web_view.h"

namespace vantrel::shell {
namespace {

PageSource page_source() {
#ifdef VANTREL_TEST_BUILD
  // Test builds only: serve the page from a folder, so desktop tests can run pages of their own.
  if (const char* dir = std::getenv("VANTREL_TEST_PAGE_DIR"); dir && *dir) return PageSource::from_folder(dir);
#endif
  return PageSource::embedded();
}

std::string no_display_reason() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland))
    return "there is no display to open (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return std::string("the display ") + (x && *x ? x : wayland) + " could not be opened";
}

// The single-instance guard is per user and runtime-home base: the per-user data folder the
// default home lives in (the projects-folder marker lives there too), through its links.
std::string instance_base() {
  const std::optional<BaseFolder> base = default_base_folder();
  if (!base) return {};
  char* real = ::realpath(base->path.c_str(), nullptr);
  std::string out = real ? real : base->path;
  std::free(real);
  return out;
}

std::string working_folder() {
  char* cwd = ::getcwd(nullptr, 0);
  std::string out = cwd ? cwd : "";
  std::free(cwd);
  return out;
}

// Set once the setup hook has returned. Before that no page exists to save anything, and the
// loop only runs inside the error box of a refused start, which a stop signal ends as the
// refused start it is: exit code 1, no quit record.
std::atomic<bool> g_setup_done{false};

gboolean on_stop_signal(gpointer data) {
  if (!g_setup_done.load()) {
    std::fflush(nullptr);
    ::_exit(1);
  }
  // As if "main" were asked to close, except that the page cannot keep the window open.
  request_quit(*static_cast<ShellApp*>(data), QuitAsker::StopSignal);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_gui(const std::vector<std::string>& args) {
  mark_main_thread();
  // Before any thread or process starts: the web engine's own folders and files (page storage,
  // caches) are made for the user alone, like the rest of the home.
  platform::keep_new_files_private();
  choose_painting_path();  // before the engine reads it, and while no other thread reads the environment
  const AppContext context = build_context_or_exit();
  static ShellApp app;  // lives until the process ends

  GuardOutcome guard =
      claim_single_instance(instance_socket_name(::getuid(), instance_base()), Handover{args, working_folder()},
                            [](Handover) { queue_on_main([] { restore_main_window(app); }); });
  if (guard.kind == GuardOutcome::Kind::HandedOver) return 0;
  if (guard.kind == GuardOutcome::Kind::Unavailable) {
    std::fprintf(stderr, "vantrel single-instance guard is off: %s\n", guard.problem.c_str());
  }
  // The listener lives as long as the process.
  static std::unique_ptr<InstanceListener> listener;
  listener = std::move(guard.listener);

  g_set_prgname(context.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "VanTrel could not start: %s\n", no_display_reason().c_str());
    return 1;
  }
  platform::set_desktop(&gtk_desktop());  // test builds' scripted dialogs still take precedence
  g_unix_signal_add(SIGTERM, on_stop_signal, &app);
  g_unix_signal_add(SIGINT, on_stop_signal, &app);

  GtkWindow* window =
      build_main_window(context.main_window, context.window_icon_rgba, app, [](AppHandle& a) { request_quit(a); });

  setup_app(app);
  g_setup_done.store(true);

  // Audio and video stream stored media from a loopback port, and long texts travel through
  // another; the policy admits their origins.
  const std::string stream_base = start_media_http(app).value_or("");
  const std::string call_base = start_call_port(app).value_or("");
  const std::string policy =
      with_loopback_origin(with_media_origin(context.content_security_policy, stream_base), "connect-src ", call_base);
  WebKitWebView* view = build_web_view(app, {page_source(), policy,
                                             [] {
                                               auto dir = page_storage_dir();
                                               return dir.ok() ? std::optional<std::string>(dir.value()) : std::nullopt;
                                             }(),
                                             stream_base, call_base});
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Loading first lets the web process start while the window is realized and mapped.
  webkit_web_view_load_uri(view, app_url(context.main_window.page).c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return 0;
}

}  // namespace vantrel::shell

// The entry the executable looks up after loading the shell module.
extern "C" __attribute__((visibility("default"))) int vantrel_window_shell_run(const std::vector<std::string>* args) {
  return vantrel::shell::run_gui(*args);
}
