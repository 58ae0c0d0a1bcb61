#include "acp/acp_connection.h"

#include <sys/wait.h>

#include <map>

#include "acp/acp_updates.h"
#include "common/json_text.h"
#include "common/text.h"
#include "host/answer.h"
#include "host/log.h"
#include "platform/files.h"

namespace vantrel::acp {

using platform::Instant;
using platform::now;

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

AcpError error_of(const json& e) {
  AcpError out;
  if (e.is_object()) {
    if (e.contains("code") && e["code"].is_number_integer()) out.code = e["code"].get<int>();
    if (e.contains("message") && e["message"].is_string()) out.message = e["message"].get<std::string>();
    if (e.contains("data")) out.data = e["data"];
  }
  return out;
}

AcpError app_error(int code, std::string sentence) { return {code, "the app refused", json(std::move(sentence))}; }

bool flag(const json& object, const char* a, const char* b = nullptr) {
  const json* v = &object;
  for (const char* key : {a, b}) {
    if (!key) break;
    if (!v->is_object() || !v->contains(key)) return false;
    v = &(*v)[key];
  }
  return v->is_boolean() && v->get<bool>();
}

class Connection {
 public:
  explicit Connection(ConnectionInputs in) : in_(std::move(in)) {}
  // Whatever way the run was left, the program and what it started end here.
  ~Connection() {
    if (!torn_down_) teardown();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  void run();

 private:
  enum class State { Initializing, SigningIn, Opening, Idle, Setting, Turn, Closing, Ended };
  using Done = std::function<void(const json* result, const AcpError* error)>;
  struct Pending {
    std::string method;
    std::optional<Instant> deadline;
    Done done;
  };

  AcpSeatStatus& status() { return *in_.status; }
  void send_frame(const json& frame);
  std::int64_t request(const std::string& method, json params, bool bounded, Done done);
  void notify(const std::string& method, json params);
  void fail_handshake(const std::string& sentence, AcpError error);
  // Ends the run: without an error it is "closed"; an error is shown as its sentence.
  void end_with(std::optional<AcpError> error);
  void end_with_sentence(std::string sentence);

  void start();
  void after_initialize(const json* result, const AcpError* error);
  void sign_in();
  void open_session();
  void serve_commands();
  void take(AcpCommand c);
  void start_turn(json blocks);
  void end_turn(const json* result, const AcpError* error);
  void check_deadlines();

  void read_stdout();
  void read_stderr();
  void handle_line(std::string_view line);
  void not_json_rpc(std::string_view line);
  void handle_request(const json& id, const std::string& method, const json& params);
  void handle_notification(const std::string& method, const json& params);
  void flush_out();
  void teardown();

  ConnectionInputs in_;
  platform::Child child_;
  std::string out_;
  std::size_t out_at_ = 0;
  std::string line_;
  std::string err_tail_;
  bool stdout_open_ = true, stderr_open_ = true;
  std::int64_t next_id_ = 0;
  std::map<std::int64_t, Pending> pending_;
  State state_ = State::Initializing;
  json init_result_;
  std::string session_id_;
  std::shared_ptr<ReplyOnce> setting_reply_;
  std::optional<Instant> handshake_deadline_, stop_deadline_;
  bool finished_ = false, torn_down_ = false;
  std::optional<std::string> ending_;  // the sentence of a run that ended in an error
};

void Connection::send_frame(const json& frame) {
  out_ += frame.dump();
  out_ += '\n';
}

std::int64_t Connection::request(const std::string& method, json params, bool bounded, Done done) {
  const std::int64_t id = next_id_++;
  send_frame(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  pending_[id] = {method, bounded ? std::optional<Instant>(now() + in_.timeouts.answer) : std::nullopt,
                  std::move(done)};
  return id;
}

void Connection::notify(const std::string& method, json params) {
  send_frame(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void Connection::fail_handshake(const std::string& sentence, AcpError error) {
  in_.handshake->give(err(sentence));
  end_with(std::move(error));
}

void Connection::end_with(std::optional<AcpError> error) {
  if (finished_) return;
  finished_ = true;
  if (error) ending_ = agent_error_sentence(*error);
  state_ = State::Ended;
}

void Connection::end_with_sentence(std::string sentence) {
  if (finished_) return;
  finished_ = true;
  ending_ = std::move(sentence);
  state_ = State::Ended;
}

void Connection::start() {
  {
    std::lock_guard<std::mutex> lock(status().mu);
    record_outgoing_frame(status(), "initialize", "protocol version 1, as vantrel 1.1.0", "handshake started");
  }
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
  request("authenticate", json{{"methodId", *in_.auth_method}}, true, [this](const json*, const AcpError* error) {
    if (error) return fail_handshake(agent_error_sentence(*error), *error);
    open_session();
  });
}

void Connection::open_session() {
  state_ = State::Opening;
  json servers = json::array();
  if (in_.board) {
    bool http = false, sse = false;
    {
      std::lock_guard<std::mutex> lock(status().mu);
      http = status().mcp_http, sse = status().mcp_sse;
    }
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
            in_.handshake->give(std::move(report));
            serve_commands();
          });
}

void Connection::serve_commands() {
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
    state_ = State::Closing;
    stop_deadline_ = now() + in_.timeouts.stop_grace;
  }
}

void Connection::take(AcpCommand c) {
  using K = AcpCommand::Kind;
  if (state_ == State::Turn) {
    if (c.kind == K::Prompt) {
      std::lock_guard<std::mutex> lock(status().mu);
      status().last_error = "This agent is already running a turn.";
    } else if (c.kind == K::Cancel) {
      {
        std::lock_guard<std::mutex> lock(status().mu);
        record_outgoing_frame(status(), "session/cancel", "Stop was pressed", "stop pressed");
      }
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
                if (result->is_object() && result->contains("configOptions"))
                  set_config_options(status(), (*result)["configOptions"]);
                reply = acp_status_snapshot(status());
              }
            }
            if (setting_reply_) setting_reply_->give(std::move(reply));
            setting_reply_.reset();
            state_ = State::Idle;
          });
}

void Connection::start_turn(json blocks) {
  const auto [text, human] = describe_prompt(blocks);
  {
    std::lock_guard<std::mutex> lock(status().mu);
    AcpSeatStatus& s = status();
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
  feed_piece(s.feed, json{{"k", "end"}});
  if (state_ == State::Closing) {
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
    if (!in_.handshake->given()) {
      in_.handshake->give(err(std::string(kNoHandshake)));
      in_.queue->shut();
    }
  }
  if (setting_reply_ && setting_reply_->deadline() && at >= *setting_reply_->deadline())
    setting_reply_->give_fallback();
  in_.queue->expire_replies(at);
  if (stop_deadline_ && at >= *stop_deadline_ && state_ == State::Closing) return end_with(std::nullopt);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!it->second.deadline || at < *it->second.deadline) {
      ++it;
      continue;
    }
    const std::int64_t id = it->first;
    Pending p = std::move(it->second);
    it = pending_.erase(it);
    notify("$/cancel_request", json{{"requestId", id}});
    const std::string sentence =
        "This agent did not answer " + p.method + " within " + std::to_string(in_.timeouts.answer.count()) + " ms.";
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

void Connection::not_json_rpc(std::string_view line) {
  std::lock_guard<std::mutex> lock(status().mu);
  push_acp_transcript_entry(status(), "stdout", "(not JSON-RPC)", false, text::lossy_utf8(line), "");
}

void Connection::handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (text::trim(line).empty()) return;
  if (!text::is_valid_utf8(line)) return not_json_rpc(line);
  JsonParseOptions options;
  options.depth_cap = kJsonDepth;
  auto parsed = parse_json(line, options);
  if (!parsed.ok() || !parsed->is_object() || member_or_null(parsed.value(), "jsonrpc") != "2.0")
    return not_json_rpc(line);
  json& m = parsed.value();
  const json params = m.contains("params") ? m["params"] : json(nullptr);
  if (m.contains("method") && m["method"].is_string()) {
    const std::string method = m["method"].get<std::string>();
    if (m.contains("id") && (m["id"].is_number_integer() || m["id"].is_string()))
      return handle_request(m["id"], method, params);
    if (!m.contains("id")) return handle_notification(method, params);
    return not_json_rpc(line);
  }
  if (m.contains("id") && (m.contains("result") || m.contains("error"))) {
    if (!m["id"].is_number_integer()) return;  // none of ours
    auto it = pending_.find(m["id"].get<std::int64_t>());
    if (it == pending_.end()) return;  // abandoned, or never asked: a late answer changes nothing
    Pending p = std::move(it->second);
    pending_.erase(it);
    if (m.contains("error")) {
      const AcpError e = error_of(m["error"]);
      p.done(nullptr, &e);
    } else {
      p.done(&m["result"], nullptr);
    }
    return;
  }
  not_json_rpc(line);
}

void Connection::handle_request(const json& id, const std::string& method, const json& params) {
  if (method == "session/request_permission") {
    json result = answer_permission_request(status(), params);
    return send_frame(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }
  {
    std::lock_guard<std::mutex> lock(status().mu);
    push_acp_transcript_entry(status(), "stdout", method, false, params.dump(), "");
  }
  send_frame(
      json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", kMethodNotFound}, {"message", "Method not found"}}}});
}

void Connection::handle_notification(const std::string& method, const json& params) {
  if (method == "session/update") return apply_session_update(status(), session_id_, params);
  std::lock_guard<std::mutex> lock(status().mu);
  push_acp_transcript_entry(status(), "stdout", method, false, params.dump(), "");
}

void Connection::read_stdout() {
  char buf[65536];
  // A bounded share per wake, so the queue and the deadlines are looked at between floods.
  for (int round = 0; round < 16 && !finished_; ++round) {
    const platform::IoStep step = platform::read_now(child_.stdout_fd, buf, sizeof buf);
    if (step.ended) {
      stdout_open_ = false;
      return;
    }
    if (step.bytes == 0) return;
    std::string_view chunk(buf, step.bytes);
    while (!chunk.empty() && !finished_) {
      const std::size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (line_.size() + piece.size() > kMaxLineBytes) return end_with_sentence(kOverlongLine);
      if (nl == std::string_view::npos) {
        line_.append(piece);
        break;
      }
      if (line_.empty()) {
        handle_line(piece);
      } else {
        line_.append(piece);
        handle_line(line_);
        line_.clear();
      }
      chunk.remove_prefix(nl + 1);
      if (state_ == State::Idle || state_ == State::Turn) serve_commands();
    }
  }
}

void Connection::read_stderr() {
  char buf[65536];
  for (int round = 0; round < 16; ++round) {
    const platform::IoStep step = platform::read_now(child_.stderr_fd, buf, sizeof buf);
    if (step.ended) {
      stderr_open_ = false;
      return;
    }
    if (step.bytes == 0) return;
    // Only the tail is kept, however much arrives.
    if (step.bytes >= kStderrTailBytes) {
      err_tail_.assign(buf + step.bytes - kStderrTailBytes, kStderrTailBytes);
    } else {
      err_tail_.append(buf, step.bytes);
      if (err_tail_.size() > kStderrTailBytes) err_tail_.erase(0, err_tail_.size() - kStderrTailBytes);
    }
  }
}

void Connection::flush_out() {
  while (out_at_ < out_.size() && child_.stdin_fd >= 0) {
    const platform::IoStep step = platform::write_now(child_.stdin_fd, std::string_view(out_).substr(out_at_));
    if (step.ended) {
      out_.clear(), out_at_ = 0;
      return;  // the agent closed its input; its output's end tells the rest
    }
    if (step.bytes == 0) return;
    out_at_ += step.bytes;
  }
  if (out_at_ == out_.size())
    out_.clear(), out_at_ = 0;
  else if (out_at_ > (1u << 20) && out_at_ > out_.size() / 2)
    out_.erase(0, out_at_), out_at_ = 0;
}

void Connection::teardown() {
  torn_down_ = true;
  // Input closed first: an agent that ends on its own is given the time to; the rest of its
  // tree goes with it.
  if (child_.stdin_fd >= 0) platform::close_descriptor(child_.stdin_fd), child_.stdin_fd = -1;
  if (!platform::wait_child(child_, now() + in_.timeouts.eof_grace)) {
    platform::ask_child_to_end(child_);
    platform::wait_child(child_, now() + in_.timeouts.term_grace);
  }
  platform::end_child(child_, now() + in_.timeouts.term_grace);
  for (int* fd : {&child_.stdout_fd, &child_.stderr_fd})
    if (*fd >= 0) platform::close_descriptor(*fd), *fd = -1;
}

void Connection::run() {
  std::vector<std::string> added;
  for (const auto& [name, value] : in_.launch.env) added.push_back(name + "=" + value);
  platform::SpawnRequest req;
  req.program = in_.launch.program;
  req.args = in_.launch.args;
  req.env = platform::environment_with(added);
  auto spawned = in_.group ? in_.group->spawn(req) : platform::spawn_process(req, {});
  if (!spawned.ok()) {
    const std::string sentence = agent_error_sentence(
        AcpError{kInternalError, spawned.error().text + " (os error " + std::to_string(spawned.error().error) + ")",
                 std::nullopt});
    in_.handshake->give(err(sentence));
    std::lock_guard<std::mutex> lock(status().mu);
    status().ended = sentence;
    return;
  }
  child_ = std::move(spawned.value());
  for (int fd : {child_.stdin_fd, child_.stdout_fd, child_.stderr_fd}) platform::set_nonblocking(fd);
  handshake_deadline_ = now() + in_.timeouts.handshake;
  start();

  while (!finished_) {
    flush_out();
    std::vector<platform::PollItem> items(4);
    items[0] = {child_.stdout_fd, stdout_open_, false};
    items[1] = {stderr_open_ ? child_.stderr_fd : -1, true, false};
    items[2] = {in_.queue->waker().fd(), true, false};
    items[3] = {out_.size() > out_at_ ? child_.stdin_fd : -1, false, true};
    std::optional<Instant> deadline = handshake_deadline_;
    auto sooner = [&](std::optional<Instant> t) {
      if (t && (!deadline || *t < *deadline)) deadline = t;
    };
    for (const auto& [id, p] : pending_) sooner(p.deadline);
    sooner(stop_deadline_);
    if (setting_reply_) sooner(setting_reply_->deadline());
    sooner(in_.queue->expire_replies(now()));
    if (!platform::wait_for_any(items, deadline)) {
      end_with(AcpError{kInternalError, "the app could not watch the agent's streams", std::nullopt});
      break;
    }
    if (items[1].readable) read_stderr();
    if (items[0].readable) read_stdout();
    if (finished_) break;
    if (!stdout_open_) {
      // The agent's output ended: its program is over, or about to be.
      std::optional<int> st = platform::wait_child(child_, now() + in_.timeouts.term_grace);
      if (stderr_open_) read_stderr();
      const std::string message = "the agent's program ended (" + platform::ending_words(st) +
                                  "); its last error output: " + text::lossy_utf8(text::trim(err_tail_));
      end_with(AcpError{kInternalError, message, std::nullopt});
      break;
    }
    if (items[2].readable) in_.queue->waker().drain();
    if (in_.queue->closed() &&
        (state_ == State::Initializing || state_ == State::SigningIn || state_ == State::Opening)) {
      end_with_sentence("The agent was stopped before it finished starting.");
      break;
    }
    if (state_ == State::Idle || state_ == State::Turn) serve_commands();
    check_deadlines();
    post_feed(status());
  }
  // Whatever was said last (a cancel) still goes out when the agent takes it at once.
  flush_out();
  teardown();
  // A start still waiting hears why; one answered already is not told twice.
  if (ending_) in_.handshake->give(err(*ending_));
  {
    std::lock_guard<std::mutex> lock(status().mu);
    status().connected = false;
    status().busy = false;
    status().ended = ending_.value_or("closed");
    feed_piece(status().feed, json{{"k", "closed"}});
  }
  post_feed(status());
  pending_.clear();
  if (setting_reply_) setting_reply_->give_fallback();
}

}  // namespace

void run_acp_connection(ConnectionInputs in) {
  std::shared_ptr<AcpSeatStatus> status = in.status;
  std::optional<std::string> failure = run_guarded("acp connection", [&] {
    Connection c(std::move(in));
    c.run();
  });
  if (!failure) return;
  // A fault of ours: the agent has been let go, and the page is told the seat is over.
  {
    std::lock_guard<std::mutex> lock(status->mu);
    status->connected = false;
    status->busy = false;
    status->ended = agent_error_sentence(AcpError{kInternalError, *failure, std::nullopt});
    feed_piece(status->feed, json{{"k", "closed"}});
  }
  post_feed(*status);
}

}  // namespace vantrel::acp
