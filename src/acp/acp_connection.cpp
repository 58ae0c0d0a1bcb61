#include "acp/acp_connection.h"

#include <sys/wait.h>

#include "acp/acp_connection_state.h"
#include "acp/acp_updates.h"
#include "common/json_text.h"
#include "common/text.h"
#include "host/answer.h"
#include "host/log.h"
#include "platform/files.h"

namespace vantrel::acp {

using platform::now;

namespace {

AcpError error_of(const json& e) {
  AcpError out;
  if (e.is_object()) {
    if (e.contains("code") && e["code"].is_number_integer()) out.code = e["code"].get<int>();
    if (e.contains("message") && e["message"].is_string()) out.message = e["message"].get<std::string>();
    if (e.contains("data")) out.data = e["data"];
  }
  return out;
}

}  // namespace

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

// Starts the agent's program with its streams made non-blocking; a program that cannot start
// is the start's answer and the seat's end.
bool Connection::spawn_program() {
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
    return false;
  }
  child_ = std::move(spawned.value());
  for (int fd : {child_.stdin_fd, child_.stdout_fd, child_.stderr_fd}) platform::set_nonblocking(fd);
  return true;
}

// The soonest of every wait: the handshake, each bounded request, a closing turn, a setting's
// reply and the queued replies (which this expires as it looks).
std::optional<Instant> Connection::next_deadline() {
  std::optional<Instant> deadline = handshake_deadline_;
  auto sooner = [&](std::optional<Instant> t) {
    if (t && (!deadline || *t < *deadline)) deadline = t;
  };
  for (const auto& [id, p] : pending_) sooner(p.deadline);
  sooner(stop_deadline_);
  if (setting_reply_) sooner(setting_reply_->deadline());
  sooner(in_.queue->expire_replies(now()));
  return deadline;
}

// The agent's output ended: its program is over, or about to be.
void Connection::program_ended() {
  std::optional<int> st = platform::wait_child(child_, now() + in_.timeouts.term_grace);
  if (stderr_open_) read_stderr();
  const std::string message = "the agent's program ended (" + platform::ending_words(st) +
                              "); its last error output: " + text::lossy_utf8(text::trim(err_tail_));
  end_with(AcpError{kInternalError, message, std::nullopt});
}

// One round of the poll loop: what is due written, the streams and the queue waited on, what
// arrived handled, the deadlines checked.
void Connection::wake() {
  flush_out();
  std::vector<platform::PollItem> items(4);
  items[0] = {child_.stdout_fd, stdout_open_, false};
  items[1] = {stderr_open_ ? child_.stderr_fd : -1, true, false};
  items[2] = {in_.queue->waker().fd(), true, false};
  items[3] = {out_.size() > out_at_ ? child_.stdin_fd : -1, false, true};
  if (!platform::wait_for_any(items, next_deadline()))
    return end_with(AcpError{kInternalError, "the app could not watch the agent's streams", std::nullopt});
  if (items[1].readable) read_stderr();
  if (items[0].readable) read_stdout();
  if (finished_) return;
  if (!stdout_open_) return program_ended();
  if (items[2].readable) in_.queue->waker().drain();
  if (in_.queue->closed() && (state_ == State::Initializing || state_ == State::SigningIn || state_ == State::Opening))
    return end_with_sentence("The agent was stopped before it finished starting.");
  if (state_ == State::Idle || state_ == State::Turn) serve_commands();
  check_deadlines();
  post_feed(status());
}

// After the loop: the program let go and the page told how the seat ended.
void Connection::close_down() {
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

void Connection::run() {
  if (!spawn_program()) return;
  handshake_deadline_ = now() + in_.timeouts.handshake;
  start();
  while (!finished_) wake();
  close_down();
}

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
