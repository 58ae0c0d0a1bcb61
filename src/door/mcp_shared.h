#pragma once
// What the three MCP speakers share: JSON-RPC reply envelopes, the MCP tool result, protocol
// version choice, the initialize answer with its primer, the client's own description and the
// Desktop-AI server's memory of it, session ids, and the door client with its sentences.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "host/app.h"

namespace vantrel {

inline constexpr int kParseErrorCode = -32700;
inline constexpr int kMethodNotFoundCode = -32601;
inline constexpr int kFailureCode = -32000;
// Outside JSON deeper than this is not taken as JSON at all.
inline constexpr int kMcpJsonDepth = 128;

json jsonrpc_result(const json& id, json result);
// An absent id is written as null.
json jsonrpc_error(const std::optional<json>& id, int code, std::string_view message);
json method_not_found(const json& id, std::string_view method);

// {"content": [{"type": "text", "text": the value pretty-printed}]}, plus "isError": true.
json tool_result(const json& value, bool is_error);
// Two spaces per level, one member per line; invalid UTF-8 in strings replaced.
std::string pretty_json(const json& value);
// Compact, with invalid UTF-8 in strings replaced: every wire text.
std::string compact_json(const json& value);

inline constexpr const char* kProtocolVersions[] = {"2025-03-26", "2025-06-18", "2025-11-25"};
std::string negotiate_protocol_version(const std::optional<std::string>& requested);

// The primer for invited clients, and the one for resident seats, which never hold a handle
// and so are not told to pass one.
enum class PrimerFor { Invited, Resident };
const std::string& instructions_primer(PrimerFor who);
json initialize_answer(const std::string& version, PrimerFor who);
// The "params"."protocolVersion" of a message when it is text.
std::optional<std::string> requested_protocol_version(const json& message);

struct ClientInfo {
  std::string name;  // never empty
  std::string title;
  std::string version;
};
std::string clean_client_text(std::string_view text);
std::optional<ClientInfo> read_client_info(const json* params);
void add_client_to_args(json& args, const std::optional<ClientInfo>& client);

// The Desktop-AI server's memory of who initialized which session: the newest 32.
class ClientMemory {
 public:
  static constexpr std::size_t kLimit = 32;
  void remember(const std::string& session_id, ClientInfo info);
  std::optional<ClientInfo> for_session(const std::optional<std::string>& session_id) const;

 private:
  mutable std::mutex mu_;
  std::deque<std::pair<std::string, ClientInfo>> entries_;
};

// "vantrel-" and 32 lowercase hexadecimal digits.
std::string new_mcp_session_id();
// 16 to 128 bytes of ASCII letters, digits, ".", "_", ":" and "-"; nothing otherwise.
std::optional<std::string> usable_session_id(std::string_view text);

struct DoorClientConfig {
  std::string path;  // "/door"
  std::uint16_t port = 0;
  std::string token;
  std::chrono::milliseconds connect_limit{700};
};

struct DoorCallError {
  enum class Kind { Address, Transport, Status, Unreadable, Refused };
  Kind kind;
  std::string text;  // the reason, or the page's sentence
  int status = 0;
};

// Answers larger than this are not read whole.
inline constexpr std::size_t kMaxDoorAnswerBytes = 16u << 20;

// One door verb over a fresh loopback connection; the page's result or why not.
Result<json, DoorCallError> door_call(const DoorClientConfig& config, std::string_view verb, const json& args,
                                      std::chrono::milliseconds limit);
std::string door_error_text(const DoorCallError& error);

// Why a text is not JSON, in the parser's words (or that it nests deeper than `max_depth`).
std::string json_failure_text(std::string_view text, int max_depth);

}  // namespace vantrel
