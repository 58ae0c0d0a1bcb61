// `resident_send`: one message to the running seat and the wait for its answer.
#include <thread>

#include "common/text.h"
#include "door/door.h"
#include "host/log.h"
#include "media/media_store.h"
#include "seats/acp_parts.h"
#include "seats/resident_bridge.h"
#include "seats/resident_bridge_events.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

json refusal(std::string reason) {
  json out = json::object();
  out["ok"] = false;
  out["reason"] = std::move(reason);
  return out;
}

constexpr const char* kNoSeat = "No seat is connected, so there is nowhere to send.";

// The first block carries the typed text, the turn instruction and the marker, in that order;
// attached parts follow as blocks of their own, in the order given. The first block is sent even
// when the typed text is empty, since the marker travels in it.
json claude_user_message(const std::string& trimmed, const std::string& marker, const std::vector<PromptPart>& items) {
  json content = json::array();
  content.push_back(json{{"type", "text"}, {"text", trimmed + std::string(kTurnInstruction) + marker}});
  for (const PromptPart& item : items) {
    if (item.kind == PromptPart::Kind::Text) {
      content.push_back(json{{"type", "text"}, {"text", item.text}});
    } else {
      json source = json::object();
      source["type"] = "base64";
      source["media_type"] = item.mime;
      source["data"] = item.base64;
      content.push_back(json{{"type", "image"}, {"source", std::move(source)}});
    }
  }
  json message = json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  json out = json::object();
  out["type"] = "user";
  out["message"] = std::move(message);
  out["parent_tool_use_id"] = nullptr;
  return out;
}

// Codex gets no marker or instruction. Pictures go inline as data URLs, and an empty effort is
// left out of the request altogether.
json codex_turn_input(const std::string& thread_id, const std::string& effort, const std::string& trimmed,
                      const std::vector<PromptPart>& items) {
  json input = json::array();
  input.push_back(json{{"type", "text"}, {"text", trimmed}});
  for (const PromptPart& item : items) {
    if (item.kind == PromptPart::Kind::Text)
      input.push_back(json{{"type", "text"}, {"text", item.text}});
    else
      input.push_back(json{{"type", "image"}, {"url", "data:" + item.mime + ";base64," + item.base64}});
  }
  json out = json::object();
  out["threadId"] = thread_id;
  out["input"] = std::move(input);
  if (!effort.empty()) out["effort"] = effort;
  return out;
}

// Adds one and returns the new value, so a counter at 0 gives 1. A failed exchange reloads `v`, so
// two callers never get the same number until the counter reaches its maximum, where it stays.
std::uint64_t raise(std::atomic<std::uint64_t>& counter) {
  std::uint64_t v = counter.load();
  while (v != UINT64_MAX && !counter.compare_exchange_weak(v, v + 1)) {
  }
  return v == UINT64_MAX ? v : v + 1;
}

}  // namespace

// Sends one request and reads the answers channel until the answer with its id comes. Each answer
// taken off the channel is gone for other readers, so requests to one program must not wait at the
// same time.
Result<json, std::string> codex_request(SeatProcess& process, const std::string& method, json params,
                                        std::chrono::milliseconds limit) {
  // The id used is the value before the increment: a counter at 1 sends id 1 and leaves 2 for the
  // next request.
  std::uint64_t id = process.next_request_id.load();
  while (id != UINT64_MAX && !process.next_request_id.compare_exchange_weak(id, id + 1)) {
  }
  const std::string name = process.kind == SeatKind::Codex ? "Codex" : "Claude Code";
  // Set before the write, so time spent getting the line into the pipe counts against the same
  // limit as the wait for the answer.
  const auto deadline = platform::now() + limit;
  json request = json::object();
  request["method"] = method;
  request["id"] = id;
  request["params"] = std::move(params);
  if (auto failure = write_seat_line(*process.input, request, std::min(limit, seat_timings().write_patience)))
    return err(*failure);
  for (;;) {
    json message;
    switch (process.answers->receive(deadline, message)) {
      case AnswersChannel::Wait::TimedOut: return err(name + " did not answer " + method + " in time.");
      case AnswersChannel::Wait::Closed: return err(name + " closed before answering " + method + ".");
      case AnswersChannel::Wait::Message: break;
    }
    const json* got = json_at(message, "/id");
    // An answer to an earlier request that timed out may still be queued; it is dropped here and
    // the wait goes on. The sign is tested before the unsigned read, so a negative id cannot match
    // by wrapping.
    if (!got || !got->is_number_integer() || got->get<std::int64_t>() < 0 || got->get<std::uint64_t>() != id) continue;
    // A null "error" counts as no error, so an answer that carries both fields still yields its
    // result.
    if (const json* e = json_at(message, "/error"); e && !e->is_null()) {
      const json* why = json_at(*e, "/message");
      return err(name + " refused " + method + ": " +
                 (why && why->is_string() ? why->get<std::string>() : "no reason given"));
    }
    if (message.contains("result")) return message["result"];
    return err(name + " answered " + method + " with no result.");
  }
}

