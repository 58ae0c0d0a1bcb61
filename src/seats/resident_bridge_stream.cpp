/*
 * Turns the messages of a seat's open turn into pieces for the page: text, tool steps and
 * permission questions. stream_seat_event drops what does not belong to the turn, then hands on by
 * method to codex_stream or by type to claude_stream. Both send text through say, which spaces the
 * blocks; Claude text first goes through pass_stream_text, which removes turn markers even when
 * chunks split them. The state between calls sits in the turn's stream, so the stdout reader calls
 * stream_seat_event under the observation's mutex, after handle_seat_event, and posts the pieces
 * once the mutex is released.
 */
#include "seats/resident_bridge_stream.h"

#include "common/text.h"

namespace vantrel {

namespace {

constexpr std::string_view kMarkerOpen = "<vantrel-turn:";
// A marker is "<vantrel-turn:" and 33 more characters: an opening left unclosed this long is text.
constexpr std::size_t kMarkerMaxBytes = 64;
// Why a resident seat's question was not granted: the seat's own tools are all it has.
constexpr const char* kRefusedWhy = "this app grants nothing beyond the seat's own tools";

const std::string kEmpty;
const std::string& string_or_empty(const json* v) {
  return v && v->is_string() ? v->get_ref<const std::string&>() : kEmpty;
}

// Text of the open turn to the page: a block's leading blank space is dropped, and a blank line
// parts it from the block before.
void say(SeatObservation& o, std::string text) {
  // Needs an open turn; of_open_turn has checked that before any path leads here.
  SeatTurnStream& s = o.turn->stream;
  if (s.new_block) {
    const std::size_t at = text.find_first_not_of(" \t\r\n");
    // A blank chunk is dropped and new_block stays set, so leading blank space is removed even
    // when it is spread over several chunks.
    if (at == std::string::npos) return;
    text.erase(0, at);
    // The blank line is added only after earlier text in the turn: "One." followed by a block "\n
    // Two." sends "One." and then "\n\nTwo.".
    if (s.said) text.insert(0, "\n\n");
    s.new_block = false;
  }
  if (text.empty()) return;
  s.said = true;
  feed_piece(o.feed, json{{"k", "text"}, {"text", std::move(text)}});
}

// Sends what pass_stream_text was holding back. An unfinished opening such as "<van" can no longer
// become a marker once its block ends, so it is shown as text.
void end_block(SeatObservation& o) { say(o, flush_stream_text(o.turn->stream)); }

void begin_block(SeatObservation& o) {
  // Held text belongs to the block before, so it must go out before new_block is set; otherwise it
  // would be parted off as a block of its own.
  end_block(o);
  o.turn->stream.new_block = true;
}

// A tool's name as a person reads it: an MCP tool without its "mcp__{server}__" prefix, and what
// it works on when its input names that.
std::string tool_title(std::string_view name, const json* input) {
  // The search starts at 5, just past "mcp__". In "mcp__files__read_file" the next "__" is at 10,
  // so 12 characters go and "read_file" remains. With no second "__" the name is kept whole.
  if (name.starts_with("mcp__"))
    if (const std::size_t at = name.find("__", 5); at != std::string_view::npos) name.remove_prefix(at + 2);
  std::string title = squash_human_text(name).value_or("tool");
  if (input)
    if (auto detail = tool_input_detail(*input)) title += " \u2014 " + *detail;
  return title;
}

// The id ties the pieces of one tool call together; a result carries no title, only the new
// status.
void tool_piece(SeatObservation& o, const std::string& id, std::optional<std::string> title, const char* status) {
  json piece{{"k", "tool"}, {"id", id}};
  if (title) piece["title"] = std::move(*title);
  piece["status"] = status;
  feed_piece(o.feed, std::move(piece));
}

// The same reply can arrive twice, first as stream events and then as a whole assistant message.
// The first text delta sets s.pieces, and from then on the text of whole messages is skipped,
// while their tool items still go out.
void claude_stream(SeatObservation& o, const std::string& type, const json& m) {
  SeatTurnStream& s = o.turn->stream;
  if (type == "stream_event") {
    const std::string& kind = string_or_empty(json_at(m, "/event/type"));
    if (kind == "message_start") {
      begin_block(o);
    } else if (kind == "content_block_start") {
      const std::string& block = string_or_empty(json_at(m, "/event/content_block/type"));
      if (block == "text") {
        begin_block(o);
        const std::string& t = string_or_empty(json_at(m, "/event/content_block/text"));
        if (!t.empty()) say(o, pass_stream_text(s, t));
      } else if (block == "tool_use") {
        // No input is read at this stage, so the title is the bare name; the tool_use item of an
        // assistant message sends one with its detail.
        tool_piece(o, string_or_empty(json_at(m, "/event/content_block/id")),
                   tool_title(string_or_empty(json_at(m, "/event/content_block/name")), nullptr), "in_progress");
      }
    } else if (kind == "content_block_delta") {
      if (string_or_empty(json_at(m, "/event/delta/type")) != "text_delta") return;
      s.pieces = true;
      say(o, pass_stream_text(s, string_or_empty(json_at(m, "/event/delta/text"))));
    } else if (kind == "content_block_stop" || kind == "message_stop") {
      end_block(o);
    }
    return;
  }
  const json* content = json_at(m, "/message/content");
  if (!content || !content->is_array()) return;
  for (const json& item : *content) {
    if (!item.is_object()) continue;
    const std::string& kind = string_or_empty(json_at(item, "/type"));
    if (type == "assistant" && kind == "text" && !s.pieces) {
      // A whole message: shown at once, as one block.
      begin_block(o);
      say(o, pass_stream_text(s, string_or_empty(json_at(item, "/text"))));
      end_block(o);
    } else if (type == "assistant" && kind == "tool_use") {
      tool_piece(o, string_or_empty(json_at(item, "/id")),
                 tool_title(string_or_empty(json_at(item, "/name")), json_at(item, "/input")), "in_progress");
    } else if (type == "user" && kind == "tool_result") {
      const json* failed = json_at(item, "/is_error");
      tool_piece(o, string_or_empty(json_at(item, "/tool_use_id")), std::nullopt,
                 failed && failed->is_boolean() && failed->get<bool>() ? "failed" : "completed");
    }
  }
  // Runs even when the text was skipped, so that anything still held from the stream events is
  // sent.
  if (type == "assistant") end_block(o);
}

void codex_stream(SeatObservation& o, const std::string& method, const json& m) {
  SeatTurnStream& s = o.turn->stream;
  if (method == "item/agentMessage/delta") {
    const std::string* delta = first_string_at({"/params/delta", "/params/delta/text", "/params/text"}, m);
    if (!delta) return;
    s.pieces = true;
    const std::string& item = string_or_empty(json_at(m, "/params/itemId"));
    // A delta for another item starts a new block, so that two messages in one turn do not run
    // together.
    if (item != s.item) {
      s.item = item;
      s.new_block = true;
    }
    return say(o, *delta);
  }
  const bool started = method == "item/started";
  if (!started && method != "item/completed") return;
  const std::string& type = string_or_empty(json_at(m, "/params/item/type"));
  if (type == "agentMessage") {
    // The completed text is used only when no delta has come in this turn; otherwise the page
    // would show the message twice.
    if (started || s.pieces) return;
    s.new_block = true;
    return say(o, string_or_empty(json_at(m, "/params/item/text")));
  }
  // A non-empty type also means that "/params/item" exists, which the dereferences of item below
  // depend on.
  if (type.empty() || type == "userMessage" || type == "reasoning") return;
  const json* item = json_at(m, "/params/item");
  const std::string& tool = string_or_empty(json_at(*item, "/tool"));
  std::string title = tool.empty() ? tool_title(type, item) : tool_title(tool, nullptr);
  const std::string status = text::ascii_lower(string_or_empty(json_at(*item, "/status")));
  const json* error = json_at(*item, "/error");
  // Either sign is enough: a status of "failed" in any letter case, or a non-null error under
  // another status. For an item that has just started neither is used.
  const bool failed = status == "failed" || (error && !error->is_null());
  tool_piece(o, string_or_empty(json_at(*item, "/id")), std::move(title),
             started  ? "in_progress"
             : failed ? "failed"
                      : "completed");
}

// Whether a message belongs to the open turn: Claude Code's after this turn's own message came
// back; a Codex message that names another turn (a stopped one) does not.
bool of_open_turn(const SeatObservation& o, const json& m) {
  // The other functions here dereference o.turn without checking it, so they depend on this test.
  if (!o.turn) return false;
  if (const json* type = json_at(m, "/type"); type && type->is_string() && !m.contains("method"))
    return o.turn->own_message_seen;
  const std::string* named = first_string_at({"/params/turnId", "/params/turn/id"}, m);
  // A message that names no turn is accepted, and so is any message while the seat's own turn id
  // is not yet known.
  return !named || o.turn_id.empty() || *named == o.turn_id;
}

}  // namespace

// Returns the text that can be shown now and keeps an undecided ending in s.held, which is put in
// front of the next chunk. Chunks of "Hi <van" and "trel-turn:abc> there" give "Hi " and then "
// there".
std::string pass_stream_text(SeatTurnStream& s, std::string_view chunk) {
  std::string in = std::move(s.held);
  s.held.clear();
  in.append(chunk);
  std::string out;
  std::size_t i = 0;
  // The last chunk ended with a marker that stood at a line's start, so the break owed to it is
  // dropped here. An empty chunk decides nothing and leaves the flag set.
  if (s.skip_break && !in.empty()) {
    if (in == "\r") {  // it may yet be half of a CR LF
      s.held = std::move(in);
      return out;
    }
    if (in.starts_with("\r\n"))
      i = 2;
    else if (in.starts_with("\n"))
      i = 1;
    s.skip_break = false;
  }
  while (i < in.size()) {
    const std::size_t lt = in.find('<', i);
    if (lt == std::string::npos) {
      out.append(in, i);
      break;
    }
    out.append(in, i, lt - i);
    const std::string_view rest = std::string_view(in).substr(lt);
    // Compares only as many bytes as have arrived: a chunk ending in "<van" matches on 4 bytes and
    // may still be an opening, while "<vax" cannot be.
    const std::size_t n = std::min(rest.size(), kMarkerOpen.size());
    const bool opens = rest.substr(0, n) == kMarkerOpen.substr(0, n);
    const std::size_t close = rest.size() > kMarkerOpen.size() ? rest.find('>', kMarkerOpen.size()) : std::string::npos;
    const bool closed = opens && close != std::string::npos && close < kMarkerMaxBytes;
    // Only the "<" is passed on and the scan resumes right behind it, so a real marker that
    // follows directly, as in "<<vantrel-turn:", is still found.
    if (!opens || (!closed && rest.size() >= kMarkerMaxBytes)) {
      out += '<';
      i = lt + 1;
      continue;
    }
    if (!closed) {
      s.held.assign(rest);  // may still become a marker
      break;
    }
    // The marker goes; standing at a line's start, so does the break after it.
    const bool at_line_start = out.empty() ? s.line_start : out.back() == '\n';
    i = lt + close + 1;
    if (at_line_start) {
      // When the marker ends the chunk, i equals in.size(); compare accepts that position and
      // finds no match, so the end-of-chunk case below is reached.
      if (in.compare(i, 2, "\r\n") == 0)
        i += 2;
      else if (in.compare(i, 1, "\n") == 0)
        i += 1;
      else if (i == in.size())
        s.skip_break = true;
      else if (in.compare(i, std::string::npos, "\r") == 0) {
        s.skip_break = true;  // the LF of a CR LF is yet to come
        // The next call sees this in front of its chunk: "\n" completes the pair and both are
        // dropped, whereas "x" shows it was a lone CR, which then goes out as text.
        s.held = "\r";
        break;
      }
    }
  }
  // A call that yields no text leaves the flag alone, so a marker directly after another still
  // counts as standing at a line's start.
  if (!out.empty()) s.line_start = out.back() == '\n';
  return out;
}

// The next block begins as if at a line's start and owes no break. The flags said, pieces and
// new_block are left alone, since they outlast a block.
std::string flush_stream_text(SeatTurnStream& s) {
  std::string out = std::move(s.held);
  s.held.clear();
  s.skip_break = false;
  s.line_start = true;
  return out;
}

void stream_seat_event(SeatObservation& o, const json& m, const SeatEventAction& action) {
  if (!o.feed.post || !m.is_object() || !of_open_turn(o, m)) return;
  const std::string* method = first_string_at({"/method"}, m);
  const json* id = json_at(m, "/id");
  // Granted is true only when the answer carries "result"; with no answer, or one holding an
  // error, the piece is marked refused and gives the reason.
  if (method && id && !id->is_null()) {
    // A question of the program, answered already: shown where it came, with its answer.
    const bool granted = action.answer && action.answer->contains("result");
    const std::string* asked = first_string_at({"/params/message", "/params/reason", "/params/command"}, m);
    // A string id is used as it is and any other is written out as JSON, so 7 becomes "7". A
    // missing or blank question falls back to the method's name as the title.
    json piece{{"k", "permission"},
               {"id", id->is_string() ? id->get<std::string>() : id->dump()},
               {"title", asked ? squash_human_text(*asked).value_or(*method) : *method},
               {"granted", granted}};
    if (!granted) piece["why"] = kRefusedWhy;
    return feed_piece(o.feed, std::move(piece));
  }
  if (method) return codex_stream(o, *method, m);
  if (const std::string* type = first_string_at({"/type"}, m)) claude_stream(o, *type, m);
}

// The stdout reader calls this after every line, once it has let go of the observation's mutex.
// The busy mark travels with the pieces in the same message.
void post_seat_feed(const std::shared_ptr<SeatObservation>& observation) {
  post_feed_of(observation, [](SeatObservation& o, json pieces) {
    return json{{"busy", o.busy}, {"pieces", std::move(pieces)}};
  });
}

}  // namespace vantrel
