// Process entry: the run mode's result is the process exit code.
#include <string>
#include <vector>

#include "lib.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return vantrel::main_dispatch(args, &vantrel::shell::run_gui);
}
