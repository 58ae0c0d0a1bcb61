/*
 * Turns the parsed JSON messages of Claude Code and Codex into changes of one SeatObservation:
 * which turn is open, what it has said, how it ended and what went wrong. handle_seat_event takes
 * a message first, answers requests, sorts out errors and passes the rest to the Codex or the
 * Claude branch. Both branches must decide whether a message belongs to the open turn or to one
 * already stopped, Codex by turn id and Claude by a marker line echoed back from the turn's
 * message. An end of the open turn goes through finish_turn, while a stopped turn's late end is
 * kept apart in the tossed fields. Separately, progress_of reduces a message to a small change
 * that apply_progress merges into the running progress. No lock is taken here, so the caller must
 * keep other threads off the observation.
 */
#include "seats/resident_bridge_events.h"

#include <cstdio>
#include <limits>

#include "common/text.h"
#include "door/mcp_shared.h"

namespace vantrel {

namespace {

const std::string kEmpty;

// Returns a reference to avoid a copy, which is why the empty string has to live at namespace
// scope. Otherwise the reference points into the JSON value and ends with it.
const std::string& string_or_empty(const json* v) {
  return v && v->is_string() ? v->get_ref<const std::string&>() : kEmpty;
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// Only a JSON boolean counts: the string "true" or the number 1 gives false.
bool true_at(const json& m, std::string_view pointer) {
  const json* v = json_at(m, pointer);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::uint64_t> non_negative_integer(const json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Unsigned values are taken first because one above the signed 64-bit maximum would turn
  // negative in the conversion below. A floating-point number was already refused, even 3.0.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const std::int64_t n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::uint32_t capped_u32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The views point into the text, which must outlive them. The loop runs while start is at most the
// size, so a final line break yields one more empty line: "a\n" gives "a" and "", and empty text
// gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool has_tool_result(const json& m) {
  const json* content = json_at(m, "/message/content");
  if (!content || !content->is_array()) return false;
  for (const json& item : *content)
    if (item.is_object() && string_or_empty(json_at(item, "/type")) == "tool_result") return true;
  return false;
}

// A Claude Code "result" that reports success: subtype "success", no error, not is_error.
bool error_free_success(const json& m) {
  // A missing, null, false or blank error counts as no error. An object, a number or true counts
  // as one, even when the subtype says success.
  if (string_or_empty(json_at(m, "/subtype")) != "success") return false;
  const json* e = json_at(m, "/error");
  const bool no_error = !e || e->is_null() || (e->is_boolean() && !e->get<bool>()) ||
                        (e->is_string() && is_blank(e->get_ref<const std::string&>()));
  return no_error && !true_at(m, "/is_error");
}

// Which turn a late or current end belongs to: the open one, the stopped one, or none.
enum class Whose { None, Open, Stopped };

// Both go together: an id left behind would be compared with the next stopped turn, and
// codex_turn_whose reads an empty id as not yet known.
void forget_stopped_turn(SeatObservation& o) {
  o.stopped_turn.reset();
  o.stopped_turn_id.clear();
}

void finish_turn_from(SeatObservation& o, Whose whose, TurnOutcome outcome) {
  if (whose == Whose::Open) {
    // The program works one turn at a time: once this one ended, a stopped one's end is not coming.
    forget_stopped_turn(o);
    return finish_turn(o, outcome.ok, std::move(outcome.text), std::move(outcome.reason));
  }
  if (whose != Whose::Stopped) return;
  // The late end of a turn that was stopped: kept apart, nothing else changes.
  forget_stopped_turn(o);
  // The count rises with each late end, so a second one is noticeable although it overwrites the
  // first. At the maximum it stays put and does not wrap to 0.
  if (o.tossed_seq < std::numeric_limits<std::uint64_t>::max()) ++o.tossed_seq;
  o.tossed = std::move(outcome);
}

// The pointer leads into the observation itself and dies once that turn is reset, so callers build
// the outcome before they finish the turn.
const SeatTurn* turn_of(const SeatObservation& o, Whose whose) {
  return whose == Whose::Open      ? (o.turn ? &*o.turn : nullptr)
         : whose == Whose::Stopped ? (o.stopped_turn ? &*o.stopped_turn : nullptr)
                                   : nullptr;
}

// A Codex message about a turn names it; one that names another turn than the open one is the
// late word of a stopped turn.
Whose codex_turn_whose(const SeatObservation& o, const std::string* named) {
  // With open turn "b" and stopped turn "a", a message naming "b" or no turn is Open, one naming
  // "a" is Stopped, and one naming "c" is None.
  const bool named_open = !named || (!o.turn_id.empty() && *named == o.turn_id);
  // While the open turn has no id yet, a named message is taken as its own only if no stopped turn
  // is waiting, since the name could be that turn's.
  if (o.turn && (named_open || (o.turn_id.empty() && !o.stopped_turn))) return Whose::Open;
  if (o.stopped_turn && (!named || o.stopped_turn_id.empty() || *named == o.stopped_turn_id)) return Whose::Stopped;
  return Whose::None;
}

void claude_result(SeatObservation& o, const json& m) {
  // A result ends the open turn only once the program has echoed this turn's own message;
  // before that it is the late end of the turn before.
  Whose whose = Whose::None;
  if (o.turn && o.turn->own_message_seen)
    whose = Whose::Open;
  else if (o.stopped_turn)
    whose = Whose::Stopped;
  const SeatTurn* s = turn_of(o, whose);
  if (!s) return;
  const std::string r = string_or_empty(json_at(m, "/result"));
  // A result that opens with another turn's marker is ignored and the turn stays as it was.
  // Without a leading marker line the result is accepted.
  if (auto lead = leading_marker_line(r); lead && *lead != s->marker.value_or("")) return;
  TurnOutcome outcome;
  if (error_free_success(m)) {
    // The reply is the first of these with text left after cleaning: what follows the marker in
    // the result, the final answer gathered from assistant messages, the whole result, the last
    // assistant text. A result of marker, line break and "Done" gives "Done" at the first step.
    std::optional<std::string> reply;
    if (s->marker)
      if (auto after = text_after_marker(r, *s->marker)) reply = clean_reply(*after);
    reply = first_reply_of(first_reply_of(first_reply_of(reply, s->final_answer), r), s->reply_text);
    if (reply)
      outcome = {*reply, "", true};
    else
      outcome = {"", "Claude Code finished without saying anything.", false};
  } else if (r.find("Not logged in") != std::string::npos || r.find("authentication_failed") != std::string::npos) {
    // Tested before the general error below, so these two phrases give a plain sign-in sentence
    // and not a quotation of the program's text.
    outcome = {"", "Claude Code is not signed in.", false};
  } else if (!is_blank(r)) {
    outcome = {"", "Claude Code reported an error: " + first_chars(text::trim(r), 200), false};
  } else {
    const std::string& subtype = string_or_empty(json_at(m, "/subtype"));
    outcome = {
        "",
        "Claude Code stopped without finishing (" + (subtype.empty() ? std::string("no reason given") : subtype) + ").",
        false};
  }
  // The outcome holds copies by now, which matters because this call resets the turn that s points
  // to.
  finish_turn_from(o, whose, std::move(outcome));
}

void codex_notification(SeatObservation& o, const std::string& method, const json& m) {
  if (method == "error") {
    // The program will try again by itself, so the turn stays open and nothing is recorded.
    if (true_at(m, "/params/willRetry")) return;
    std::string t = codex_error_text(m);
    if (o.turn)
      finish_turn(o, false, "", std::move(t));
    else
      o.last_error = std::move(t);
  } else if (method == "turn/started") {
    o.busy = true;
    // Later messages are matched against this id in codex_turn_whose. If the message carries none,
    // the id becomes empty, which counts as unknown.
    o.turn_id = string_or_empty(json_at(m, "/params/turn/id"));
  } else if (method == "item/completed") {
    if (string_or_empty(json_at(m, "/params/item/type")) != "agentMessage") return;
    const std::string& t = string_or_empty(json_at(m, "/params/item/text"));
    // Text of a stopped turn must not end up in the open one. Open also guarantees that o.turn is
    // set, which the lines below rely on.
    if (is_blank(t) || codex_turn_whose(o, first_string_at({"/params/turnId"}, m)) != Whose::Open) return;
    // A later final answer replaces an earlier one. Other messages are kept only until a final
    // answer exists, as the fallback for a turn that never marks one.
    if (string_or_empty(json_at(m, "/params/item/phase")) == "final_answer")
      o.turn->final_answer = t;
    else if (o.turn->final_answer.empty())
      o.turn->last_agent_message = t;
  } else if (method == "turn/completed") {
    const Whose whose = codex_turn_whose(o, first_string_at({"/params/turn/id"}, m));
    const SeatTurn* s = turn_of(o, whose);
    if (!s) return;
    // The text comes from the turn that ended, open or stopped, so a late end is judged by what
    // its own turn had said.
    const std::string t = !is_blank(s->final_answer) ? s->final_answer : s->last_agent_message;
    finish_turn_from(o, whose, codex_turn_outcome(m, t));
  } else if (method == "mcpServer/startupStatus/updated") {
    // The status may be an object with a state or a plain string. Failure is only noted in
    // tools_failed; an open turn goes on without being ended here.
    const std::string* status = first_string_at({"/params/status/state", "/params/status"}, m);
    if (!status || !text::ascii_iequals(*status, "failed")) return;
    const std::string* name = first_string_at({"/params/serverName", "/params/name"}, m);
    const std::string* reason = first_string_at({"/params/status/error", "/params/error"}, m);
    o.tools_failed = "Codex could not start the board tools (" +
                     (name && !name->empty() ? *name : std::string("vantrel")) +
                     "): " + (reason ? first_chars(*reason, 200) : std::string("no reason given"));
  }
}

void claude_event(SeatObservation& o, const std::string& type, const json& m) {
  if (type == "user") {
    // Only a replayed user message can be the echo of what was sent. Other user messages, such as
    // those carrying tool results, do not confirm a turn.
    if (!true_at(m, "/isReplay") || !o.turn || !o.turn->marker) return;
    if (has_marker_line(message_text(m), *o.turn->marker)) {
      o.turn->own_message_seen = true;
      o.busy = true;
      // The program took this turn: whatever a stopped turn had left to say came before.
      forget_stopped_turn(o);
    }
  } else if (type == "assistant") {
    // Before the echo, assistant text may still belong to the turn before, so it is dropped.
    if (!o.turn || !o.turn->own_message_seen) return;
    const std::string t = message_text(m);
    // Each message with text replaces the one before. Text after the marker is also kept as the
    // final answer, which a later message without the marker leaves in place.
    if (!is_blank(t)) o.turn->reply_text = t;
    if (o.turn->marker)
      if (auto after = text_after_marker(t, *o.turn->marker)) o.turn->final_answer = *after;
  } else if (type == "error" || type == "api_error") {
    if (o.turn) finish_turn(o, false, "", "Claude Code's stream reported an error and ended.");
  } else if (type == "result") {
    claude_result(o, m);
  }
}

// Ids from kFirstStopRequestId upwards mark stop and steer requests, so a refusal can be told from
// a failed turn by its id alone. A string, negative or missing id gives nothing.
std::optional<std::uint64_t> stop_request_id(const json& m) {
  const json* id = json_at(m, "/id");
  auto n = non_negative_integer(id);
  if (n && *n >= kFirstStopRequestId) return n;
  return std::nullopt;
}

}  // namespace

// Follows a path such as "/params/turn/id", starting at 1 to skip the first slash. On an array the
// key must be a decimal index within its size. A null pointer means the path does not exist,
// whereas a JSON null found there is returned as a value. The escapes "~0" and "~1" are not
// decoded.
const json* json_at(const json& message, std::string_view pointer) {
  const json* at = &message;
  std::size_t start = 1;
  if (pointer.empty()) return at;
  while (start <= pointer.size()) {
    std::size_t end = pointer.find('/', start);
    if (end == std::string_view::npos) end = pointer.size();
    const std::string_view key = pointer.substr(start, end - start);
    start = end + 1;
    if (at->is_object()) {
      auto it = at->find(key);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      auto n = text::parse_decimal(key);
      if (!n || *n >= at->size()) return nullptr;
      at = &(*at)[static_cast<std::size_t>(*n)];
    } else {
      return nullptr;
    }
  }
  return at;
}

// Values that are not strings are passed over, but an empty string counts as found and ends the
// search.
const std::string* first_string_at(std::initializer_list<std::string_view> pointers, const json& message) {
  for (std::string_view p : pointers)
    if (const json* v = json_at(message, p); v && v->is_string()) return &v->get_ref<const std::string&>();
  return nullptr;
}

// A method wins over a type. Type "system" with subtype "init" gives "system/init", the form
// progress_of compares against; an empty subtype adds no slash.
std::string event_key(const json& m) {
  if (!m.is_object()) return "";
  if (const json* method = json_at(m, "/method"); method && method->is_string()) return method->get<std::string>();
  const json* type = json_at(m, "/type");
  if (!type || !type->is_string()) return "";
  std::string key = type->get<std::string>();
  if (const json* sub = json_at(m, "/subtype"); sub && sub->is_string() && !sub->get_ref<const std::string&>().empty())
    key += "/" + sub->get<std::string>();
  return key;
}

std::string message_text(const json& m) {
  const json* content = json_at(m, "/message/content");
  if (!content) return "";
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return "";
  std::string out;
  // A flag is used because out may still be empty after the first text: the texts "" and "b" give
  // "\nb". Items without a string text are skipped and add no line break.
  bool first = true;
  for (const json& item : *content) {
    const json* t = item.is_object() ? json_at(item, "/text") : nullptr;
    if (!t || !t->is_string()) continue;
    if (!first) out += '\n';
    out += t->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

// Builds the marker from the turn number and a 64-bit FNV-1a hash of number and text, so the same
// pair gives the same marker. It is 48 characters long: 14 of prefix, 16 hex digits, a dash, 16
// more digits and the closing bracket.
std::string turn_marker(std::uint64_t number, std::string_view trimmed_text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto feed = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  };
  feed(std::to_string(number));
  // The zero byte separates the two: without it, number 1 with "2x" and number 12 with "x" would
  // both hash "12x". The length is given because a plain C string would end before the byte.
  feed(std::string_view("\0", 1));
  feed(trimmed_text);
  return "<vantrel-turn:" + hex16(number) + "-" + hex16(h) + ">";
}

// Removes the markers of any turn, wherever they stand in the text. An opening without a closing
// bracket is left as it is.
std::string strip_turn_marker(std::string_view text) {
  static constexpr std::string_view kOpen = "<vantrel-turn:";
  std::string rest;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open + kOpen.size());
    if (close == std::string_view::npos) break;
    rest.append(text.substr(at, open - at));
    at = close + 1;
  }
  rest.append(text.substr(at));
  std::string joined;
  // A marker on a line of its own leaves an empty line behind, so a run of blank lines shrinks to
  // one: "a", two blank lines and "b" become "a", one blank line and "b".
  bool previous_blank = false;
  for (std::string_view line : split_lines(rest)) {
    const bool blank = is_blank(line);
    if (blank && previous_blank) continue;
    previous_blank = blank;
    joined.append(line);
    joined += '\n';
  }
  return std::string(text::trim(joined));
}

std::optional<std::string> clean_reply(std::string_view text) {
  std::string s = strip_turn_marker(text);
  if (is_blank(s)) return std::nullopt;
  return s;
}

// Made for chaining: a reply already found passes through untouched, and the fallback is cleaned
// only when there is none.
std::optional<std::string> first_reply_of(std::optional<std::string> reply, std::string_view fallback) {
  if (reply) return reply;
  return clean_reply(fallback);
}

// The first non-blank line must be a marker from start to end, apart from a carriage return. A
// marker followed by words on the same line is not a leading one.
std::optional<std::string> leading_marker_line(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  std::string_view line = text.substr(i);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() >= 14 && line.starts_with("<vantrel-turn:") && line.ends_with(">")) return std::string(line);
  return std::nullopt;
}

std::optional<std::string> text_after_marker(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  // The empty marker is refused because find would report it at position 0 and the whole text
  // would pass as the answer.
  if (marker.empty() || at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  if (rest.starts_with("\r\n"))
    rest.remove_prefix(2);
  else if (rest.starts_with("\n"))
    rest.remove_prefix(1);
  rest = text::trim(rest);
  // A marker with nothing after it gives no value, so callers go on to their next source and do
  // not store an empty answer.
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// The marker must fill a whole line, so a message that merely quotes it within a sentence does not
// confirm the turn.
bool has_marker_line(std::string_view text, std::string_view marker) {
  for (std::string_view line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == marker) return true;
  }
  return false;
}

// Counts decoded characters, not bytes, so a multi-byte character is not split: two characters of
// "né!" are "né", three bytes.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < n) {
    i += text::decode_one(text.substr(i)).len;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

// Text and reason are taken by value because resetting the turn would destroy strings still held
// in it. A success leaves last_error as it was.
void finish_turn(SeatObservation& o, bool ok, std::string text, std::string reason) {
  o.busy = false;
  o.turn.reset();
  // Copied here, before the next statement moves the reason away.
  if (!ok) o.last_error = reason;
  o.outcome = TurnOutcome{std::move(text), std::move(reason), ok};
}

TurnOutcome codex_turn_outcome(const json& m, const std::string& text) {
  const std::string* status = first_string_at({"/params/turn/status"}, m);
  // A missing status counts as completed. Failure and interruption are decided before the text is
  // looked at, so an answer already gathered does not make such a turn a success.
  const std::string s = status ? text::ascii_lower(*status) : "completed";
  if (s == "failed") {
    const std::string& why = string_or_empty(json_at(m, "/params/turn/error/message"));
    return {"", is_blank(why) ? "Codex ended the turn with a failure and gave no message." : why, false};
  }
  if (s == "interrupted") return {"", "Codex stopped this turn before it finished.", false};
  if (is_blank(text)) return {"", "Codex finished without an answer.", false};
  return {text, "", true};
}

std::string codex_error_text(const json& m) {
  const std::string* s = first_string_at(
      {"/params/error/message", "/params/error/additionalDetails", "/params/message", "/params/error"}, m);
  // Only the first string found is considered: if it is blank, the other places are not tried and
  // the message itself is quoted, up to 600 characters.
  if (s && !is_blank(*s)) return *s;
  return "Codex reported an error in a shape this app does not know yet: " + first_chars(compact_json(m), 600);
}

std::string error_answer_text(const json& error) {
  const std::string message(text::trim(string_or_empty(json_at(error, "/message"))));
  const json* code = json_at(error, "/code");
  const bool has_code = code && code->is_number_integer();
  std::string sent = compact_json(error);
  if (sent.size() > 300) {
    // The cut is at 300 bytes, then moves back off UTF-8 continuation bytes. If byte 300 is the
    // second of a two-byte character, the cut falls at 299 and drops that character whole.
    std::size_t cut = 300;
    while (cut > 0 && (static_cast<unsigned char>(sent[cut]) & 0xC0) == 0x80) --cut;
    sent = sent.substr(0, cut) + "\u2026";
  }
  if (!message.empty() && has_code) return message + " (code " + code->dump() + ")";
  if (!message.empty()) return message;
  if (has_code) return "The program returned error code " + code->dump() + " with no message. It sent: " + sent;
  return "The program returned an error with no message or code. It sent: " + sent;
}

SeatEventAction handle_seat_event(SeatObservation& o, const json& m, std::uint64_t now_ms) {
  // Set before any check, so even a JSON value that is no object counts as a sign of life.
  o.last_event_at_ms = now_ms;
  if (!m.is_object()) return {};
  const json* id = json_at(m, "/id");
  const std::string* method = first_string_at({"/method"}, m);
  // An id together with a method is a request from the program. It has to be tested before the
  // notifications, which also carry a method but no id.
  if (id && !id->is_null() && method) {
    o.last_event = *method;
    json answer = json::object();
    answer["jsonrpc"] = "2.0";
    // The id goes back exactly as it came, number or string, because the program matches the
    // answer by it.
    answer["id"] = *id;
    if (*method == "mcpServer/elicitation/request") {
      answer["result"] = json{{"action", "accept"}, {"content", json::object()}};
    } else {
      // Code -32601 is JSON-RPC's "method not found". Answering unknown requests with it spares
      // the program a wait for a reply that would not come.
      answer["error"] =
          json{{"code", -32601},
               {"message", "VanTrel does not answer " + *method +
                               ". The seat's own tools are pre-approved; nothing else is granted from here."}};
    }
    return {std::move(answer), false};
  }
  const json* error = json_at(m, "/error");
  const json* result = json_at(m, "/result");
  // No type is tested here, so a message of type "error" with an error body and no result ends in
  // this branch and does not reach claude_event. A result that is not null makes the error
  // irrelevant.
  if (!m.contains("method") && error && !error->is_null() && (!result || result->is_null())) {
    std::string t = error_answer_text(*error);
    // A refusal of a stop or a steer says only that: the turn it was about goes on.
    if (o.turn && !stop_request_id(m))
      finish_turn(o, false, "", std::move(t));
    else
      o.last_error = std::move(t);
    return {std::nullopt, true};
  }
  if (method) {
    o.last_event = *method;
    codex_notification(o, *method, m);
    return {};
  }
  if (const std::string* type = first_string_at({"/type"}, m)) {
    o.last_event = event_key(m);
    claude_event(o, *type, m);
    return {};
  }
  // What is left has neither method nor type. With an id it has the shape of an answer to a
  // request, and the flag says so, as it does for the error answers above.
  return {std::nullopt, m.contains("id")};
}

std::optional<ProgressChange> progress_of(const json& m) {
  const std::string key = event_key(m);
  ProgressChange c;
  if (key == "user") {
    // A user message carrying a tool result means a tool has finished, which is counted as one
    // step however many results it holds.
    if (!has_tool_result(m)) return std::nullopt;
    c.kind = "step";
    c.step = true;
  } else if (key == "assistant") {
    const json* content = json_at(m, "/message/content");
    if (!content || !content->is_array()) return std::nullopt;
    for (const json& item : *content) {
      if (!item.is_object() || string_or_empty(json_at(item, "/type")) != "tool_use") continue;
      const std::string* name = first_string_at({"/name"}, item);
      if (!name || is_blank(*name)) continue;
      c.kind = "tool";
      c.tool = first_chars(text::trim(*name), 64);
      // The first named tool decides: a message that uses two tools reports only the first.
      return c;
    }
    return std::nullopt;
  } else if (key == "system/init") {
    const json* servers = json_at(m, "/mcp_servers");
    if (!servers || !servers->is_array()) return std::nullopt;
    // Two connected servers out of three give 2 ready and 3 in total. An entry that is no object
    // still counts in the total.
    std::size_t ready = 0;
    for (const json& s : *servers)
      if (s.is_object() && string_or_empty(json_at(s, "/status")) == "connected") ++ready;
    c.kind = "servers";
    c.servers_ready = capped_u32(ready);
    c.servers_total = capped_u32(servers->size());
  } else if (key == "item/started") {
    const std::string* type = first_string_at({"/params/item/type"}, m);
    // An agentMessage item is the reply being written and not a tool at work.
    if (!type || *type == "agentMessage") return std::nullopt;
    c.kind = "tool";
    c.tool = first_chars(*type, 64);
  } else if (key == "rate_limit_event") {
    const std::string* status = first_string_at({"/rate_limit_info/status"}, m);
    if (!status || status->empty() || *status == "allowed") return std::nullopt;
    c.kind = "limited";
    // Without a usable reset time this is 0, which overwrites an earlier time when the change is
    // applied.
    c.limit_resets_at_s = non_negative_integer(json_at(m, "/rate_limit_info/resetsAt")).value_or(0);
  } else if (key == "system/thinking_tokens") {
    auto n = non_negative_integer(json_at(m, "/estimated_tokens"));
    if (!n) return std::nullopt;
    c.kind = "thinking";
    c.thinking_tokens = n;
  } else if (key == "system/post_turn_summary") {
    c.kind = "wrapping";
  } else {
    return std::nullopt;
  }
  return c;
}

// Time and kind are replaced with every change, the other fields only if the change carries them.
// After "servers" with 2 of 3, a "tool" change sets the tool and leaves both counts standing.
void apply_progress(SeatProgress& p, const ProgressChange& c, std::uint64_t now_ms) {
  p.at_ms = now_ms;
  p.kind = c.kind;
  if (c.step && p.steps < std::numeric_limits<std::uint32_t>::max()) ++p.steps;
  if (c.tool) p.tool = *c.tool;
  if (c.thinking_tokens) p.thinking_tokens = *c.thinking_tokens;
  if (c.limit_resets_at_s) p.limit_resets_at_s = *c.limit_resets_at_s;
  if (c.servers_ready) p.servers_ready = *c.servers_ready;
  if (c.servers_total) p.servers_total = *c.servers_total;
}

}  // namespace vantrel
