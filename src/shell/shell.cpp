// The window shell over GTK 3 and WebKitGTK 4.1.
#include "shell/shell.h"

#include <cstdio>

namespace vantrel::shell {

int run_gui(const std::vector<std::string>&) {
  std::fputs("VanTrel could not start: the window shell is not built yet\n", stderr);
  return 1;
}

}  // namespace vantrel::shell
