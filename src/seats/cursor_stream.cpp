/*
 * Runs one child process to its end and turns its output, one JSON object per line, into the state
 * of a CursorRun. cursor_stdout_reader spawns the child, redacts each line and hands it to
 * read_cursor_line, which adds a transcript entry and then updates the run by the event's method.
 * Two helper threads work beside that loop: one gathers stderr, the other ends and reaps the
 * child, sharing a mutex-guarded flag with the reader. The event helpers accept malformed JSON
 * shapes and answer with empty text or a placeholder, so a strange event does not stop the
 * reading.
 */
#include "seats/cursor_stream.h"

#include <condition_variable>
#include <mutex>

#include "common/json_text.h"
#include "common/redact.h"
#include "common/text.h"
#include "host/log.h"
#include "platform/files.h"
#include "platform/pipe_lines.h"
#include "platform/threads.h"
#include "seats/resident_bridge.h"
#include "seats/resident_bridge_events.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

// These are compared whole with what event_method builds, so "assistant" matches only an event
// without a subtype. A method outside the list still reaches the transcript, with its entry marked
// as not handled.
constexpr const char* kHandledMethods[] = {"system/init",         "user",           "thinking/delta",
                                           "thinking/completed",  "assistant",      "tool_call/started",
                                           "tool_call/completed", "result/success", "result/error"};

// The detail a started tool call is summarised with, by kind.
struct ToolDetail {
  const char* kind;
  const char* arg;
};
// A row does two jobs: it makes the kind known, so it is not counted as unrecognised, and it names
// the argument shown in the summary.
constexpr ToolDetail kToolDetails[] = {
    {"shellToolCall", "command"}, {"readToolCall", "path"}, {"editToolCall", "path"}, {"globToolCall", "globPattern"}};

bool known_tool_kind(std::string_view kind) {
  for (const ToolDetail& d : kToolDetails)
    if (kind == d.kind) return true;
  return false;
}

std::string tool_detail(const EventToolCall& call) {
  if (!call.value || !call.value->is_object()) return {};
  auto args = call.value->find("args");
  if (args == call.value->end()) return {};
  for (const ToolDetail& d : kToolDetails)
    if (call.kind == d.kind) return event_string_field(*args, d.arg);
  return {};
}

// Expects the run as it stood before this event, because the wording of a thinking delta depends
// on what came earlier. No value means the entry gets no human line.
std::optional<std::string> summary_of(const CursorRun& run, const json& event, const std::string& method) {
  if (method == "user" || method == "assistant") {
    const std::string said(text::trim(event_message_text(event)));
    if (said.empty()) return std::nullopt;
    return (method == "user" ? "sent " : "replied ") + quoted_summary(said);
  }
  if (method == "system/init") return "started";
  if (method == "thinking/delta") {
    const std::string delta = event_string_field(event, "text");
    if (delta.empty()) return std::nullopt;
    // The opening delta is introduced with "thought "; those that follow carry on the same
    // sentence and go in bare.
    if (run.thinking_text.empty() || run.thinking_completed) return "thought " + flatten_line_breaks(delta);
    return flatten_line_breaks(delta);
  }
  if (method == "thinking/completed") return "thinking finished";
  if (method == "tool_call/started") {
    const EventToolCall call = event_tool_call(event);
    if (!call.value) return std::nullopt;
    const std::string detail = summarize_for_transcript(tool_detail(call));
    const std::string name = tool_call_name(call.kind);
    // A shellToolCall whose command is "ls" reads: used shell — ls. Without a detail the dash is
    // left out too.
    return detail.empty() ? "used " + name : "used " + name + " \u2014 " + detail;
  }
  if (method == "tool_call/completed") {
    const EventToolCall call = event_tool_call(event);
    if (!call.value) return std::nullopt;
    const ToolOutcome outcome = tool_call_outcome(*call.value);
    const std::string name = tool_call_name(call.kind);
    if (outcome.kind == ToolOutcomeKind::Success) return name + " finished";
    // An outcome that is neither success nor rejection gets no human line; the raw text is still
    // in the transcript entry.
    if (outcome.kind != ToolOutcomeKind::Rejected) return std::nullopt;
    const std::string command = summarize_for_transcript(outcome.command);
    return command.empty() ? "permission refused \u2014 " + name : "permission refused \u2014 " + name + ": " + command;
  }
  if (method == "result/success" || method == "result/error")
    return result_is_error(event, method) ? "turn failed" : "turn finished";
  return std::nullopt;
}

