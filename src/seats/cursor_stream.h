#pragma once
// Reading one Cursor run: `cursor-agent --output-format stream-json` writes one JSON event a
// line. Every line is kept in the run's bounded transcript with a short summary, and the run
// record gathers what the turn's answer is made of (the last reply, the result, the tool calls
// and their refusals, lines that were no event). The error stream is collected as plain text
// on a thread of its own. Nothing here talks to the page.
//
// Nothing a run writes grows without bound: lines are cut at 64 MiB, only the last assistant
// text is kept, at most 64 unreadable lines of 4000 bytes, 64 KiB of thinking, 4096 tool
// calls, about 8 KiB of error text (the rest is read and dropped, so the program never blocks
// on a full pipe).
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "platform/child_group.h"
#include "seats/resident_bridge_transcript.h"

namespace vantrel {

using json = nlohmann::ordered_json;

inline constexpr std::size_t kCursorUnreadableKept = 64;
inline constexpr std::size_t kCursorUnreadableBytes = 4000;
inline constexpr std::size_t kCursorThinkingBytes = 64 * 1024;
inline constexpr std::size_t kCursorToolCallsKept = 4096;
inline constexpr std::size_t kCursorStderrBytes = 8191;  // the line that crosses it goes in whole

enum class ToolOutcomeKind { None, Success, Rejected, Other };

struct ToolOutcome {
  ToolOutcomeKind kind = ToolOutcomeKind::None;
  std::string name;     // Other: the result's first key, "(no result)" or "(empty result)"
  std::string command;  // Rejected: the refused command
  bool is_readonly = false;
};

struct CursorToolCall {
  std::string call_id;
  std::string kind;  // "shellToolCall", ...
  ToolOutcome outcome;
  json args = nullptr;
  bool completed = false;
};

struct CursorRun {
  std::string session_id;
  std::string last_assistant_text;  // the only assistant text the answer uses
  bool assistant_spoke = false;     // some assistant event carried text
  std::string thinking_text;
  bool thinking_completed = false;
  std::vector<CursorToolCall> tool_calls;  // one per call id, in order of first appearance
  std::unordered_map<std::string, std::size_t> tool_call_index;
  std::vector<std::string> unreadable_lines;
  Transcript transcript;
  std::string last_event;
  std::uint64_t last_event_at_ms = 0;
  std::optional<std::string> result;
  bool result_is_error = false;
  std::map<std::string, std::uint64_t> unrecognised_tool_kinds;
  std::uint64_t started_at_ms = 0;
  bool busy = false;
};

// The event's method: "type", or "type/subtype" (each a non-empty string); nothing without a type.
std::optional<std::string> event_method(const json& event);
bool cursor_method_handled(std::string_view method);
std::string event_string_field(const json& event, const char* key);
std::string event_message_text(const json& event);
// The first key of the event's "tool_call" object that ends in "ToolCall" (at least 8 long),
// with its value; else the marker "(no union key)" or "(no tool_call)" and no value.
struct EventToolCall {
  std::string kind;
  const json* value = nullptr;
};
EventToolCall event_tool_call(const json& event);
std::string tool_call_name(std::string_view kind);
ToolOutcome tool_call_outcome(const json& value);
bool result_is_error(const json& event, std::string_view method);
std::string flatten_line_breaks(std::string_view text);
std::string summarize_for_transcript(std::string_view text);
std::string quoted_summary(std::string_view text);

// One line of standard output (secrets already redacted) into the run. `cut`: the line was cut
// at the cap, so it is no whole message.
void read_cursor_line(CursorRun& run, const std::string& line, bool cut, std::uint64_t now_ms);

// A note of the app's own in the run's transcript.
void push_cursor_app_note(CursorRun& run, std::string_view note, std::uint64_t now_ms);

// One sentence per refused tool call, in order.
std::vector<std::string> cursor_refusal_notices(const CursorRun& run);

// Reads an error stream to its end: about the first 8 KiB kept (secrets redacted), the rest
// dropped. Closes the descriptor.
std::string collect_stderr_text(int fd, const std::vector<std::string>& secrets);

struct CursorLaunch {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env_pairs;  // "NAME=value", added to the app's environment
};

struct CursorRunEnd {
  std::string stderr_text;   // trimmed
  bool over_budget = false;  // stopped at the run's time limit
};

// Starts the program in the group and reads its output to the end into `run`. The run is
// stopped (with all it started) at the time limit, and once the program has exited its output
// is read on for a short while at most: a descendant holding the pipe does not hold the turn.
Result<CursorRunEnd, platform::SpawnFailure> cursor_stdout_reader(platform::ChildGroup& group,
                                                                  const CursorLaunch& launch, CursorRun& run);

}  // namespace vantrel
