#pragma once
// The seat bridge: the resident seat's shared state, as the start-up builds it once for the
// life of the app. It holds the kill-on-close group every agent program is started in, the
// running seat's program (`SeatProcess`, behind the state lock), the seat slot (the running
// seat's observation and kind), the record of the last stop, and what keeps connects apart.
//
// Lock order, each held only for a short copy or update and never across a wait on a program:
// slot, observation, state, stop record. The input pipe's own lock is taken with none of the
// others held, so a program that does not read its input holds up nobody but its own writer.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_group.h"
#include "platform/clock.h"
#include "seats/resident_bridge_transcript.h"
#include "seats/seat_feed.h"

namespace vantrel {

using json = nlohmann::ordered_json;

enum class SeatKind { Claude, Codex };
const char* seat_key(SeatKind kind);           // "claude", "codex"
const char* seat_program_name(SeatKind kind);  // "Claude Code", "Codex"

// What of the open turn's text has gone to the page as it was written (`resident_bridge_stream`).
struct SeatTurnStream {
  std::string held;         // text that may yet be the start of a turn marker
  std::string item;         // Codex: the message the last piece of text belonged to
  bool skip_break = false;  // a marker was taken out at a line's start: the break after it goes too
  bool line_start = true;
  bool said = false;      // some text went to the page in this turn
  bool new_block = true;  // a new message or block began: a blank line goes before its text
  bool pieces = false;    // the program sends its text in pieces, so its whole messages are not sent again
};

// The open turn (while a `resident_send` waits for it).
struct SeatTurn {
  std::string reply_text;          // Claude Code: the latest assistant text of this turn
  std::string final_answer;        // the text after the marker line; Codex: the final-answer message
  std::string last_agent_message;  // Codex: the latest other agent message
  std::optional<std::string> marker;
  std::uint64_t started_at_ms = 0;
  bool own_message_seen = false;  // Claude Code: this turn's own message was echoed back
  SeatTurnStream stream;
};

struct TurnOutcome {
  std::string text;
  std::string reason;
  bool ok = false;
};

struct SeatProgress {
  std::string kind;  // "", "servers", "thinking", "tool", "step", "limited", "wrapping"
  std::string tool;
  std::uint64_t thinking_tokens = 0;
  std::uint64_t limit_resets_at_s = 0;
  std::uint64_t at_ms = 0;
  std::uint32_t steps = 0;
  std::uint32_t servers_ready = 0;
  std::uint32_t servers_total = 0;
};

// Why an open turn is lost when the program's output ends.
enum class AbandonReason { Ended, Disconnected, Restarted };

// What the readers see of one running seat, shared with the turns, stop, steer and status.
struct SeatObservation {
  std::mutex mu;
  std::string turn_id;  // Codex: the running turn's id
  std::string last_event;
  std::string last_error;
  std::deque<std::string> stderr_tail;  // the newest 16 lines
  std::string tools_failed;
  SeatProgress progress;
  Transcript transcript;
  SeatFeed feed;  // the open turn as it happens, for the page
  std::optional<SeatTurn> turn;
  std::optional<TurnOutcome> outcome;
  std::optional<SeatTurn> stopped_turn;
  std::string stopped_turn_id;  // Codex: the id the stopped turn ran under
  std::optional<TurnOutcome> tossed;
  std::uint64_t tossed_seq = 0;
  std::uint64_t last_event_at_ms = 0;
  bool busy = false;
  bool ended = false;
  bool stderr_ended = false;  // the error stream was read to its end
  std::condition_variable stderr_done;
  bool stop_flag = false;
  AbandonReason abandon = AbandonReason::Ended;
};

// The program's standard input: whole lines, one writer at a time.
struct SeatInput {
  explicit SeatInput(int descriptor);
  ~SeatInput();
  SeatInput(const SeatInput&) = delete;
  SeatInput& operator=(const SeatInput&) = delete;

  std::timed_mutex mu;  // the input-pipe lock
  int fd;               // non-blocking
  bool cut = false;     // a line was left half written: nothing more can follow it
  bool unread = false;  // a whole line was left unread: what follows would land after a refused one
};

// The JSON-RPC answers the output reader hands to the one request that waits for them.
class AnswersChannel {
 public:
  // False once the receiving side is gone.
  bool send(json message);
  void close_sending();    // the reader ended
  void close_receiving();  // the seat was dropped
  enum class Wait { Message, TimedOut, Closed };
  Wait receive(platform::Instant deadline, json& out);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<json> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// The running seat's program, stored in the state lock once it is up.
struct SeatProcess {
  SeatProcess() = default;
  ~SeatProcess();
  SeatProcess(const SeatProcess&) = delete;
  SeatProcess& operator=(const SeatProcess&) = delete;

  SeatKind kind = SeatKind::Claude;
  pid_t pid = -1;
  std::string model, effort;
  bool web = false, fast = false;
  std::string program;  // the path started, as display text
  std::vector<std::string> args;
  std::string cwd;
  std::uint64_t started_at_ms = 0;
  std::string thread_id;  // Codex: the thread every turn uses; Claude Code: "claude-stream"
  std::size_t env_pairs = 0;
  std::uint64_t tool_lists_at_launch = 0;  // the door's tool-list count when this program started
  std::atomic<std::uint64_t> next_request_id{1};
  std::atomic<std::uint64_t> turn_counter{0};
  std::shared_ptr<SeatInput> input;
  std::shared_ptr<SeatObservation> observation;
  std::shared_ptr<AnswersChannel> answers;

  // The program and the keeper of its tree.
  void hold(platform::Child child);
  // Whether the program has exited (or was ended here), without waiting.
  bool exited();
  // How a program that has exited ended ("signal 9"), waiting for its status at most `patience`.
  std::string ending(std::chrono::milliseconds patience);
  // Ends the program and everything it started, waiting for that at most until the deadline.
  void end(platform::Instant deadline);

 private:
  std::mutex child_mu_;
  std::optional<platform::Child> child_;
};

struct SeatSlot {
  std::optional<SeatKind> kind;  // none while no seat runs
  std::shared_ptr<SeatObservation> observation;
};

struct SeatStopRecord {
  std::uint64_t seq = 0;
  std::uint64_t asked_at_ms = 0;
  bool asked_the_program = false;
};

// A connect between the start of its program and the program's registration (the Codex
// handshake): a disconnect meanwhile ends it.
struct StartingSeat {
  std::shared_ptr<SeatProcess> process;
  bool cancelled = false;
};

struct SeatBridge {
  SeatBridge() = default;
  // The release: a running program is ended with everything it started.
  ~SeatBridge();
  SeatBridge(const SeatBridge&) = delete;
  SeatBridge& operator=(const SeatBridge&) = delete;

  std::shared_ptr<platform::ChildGroup> group;  // null when the group could not be made
  bool kill_on_close = false;                   // the group ends its children with the app
  std::string own_program;                      // what the seat's bridge child runs: empty for this executable

  std::mutex state_mu;
  std::shared_ptr<SeatProcess> process;

  std::mutex slot_mu;
  SeatSlot slot;

  std::mutex stop_mu;
  SeatStopRecord stop;

  std::mutex connect_mu;  // one connect at a time; a second waits
  std::mutex starting_mu;
  std::shared_ptr<StartingSeat> starting;
};

// The kill-on-close group of the agent programs and their probes: one per process.
std::shared_ptr<platform::ChildGroup> seat_child_group();

// The bridge around the process's group (the app still starts when the group cannot be made).
std::shared_ptr<SeatBridge> make_seat_bridge();

}  // namespace vantrel
