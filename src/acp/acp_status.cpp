/*
 * Keeps the record of one agent connection and turns it into JSON and plain sentences. Frames
 * enter through push_acp_transcript_entry, which hides claim keys, clips the text and notes the
 * latest "stdout" frame; acp_status_snapshot and build_acp_session_report read that state back.
 * The setters bound what an agent can make the record hold: the answer in characters, the working
 * line in bytes, the options by number. No function here locks `mu` in its own body, so a caller
 * sharing the record holds it, except around post_feed, which takes it further down.
 */
#include "acp/acp_status.h"

#include <limits>
#include <map>

#include "common/text.h"
#include "host/log.h"
#include "seats/resident_bridge_launch_line.h"

namespace vantrel::acp {

namespace {

// Codes not listed, kInternalError among them, share the default sentence, so the agent's own
// message that agent_error_sentence appends is what tells them apart.
const char* code_sentence(int code) {
  switch (code) {
    case kMethodNotFound: return "This agent does not implement that part of the protocol.";
    case kInvalidParams: return "The agent refused the parameters this app sent.";
    case -32800: return "The request was cancelled.";
    case -32000:
      return "This agent needs to be signed in before it will answer. Pick one of the auth methods it listed and start "
             "again.";
    default: return "The agent could not carry that out.";
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes) {
  // Returning here also keeps `s[cut]` in range below: past this line the text is longer than
  // `max_bytes`.
  if (s.size() <= max_bytes) return s;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut steps back until it stands
  // before a first byte. With "aé" (61 C3 A9) and a limit of 2, the byte at 2 is A9, so the cut
  // moves to 1 and "a" is kept.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// Whole seconds, rounded down: 1999 gives "1s" and 999 gives "0s".
std::string seconds(std::uint64_t ms) { return std::to_string(ms / 1000) + "s"; }

// The times are unsigned, so a start later than `now`, as after the clock is set back, would wrap
// to a huge age; it reads as 0 instead.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return then > now ? 0 : now - then; }

}  // namespace

std::string agent_error_sentence(const AcpError& error) {
  std::string detail;
  // A string is taken as it is, because dump() would add quotes and escapes; other JSON is shown
  // as compact text. An empty string ends up the same as no data.
  if (error.data) detail = error.data->is_string() ? error.data->get<std::string>() : error.data->dump();
  const std::string sentence = code_sentence(error.code);
  if (!detail.empty()) return sentence + " (" + error.message + ": " + detail + ")";
  return sentence + " (" + error.message + ")";
}

// Hides the run of hex digits after each prefix and leaves the prefix, so a reader still sees that
// a key stood there: "van-claim-0f3a9c0f3a9c." becomes "van-claim-[redacted].".
std::string redact_claim_keys(std::string text) {
  static constexpr std::string_view kPrefix = "van-claim-";
  static constexpr std::string_view kHidden = "[redacted]";
  for (std::size_t at = text.find(kPrefix); at != std::string::npos; at = text.find(kPrefix, at)) {
    const std::size_t key = at + kPrefix.size();
    std::size_t end = key;
    while (end < text.size() && is_hex(text[end])) ++end;
    // A bare prefix with no hex digit after it stays untouched.
    if (end > key) text.replace(key, end - key, kHidden);
    // The search goes on just after the prefix, so every round moves forward and the loop ends.
    at = key;
  }
  return text;
}

void push_acp_transcript_entry(AcpSeatStatus& status, std::string_view stream, std::string_view method, bool handled,
                               std::string_view text, std::string_view human) {
  // One clock reading serves both the entry and `last_frame_ms`, so the two agree.
  const std::uint64_t at = unix_now_ms();
  if (stream == "stdout") {
    status.last_frame = std::string(method);
    status.last_frame_ms = at;
  }
  // Redacting only shortens, so the cut after it still holds.
  ClippedText t = clip_transcript_text(redact_claim_keys(std::string(text)));
  // Redaction runs on the full text, so a clip cannot part a key from the prefix it is found by.
  ClippedText h = clip_transcript_text(redact_claim_keys(std::string(human)));
  TranscriptEntry entry;
  entry.at_ms = at;
  entry.stream = std::string(stream);
  entry.text = std::move(t.text);
  // One flag covers both texts: it is set when either was cut.
  entry.clipped = t.clipped || h.clipped;
  entry.method = std::string(method);
  entry.handled = handled;
  entry.human = std::move(h.text);
  push_transcript_entry(status.transcript, std::move(entry));
}

void record_outgoing_frame(AcpSeatStatus& status, std::string_view method, std::string_view text,
                           std::string_view human) {
  // `handled` is always true here, so frames the app sent never show among the report's unhandled
  // methods.
  push_acp_transcript_entry(status, "stdin", method, true, text, human);
}

json acp_transcript_entry_json(const TranscriptEntry& entry) {
  json out = json::object();
  out["atMs"] = entry.at_ms;
  out["stream"] = entry.stream;
  out["text"] = entry.text;
  out["method"] = entry.method.value_or("");
  out["handled"] = entry.handled.value_or(false);
  // `clipped` and `human` are written only when they say something; a reader must take their
  // absence as false and empty.
  if (entry.clipped) out["clipped"] = true;
  if (entry.human && !entry.human->empty()) out["human"] = *entry.human;
  return out;
}

// Leaves out the launch, the transcript and the last frame, which the session report carries.
json acp_status_snapshot(const AcpSeatStatus& s) {
  json out = json::object();
  out["ok"] = true;
  out["seat"] = s.seat;
  out["protocol"] = s.protocol;
  out["agent"] = json{{"name", s.agent_name}, {"version", s.agent_version}};
  out["authMethods"] = s.auth_methods;
  out["capabilities"] = json{{"loadSession", s.load_session},         {"image", s.image},      {"audio", s.audio},
                             {"embeddedContext", s.embedded_context}, {"mcpHttp", s.mcp_http}, {"mcpSse", s.mcp_sse}};
  out["session"] = s.session;
  out["board"] = s.board;
  out["connected"] = s.connected;
  out["busy"] = s.busy;
  out["turnStartedMs"] = s.turn_started_ms;
  out["answer"] = s.answer;
  out["working"] = s.working;
  out["stopReason"] = s.stop_reason;
  out["usage"] = s.usage ? *s.usage : json(nullptr);
  out["permissions"] = s.permissions;
  out["permissionsCancelled"] = s.permissions_cancelled;
  out["mode"] = s.mode;
  out["configOptions"] = s.config_options;
  out["unhandled"] = json{{"count", s.unhandled_count}, {"last", s.unhandled_last}};
  out["lastError"] = s.last_error;
  out["ended"] = s.ended;
  return out;
}

// The caller passes `now`, so every age in one report is measured against the same instant.
json build_acp_session_report(const AcpSeatStatus& s, std::uint64_t now) {
  // Both are needed: busy without a start time has no age to show, and a start time may outlast
  // its turn.
  const bool turn_open = s.turn_started_ms != 0 && s.busy;
  std::map<std::string, std::uint64_t> unhandled;  // byte order of the method
  json lines = json::array();
  for (const TranscriptEntry& e : s.transcript.entries) {
    // Counted from the kept entries, not from `unhandled_count`. The two can differ: an update for
    // another session is pushed as unhandled without raising that counter.
    if (!e.handled.value_or(false)) ++unhandled[e.method.value_or("")];
    lines.push_back(acp_transcript_entry_json(e));
  }
  std::string headline;
  // A lost connection is told first, even while `busy` and `turn_started_ms` still describe a
  // turn.
  if (!s.connected) {
    headline = "This agent's program is no longer running.";
  } else if (turn_open) {
    // With `now` at 95000, the turn started at 30000 and the last frame at 80000, this reads "open
    // 65s" and "nothing has arrived for 15s".
    headline = "A turn has been open " + seconds(age(now, s.turn_started_ms)) + " and " +
               (s.last_frame_ms == 0 ? std::string("nothing has arrived at all")
                                     : "nothing has arrived for " + seconds(age(now, s.last_frame_ms))) +
               " — " +
               (s.last_frame.empty() ? std::string("the agent has not sent one frame")
                                     : "the last frame was " + s.last_frame) +
               ". Nothing gives up on it on a timer; Stop is what ends it.";
  } else if (!s.last_frame.empty()) {
    headline = s.last_frame_ms == 0 ? "No turn is running. The last frame was " + s.last_frame + "."
                                    : "No turn is running. The last frame was " + s.last_frame + ", " +
                                          seconds(age(now, s.last_frame_ms)) + " ago.";
  } else {
    headline = "No turn is running and this agent has sent nothing yet.";
  }
  // The JSON type keeps insertion order, so the map's byte order is also the order of the keys
  // sent and of the names in the headline.
  json methods = json::object();
  std::string names;
  for (const auto& [method, count] : unhandled) {
    methods[method] = count;
    names += (names.empty() ? "" : ", ") + method;
  }
  if (!unhandled.empty())
    headline += " " + std::to_string(unhandled.size()) +
                " of the kept frames carry a method this app does not act on: " + names + ".";

  // The record holds only how many variables were added, neither names nor values, so the count is
  // all the report can tell.
  std::string env_omitted;
  if (s.added_variables == 0)
    env_omitted = "No environment variables were added when this agent was started.";
  else if (s.added_variables == 1)
    env_omitted =
        "1 variable was added when this agent was started and is deliberately not shown — this app cannot tell "
        "whether it carries a credential.";
  else
    env_omitted = std::to_string(s.added_variables) +
                  " variables were added when this agent was started and are deliberately not shown — this app "
                  "cannot tell whether one of them carries a credential.";

  json out = json::object();
  out["ok"] = true;
  out["connected"] = s.connected;
  out["provider"] = "acp";
  out["exe"] = s.program;
  out["cwd"] = s.cwd;
  out["args"] = s.args;
  out["commandLine"] = format_launch_line(s.program, s.args);
  out["commandLineNote"] = launch_line_note(s.args);
  out["envOmitted"] = env_omitted;
  out["startedAtMs"] = s.started_at_ms;
  out["headline"] = headline;
  out["busy"] = s.busy;
  out["lastEvent"] = s.last_frame;
  // Null means no frame has arrived yet, which 0 would confuse with one that arrived just now.
  out["lastEventAgoMs"] = s.last_frame_ms == 0 ? json(nullptr) : json(age(now, s.last_frame_ms));
  out["turnOpen"] = turn_open;
  out["turnOpenMs"] = turn_open ? json(age(now, s.turn_started_ms)) : json(nullptr);
  out["unhandledMethods"] = std::move(methods);
  out["lines"] = std::move(lines);
  return out;
}

// The limit counts decoded characters, not bytes, and `answer_chars` saves recounting the whole
// answer for each chunk. With 65530 held and 10 arriving, 6 are kept and the next call returns
// nothing. The view returned points into the caller's `text`, not into the answer, so it lives
// only as long as that text.
std::string_view append_to_answer(AcpSeatStatus& s, std::string_view text) {
  if (s.answer_chars >= kAnswerMaxChars) return {};
  std::size_t room = kAnswerMaxChars - s.answer_chars, at = 0;
  while (at < text.size() && room > 0) {
    at += text::decode_one(text.substr(at)).len;
    --room;
  }
  s.answer.append(text.substr(0, at));
  // `room` is what is still unused, so this equals the old count plus the characters just kept.
  s.answer_chars = kAnswerMaxChars - room;
  return text.substr(0, at);
}

void post_feed(AcpSeatStatus& s) {
  // lock() gives null when no shared_ptr owns the record or the last one is gone; nothing is
  // posted then.
  if (std::shared_ptr<AcpSeatStatus> owner = s.weak_from_this().lock())
    post_feed_of(owner, [](AcpSeatStatus& held, json pieces) { return take_feed(held, std::move(pieces)); });
}

json take_feed(AcpSeatStatus& s, json pieces) {
  return json{{"seat", s.seat}, {"turnStartedMs", s.turn_started_ms}, {"busy", s.busy}, {"pieces", std::move(pieces)}};
}

void set_working(AcpSeatStatus& s, std::string_view text) {
  s.working = std::string(cut_at_boundary(text, kWorkingMaxBytes));
}

// The list is replaced, not merged, so anything but an array empties it.
void set_config_options(AcpSeatStatus& s, const json& options) {
  json kept = json::array();
  if (options.is_array())
    for (const json& o : options) {
      // The first options win: of 70, the last 6 are dropped.
      if (kept.size() == kConfigOptionsMax) break;
      kept.push_back(o);
    }
  s.config_options = std::move(kept);
}

}  // namespace vantrel::acp
