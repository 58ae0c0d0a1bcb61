#pragma once
// Process entry, run modes and the desktop start-up's setup hook.
#include <string>
#include <vector>

#include "host/app.h"
#include "host/app_context.h"

namespace vantrel {

// The desktop application; provided by the window shell. Returns only when the shell could
// not be built (exit code 1); otherwise the process ends from inside the event loop.
using RunGui = int (*)(const std::vector<std::string>& args);

// Picks the run mode by the second argument alone (exact bytes) and answers its exit code.
int main_dispatch(const std::vector<std::string>& args, RunGui run_gui);

// Step 7 of the desktop start-up: builds the application context on a thread of its own with
// an 8 MiB stack and joins it. When building fails, one line goes to standard error and the
// process ends with exit code 101. The window shell calls this before it builds anything else.
AppContext build_context_or_exit();

// The setup hook: runs the start-up steps, logs them, ends the process on a fatal one, then
// brings up media storage, the door and the seat bridge. Runs once on the main thread before
// the first page command.
void setup_app(AppHandle& app);

// Never returns: standard error, the error box, exit code 1.
[[noreturn]] void fail_startup(const std::string& step, const std::string& detail);

// The modal error box captioned "Vantrel" with the given text, through the desktop seam.
void show_fatal_dialog(const std::string& text);

}  // namespace vantrel
