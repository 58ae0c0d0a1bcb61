#pragma once
// The resident seat: Claude Code (stream-JSON) or the Codex CLI (its app-server JSON-RPC) kept
// running as a child of the app, reaching the board through this executable's stdio bridge.
// Connect with every check before anything starts, turns and their wait, stop, steer,
// disconnect, status and the session report; the two readers of the program's output.
//
// Nothing here waits on a program while holding the state lock: commands copy the running
// `SeatProcess` out of it and work on the copy. The commands that may wait long (connect, send,
// sign-in, disconnect) run on threads of their own, so status and stop always find a worker.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/answer.h"
#include "host/app.h"
#include "seats/seat_bridge.h"
#include "seats/seat_discovery.h"

namespace vantrel {

struct DoorState;
struct MediaHost;

using json = nlohmann::ordered_json;

// Reading the output: an agent program's line may be large (a picture echoed back), but not
// without bound; the rest of a longer line is dropped to its end and the kept entry marked cut.
inline constexpr std::size_t kSeatLineMaxBytes = 64u << 20;
inline constexpr std::size_t kStderrTailLines = 16;
inline constexpr std::size_t kStderrTailChars = 400;
inline constexpr std::size_t kStderrLoggedLines = 200;

inline constexpr const char* kDoorEnvPort = "VANTREL_RESIDENT_MCP_PORT";
inline constexpr const char* kDoorEnvToken = "VANTREL_RESIDENT_MCP_TOKEN";
inline constexpr const char* kSeatServerName = "vantrel";

inline constexpr const char* kSeatEffortLevels[] = {"low", "medium", "high", "xhigh", "ultra", "max"};
extern const std::vector<std::string> kDisallowedClaudeTools;  // 38, in order

// What `resident_connect` was asked for, once its checks passed.
struct SeatChoice {
  SeatKind kind = SeatKind::Claude;
  std::string model;
  std::string effort;  // empty: the model takes none
  bool web = false;
  bool fast = false;
  std::vector<std::string> env_pairs;  // "NAME=value": the door's port and the bridge token
  std::string own_path;                // what the bridge child runs
  std::string cwd;                     // the runtime home
};

// The standing instructions with the server name and the web sentence filled in.
std::string seat_instructions(bool web);
std::string seat_mcp_config(const std::string& own_path);
std::vector<std::string> claude_seat_args(const SeatChoice& choice);
// The "thread/start" params of a Codex seat.
json codex_thread_params(const SeatChoice& choice);

// One line of compact JSON to the program. Gives up after `patience` without the program taking
// a byte ("The seat did not take the turn (it has not read its input for 10 seconds).").
std::optional<std::string> write_seat_line(SeatInput& input, const json& value, std::chrono::milliseconds patience);

// One JSON-RPC request to the program and the wait for its answer.
Result<json, std::string> codex_request(SeatProcess& process, const std::string& method, json params,
                                        std::chrono::milliseconds limit);

std::optional<std::string> codex_config_refusal();  // the Codex configuration check before a launch

// The seat's operations as the commands run them; each answers its JSON.
json connect_seat(SeatBridge& bridge, AppHandle& app, const json& args);
json disconnect_seat(SeatBridge& bridge);
json send_seat_turn(SeatBridge& bridge, DoorState* door, const MediaHost* media, const json& args);
json stop_seat_turn(SeatBridge& bridge);
json steer_seat_turn(SeatBridge& bridge, const std::string& text);
json seat_status_report(SeatBridge& bridge);
json seat_session_report(SeatBridge& bridge);

// Ends the running seat's program (and all it started), logging it; true when one ran.
bool stop_seat_process(SeatBridge& bridge, AbandonReason reason);

struct HeadlineState {
  bool running = false, busy = false, turn_open = false;
  std::uint64_t turn_open_ms = 0;
  std::optional<std::uint64_t> last_event_ago;
  std::string last_event;
  std::vector<std::string> unhandled_methods;
  std::uint64_t unhandled_lines = 0;
  std::uint64_t budget_ms = 540000;
};
std::string seat_headline(const HeadlineState& state);

// The readers' bodies, started by the launch.
void seat_stdout_reader(int fd, std::shared_ptr<SeatObservation> observation, std::vector<std::string> secrets,
                        std::shared_ptr<AnswersChannel> answers, std::shared_ptr<SeatInput> input);
void seat_stderr_reader(int fd, std::shared_ptr<SeatObservation> observation, std::vector<std::string> secrets);

namespace resident_commands {
void resident_connect(AppHandle& app, const json& args, Resolver resolve);
void resident_disconnect(AppHandle& app, const json& args, Resolver resolve);
void resident_send(AppHandle& app, const json& args, Resolver resolve);
void resident_stop(AppHandle& app, const json& args, Resolver resolve);
void resident_steer(AppHandle& app, const json& args, Resolver resolve);
void resident_status(AppHandle& app, const json& args, Resolver resolve);
void resident_sign_in(AppHandle& app, const json& args, Resolver resolve);
void resident_session(AppHandle& app, const json& args, Resolver resolve);
}  // namespace resident_commands

}  // namespace vantrel