// Merges the started and completed events of one call into a single record, matched by call_id.
// Either event may come first, or alone.
void keep_tool_call(CursorRun& run, const json& event, const std::string& method) {
  const std::string call_id = event_string_field(event, "call_id");
  const EventToolCall call = event_tool_call(event);
  // With no value, kind holds a placeholder such as "(no union key)". It is counted under that
  // name and no call is recorded.
  if (!call.value) {
    ++run.unrecognised_tool_kinds[call.kind];
    return;
  }
  // An unknown kind is counted and still kept as a call below.
  if (!known_tool_kind(call.kind)) ++run.unrecognised_tool_kinds[call.kind];
  const bool completed = method == "tool_call/completed";
  ToolOutcome outcome;
  if (completed) outcome = tool_call_outcome(*call.value);
  json args = nullptr;
  if (call.value->is_object())
    if (auto a = call.value->find("args"); a != call.value->end()) args = *a;
  if (auto it = run.tool_call_index.find(call_id); it != run.tool_call_index.end()) {
    CursorToolCall& kept = run.tool_calls[it->second];
    // Once set, completed stays set, and the first arguments that are not null win. A later event
    // can therefore add to the record without wiping what an earlier one gave.
    kept.completed = kept.completed || completed;
    if (outcome.kind != ToolOutcomeKind::None) kept.outcome = std::move(outcome);
    if (kept.args.is_null()) kept.args = std::move(args);
    return;
  }
  // The limit applies to new calls only. The lookup comes first, so a call already kept can still
  // receive its outcome when the list is full.
  if (run.tool_calls.size() >= kCursorToolCallsKept) return;
  // The size before the push is the index the new call will have, so this line must stay ahead of
  // push_back.
  run.tool_call_index.emplace(call_id, run.tool_calls.size());
  run.tool_calls.push_back({call_id, call.kind, std::move(outcome), std::move(args), completed});
}

}  // namespace

// Joins type and subtype: "result" with "success" gives "result/success", and "user" alone stays
// "user". An event without a text type has no method.
std::optional<std::string> event_method(const json& event) {
  const std::string type = event_string_field(event, "type");
  if (type.empty()) return std::nullopt;
  const std::string subtype = event_string_field(event, "subtype");
  return subtype.empty() ? type : type + "/" + subtype;
}

bool cursor_method_handled(std::string_view method) {
  for (const char* m : kHandledMethods)
    if (method == m) return true;
  return false;
}

