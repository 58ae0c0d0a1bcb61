#pragma once
// What a resident seat's program says, taken apart: one message applied to the seat's
// observation (`handle_seat_event`, where a turn ends), the turn marker that ties Claude Code's
// answer to its question, and the kept line's description for the session view. All of it is
// pure: the caller holds the observation lock and does the writing and forwarding.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seats/resident_bridge_transcript.h"
#include "seats/seat_bridge.h"

namespace vantrel {

using json = nlohmann::ordered_json;

// The instruction appended to every Claude Code message, before its marker line.
inline constexpr std::string_view kTurnInstruction =
    "\n\n---\nWhen you have finished the work, write your reply with this exact line first and nothing before it (the "
    "app removes the line before showing your answer):\n";
// Requests the app sends to stop or steer a turn carry ids from here on.
inline constexpr std::uint64_t kFirstStopRequestId = 900000;

// The value at a JSON pointer ("/params/turn/id"); null when any step is missing.
const json* json_at(const json& message, std::string_view pointer);
// The first of the pointers that holds a string.
const std::string* first_string_at(std::initializer_list<std::string_view> pointers, const json& message);

// The message's key: its "method", else its "type" followed by "/" and its "subtype" when that
// is not empty; "" for none.
std::string event_key(const json& message);
// /message/content as a string, or the "text" strings of its items joined with LF.
std::string message_text(const json& message);

// "<vantrel-turn:{16 hex of n}-{16 hex of FNV-1a of n, NUL, the text}>"
std::string turn_marker(std::uint64_t number, std::string_view trimmed_text);
std::string strip_turn_marker(std::string_view text);
std::optional<std::string> clean_reply(std::string_view text);
std::optional<std::string> first_reply_of(std::optional<std::string> reply, std::string_view fallback);
std::optional<std::string> leading_marker_line(std::string_view text);
std::optional<std::string> text_after_marker(std::string_view text, std::string_view marker);
bool has_marker_line(std::string_view text, std::string_view marker);

// The first `n` characters of a text (code points), whole when shorter.
std::string first_chars(std::string_view text, std::size_t n);

// What one message asks of the reader: a line to write back to the program, and whether it is a
// JSON-RPC answer for the request that waits.
struct SeatEventAction {
  std::optional<json> answer;
  bool forward = false;
};
// Applies one message; the caller holds the observation lock.
SeatEventAction handle_seat_event(SeatObservation& o, const json& message, std::uint64_t now_ms);

// The progress change a message makes, if any (applied with `apply_progress`).
struct ProgressChange {
  std::string kind;
  std::optional<std::string> tool;
  std::optional<std::uint64_t> thinking_tokens, limit_resets_at_s;
  std::optional<std::uint32_t> servers_ready, servers_total;
  bool step = false;
};
std::optional<ProgressChange> progress_of(const json& message);
void apply_progress(SeatProgress& progress, const ProgressChange& change, std::uint64_t now_ms);

void finish_turn(SeatObservation& o, bool ok, std::string text, std::string reason);
TurnOutcome codex_turn_outcome(const json& message, const std::string& text);
std::string codex_error_text(const json& message);
// The failure text of a JSON-RPC error answer.
std::string error_answer_text(const json& error);

// The kept line: text cut to 2000 characters and "…", the key, whether the seat acts on it,
// and a short summary for a person.
inline constexpr std::size_t kSeatLineChars = 2000;
TranscriptEntry describe_seat_line(std::string stream, std::string_view text, const json* message, std::uint64_t at_ms);
std::optional<std::string> squash_human_text(std::string_view text);
std::optional<std::string> tool_input_detail(const json& input);
std::optional<std::string> tool_use_summary(std::string_view name, const std::optional<std::string>& detail);
std::optional<std::string> codex_item_summary(const json& message, bool started);

}  // namespace vantrel