namespace {

// What the page asked to send: its text, trimmed, and the parts attached to it.
struct TurnMessage {
  std::string trimmed;
  std::vector<PromptPart> items;
};

// A missing or non-string "text" is read as empty, and missing "parts" as null, so neither stops
// the send by itself.
TurnMessage read_turn_message(const MediaHost* media, const json& args) {
  const json parts = args.contains("parts") ? args["parts"] : json(nullptr);
  TurnMessage message;
  message.items =
      attach_picture_parts(parts, [media](const std::string& ref) { return read_attached_asset(media, ref); });
  const std::string text = args.contains("text") && args["text"].is_string() ? args["text"].get<std::string>() : "";
  message.trimmed = std::string(text::trim(text));
  return message;
}

// The seat a turn goes to, as the bridge holds it at the turn's start.
struct LiveSeat {
  std::shared_ptr<SeatObservation> o;
  SeatKind kind = SeatKind::Claude;
  std::shared_ptr<SeatProcess> process;
};

// The slot and state locks are taken one after the other, never nested. The shared pointers copied
// out keep the observation and the process object alive for the whole turn, even if the bridge
// lets go of them meanwhile.
Result<LiveSeat, std::string> live_seat(SeatBridge& bridge) {
  LiveSeat seat;
  {
    std::lock_guard<std::mutex> lock(bridge.slot_mu);
    if (!bridge.slot.kind) return err(std::string(kNoSeat));
    seat.o = bridge.slot.observation;
    seat.kind = *bridge.slot.kind;
  }
  {
    std::lock_guard<std::mutex> lock(bridge.state_mu);
    seat.process = bridge.process;
  }
  if (!seat.process) return err(std::string(kNoSeat));
  return seat;
}

// Claude Code fetches its board tools once it starts; a turn before that would find none.
std::optional<std::string> await_board_tools(DoorState* door, const LiveSeat& seat, const SeatTimings& t) {
  const auto deadline = platform::now() + t.tools_wait;
  // The count must pass the one noted at launch: a program started at 3 is ready at 4. Without a
  // door the loop can end only by the seat ending or the deadline.
  while (!door || door->tool_lists.load() <= seat.process->tool_lists_at_launch) {
    {
      std::lock_guard<std::mutex> lock(seat.o->mu);
      if (seat.o->ended) return "Claude Code closed before its board tools loaded.";
    }
    if (platform::now() >= deadline) return "Claude Code's board tools did not finish loading. Reconnect the seat.";
    std::this_thread::sleep_for(t.poll);
  }
  return std::nullopt;
}

// Marks the seat busy with a fresh turn; a seat still busy with the last one refuses.
std::optional<std::string> open_turn(SeatObservation& o, SeatKind kind, const std::optional<std::string>& marker) {
  // Testing and setting `busy` under one lock lets only one of two simultaneous sends open a turn.
  std::lock_guard<std::mutex> lock(o.mu);
  if (o.busy) return "The seat is still working on the last message.";
  // An outcome left from an earlier turn would otherwise be returned at once as the answer to this
  // one.
  o.outcome.reset();
  o.busy = true;
  o.stop_flag = false;  // a stop meant for a turn that is over must not end this one
  o.turn_id.clear();    // this turn's id comes with its start
  o.last_error.clear();
  o.progress = SeatProgress{};
  SeatTurn turn;
  turn.marker = marker;
  turn.started_at_ms = unix_now_ms();
  // Only Claude Code echoes the turn's own message, so a Codex turn starts with this already met.
  turn.own_message_seen = kind == SeatKind::Codex;
  o.turn = std::move(turn);
  return std::nullopt;
}

// Sets a turn that will not finish aside, so the seat takes the next one.
void abandon_turn(SeatObservation& o, const std::string& why) {
  // `last_error` keeps the reason until the next turn opens and clears it.
  std::lock_guard<std::mutex> lock(o.mu);
  o.busy = false;
  o.turn.reset();
  o.last_error = why;
}

// Hands the message to the program: Codex by its turn/start request, Claude Code as a line on its
// input.
std::optional<std::string> deliver_turn(const LiveSeat& seat, const TurnMessage& message,
                                        const std::optional<std::string>& marker, const SeatTimings& t) {
  // `marker` must be set for any seat but Codex, as it is dereferenced without a test. The turn
  // must already be open, because the program may start answering before this returns.
  SeatProcess& process = *seat.process;
  if (seat.kind != SeatKind::Codex)
    return write_seat_line(*process.input, claude_user_message(message.trimmed, *marker, message.items),
                           t.write_patience);
  auto started = codex_request(process, "turn/start",
                               codex_turn_input(process.thread_id, process.effort, message.trimmed, message.items),
                               t.codex_turn_start);
  if (!started.ok()) return started.error();
  if (const json* id = json_at(started.value(), "/turn/id"); id && id->is_string()) {
    std::lock_guard<std::mutex> lock(seat.o->mu);
    // The turn may have been set aside while the request waited, and then no id is stored. An id
    // that is already there is kept.
    if (seat.o->turn && seat.o->turn_id.empty()) seat.o->turn_id = id->get<std::string>();
  }
  return std::nullopt;
}

// The turn's answer once it has one: set aside by a stop, or its outcome.
std::optional<json> turn_answer(SeatObservation& o) {
  // A stop is looked at before the outcome, so it wins when both are present. Either one is
  // cleared as it is taken, so it answers a single send.
  std::lock_guard<std::mutex> lock(o.mu);
  if (o.stop_flag) {
    // The stop has set the turn aside already.
    o.stop_flag = false;
    o.busy = false;
    // An outcome that came in alongside the stop is thrown away with it.
    o.outcome.reset();
    json out = json::object();
    // A stopped turn is reported as a success with empty text; "stopped" is what tells it from a
    // real empty answer.
    out["ok"] = true;
    out["text"] = "";
    out["stopped"] = true;
    return out;
  }
  if (!o.outcome) return std::nullopt;
  TurnOutcome outcome = std::move(*o.outcome);
  o.outcome.reset();
  if (!outcome.ok) return refusal(outcome.reason);
  json out = json::object();
  out["ok"] = true;
  out["text"] = outcome.text;
  return out;
}

// The answer is looked for before the clock, so one that arrived during the last sleep is still
// returned after the deadline has passed.
json await_turn_answer(SeatObservation& o, const SeatTimings& t) {
  const auto deadline = platform::now() + t.turn_budget;
  for (;;) {
    if (std::optional<json> answer = turn_answer(o)) return std::move(*answer);
    if (platform::now() >= deadline) {
      // This frees the seat for another message but does not end the program, hence the wording of
      // the refusal.
      abandon_turn(o, "the seat ran past its turn budget");
      return refusal("The seat did not answer within " + std::to_string(t.turn_budget.count() / 1000) +
                     " seconds. It may still be working; reconnect to start clean.");
    }
    std::this_thread::sleep_for(t.poll);
  }
}

}  // namespace

