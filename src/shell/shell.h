#pragma once
// The window shell: our own layer over GTK 3 and WebKitGTK 4.1.
#include <string>
#include <vector>

namespace vantrel::shell {

// The desktop application (the `run_gui` run mode). Returns only when the shell could not
// be built (exit code 1); otherwise the process ends from inside the event loop.
int run_gui(const std::vector<std::string>& args);

}  // namespace vantrel::shell
