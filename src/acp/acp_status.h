#pragma once
// The one status record of an ACP connection, its kept transcript, and the views the page reads:
// the status report `acp_status` answers and the session report of the wire. Also the sentence
// every ACP error answer is shown as.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seats/resident_bridge_transcript.h"
#include "seats/seat_feed.h"

namespace vantrel::acp {

using json = nlohmann::ordered_json;

// An error answer of the protocol, or one of the app's own given the same shape.
struct AcpError {
  int code = -32603;
  std::string message;
  std::optional<json> data;
};
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

std::string agent_error_sentence(const AcpError& error);

// Guarded by `mu`; every writer holds it for one update only.
struct AcpSeatStatus : std::enable_shared_from_this<AcpSeatStatus> {
  std::mutex mu;
  std::uint64_t seat = 0;
  std::uint16_t protocol = 0;
  std::string agent_name, agent_version;
  json auth_methods = json::array();
  bool load_session = false, image = false, audio = false, embedded_context = false, mcp_http = false, mcp_sse = false;
  std::string session, board;
  bool connected = false, busy = false;
  bool turn_queued = false;  // a prompt was queued and the driver has not taken it yet
  std::uint64_t turn_started_ms = 0;
  std::string answer;
  std::size_t answer_chars = 0;  // characters in `answer`, counted as it grows
  std::string working, stop_reason, mode;
  std::optional<json> usage;
  std::uint64_t permissions = 0, permissions_cancelled = 0;
  json config_options = json::array();
  std::uint64_t unhandled_count = 0;
  std::string unhandled_last, last_error, ended;
  // The launch, as `acp_start` was given it.
  std::string program, cwd;
  std::vector<std::string> args;
  std::uint64_t added_variables = 0, started_at_ms = 0;
  // The wire.
  Transcript transcript;
  std::string last_frame;
  std::uint64_t last_frame_ms = 0;
  // The open turn as it happens, for the page (the connection thread asks once per wake).
  SeatFeed feed;
};

inline constexpr std::size_t kAnswerMaxChars = 65536;
inline constexpr std::size_t kWorkingMaxBytes = 4000;
inline constexpr std::size_t kConfigOptionsMax = 64;

// Hand-over keys given to an agent never stay in what the app keeps of the wire.
std::string redact_claim_keys(std::string text);

// Appends one entry; the caller holds the status lock. A "stdout" entry becomes the last frame.
void push_acp_transcript_entry(AcpSeatStatus& status, std::string_view stream, std::string_view method, bool handled,
                               std::string_view text, std::string_view human);
// A frame the app sent.
void record_outgoing_frame(AcpSeatStatus& status, std::string_view method, std::string_view text,
                           std::string_view human);

json acp_transcript_entry_json(const TranscriptEntry& entry);
json acp_status_snapshot(const AcpSeatStatus& status);
json build_acp_session_report(const AcpSeatStatus& status, std::uint64_t now_ms);

// Appends the first characters of `text` that fit under the answer's limit; answers what was kept.
std::string_view append_to_answer(AcpSeatStatus& status, std::string_view text);

// Asks for a delivery of the pieces waiting, unless one is already asked for. Takes the status
// lock itself, and calls the feed's post without it.
void post_feed(AcpSeatStatus& status);
// The batch the page is sent: the seat, the turn, whether it is busy and the pieces taken since
// the last batch (under the status lock).
json take_feed(AcpSeatStatus& status, json pieces);
// `working` becomes the text, cut to its limit at a character boundary.
void set_working(AcpSeatStatus& status, std::string_view text);
// `configOptions` becomes the list, at most its limit of options.
void set_config_options(AcpSeatStatus& status, const json& options);

}  // namespace vantrel::acp
