#pragma once
// What `acp_start` is given, read: the program, its arguments and added environment, and the
// board door (how the agent reaches the board), with the door's label and the `mcpServers` entry
// `session/new` offers for it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vantrel::acp {

using json = nlohmann::ordered_json;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// How the agent reaches the board: "http" (url, headers), "sse" (url), "stdio" (command, args,
// env); none for chat only.
struct BoardDoorChoice {
  std::string kind;
  std::string url;
  Pairs headers;
  std::string command;
  std::vector<std::string> args;
  Pairs env;
};

// The board door's label and its `mcpServers` entry for an agent with these transports, or the
// refusal sentence.
std::string board_door_label(const std::optional<BoardDoorChoice>& board);
Result<json, std::string> board_door_mcp_server(const BoardDoorChoice& board, bool http, bool sse);

struct AcpLaunch {
  std::string program;
  std::vector<std::string> args;
  Pairs env;  // added to the app's environment
};

// The string members of an object, in the object's order; anything else gives none.
Pairs json_string_pairs(const json& v);
// The string items of a list, in order; anything else gives none.
std::vector<std::string> json_string_items(const json& v);
// A member of an object, or null when it is missing (or `object` is not one).
const json& member_or_null(const json& object, const char* key);
// A string member as it is; empty when it is missing or not a string (peers send any type).
std::string text_member(const json& object, const char* key);
// A string member trimmed of white space; empty when it is missing or not a string.
std::string trimmed_member(const json& object, const char* key);

// The `board` argument as a door, none for null, or the refusal sentence.
Result<std::optional<BoardDoorChoice>, std::string> read_board_door(const json& board);

}  // namespace vantrel::acp
