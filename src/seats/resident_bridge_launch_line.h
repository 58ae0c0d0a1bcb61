#pragma once
// How an agent program was started, as a command line a person can read: the program and each
// argument quoted for a POSIX shell, and the note that says why pasting it is not the launch.
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Unchanged when it holds only ASCII letters, digits and "@%+=:,./_-" (and is not empty); an
// empty argument is ''; anything else is wrapped in single quotes, each single quote inside
// written as '\''.
std::string quote_shell_arg(std::string_view arg);

// The program and every argument, each quoted, joined by single spaces.
std::string format_launch_line(std::string_view exe, const std::vector<std::string>& args);

// The note under the launch line, with a further sentence when an argument holds a line break.
std::string launch_line_note(const std::vector<std::string>& args);

}  // namespace vantrel