// A missing key, a value that is not a string and an event that is not an object all give empty
// text, so callers cannot tell these from a field that is really empty.
std::string event_string_field(const json& event, const char* key) {
  if (!event.is_object()) return {};
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Text parts are joined in order with nothing between them; parts of another type are skipped.
std::string event_message_text(const json& event) {
  const json* content = json_at(event, "/message/content");
  if (!content || !content->is_array()) return {};
  std::string out;
  for (const json& item : *content)
    if (event_string_field(item, "type") == "text") out += event_string_field(item, "text");
  return out;
}

// The tool's kind is itself the key, so the first key ending in "ToolCall" is taken. The returned
// pointer leads into the event and is valid only while that event lives unchanged.
EventToolCall event_tool_call(const json& event) {
  auto it = event.is_object() ? event.find("tool_call") : event.end();
  if (!event.is_object() || it == event.end() || !it->is_object()) return {"(no tool_call)", nullptr};
  for (auto& [key, value] : it->items())
    if (key.size() >= 8 && key.ends_with("ToolCall")) return {key, &value};
  return {"(no union key)", nullptr};
}

std::string tool_call_name(std::string_view kind) {
  constexpr std::string_view kTail = "ToolCall";
  // The strict size test leaves a bare "ToolCall" whole instead of turning it into an empty name.
  if (kind.size() > kTail.size() && kind.ends_with(kTail))
    return std::string(kind.substr(0, kind.size() - kTail.size()));
  return std::string(kind);
}

// Success is looked for before rejection, so a result holding both keys counts as a success. Any
// other result is Other, labelled with its first key.
ToolOutcome tool_call_outcome(const json& value) {
  auto it = value.is_object() ? value.find("result") : value.end();
  if (!value.is_object() || it == value.end() || !it->is_object())
    return {ToolOutcomeKind::Other, "(no result)", "", false};
  const json& result = *it;
  if (result.contains("success")) return {ToolOutcomeKind::Success, "", "", false};
  if (auto r = result.find("rejected"); r != result.end()) {
    ToolOutcome out{ToolOutcomeKind::Rejected, "", event_string_field(*r, "command"), false};
    if (r->is_object())
      if (auto ro = r->find("isReadonly"); ro != r->end() && ro->is_boolean()) out.is_readonly = ro->get<bool>();
    return out;
  }
  // This check must precede the last return, since an empty object has no first key to read.
  if (result.empty()) return {ToolOutcomeKind::Other, "(empty result)", "", false};
  return {ToolOutcomeKind::Other, result.begin().key(), "", false};
}

// A boolean is_error outweighs the method: "result/success" with is_error true is an error.
// Without that field the method decides.
bool result_is_error(const json& event, std::string_view method) {
  if (event.is_object())
    if (auto it = event.find("is_error"); it != event.end() && it->is_boolean()) return it->get<bool>();
  return method == "result/error";
}

// Replaces byte for byte, so the length stays the same and "\r\n" becomes two spaces.
std::string flatten_line_breaks(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string summarize_for_transcript(std::string_view text) {
  const std::string flat = flatten_line_breaks(text::trim(text));
  std::string head = first_chars(flat, 200);
  // An ellipsis is added only when the head came back shorter than the flattened text, that is,
  // when something was cut.
  return head.size() == flat.size() ? head : head + "\u2026";
}

std::string quoted_summary(std::string_view text) { return "\"" + summarize_for_transcript(text) + "\""; }

// Takes one line of output, already redacted by the caller. The transcript entry is made for any
// line, readable or not; the run's other fields change only afterwards.
void read_cursor_line(CursorRun& run, const std::string& line, bool cut, std::uint64_t now_ms) {
  const std::string_view trimmed = text::trim(line);
  std::optional<json> event;
  // A cut line is not parsed, since its end is missing. It is treated as unreadable below, even if
  // it began as an object.
  if (!cut && !trimmed.empty() && trimmed.front() == '{')
    if (auto parsed = parse_json(trimmed); parsed.ok() && parsed->is_object()) event = std::move(parsed).value();
  std::optional<std::string> method = event ? event_method(*event) : std::nullopt;

  // Only the line ending is removed here, so the transcript keeps leading and inner spaces that
  // the trimmed copy for parsing has lost.
  std::string_view kept = line;
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.remove_suffix(1);
  ClippedText clipped = clip_transcript_text(kept);
  TranscriptEntry entry;
  entry.at_ms = now_ms;
  entry.stream = "stdout";
  entry.text = std::move(clipped.text);
  entry.clipped = clipped.clipped || cut;
  if (event) {
    entry.method = method;
    entry.handled = method && cursor_method_handled(*method);
    // The summary is made before the run is updated below. Otherwise the first thinking delta
    // would find its own text already stored and lose its "thought ".
    if (method)
      if (std::optional<std::string> summary = summary_of(run, *event, *method)) {
        // A thinking delta may be long: its summary is cut as a text is.
        ClippedText human = clip_transcript_text(*summary);
        entry.human = std::move(human.text);
        entry.clipped = entry.clipped || human.clipped;
      }
  }
  push_transcript_entry(run.transcript, std::move(entry));

  // Blank lines are not counted as unreadable, and past the limit further ones stay in the
  // transcript only. An object without a type is no unreadable line either: it passes here and
  // stops at the next check.
  if (!event) {
    if (!trimmed.empty() && run.unreadable_lines.size() < kCursorUnreadableKept)
      run.unreadable_lines.push_back(clip_transcript_text(trimmed).text);
    return;
  }
  if (!method) return;
  run.last_event = *method;
  run.last_event_at_ms = now_ms;
  // The first session id that is not empty is kept for the whole run.
  if (run.session_id.empty()) run.session_id = event_string_field(*event, "session_id");
  if (*method == "assistant") {
    // Each assistant event replaces the text of the one before, while assistant_spoke remembers
    // that some text was said even if a later message is empty.
    run.last_assistant_text = event_message_text(*event);
    run.assistant_spoke = run.assistant_spoke || !run.last_assistant_text.empty();
  } else if (*method == "thinking/delta") {
    const std::string delta = event_string_field(*event, "text");
    // The size test also guards the subtraction, which is unsigned and would wrap to a huge
    // allowance if the text were already over the limit.
    if (run.thinking_text.size() < kCursorThinkingBytes)
      run.thinking_text += clip_text_bytes(delta, kCursorThinkingBytes - run.thinking_text.size()).text;
  } else if (*method == "thinking/completed") {
    run.thinking_completed = true;
  } else if (*method == "tool_call/started" || *method == "tool_call/completed") {
    keep_tool_call(run, *event, *method);
  } else if (*method == "result/success" || *method == "result/error") {
    run.result = event_string_field(*event, "result");
    run.result_is_error = result_is_error(*event, *method);
    // Only a result event clears busy here; output that ends without one leaves it as it was.
    run.busy = false;
  }
}

// Puts the app's own remark among the program's lines, told apart by the stream name "app". No
// other field of the run changes.
void push_cursor_app_note(CursorRun& run, std::string_view note, std::uint64_t now_ms) {
  ClippedText clipped = clip_transcript_text(note);
  TranscriptEntry entry;
  entry.at_ms = now_ms;
  entry.stream = "app";
  entry.text = std::move(clipped.text);
  entry.clipped = clipped.clipped;
  push_transcript_entry(run.transcript, std::move(entry));
}

// Gives one notice for each kept call that was rejected, in the order the calls were first seen. A
// rejection without a command reads "a command" instead of a quoted one.
std::vector<std::string> cursor_refusal_notices(const CursorRun& run) {
  std::vector<std::string> out;
  for (const CursorToolCall& call : run.tool_calls) {
    if (call.outcome.kind != ToolOutcomeKind::Rejected) continue;
    const std::string_view command = text::trim(call.outcome.command);
    out.push_back(
        "Cursor asked to run " + (command.empty() ? std::string("a command") : "`" + std::string(command) + "`") +
        " and was not allowed to. Viraz EZ runs Cursor where shell commands and file writes are impossible; "
        "everything it does to this board goes through the board's own tools instead." +
        (call.outcome.is_readonly
             ? " That one only reads, and it was still refused \u2014 the mode does not make that distinction."
             : ""));
  }
  return out;
}

// Reads stderr until it ends and closes the descriptor, which belongs to this function from the
// call on.
std::string collect_stderr_text(int fd, const std::vector<std::string>& secrets) {
  // Lines are cut at 8 KiB too, so the line that crosses the mark adds at most that much.
  PipeLineReader reader(fd, kCursorStderrBytes + 1);
  std::string out;
  while (std::optional<std::string> line = reader.next()) {
    // Reading goes on after the limit because a full pipe would block the child. The test comes
    // before the append, so text of exactly the limit still takes one more line.
    if (out.size() > kCursorStderrBytes) continue;  // read and dropped
    out += redact_secrets(std::move(*line), secrets);
    out += '\n';
  }
  platform::close_descriptor(fd);
  return out;
}

// Blocks until the child has been ended and both helpers are done. An error means the spawn
// failed; a run over its time limit is still a value, with over_budget set and the run filled as
// far as the output went.
Result<CursorRunEnd, platform::SpawnFailure> cursor_stdout_reader(platform::ChildGroup& group,
                                                                  const CursorLaunch& launch, CursorRun& run) {
  platform::SpawnRequest req;
  req.program = launch.program;
  req.args = launch.args;
  req.cwd = launch.cwd;
  req.env = platform::environment_with(launch.env_pairs);
  req.null_stdin = true;
  auto spawned = group.spawn(req);
  if (!spawned.ok()) return err(std::move(spawned).error());
  platform::Child child = std::move(spawned).value();
  std::vector<std::string> values;
  // Takes what follows the first "=", so "A=b=c" gives "b=c". A pair without "=" gives its whole
  // text, because npos + 1 wraps to 0.
  for (const std::string& pair : launch.env_pairs) values.push_back(pair.substr(pair.find('=') + 1));
  const std::vector<std::string> secrets = collect_launch_secrets(values);
  const SeatTimings timings = seat_timings();

  CursorRunEnd end;
  platform::JoinableThread errors;
  const int err_fd = child.stderr_fd;
  // The thread writes into end and reads secrets by reference, so it must be joined before this
  // function returns. If it cannot start, the descriptor is closed here and stderr_text stays
  // empty.
  if (!errors.start([&end, err_fd, &secrets] { end.stderr_text = collect_stderr_text(err_fd, secrets); }))
    platform::close_descriptor(err_fd);

  // The watch owns the child: it ends the run at its time limit, or once the program has exited
  // and its output has not ended within the drain, and reaps it at the end.
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu. The watch tests it as the condition of its wait, so a signal sent before the
  // wait begins is not lost.
  bool output_ended = false;
  platform::JoinableThread watch;
  auto watch_body = [&] {
    const platform::Instant budget_at = platform::now() + timings.cursor_budget;
    const bool exited = wait_child(child, budget_at).has_value();
    // Locked only after the long wait for the child; taken earlier, it would block the reader when
    // it reports the end of output.
    std::unique_lock<std::mutex> lock(mu);
    if (!exited) {
      end.over_budget = true;
      // Released before end_child, which may take up to end_wait, so that the reader can set
      // output_ended meanwhile.
      lock.unlock();
      platform::end_child(child, platform::now() + timings.end_wait);
      return;
    }
    // A descendant still holding the output open is not waited for long.
    if (!cv.wait_for(lock, timings.cursor_drain, [&] { return output_ended; })) {
      lock.unlock();
      platform::end_child(child, platform::now() + timings.end_wait);
      return;
    }
    lock.unlock();
    // Even after a normal exit and a finished output the child goes through end_child, which reaps
    // it.
    platform::end_child(child, platform::now() + timings.end_wait);
  };
  const int out_fd = child.stdout_fd;
  const bool watching = watch.start(watch_body);

  PipeLineReader reader(out_fd, kSeatLineMaxBytes);
  // Redaction comes before parsing, so the transcript, the unreadable lines and the fields taken
  // from events are all built from redacted text.
  while (std::optional<std::string> line = reader.next())
    read_cursor_line(run, redact_secrets(std::move(*line), secrets), reader.clipped(), unix_now_ms());
  platform::close_descriptor(out_fd);
  {
    std::lock_guard<std::mutex> lock(mu);
    output_ended = true;
  }
  cv.notify_all();
  // The watch uses mu, cv, child and end by reference, so it must finish before they go away.
  // Without a thread the same body runs here; output_ended is already true, so its drain wait
  // returns at once.
  if (watching)
    watch.join();
  else
    watch_body();
  // The collector writes stderr_text, so it has to be finished before the text is trimmed and
  // returned.
  errors.join();
  end.stderr_text = std::string(text::trim(end.stderr_text));
  return end;
}

}  // namespace vantrel
