/*
 * Drives one agent connection as a chain of requests in which each handshake answer sends the
 * next: initialize, authenticate if a method was chosen, then session/new, whose answer completes
 * the waiting start and opens the command queue. From Idle, a prompt leads to Turn and a setting
 * change to Setting, and their answers lead back to Idle. A shut queue ends an idle connection at
 * once, while a running turn is cancelled first and given a grace period in Closing. The status
 * shared with the seat is changed under its lock, and replies are given only after that lock is
 * released.
 */
#include <mutex>

#include "acp/acp_connection_state.h"
#include "acp/acp_updates.h"
#include "common/json_text.h"
#include "common/text.h"
#include "host/log.h"

namespace vantrel::acp {

using platform::now;

// Gives a technical line for the frame record and a sentence for people. Text "Hi" followed by a
// PNG of 400 base64 characters makes the first `text: Hi | image: image/png (400 base64
// characters, not shown)`, and the second `sent "Hi" with` and the image's own description. Blocks
// with no type appear only in the first, so a prompt made of nothing else leaves the second empty.
std::pair<std::string, std::string> describe_prompt(const json& blocks) {
  std::string text, quoted, others;
  bool any_text = false;
  for (const json& b : blocks) {
    const auto type = b.is_object() && b.contains("type") && b["type"].is_string() ? b["type"].get<std::string>() : "";
    std::string one;
    if (type == "text") {
      const std::string t = text_member(b, "text");
      one = "text: " + t;
      quoted += (any_text ? " " : "") + t;
      any_text = true;
    } else if (type == "image") {
      const std::string mime = text_member(b, "mimeType");
      one = "image: " + mime + " (" + std::to_string(text_member(b, "data").size()) + " base64 characters, not shown)";
      others += (others.empty() ? "" : ", ") + content_block_text(b);
    } else {
      one = type.empty() ? "a block with no type" : type;
      if (!type.empty()) others += (others.empty() ? "" : ", ") + content_block_text(b);
    }
    text += (text.empty() ? "" : " | ") + one;
  }
  std::string human;
  if (any_text)
    human = "sent \"" + quoted + "\"" + (others.empty() ? "" : " with " + others);
  else if (!others.empty())
    human = "sent " + others;
  return {text, human};
}

namespace {

const char* kStopReasons[] = {"end_turn", "max_tokens", "max_turn_requests", "refusal", "cancelled"};

std::string stop_reason_name(const json& result) {
  const std::string given = text_member(result, "stopReason");
  for (const char* r : kStopReasons)
    if (given == r) return r;
  return given;
}

AcpError app_error(int code, std::string sentence) { return {code, "the app refused", json(std::move(sentence))}; }

// Follows one key, or two nested ones, and accepts only a JSON true. With "promptCapabilities" and
// "image", `{"promptCapabilities":{"image":true}}` gives true; a missing object, a null or the
// string "true" gives false, so an unclear capability counts as absent.
bool flag(const json& object, const char* a, const char* b = nullptr) {
  const json* v = &object;
  for (const char* key : {a, b}) {
    if (!key) break;
    if (!v->is_object() || !v->contains(key)) return false;
    v = &(*v)[key];
  }
  return v->is_boolean() && v->get<bool>();
}

}  // namespace

void Connection::fail_handshake(const std::string& sentence, AcpError error) {
  // Given before the connection ends because a ReplyOnce keeps its first answer: whatever the
  // ending tells the start afterwards is dropped.
  in_.handshake->give(err(sentence));
  end_with(std::move(error));
}

void Connection::start() {
  {
    std::lock_guard<std::mutex> lock(status().mu);
    record_outgoing_frame(status(), "initialize", "protocol version 1, as vantrel 1.1.0", "handshake started");
  }
  // File access and terminals are declared as not offered, so an agent that keeps to the protocol
  // does not ask this client for them.
  json params = {
      {"protocolVersion", 1},
      {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
      {"clientInfo", {{"name", "vantrel"}, {"version", "1.1.0"}}}};
  request("initialize", std::move(params), true,
          [this](const json* result, const AcpError* error) { after_initialize(result, error); });
}

void Connection::after_initialize(const json* result, const AcpError* error) {
  if (error) return end_with(*error);  // its own sentence reaches the waiting start
  const json& r = *result;
  const json version = r.is_object() && r.contains("protocolVersion") ? r["protocolVersion"] : json(nullptr);
  // The type is tested before the value, so "1" and 1.0 are refused as well as 2. A missing
  // version has become null and is shown as "(none)".
  if (!(version.is_number_integer() && version.get<std::int64_t>() == 1)) {
    const std::string sentence = "This agent negotiated protocol version " +
                                 (version.is_null() ? std::string("(none)") : version.dump()) +
                                 " and this app speaks 1.";
    return fail_handshake(sentence, app_error(kInternalError, sentence));
  }
  init_result_ = r;
  const json& caps = member_or_null(r, "agentCapabilities");
  json methods = json::array();
  if (r.contains("authMethods") && r["authMethods"].is_array())
    for (const json& m : r["authMethods"]) {
      if (!m.is_object()) continue;
      const json& d = m.contains("description") ? m["description"] : json(nullptr);
      // Rebuilt from three members, so nothing else the agent put in the entry reaches the status.
      // A missing id or name becomes an empty string, a missing description null.
      methods.push_back(json{{"id", text_member(m, "id")},
                             {"name", text_member(m, "name")},
                             {"description", d.is_string() ? d : json(nullptr)}});
    }
  {
    std::lock_guard<std::mutex> lock(status().mu);
    status().protocol = 1;
    if (r.contains("agentInfo") && r["agentInfo"].is_object()) {
      status().agent_name = text_member(r["agentInfo"], "name");
      status().agent_version = text_member(r["agentInfo"], "version");
    }
    status().auth_methods = methods;
    status().load_session = flag(caps, "loadSession");
    status().image = flag(caps, "promptCapabilities", "image");
    status().audio = flag(caps, "promptCapabilities", "audio");
    status().embedded_context = flag(caps, "promptCapabilities", "embeddedContext");
    status().mcp_http = flag(caps, "mcpCapabilities", "http");
    status().mcp_sse = flag(caps, "mcpCapabilities", "sse");
  }
  // Without a chosen method no sign-in is tried, even if the agent advertises some; an agent that
  // insists on one can still refuse session/new.
  if (!in_.auth_method) return open_session();
  bool advertised = false;
  for (const json& m : methods) advertised = advertised || m["id"] == *in_.auth_method;
  if (!advertised) {
    const std::string sentence = "\"" + *in_.auth_method + "\" is not one of the auth methods this agent advertised.";
    return fail_handshake(sentence, app_error(kInvalidParams, sentence));
  }
  sign_in();
}

void Connection::sign_in() {
  state_ = State::SigningIn;
  {
    std::lock_guard<std::mutex> lock(status().mu);
    record_outgoing_frame(status(), "authenticate", "method " + *in_.auth_method, "signing in");
  }
  // Success is the absence of an error; the result itself is not read.
  request("authenticate", json{{"methodId", *in_.auth_method}}, true, [this](const json*, const AcpError* error) {
    if (error) return fail_handshake(agent_error_sentence(*error), *error);
    open_session();
  });
}

void Connection::open_session() {
  state_ = State::Opening;
  // Stays an empty list when there is no board door, which makes a chat-only session.
  json servers = json::array();
  if (in_.board) {
    bool http = false, sse = false;
    {
      std::lock_guard<std::mutex> lock(status().mu);
      http = status().mcp_http, sse = status().mcp_sse;
    }
    // The transports the agent advertised in its initialize answer decide whether this door can be
    // offered; a mismatch fails the start before session/new is sent.
    auto entry = board_door_mcp_server(*in_.board, http, sse);
    if (!entry.ok()) return fail_handshake(entry.error(), app_error(kInvalidParams, entry.error()));
    servers.push_back(std::move(entry.value()));
  }
  const std::string label = board_door_label(in_.board);
  {
    std::lock_guard<std::mutex> lock(status().mu);
    record_outgoing_frame(status(), "session/new",
                          "board door: " + label + " — its headers and environment are not shown", "session opened");
  }
  request("session/new", json{{"cwd", in_.cwd}, {"mcpServers", std::move(servers)}}, true,
          [this, label](const json* result, const AcpError* error) {
            if (error) return fail_handshake(agent_error_sentence(*error), *error);
            const json& r = *result;
            json report;
            {
              std::lock_guard<std::mutex> lock(status().mu);
              if (r.is_object() && r.contains("modes") && r["modes"].is_object() &&
                  r["modes"].contains("currentModeId") && r["modes"]["currentModeId"].is_string())
                status().mode = r["modes"]["currentModeId"].get<std::string>();
              if (r.is_object() && r.contains("configOptions") && r["configOptions"].is_array())
                set_config_options(status(), r["configOptions"]);
              session_id_ = text_member(r, "sessionId");
              status().session = session_id_;
              status().board = label;
              status().connected = true;
              report = acp_status_snapshot(status());
            }
            state_ = State::Idle;
            // The snapshot was taken under the status lock but is given without it: this reply
            // takes the slot's lock, and the seat takes that one before a status lock, so holding
            // both here in reverse could deadlock.
            in_.handshake->give(std::move(report));
            // If the start timed out or was stopped meanwhile, its queue is already shut, and this
            // call ends the connection instead of serving it.
            serve_commands();
          });
}

void Connection::serve_commands() {
  // Commands are read during a turn too, so a cancel can get through. Setting stops the loop,
  // which keeps later commands queued until the agent has answered. The shut is looked at only
  // after the loop, so commands queued before it are still acted on.
  while (state_ == State::Idle || state_ == State::Turn) {
    std::optional<AcpCommand> c = in_.queue->pop();
    if (!c) break;
    take(std::move(*c));
  }
  if (state_ == State::Idle && in_.queue->closed()) return end_with(std::nullopt);
  if (state_ == State::Turn && in_.queue->closed()) {
    {
      std::lock_guard<std::mutex> lock(status().mu);
      record_outgoing_frame(status(), "session/cancel", "the connection is being torn down", "connection closing");
    }
    notify("session/cancel", json{{"sessionId", session_id_}});
    // The cancelled turn now has the grace period to answer: `end_turn` then moves Closing to
    // Ended, and if no answer comes `check_deadlines` ends the connection.
    state_ = State::Closing;
    stop_deadline_ = now() + in_.timeouts.stop_grace;
  }
}

void Connection::take(AcpCommand c) {
  using K = AcpCommand::Kind;
  if (state_ == State::Turn) {
    if (c.kind == K::Prompt) {
      std::lock_guard<std::mutex> lock(status().mu);
      // A prompt carries no reply, so its refusal can only be left in the status.
      status().last_error = "This agent is already running a turn.";
    } else if (c.kind == K::Cancel) {
      {
        std::lock_guard<std::mutex> lock(status().mu);
        record_outgoing_frame(status(), "session/cancel", "Stop was pressed", "stop pressed");
      }
      // A notification gets no answer, so the state stays Turn until session/prompt itself is
      // answered.
      notify("session/cancel", json{{"sessionId", session_id_}});
    } else if (c.reply) {
      c.reply->give(err(std::string(
          "This seat is running a turn, so its settings are not being changed underneath it. Stop the turn or wait for "
          "it to finish, then change the setting.")));
    }
    return;
  }
  if (c.kind == K::Prompt) return start_turn(std::move(c.blocks));
  if (c.kind == K::Cancel) return;
  if (c.reply && c.reply->given()) return;  // its command gave up already
  state_ = State::Setting;
  // Kept as a member so that `check_deadlines` can answer the page while the agent's own answer is
  // still awaited.
  setting_reply_ = c.reply;
  {
    std::lock_guard<std::mutex> lock(status().mu);
    record_outgoing_frame(status(), "session/set_config_option", c.config_id + " -> " + c.value,
                          "setting changed — " + c.config_id + " to " + c.value);
  }
  request("session/set_config_option", json{{"sessionId", session_id_}, {"configId", c.config_id}, {"value", c.value}},
          true, [this](const json* result, const AcpError* error) {
            Result<json, std::string> reply = err(std::string());
            {
              std::lock_guard<std::mutex> lock(status().mu);
              if (error) {
                status().last_error = agent_error_sentence(*error);
                reply = err(status().last_error);
              } else {
                // An answer without the options is still a success; the options already known are
                // then left as they were.
                if (result->is_object() && result->contains("configOptions"))
                  set_config_options(status(), (*result)["configOptions"]);
                reply = acp_status_snapshot(status());
              }
            }
            // If the deadline has already answered the page this gives nothing, but the status
            // above has still taken in the agent's late answer.
            if (setting_reply_) setting_reply_->give(std::move(reply));
            setting_reply_.reset();
            state_ = State::Idle;
          });
}

void Connection::start_turn(json blocks) {
  // Described first, because the blocks are moved into the request below.
  const auto [text, human] = describe_prompt(blocks);
  {
    std::lock_guard<std::mutex> lock(status().mu);
    AcpSeatStatus& s = status();
    // `busy` goes up and `turn_queued` comes down under one lock, so the seat, which tests both
    // under it, finds no gap through which a second prompt could pass.
    s.busy = true;
    s.turn_queued = false;
    s.turn_started_ms = unix_now_ms();
    s.answer.clear();
    s.answer_chars = 0;
    s.working.clear();
    s.stop_reason.clear();
    record_outgoing_frame(s, "session/prompt", text, human);
  }
  state_ = State::Turn;
  request("session/prompt", json{{"sessionId", session_id_}, {"prompt", std::move(blocks)}}, false,
          [this](const json* result, const AcpError* error) { end_turn(result, error); });
}

void Connection::end_turn(const json* result, const AcpError* error) {
  std::lock_guard<std::mutex> lock(status().mu);
  AcpSeatStatus& s = status();
  s.busy = false;
  s.working.clear();
  // Posted under the status lock, the same one `stop` holds while it forgets the feed, so the two
  // cannot overlap.
  feed_piece(s.feed, json{{"k", "end"}});
  if (state_ == State::Closing) {
    // While closing, an error is read as the outcome of the cancel: it goes neither into
    // `last_error` nor into the transcript.
    s.stop_reason = error ? "cancelled" : stop_reason_name(*result);
    state_ = State::Ended;
    return;
  }
  const std::string words =
      error ? "error: " + agent_error_sentence(*error) : "stop reason " + stop_reason_name(*result);
  push_acp_transcript_entry(s, "stdout", "session/prompt", true, words, "turn finished — " + words);
  if (error) {
    s.last_error = agent_error_sentence(*error);
    s.stop_reason.clear();
  } else {
    s.stop_reason = stop_reason_name(*result);
  }
  state_ = State::Idle;
}

void Connection::check_deadlines() {
  const Instant at = now();
  if (handshake_deadline_ && at >= *handshake_deadline_) {
    handshake_deadline_.reset();
    // A start that was already answered must be left alone here, since shutting its queue would
    // end a working connection.
    if (!in_.handshake->given()) {
      in_.handshake->give(err(std::string(kNoHandshake)));
      in_.queue->shut();
    }
  }
  // The reply is answered but stays in place, and the state stays Setting, because the agent's
  // answer to the request is still due.
  if (setting_reply_ && setting_reply_->deadline() && at >= *setting_reply_->deadline())
    setting_reply_->give_fallback();
  // Reaches settings waiting behind one the agent has not answered yet; `take` later skips them.
  in_.queue->expire_replies(at);
  if (stop_deadline_ && at >= *stop_deadline_ && state_ == State::Closing) return end_with(std::nullopt);
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A request without a deadline is passed over here and waits for as long as the agent takes.
    if (!it->second.deadline || at < *it->second.deadline) {
      ++it;
      continue;
    }
    const std::int64_t id = it->first;
    Pending p = std::move(it->second);
    // Taken out of the map before it is acted on, so it cannot expire twice; `erase` answers the
    // next entry, which keeps the loop valid.
    it = pending_.erase(it);
    notify("$/cancel_request", json{{"requestId", id}});
    const std::string sentence =
        "This agent did not answer " + p.method + " within " + std::to_string(in_.timeouts.answer.count()) + " ms.";
    // A setting that times out costs only that change, and the connection goes back to Idle. Any
    // other request that runs out of time is treated as a failed handshake and ends the
    // connection.
    if (p.method == "session/set_config_option") {
      {
        std::lock_guard<std::mutex> lock(status().mu);
        status().last_error = sentence;
      }
      if (setting_reply_) setting_reply_->give(err(sentence));
      setting_reply_.reset();
      state_ = State::Idle;
    } else {
      fail_handshake(sentence, app_error(kInternalError, sentence));
    }
  }
}

}  // namespace vantrel::acp
