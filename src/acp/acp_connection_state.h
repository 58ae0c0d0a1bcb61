#pragma once
// One connection's state record and its steps, in two halves: acp_connection.cpp holds the
// program, its streams, the JSON-RPC framing and the poll loop; acp_session.cpp the session
// driver (handshake, sign-in, session, commands, turns, deadlines). Everything runs on the
// connection's one thread. Only those two files include this.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acp/acp_connection.h"

namespace vantrel::acp {

using platform::Instant;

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
  // Frames out and the run's end (acp_connection.cpp), all but fail_handshake.
  void send_frame(const json& frame);
  std::int64_t request(const std::string& method, json params, bool bounded, Done done);
  void notify(const std::string& method, json params);
  void fail_handshake(const std::string& sentence, AcpError error);
  // Ends the run: without an error it is "closed"; an error is shown as its sentence.
  void end_with(std::optional<AcpError> error);
  void end_with_sentence(std::string sentence);

  // The session driver (acp_session.cpp).
  void start();
  void after_initialize(const json* result, const AcpError* error);
  void sign_in();
  void open_session();
  void serve_commands();
  void take(AcpCommand c);
  void start_turn(json blocks);
  void end_turn(const json* result, const AcpError* error);
  void check_deadlines();

  // The agent's streams and the JSON-RPC framing (acp_connection.cpp).
  void read_stdout();
  void read_stderr();
  void handle_line(std::string_view line);
  void not_json_rpc(std::string_view line);
  void handle_request(const json& id, const std::string& method, const json& params);
  void handle_notification(const std::string& method, const json& params);
  void flush_out();
  void teardown();

  // The poll loop's steps (acp_connection.cpp).
  bool spawn_program();
  std::optional<Instant> next_deadline();
  void wake();
  void program_ended();
  void close_down();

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

}  // namespace vantrel::acp
