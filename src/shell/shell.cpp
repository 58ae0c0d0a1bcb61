// The window shell over GTK 3 and WebKitGTK 4.1.
#include "shell/shell.h"

#include <cstdio>

#include "lib.h"

namespace vantrel::shell {

int run_gui(const std::vector<std::string>&) {
  // The context is built before anything of the window, so its failure ends the start with 101.
  (void)vantrel::build_context_or_exit();
  std::fputs("VanTrel could not start: the window shell is not built yet\n", stderr);
  return 1;
}

}  // namespace vantrel::shell
