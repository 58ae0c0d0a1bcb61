// The kept line of a resident seat's traffic and its summary for a person.
#include <set>

#include "common/text.h"
#include "seats/resident_bridge_events.h"

namespace vantrel {

namespace {

// Lives for the whole program so that string_or_empty can hand out a reference to it.
const std::string kEmpty;
// The result refers into the JSON value itself or to kEmpty, so a caller that keeps the reference
// must keep the message alive as well. An absent value and one that is not a string both read as
// empty.
const std::string& string_or_empty(const json* v) {
  return v && v->is_string() ? v->get_ref<const std::string&>() : kEmpty;
}

// A missing body stays missing: a blank text gives no summary at all, not a verb followed by empty
// quotes.
std::optional<std::string> quoted(const char* verb, std::optional<std::string> body) {
  if (!body) return std::nullopt;
  return std::string(verb) + " \"" + *body + "\"";
}

// The unsigned form is read first because a value above the signed range, such as 2^63, would turn
// negative if read as int64 and be turned away. Fractions and numbers in strings give nothing;
// zero is accepted.
std::optional<std::uint64_t> non_negative(const json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->get<std::int64_t>() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v->get<std::int64_t>());
}

// The subtype must be exactly "success" and "/error" must say nothing, which covers absent, null,
// false and a blank string. An object, a number or true there counts as an error. "/is_error"
// matters only when it is the boolean true.
bool error_free_success(const json& m) {
  if (string_or_empty(json_at(m, "/subtype")) != "success") return false;
  const json* e = json_at(m, "/error");
  const bool no_error = !e || e->is_null() || (e->is_boolean() && !e->get<bool>()) ||
                        (e->is_string() && text::trim(e->get_ref<const std::string&>()).empty());
  const json* is_error = json_at(m, "/is_error");
  return no_error && !(is_error && is_error->is_boolean() && is_error->get<bool>());
}

// A method with a non-null id is a question from the program and counts as handled whatever its
// name. kTypes is consulted only when there is no method, and the key from event_key is the last
// resort. "system" is not in kTypes, so system messages count only through keys such as
// "system/init". seat_session_report counts the entries for which this is false.
bool handled(const json& m, const std::string& key) {
  // Text in pieces (agent-message deltas, stream events) goes to the page as the turn runs.
  static const std::set<std::string> kMethods = {
      "turn/started",           "item/completed", "turn/completed", "error", "mcpServer/startupStatus/updated",
      "item/agentMessage/delta"};
  static const std::set<std::string> kTypes = {"user", "assistant", "result", "error", "api_error", "stream_event"};
  static const std::set<std::string> kKeys = {
      "system/init", "system/thinking_tokens", "rate_limit_event", "system/post_turn_summary", "assistant", "user",
      "item/started"};
  const std::string* method = first_string_at({"/method"}, m);
  const json* id = json_at(m, "/id");
  if (method && id && !id->is_null()) return true;
  if (method && kMethods.count(*method)) return true;
  if (!method && kTypes.count(string_or_empty(json_at(m, "/type")))) return true;
  return kKeys.count(key) > 0;
}

std::optional<std::string> codex_human(const json& m, const std::string& method) {
  const json* id = json_at(m, "/id");
  // Questions are sorted out before the names below are compared, so a message that expects an
  // answer is never summarised as a plain notification. Of the questions only the elicitation
  // request gets a summary.
  if (id && !id->is_null()) {
    if (method == "mcpServer/elicitation/request") return "permission asked";
    return std::nullopt;
  }
  if (method == "error") {
    const std::string* s = first_string_at(
        {"/params/error/message", "/params/error/additionalDetails", "/params/message", "/params/error"}, m);
    auto squashed = s ? squash_human_text(*s) : std::nullopt;
    return squashed ? "error \u2014 " + *squashed : std::string("error");
  }
  if (method == "turn/started") return "turn started";
  if (method == "turn/completed") {
    const std::string status = text::ascii_lower(string_or_empty(json_at(m, "/params/turn/status")));
    if (status == "failed") return "turn failed";
    if (status == "interrupted") return "turn stopped";
    // Any other status, a missing one included, reads as finished.
    return "turn finished";
  }
  if (method == "item/started" || method == "item/completed") return codex_item_summary(m, method == "item/started");
  if (method == "item/agentMessage/delta") {
    // The delta may be a string or an object holding "text", hence both paths. The piece is not
    // squashed, so its own spacing survives and a piece of a single space still gives a summary.
    const std::string* d =
        first_string_at({"/params/delta", "/params/delta/text", "/params/text", "/params/item/text"}, m);
    if (!d || d->empty()) return std::nullopt;
    const std::string head = first_chars(*d, 200);
    return head.size() < d->size() ? head + "\u2026" : head;
  }
  if (method == "thread/tokenUsage/updated") return "token usage";
  if (method == "account/rateLimits/updated") return "rate limits";
  if (method == "mcpServer/startupStatus/updated") {
    const std::string* st = first_string_at({"/params/status/state", "/params/status"}, m);
    auto status = st ? squash_human_text(*st) : std::nullopt;
    const std::string* nm = first_string_at({"/params/serverName", "/params/name"}, m);
    auto name = nm ? squash_human_text(*nm) : std::nullopt;
    // Without a status there is nothing to report, even when the server's name is known; without a
    // name the wording becomes general.
    if (!status) return std::nullopt;
    return name ? "tool server " + *name + " \u2014 " + *status : "tool servers \u2014 " + *status;
  }
  return std::nullopt;
}

std::optional<std::string> claude_human(const json& m, const std::string& type) {
  const std::string& subtype = string_or_empty(json_at(m, "/subtype"));
  if (type == "user") {
    const json* replay = json_at(m, "/isReplay");
    // Only a replayed user message is the text that was sent. Other user messages are searched for
    // a tool result below.
    if (replay && replay->is_boolean() && replay->get<bool>()) {
      std::string t = message_text(m);
      // Everything from the turn instruction onwards is cut off before the marker is stripped, so
      // the quote holds only what came ahead of the instruction.
      if (std::size_t at = t.find(kTurnInstruction); at != std::string::npos) t.resize(at);
      return quoted("sent", squash_human_text(strip_turn_marker(t)));
    }
    const json* content = json_at(m, "/message/content");
    if (content && content->is_array())
      for (const json& item : *content)
        if (item.is_object() && string_or_empty(json_at(item, "/type")) == "tool_result") return "tool result";
    return std::nullopt;
  }
  if (type == "error" || type == "api_error") return "stream error";
  if (type == "system" && subtype == "init") {
    const json* servers = json_at(m, "/mcp_servers");
    if (!servers || !servers->is_array()) return std::nullopt;
    // The total is the array's full size, while only objects with the status "connected" count as
    // ready: three entries with two connected read "2 of 3 tool servers ready".
    std::size_t ready = 0;
    for (const json& s : *servers)
      if (s.is_object() && string_or_empty(json_at(s, "/status")) == "connected") ++ready;
    return "session started \u2014 " + std::to_string(ready) + " of " + std::to_string(servers->size()) +
           " tool servers ready";
  }
  if (type == "system" && subtype == "thinking_tokens") {
    auto n = non_negative(json_at(m, "/estimated_tokens"));
    if (!n) return std::nullopt;
    return "token usage \u2014 " + std::to_string(*n) + " thinking tokens";
  }
  if (type == "system" && subtype == "post_turn_summary") return "wrapping up";
  if (type == "result") return error_free_success(m) ? "turn finished" : "turn failed";
  if (type == "assistant") {
    const json* content = json_at(m, "/message/content");
    if (!content || !content->is_array()) return std::nullopt;
    // The first item that yields a summary speaks for the whole message. A text block that is
    // blank after stripping yields none, so a tool_use item behind it can still be reported.
    for (const json& item : *content) {
      if (!item.is_object()) continue;
      const std::string& kind = string_or_empty(json_at(item, "/type"));
      std::optional<std::string> h;
      if (kind == "text")
        h = quoted("replied", squash_human_text(strip_turn_marker(string_or_empty(json_at(item, "/text")))));
      else if (kind == "thinking")
        h = quoted("thought", squash_human_text(string_or_empty(json_at(item, "/thinking"))));
      else if (kind == "tool_use") {
        const json* input = json_at(item, "/input");
        h = tool_use_summary(string_or_empty(json_at(item, "/name")), input ? tool_input_detail(*input) : std::nullopt);
      }
      if (h) return h;
    }
    return std::nullopt;
  }
  if (type == "rate_limit_event") {
    auto status = squash_human_text(string_or_empty(json_at(m, "/rate_limit_info/status")));
    if (!status) return std::nullopt;
    return "rate limits \u2014 " + *status;
  }
  return std::nullopt;
}

// The order decides which reading applies: a method first, then a type, and only then a bare
// answer. An answer with a non-null result gets no summary; one with an error is summarised by its
// message, or as plain "error" when that is blank.
std::optional<std::string> human_of(const json& m) {
  if (!m.is_object()) return std::nullopt;
  if (const std::string* method = first_string_at({"/method"}, m)) return codex_human(m, *method);
  if (const std::string* type = first_string_at({"/type"}, m)) return claude_human(m, *type);
  const json* result = json_at(m, "/result");
  if (result && !result->is_null()) return std::nullopt;
  const json* error = json_at(m, "/error");
  if (error && !error->is_null()) {
    auto msg = squash_human_text(string_or_empty(json_at(*error, "/message")));
    return msg ? "error \u2014 " + *msg : std::string("error");
  }
  return std::nullopt;
}

}  // namespace

