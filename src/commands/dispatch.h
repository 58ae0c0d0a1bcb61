#pragma once
// The one entry for page commands. Every host (window shell, page test host, prober) hands
// each call here; the table of commands lives in commands.cpp.
#include <string>

#include "host/answer.h"

namespace vantrel {

// Handled (true) or not a command (false: the host refuses with "Command {name} not found").
// Argument refusals are answered through `resolve` before any body runs. The arguments belong to
// the call from here on; they are never copied on their way to the body.
bool dispatch_command(AppHandle& app, const std::string& name, json args, Resolver resolve);

// The refusal a host gives for a name the dispatcher does not handle.
std::string command_not_found_text(const std::string& name);

}  // namespace vantrel
