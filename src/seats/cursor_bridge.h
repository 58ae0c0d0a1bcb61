#pragma once
// The Cursor seat keeps no program running: every message becomes one run of `cursor-agent`,
// given the board tools through a project-level mcp.json in a workspace of its own, read to
// its end (cursor_stream.h) and answered as one object with the run's session report.
// Continuity between turns is Cursor's own chat, whose id the page keeps and sends back.
//
// Every process of a turn (create-chat and the run) is a child of the seats' kill-on-close
// group; each has a time limit, and turns run one at a time, since they share the workspace.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/answer.h"
#include "host/app.h"
#include "seats/cursor_stream.h"

namespace vantrel {

struct DoorState;
struct SeatBridge;

using json = nlohmann::ordered_json;

// A message travels as one argument: the system takes at most this many bytes in one.
inline constexpr std::size_t kCursorMessageMaxBytes = 131071;
inline constexpr std::size_t kCursorChatIdBytes = 65536;

// The arguments of `cursor_send`, trimmed (all but the text).
struct CursorChoice {
  std::string model, effort;
  bool fast = false;
  std::string mode, permission, chat_id;
  std::string text;
};
CursorChoice cursor_choice_from(const json& args);

// A Cursor chat id: five groups of 8, 4, 4, 4 and 12 hexadecimal digits; the trimmed text.
std::optional<std::string> parse_cursor_chat_id(std::string_view text);

// The run's arguments in their order, given the model id and the chat id in use.
std::vector<std::string> cursor_arguments(const CursorChoice& choice, const std::string& model_id,
                                          const std::string& chat_id);

// The workspace's mcp.json: the board's stdio bridge, its two variables by reference only.
std::string cursor_mcp_json(const std::string& own_path);

// What the turn hands back for the answer.
struct CursorTurnReply {
  std::string text, reason, session_id;
  CursorRun run;
  std::string exe = "cursor-agent";
  std::vector<std::string> args;
  std::string cwd;
  bool ok = false;
};

struct CursorTurnSetting {
  std::shared_ptr<platform::ChildGroup> group;
  std::string own_path;
  std::vector<std::string> env_pairs;  // the door's port and bridge token
};
CursorTurnReply run_cursor_turn(const CursorChoice& choice, const std::string& model_id,
                                const CursorTurnSetting& setting);

// The answer object with its session report.
json cursor_answer_json(const CursorTurnReply& reply);

// The command's body.
json cursor_turn(SeatBridge* bridge, DoorState* door, const json& args);

namespace cursor_commands {
void cursor_send(AppHandle& app, const json& args, Resolver resolve);
}

}  // namespace vantrel
