/*
 * Folds what an agent sends unasked into AcpSeatStatus and answers its permission requests at
 * once. apply_session_update looks the kind up in kKinds, applies its effect or counts it as
 * unhandled, then records the frame. answer_permission_request picks an option that allows the
 * call, puts the question in the feed and records only the outcome. Both take the status lock
 * after reading the main members of the params, and members that are missing or of the wrong type
 * read as null. Neither calls post_feed, so asking for delivery of the pieces is left to the
 * caller.
 */
#include "acp/acp_updates.h"

#include <cmath>

#include "common/text.h"

namespace vantrel::acp {

namespace {

// Null covers three cases alike: not an object, no such key, not a string. The pointer leads into
// `object` and is good only while that lives unchanged.
const std::string* string_at(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A missing member reads as one shared null value, so lookups can be chained without checks
// between them. Otherwise the reference leads into `object`, which must outlive it.
const json& member(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// What the seat does with each kind of update: acted on or not, the human word, and for the
// kinds not acted on the name they are counted under.
struct UpdateKind {
  const char* wire;
  bool acted_on;
  const char* word;
  const char* type_name;
};
// Kinds match whole, byte for byte. A row with `acted_on` true also needs a branch in
// apply_effect; without one the update would be recorded as handled and change nothing.
constexpr UpdateKind kKinds[] = {
    {"user_message_chunk", false, "sent", "UserMessageChunk"},
    {"agent_message_chunk", true, "replied", ""},
    {"agent_thought_chunk", true, "thought", ""},
    {"tool_call", true, "used", ""},
    {"tool_call_update", true, "used", ""},
    {"plan", false, "plan updated", "Plan"},
    {"available_commands_update", false, "commands listed", "AvailableCommandsUpdate"},
    {"current_mode_update", true, "mode changed", ""},
    {"config_option_update", true, "settings changed", ""},
    {"session_info_update", false, "session info", "SessionInfoUpdate"},
    {"usage_update", true, "token usage", ""},
};

const UpdateKind* find_kind(const std::string& wire) {
  for (const UpdateKind& k : kKinds)
    if (wire == k.wire) return &k;
  return nullptr;
}

// Joins the word and the content: "replied hello", or "replied a picture (image/png)" for an image
// block. Without content the result is empty, so the word never stands alone.
std::string chunk_human(const char* word, const json& block) {
  const std::string* type = string_at(block, "type");
  std::string words;
  if (type && *type == "text") {
    const std::string* t = string_at(block, "text");
    words = t ? *t : "";
  } else {
    words = content_block_text(block);
  }
  return words.empty() ? std::string() : std::string(word) + " " + words;
}

// Null for a block that is not text, so a picture adds nothing to the answer or the working line.
const std::string* chunk_text(const json& update) {
  const json& block = member(update, "content");
  const std::string* type = string_at(block, "type");
  return type && *type == "text" ? string_at(block, "text") : nullptr;
}

// Gives the page one fixed shape whatever the agent left out: {"used": 1200, "size": "big"}
// becomes used 1200, size 0 and cost null.
json usage_object(const json& update) {
  json out = json::object();
  const json& used = member(update, "used");
  const json& size = member(update, "size");
  out["used"] = used.is_number() ? used : json(0);
  out["size"] = size.is_number() ? size : json(0);
  const json& cost = member(update, "cost");
  if (!cost.is_object()) {
    out["cost"] = nullptr;
  } else {
    const json& amount = member(cost, "amount");
    const std::string* currency = string_at(cost, "currency");
    // JSON carries no infinities; an amount out of a double's range reads as one.
    const bool finite = amount.is_number() && std::isfinite(amount.get<double>());
    out["cost"] = json{{"amount", finite ? amount : json(nullptr)}, {"currency", currency ? *currency : ""}};
  }
  return out;
}

// A tool call as the page shows it between the text: its id, and its title and status when the
// update names them.
json tool_piece(const json& update) {
  // `k` tells this piece from the "text" and "permission" pieces in the same feed. A member the
  // update lacks is left out rather than sent empty.
  json piece{{"k", "tool"}};
  for (const char* key : {"toolCallId", "title", "status"})
    if (const std::string* v = string_at(update, key)) piece[key == std::string("toolCallId") ? "id" : key] = *v;
  return piece;
}

// Runs under the status lock its caller holds, and only for kinds marked `acted_on`.
void apply_effect(AcpSeatStatus& s, const std::string& kind, const json& update) {
  if (kind == "agent_message_chunk") {
    if (const std::string* t = chunk_text(update)) {
      // The feed gets just the part the answer kept, so the page's text and `answer` stop at the
      // same character once the limit is reached.
      const std::string_view kept = append_to_answer(s, *t);
      if (!kept.empty()) feed_piece(s.feed, json{{"k", "text"}, {"text", std::string(kept)}});
    }
  } else if (kind == "agent_thought_chunk") {
    // Each thought chunk replaces the working line; chunks are not joined.
    if (const std::string* t = chunk_text(update)) set_working(s, *t);
  } else if (kind == "tool_call") {
    const std::string* title = string_at(update, "title");
    // A new call without a title clears the line, so the previous call's title does not stand for
    // it. An update without a title, below, leaves the line alone.
    set_working(s, title ? *title : "");
    feed_piece(s.feed, tool_piece(update));
  } else if (kind == "tool_call_update") {
    if (const std::string* title = string_at(update, "title")) set_working(s, *title);
    feed_piece(s.feed, tool_piece(update));
  } else if (kind == "current_mode_update") {
    if (const std::string* mode = string_at(update, "currentModeId")) s.mode = *mode;
  } else if (kind == "config_option_update") {
    // A missing list arrives as null, which set_config_options turns into an empty one.
    set_config_options(s, member(update, "configOptions"));
  } else if (kind == "usage_update") {
    s.usage = usage_object(update);
  }
}

// The suffix test covers the three chunk kinds. A tool title that is blank gives no words at all;
// otherwise it is shown untrimmed, as in "used Read a.txt". Other kinds show their fixed word.
std::string update_human(const UpdateKind& k, const json& update) {
  const std::string wire = k.wire;
  if (wire.ends_with("_chunk")) return chunk_human(k.word, member(update, "content"));
  if (wire == "tool_call" || wire == "tool_call_update") {
    const std::string* title = string_at(update, "title");
    return title && !text::trim(*title).empty() ? "used " + *title : "";
  }
  return k.word;
}

}  // namespace

std::string content_block_text(const json& block) {
  const std::string* type = string_at(block, "type");
  if (!type || type->empty() || *type == "text") return "";
  if (*type == "image") {
    const std::string* mime = string_at(block, "mimeType");
    return "a picture (" + (mime ? *mime : std::string()) + ")";
  }
  return "a " + *type + " block";
}

void apply_session_update(AcpSeatStatus& s, const std::string& session_id, const json& params) {
  // Copies just these three members, so anything else in the params stays out of the transcript.
  // Params that are not an object are recorded as "{}".
  json shown = json::object();
  for (const char* key : {"sessionId", "update", "_meta"})
    if (params.is_object() && params.contains(key)) shown[key] = params[key];
  const std::string text = shown.dump();
  const json& update = member(params, "update");
  const std::string* kind_text = string_at(update, "sessionUpdate");
  const std::string kind = kind_text ? *kind_text : "";
  // The kind becomes part of the method, so the transcript and the last frame say
  // "session/update/plan" rather than only "session/update".
  const std::string method = kind.empty() ? "session/update" : "session/update/" + kind;
  const std::string* sid = string_at(params, "sessionId");
  const UpdateKind* k = find_kind(kind);

  std::lock_guard<std::mutex> lock(s.mu);
  // A missing session id counts as another session. The entry still becomes the last frame, since
  // something did arrive, but the unhandled counter stays as it is.
  if (!sid || *sid != session_id) {
    // Another session's news changes nothing of this one.
    push_acp_transcript_entry(s, "stdout", method, false, text, "");
    return;
  }
  if (k && k->acted_on) {
    apply_effect(s, kind, update);
  } else {
    ++s.unhandled_count;
    // "plan" is counted as "Plan", a kind not in the table under its own wire name, and an update
    // with no kind as "session/update".
    s.unhandled_last = k ? k->type_name : (kind.empty() ? "session/update" : kind);
  }
  // `handled` tells that the kind is acted on, not that this update changed something: a reply
  // chunk holding a picture is handled too.
  push_acp_transcript_entry(s, "stdout", method, k && k->acted_on, text, k ? update_human(*k, update) : "");
}

json answer_permission_request(AcpSeatStatus& s, const json& params) {
  const json& options = member(params, "options");
  const std::string* chosen = nullptr;
  std::size_t offered = 0;
  // The outer loop goes by kind, so allow_once wins wherever it stands in the list: for
  // allow_always "a", then allow_once "o", the answer is "o".
  for (const char* wanted : {"allow_once", "allow_always"}) {
    if (!options.is_array()) break;
    for (const json& o : options) {
      const std::string* kind = string_at(o, "kind");
      // An option of the right kind but without a string id leaves `chosen` null, and the search
      // goes on. The pointer leads into `params`.
      if (!chosen && kind && *kind == wanted) chosen = string_at(o, "optionId");
    }
  }
  // Counts all entries of the list, including those that could not be chosen.
  if (options.is_array()) offered = options.size();

  const json& call = member(params, "toolCall");
  const std::string* asked = string_at(call, "title");
  const std::string* call_id = string_at(call, "toolCallId");

  // Held to the return, so the counters, the feed piece, the transcript entry and `last_error`
  // change as one step for other threads.
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.permissions;
  // The page shows the question where it came, between the text; the transcript never keeps it.
  feed_piece(s.feed, json{{"k", "permission"},
                          {"id", call_id ? *call_id : ""},
                          {"title", asked ? *asked : ""},
                          {"granted", chosen != nullptr},
                          {"option", chosen ? *chosen : ""}});
  const std::string outcome = chosen ? "allowed with " + *chosen : std::string("cancelled — no option meant yes");
  push_acp_transcript_entry(
      s, "stdout", "session/request_permission", true,
      outcome + ", of " + std::to_string(offered) + " offered — what was asked about is not shown",
      chosen ? "permission granted" : "permission asked — no option meant yes");
  if (!chosen) {
    ++s.permissions_cancelled;
    s.last_error = "An agent asked permission and offered no way to say yes, so the seat cancelled it.";
    return json{{"outcome", json{{"outcome", "cancelled"}}}};
  }
  return json{{"outcome", json{{"outcome", "selected"}, {"optionId", *chosen}}}};
}

}  // namespace vantrel::acp
