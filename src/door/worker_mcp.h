#pragma once
// The Desktop-AI MCP server (run mode --worker-mcp-proxy): MCP over streamable HTTP on
// 127.0.0.1 for invited clients. It never touches the board: every tool call becomes a door
// call into the app's page. It ends when the app goes away (its standard input closes, or the
// app stops answering) or when asked to with the administration token.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "door/mcp_shared.h"
#include "net/door_http.h"

namespace vantrel {

enum class ToolKind { Claim, Reconnect, ConnectionInfo, AppTool };

struct BridgeToolEntry {
  std::string name;
  std::string description;
  json input_schema;
  ToolKind kind;
};

struct WorkerConfig {
  DoorClientConfig door;
  std::string admin_token;
  std::uint16_t port = 0;
};

// Reads the four variables the app hands the child; the failure is the start-up sentence.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
Result<WorkerConfig, std::string> read_worker_environment(const EnvReader& env);
// "http://127.0.0.1:{port}{path}" into the door client's port and path; the failure is the
// door-address sentence.
Result<DoorClientConfig, std::string> parse_door_url(const std::string& url, const std::string& token);

// The page's tool list for invited clients, checked and with `handle` demanded where it must be.
Result<std::vector<BridgeToolEntry>, std::string> read_app_tool_list(const json& result);
json tool_list_json(const std::vector<BridgeToolEntry>& tools);

// What tests shorten.
struct WorkerTimings {
  std::chrono::milliseconds quick_call{5000};   // ai_status, ai_tool_list, ai_connection_info
  std::chrono::milliseconds long_call{135000};  // claims and app tools
  std::chrono::milliseconds status_every{10000};
  // A status poll waits well past the door's own wait on the page for ai_status, so a page busy
  // with a long run of calls is heard as the door's refusal rather than as silence.
  std::chrono::milliseconds status_call{15000};
  unsigned failed_polls_to_stop = 12;
  std::chrono::milliseconds idle_poll{50};
  std::chrono::milliseconds start_retry{1000};  // between asks of a page that did not answer at start
  HttpReadLimits reads;
};

struct BridgeServerState {
  WorkerConfig config;
  std::vector<BridgeToolEntry> tools;  // fixed after start-up
  ClientMemory clients;
  std::atomic<bool> running{true};
  WorkerTimings timings;
  ConnectionGate gate{kMaxConnections};
};

// The handle a tool call carries, trimmed, or the sentence that tells the client what to send.
Result<std::string, std::string> check_handle_argument(const json& args);

Result<json, std::string> mcp_tools_call(BridgeServerState& state, const std::string& name, const json& args,
                                         const std::optional<ClientInfo>& client);
std::optional<json> mcp_dispatch(BridgeServerState& state, const json& message,
                                 const std::optional<std::string>& session);

// Reads one request from the stream and answers it once.
void mcp_http_connection(HttpStream& stream, BridgeServerState& state);

// Whether a status poll heard the app: any answer of its door does, even the refusal of a page
// too busy to answer in time; no connection or no readable reply does not.
bool app_answered(const Result<json, DoorCallError>& poll);
// Asks the app every `status_every`; clears the running flag at the 12th poll in a row that did
// not hear the app, and says so on standard error.
void status_poller(BridgeServerState& state);
// Clears the running flag when the standard input (the app's pipe) ends.
void stdin_eof_watcher(BridgeServerState& state, int fd = 0);

// The run mode: 0 after an orderly stop, 1 after a failed start or listener.
int worker_mcp_proxy_main(const WorkerTimings& timings = {});

}  // namespace vantrel
