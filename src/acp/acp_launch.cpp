/*
 * Reads a board door choice from JSON, checks it, and turns it into the MCP server entry for an
 * agent. read_board_door trims and checks the fields its kind needs; board_door_mcp_server then
 * refuses a transport the agent did not advertise. The small JSON readers treat missing or wrongly
 * typed members as empty, so one emptiness check catches both.
 */
#include "acp/acp_launch.h"

#include "common/text.h"

namespace vantrel::acp {

std::string board_door_label(const std::optional<BoardDoorChoice>& board) {
  if (!board) return "none";
  return board->kind + " " + (board->kind == "stdio" ? board->command : board->url);
}

namespace {

json pairs_json(const Pairs& pairs) {
  json out = json::array();
  for (const auto& [name, value] : pairs) out.push_back(json{{"name", name}, {"value", value}});
  return out;
}

}  // namespace

Result<json, std::string> board_door_mcp_server(const BoardDoorChoice& b, bool http, bool sse) {
  if (b.kind == "stdio")
    return json{{"name", "vantrel"}, {"command", b.command}, {"args", b.args}, {"env", pairs_json(b.env)}};
  // Past the stdio return, whatever is not http counts as SSE, which holds because read_board_door
  // lets no other kind through. An sse door with http true and sse false is refused.
  const bool http_kind = b.kind == "http";
  if (http_kind ? !http : !sse)
    return err("This agent did not advertise the " + std::string(http_kind ? "HTTP" : "SSE") +
               " MCP transport, so the board's " + b.url +
               " door is unreachable from it. Hand it the stdio door instead.");
  return json{
      {"type", b.kind}, {"name", "vantrel"}, {"url", b.url}, {"headers", pairs_json(http_kind ? b.headers : Pairs{})}};
}

Pairs json_string_pairs(const json& v) {
  Pairs out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
  return out;
}

// Items that are not strings are dropped and the rest close up: ["-p", 80, "x"] becomes "-p", "x".
std::vector<std::string> json_string_items(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const json& item : v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Gives a reference into the object, or to a static null that outlives the call, so the object
// must live as long as the result is used.
const json& member_or_null(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string text_member(const json& object, const char* key) {
  const json& v = member_or_null(object, key);
  return v.is_string() ? v.get<std::string>() : "";
}

std::string trimmed_member(const json& object, const char* key) {
  const json& v = member_or_null(object, key);
  return v.is_string() ? std::string(text::trim(v.get_ref<const std::string&>())) : "";
}

// Null means no door and succeeds with an empty optional. Any other value that is not an object
// reads as having no kind and gets the first error.
Result<std::optional<BoardDoorChoice>, std::string> read_board_door(const json& board) {
  if (board.is_null()) return std::optional<BoardDoorChoice>();
  BoardDoorChoice door;
  door.kind = trimmed_member(board, "kind");
  if (door.kind.empty()) return err(std::string("A board door needs a kind: http, sse or stdio."));
  if (door.kind == "http" || door.kind == "sse") {
    door.url = trimmed_member(board, "url");
    if (door.url.empty()) return err("A " + door.kind + " board door needs a url.");
    if (door.kind == "http") door.headers = json_string_pairs(member_or_null(board, "headers"));
  } else if (door.kind == "stdio") {
    door.command = trimmed_member(board, "command");
    if (door.command.empty()) return err(std::string("A stdio board door needs a command."));
    door.args = json_string_items(member_or_null(board, "args"));
    door.env = json_string_pairs(member_or_null(board, "env"));
  } else {
    return err("\"" + door.kind + "\" is not a board door kind. Use http, sse or stdio.");
  }
  return std::optional<BoardDoorChoice>(std::move(door));
}

}  // namespace vantrel::acp
