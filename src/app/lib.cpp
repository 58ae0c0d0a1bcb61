#include "app/lib.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/startup.h"
#include "door/bridge_modes.h"
#include "door/door.h"
#include "host/log.h"
#include "host/runtime_home.h"
#include "host/stamp.h"
#include "media/media.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "seats/seat_bridge.h"
#include "seats/seat_cli_cache.h"

namespace vantrel {

namespace {

struct RunMode {
  std::string_view flag;
  int (*run)();
};

// Checked in this order against the first argument, byte for byte.
constexpr RunMode kRunModes[] = {
    {"--resident-mcp-stdio", run_resident_mcp_stdio},
    {"--worker-mcp-proxy", run_worker_mcp_proxy},
    {"--build-stamp", print_build_stamp},
};

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

}  // namespace

int main_dispatch(const std::vector<std::string>& args, RunGui run_gui) {
  // A peer that hangs up must give a write error, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (args.size() >= 2)
    for (const RunMode& m : kRunModes)
      if (args[1] == m.flag) return m.run();
  return run_gui(args);
}

AppContext build_context_or_exit() {
  std::optional<AppContext> context;
  std::string failure;
  const bool ran = platform::run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
#ifdef VANTREL_TEST_BUILD
      if (const char* f = std::getenv("VANTREL_TEST_CONTEXT_PANIC"); f && std::string_view(f) == "1")
        throw std::runtime_error("VANTREL_TEST_CONTEXT_PANIC made building the context fail");
#endif
      context = build_app_context();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "a panic with no message";
    }
  });
  if (!ran) panic("unable to create thread with 8MiB stack");
  if (!context) {
    say_on_stderr("vantrel: the generated application context panicked during creation: " + failure);
    ::_exit(101);
  }
  return std::move(*context);
}

void show_fatal_dialog(const std::string& text) { platform::desktop().error_box("Vantrel", text); }

void fail_startup(const std::string& step, const std::string& detail) {
  const std::string text = "Vantrel could not start.\n\n" + step + ": " + detail;
  say_on_stderr(text);
  show_fatal_dialog(text);
  std::fflush(stdout);
  // No exit handlers: other threads may still be running and the shell is mid-start.
  ::_exit(1);
}

namespace {

void bring_up_services(AppHandle& app) {
  // Media storage, in the home resolved afresh (or the old one while stored media move).
  build_media_host(app);

  // The door: its state exists only when the listener is open.
  open_app_door(app);

  // The kill-on-close group for agent programs, then the seat bridge around it. The lookup of
  // the agent programs starts after this, once the seats exist; nothing waits for it.
  app.manage<SeatBridge>(make_seat_bridge());
  if (!platform::spawn_detached([] {
        platform::set_current_thread_name("seat-warm-up");
        warm_seat_cli_cache();
      }))
    panic("failed to spawn thread");
  std::fflush(stderr);
}

}  // namespace

void setup_app(AppHandle& app) {
  StepReport report = run_startup_steps(app, startup_steps());
  log_step_report(report);
  if (report.fatal) fail_startup(report.fatal->first, report.fatal->second);
  bring_up_services(app);
}

}  // namespace vantrel
