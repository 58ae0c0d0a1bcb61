#pragma once
// The door's page commands and the Desktop-AI bridge child: `door_ready` starts this
// executable as the Desktop-AI MCP server, a health watch tells when it could not come up, and
// its standard error goes to the shell log with the door's secrets scrubbed.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door/door.h"
#include "host/answer.h"
#include "host/app.h"

namespace vantrel {

inline constexpr const char* kDesktopAiAddress = "http://127.0.0.1:8791/mcp";

// The page has opened its side of the door: lets door calls through and makes sure one bridge
// child runs. {"ok": true, "doorPort", "desktopAiPort", "proxyPid"} or {"ok": false, "reason"}.
json door_ready(DoorState& state);

struct ProbeLimits {
  std::chrono::milliseconds connect{400};
  std::chrono::milliseconds per_read{700};
  // The whole probe: a peer that trickles bytes cannot hold the caller longer.
  std::chrono::milliseconds whole{1200};
};
// "online" (the server this instance started answered: its health names Vantrel and `own`, the
// bridge child's process id), "taken" (something else answered, another running Vantrel
// included; always so when `own` is 0, no child of ours) or "offline".
std::string probe_bridge_health(std::uint16_t port, pid_t own, const ProbeLimits& limits = {});

// The bridge child's process id, 0 when none runs.
pid_t own_bridge_pid(DoorState& state);

// Probes until this instance's server is online. Past the window: another program on the port is
// logged and ends the watch; a server still waiting for a busy page is logged once as waiting and
// watched on (at `later` a probe) while `alive` says its child runs, and its coming up is logged;
// a child that ended without serving is logged as not started.
void watch_bridge_health(std::uint16_t port, pid_t own, std::chrono::milliseconds window,
                         std::chrono::milliseconds pause, const std::function<bool()>& alive,
                         std::chrono::milliseconds later = std::chrono::seconds(1));
std::string bridge_waiting_text(std::uint16_t port);
std::string bridge_late_text(std::uint16_t port);
// Whether the child `pid` has not ended; looked at without reaping it.
bool bridge_child_running(pid_t pid);
std::string bridge_taken_text(std::uint16_t port);
std::string bridge_offline_text(std::uint16_t port);

// Logs the child's standard error: 24 lines, then one notice; the rest is read and dropped.
void log_bridge_stderr(int fd, const std::vector<std::string>& secrets);

// Once the child's standard error has ended: logs how the child ended (its exit code or the
// signal), waiting at most `limit` for it, and leaves it unreaped for the door.
void log_bridge_end(pid_t pid, std::chrono::milliseconds limit);

// Test builds: the door reads where to write its port and tokens for the test that asked.
void configure_door_for_tests(DoorState& state);

namespace door_commands {
void door_ready(AppHandle& app, const json& args, Resolver resolve);
void board_door_address(AppHandle& app, const json& args, Resolver resolve);
void board_door_status(AppHandle& app, const json& args, Resolver resolve);
}  // namespace door_commands

}  // namespace vantrel
