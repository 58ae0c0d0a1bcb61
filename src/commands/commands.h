#pragma once
// The command table behind `dispatch_command`: one row per page command with how it runs, who
// owns it, the arguments it reads (key, type, optional), the managed state it needs and its body.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"

namespace vantrel {

// AtOnce: inside the dispatcher's call. Task: on a worker. InOrder: on the one lane thread, in
// the order the calls arrived (the store's file commands, which read and verify whole boards and
// must never run on the window's thread nor overtake one another). Own: on a thread of its own,
// for a command that may wait minutes on a program, so the workers stay free for the rest.
enum class Runs { AtOnce, Task, InOrder, Own };
enum class Owner { Shell, Storage, Media, Door, Seats, Acp, Voice };
// Text: a string. Unsigned: a whole number 0..2^64-1. Number: any number. List: an array.
// Map: an object. Any: any JSON value, null included.
// Fence: a board fence (null, an object of its four keys, or their array).
// Base64: a Base64 text, or the bytes it spells as a call frame carries them (base64_arg).
enum class ArgType { Text, Bool, Unsigned, Number, List, Map, Any, Fence, Base64 };

struct ArgRow {
  const char* key;
  ArgType type;
  bool optional;  // a missing key and null are both accepted
};

// A managed state a command needs, and the refusal when it was never registered.
struct StateNeed {
  bool (*present)(AppHandle& app);
  const char* refusal;
};

struct CommandRow {
  const char* name;
  Runs runs;
  Owner owner;
  std::vector<ArgRow> args;
  const StateNeed* state;  // null when the command needs none
  CommandBody body;        // null for a command that takes its arguments over
  TakingBody takes = nullptr;
};

const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// The refusal of every command whose owner is not part of this build yet.
std::string not_built_text(Owner owner);

// Checks the arguments against the row in row order; answers the first refusal, if any.
std::optional<std::string> check_arguments(const CommandRow& row, const json& args);

}  // namespace vantrel
