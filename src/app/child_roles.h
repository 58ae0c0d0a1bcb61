#pragma once
// The parts this executable plays when the app starts it as a helper, told apart by the name it
// is started under (argv[0]), so the run modes of the first argument stay as they are: the
// keeper of an agent program's tree (platform/child_keeper.h) and the speech library's load
// check (speech_load_check.h). Every program that runs code starting them (the app, the tests'
// executables and tools) calls this first thing in main.
#include <optional>

namespace vantrel {

// The role's exit code when this process was started as a helper; nothing otherwise.
std::optional<int> run_child_role(int argc, char** argv);

}  // namespace vantrel
