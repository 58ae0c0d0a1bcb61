#pragma once
// One started agent program and the conversation with it: the connection thread's poll loop over
// the agent's output, its error output, the command queue and the deadlines, the JSON-RPC framing
// (one message per line), and the session driver (handshake, sign-in, session, turns, settings).
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acp/acp_launch.h"
#include "acp/acp_queue.h"
#include "acp/acp_status.h"
#include "common/result.h"
#include "platform/child_group.h"
#include "platform/clock.h"
#include "platform/poll.h"

namespace vantrel::acp {

// Every wait of the seat; tests shorten them.
struct AcpTimeouts {
  std::chrono::milliseconds answer{20000};     // initialize, authenticate, session/new, set_config_option
  std::chrono::milliseconds handshake{70000};  // what acp_start waits for in all
  std::chrono::milliseconds reply{40000};      // what acp_set_config_option waits for
  std::chrono::milliseconds stop_grace{5000};  // a cancelled turn's answer, when the seat is let go
  std::chrono::milliseconds eof_grace{500};    // the program's own end once its input closed
  std::chrono::milliseconds term_grace{2000};  // the program's own end after SIGTERM
};

inline constexpr std::size_t kMaxLineBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kJsonDepth = 128;
inline constexpr std::size_t kStderrTailBytes = 2048;
inline constexpr const char* kOverlongLine = "The agent sent a line longer than 8 MiB, so the connection was closed.";
inline constexpr const char* kNoHandshake = "This program did not complete an ACP handshake.";

struct ConnectionInputs {
  AcpLaunch launch;
  std::string cwd;
  std::optional<std::string> auth_method;
  std::optional<BoardDoorChoice> board;
  std::shared_ptr<AcpSeatStatus> status;
  std::shared_ptr<CommandQueue> queue;
  std::shared_ptr<ReplyOnce> handshake;         // success: the status report; failure: the sentence
  std::shared_ptr<platform::ChildGroup> group;  // null: a plain child
  AcpTimeouts timeouts;
};

// The connection thread's body: starts the program, runs the conversation until either ends,
// then ends the program with everything it started.
void run_acp_connection(ConnectionInputs in);

// The transcript's words for the blocks of a prompt: its text and its human line.
std::pair<std::string, std::string> describe_prompt(const json& blocks);

}  // namespace vantrel::acp