// Runs one turn from start to end on the calling thread, which stays blocked until an answer, a
// stop, a failure or the turn budget. Failures come back as `ok` false with a reason.
json send_seat_turn(SeatBridge& bridge, DoorState* door, const MediaHost* media, const json& args) {
  const SeatTimings t = seat_timings();
  const TurnMessage message = read_turn_message(media, args);
  // Attached parts alone are enough to send.
  if (message.trimmed.empty() && message.items.empty()) return refusal("There was nothing to send.");
  auto found = live_seat(bridge);
  if (!found.ok()) return refusal(found.error());
  const LiveSeat& seat = found.value();
  if (seat.kind == SeatKind::Claude) {
    if (auto failure = await_board_tools(door, seat, t)) return refusal(*failure);
  }
  // Tested after the wait for the tools, since the program may have exited during it.
  if (seat.process->exited()) return refusal("The seat's program has ended. Reconnect it.");

  // The number is taken before the turn opens because the marker is built from it and stored with
  // the turn. A send refused as busy has used up its number, so gaps are normal.
  const std::uint64_t number = raise(seat.process->turn_counter);
  std::optional<std::string> marker;
  if (seat.kind == SeatKind::Claude) marker = turn_marker(number, message.trimmed);
  if (auto failure = open_turn(*seat.o, seat.kind, marker)) return refusal(*failure);
  if (auto failure = deliver_turn(seat, message, marker, t)) {
    // Without this the seat would stay busy and refuse the messages that follow.
    abandon_turn(*seat.o, *failure);
    return refusal(*failure);
  }
  return await_turn_answer(*seat.o, t);
}

}  // namespace vantrel