// Makes one line of at most 200 characters, counted as code points and not bytes. Each run of
// white space becomes one space, so "a \n b" becomes "a b" and counts as 3. Text with nothing
// visible gives nullopt, which callers rely on to leave the summary out.
std::optional<std::string> squash_human_text(std::string_view text) {
  const std::string_view t = text::trim(text);
  std::string out;
  std::size_t written = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < t.size();) {
    const text::Decoded d = text::decode_one(t.substr(i));
    // A negative code point marks bytes that did not decode; the replacement character stands in
    // for them, so the output stays valid UTF-8.
    const char32_t cp = d.cp < 0 ? text::kReplacement : static_cast<char32_t>(d.cp);
    i += d.len;
    if (text::is_white_space(cp)) {
      pending_space = true;
      continue;
    }
    // Piece 0 is the space owed from earlier white space and piece 1 the character itself; both
    // count towards the limit. The check comes before writing, so exactly 200 characters end
    // without an ellipsis. After 199 characters, a space and "x", the space becomes the 200th and
    // "x" brings the ellipsis.
    for (int piece = pending_space ? 0 : 1; piece < 2; ++piece) {
      if (written >= 200) return out + "\u2026";
      text::append_utf8(out, piece == 0 ? U' ' : cp);
      ++written;
    }
    pending_space = false;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> tool_input_detail(const json& input) {
  if (!input.is_object()) return std::nullopt;
  const std::string* s = first_string_at(
      {"/file_path", "/path", "/notebook_path", "/pattern", "/url", "/command", "/query", "/tool", "/server", "/name"},
      input);
  return s ? squash_human_text(*s) : std::nullopt;
}

// A blank name gives nothing even when there is a detail, since the sentence would have no
// subject.
std::optional<std::string> tool_use_summary(std::string_view name, const std::optional<std::string>& detail) {
  auto n = squash_human_text(name);
  if (!n) return std::nullopt;
  return detail ? "used " + *n + " \u2014 " + *detail : "used " + *n;
}

std::optional<std::string> codex_item_summary(const json& m, bool started) {
  const json* item = json_at(m, "/params/item");
  if (!item || !item->is_object()) return std::nullopt;
  const std::string& type = string_or_empty(json_at(*item, "/type"));
  const std::string& text = string_or_empty(json_at(*item, "/text"));
  if (type == "reasoning") return quoted("thought", squash_human_text(text));
  // A message item that has only started gets no summary; its reply is quoted on completion.
  if (type == "agentMessage") return started ? std::nullopt : quoted("replied", squash_human_text(text));
  return tool_use_summary(type, tool_input_detail(*item));
}

// The message is null for stderr lines and for lines that were cut or did not parse; such an entry
// carries text only, with no method and no summary.
TranscriptEntry describe_seat_line(std::string stream, std::string_view text, const json* message,
                                   std::uint64_t at_ms) {
  TranscriptEntry e;
  e.stream = std::move(stream);
  e.at_ms = at_ms;
  e.text = first_chars(text, kSeatLineChars);
  // The sizes must be compared before the ellipsis is added, since its bytes would hide a short
  // cut.
  if (e.text.size() < text.size()) {
    e.text += "\u2026";
    e.clipped = true;
  }
  if (!message || !message->is_object()) return e;
  const std::string key = event_key(*message);
  if (!key.empty()) {
    e.method = key;
    e.handled = handled(*message, key);
  }
  // The summary is built from the parsed message, not from the kept text, so clipping the line
  // does not change it.
  e.human = human_of(*message);
  return e;
}

}  // namespace vantrel
