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

std::uint64_t raise(std::atomic<std::uint64_t>& counter) {
  std::uint64_t v = counter.load();
  while (v != UINT64_MAX && !counter.compare_exchange_weak(v, v + 1)) {
  }
  return v == UINT64_MAX ? v : v + 1;
}

}  // namespace

Result<json, std::string> codex_request(SeatProcess& process, const std::string& method, json params,
                                        std::chrono::milliseconds limit) {
  std::uint64_t id = process.next_request_id.load();
  while (id != UINT64_MAX && !process.next_request_id.compare_exchange_weak(id, id + 1)) {
  }
  const std::string name = process.kind == SeatKind::Codex ? "Codex" : "Claude Code";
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
    if (!got || !got->is_number_integer() || got->get<std::int64_t>() < 0 || got->get<std::uint64_t>() != id) continue;
    if (const json* e = json_at(message, "/error"); e && !e->is_null()) {
      const json* why = json_at(*e, "/message");
      return err(name + " refused " + method + ": " +
                 (why && why->is_string() ? why->get<std::string>() : "no reason given"));
    }
    if (message.contains("result")) return message["result"];
    return err(name + " answered " + method + " with no result.");
  }
}

json send_seat_turn(SeatBridge& bridge, DoorState* door, const MediaHost* media, const json& args) {
  const SeatTimings t = seat_timings();
  const json parts = args.contains("parts") ? args["parts"] : json(nullptr);
  const std::vector<PromptPart> items =
      attach_picture_parts(parts, [media](const std::string& ref) { return read_attached_asset(media, ref); });
  const std::string text = args.contains("text") && args["text"].is_string() ? args["text"].get<std::string>() : "";
  const std::string trimmed(text::trim(text));
  if (trimmed.empty() && items.empty()) return refusal("There was nothing to send.");

  std::shared_ptr<SeatObservation> o;
  SeatKind kind;
  {
    std::lock_guard<std::mutex> lock(bridge.slot_mu);
    if (!bridge.slot.kind) return refusal(kNoSeat);
    o = bridge.slot.observation;
    kind = *bridge.slot.kind;
  }
  std::shared_ptr<SeatProcess> process;
  {
    std::lock_guard<std::mutex> lock(bridge.state_mu);
    process = bridge.process;
  }
  if (!process) return refusal(kNoSeat);

  if (kind == SeatKind::Claude) {
    // The program fetches its board tools once it starts; a turn before that would find none.
    const auto deadline = platform::now() + t.tools_wait;
    while (!door || door->tool_lists.load() <= process->tool_lists_at_launch) {
      {
        std::lock_guard<std::mutex> lock(o->mu);
        if (o->ended) return refusal("Claude Code closed before its board tools loaded.");
      }
      if (platform::now() >= deadline)
        return refusal("Claude Code's board tools did not finish loading. Reconnect the seat.");
      std::this_thread::sleep_for(t.poll);
    }
  }
  if (process->exited()) return refusal("The seat's program has ended. Reconnect it.");

  const std::uint64_t number = raise(process->turn_counter);
  std::optional<std::string> marker;
  if (kind == SeatKind::Claude) marker = turn_marker(number, trimmed);
  {
    std::lock_guard<std::mutex> lock(o->mu);
    if (o->busy) return refusal("The seat is still working on the last message.");
    o->outcome.reset();
    o->busy = true;
    o->stop_flag = false;  // a stop meant for a turn that is over must not end this one
    o->turn_id.clear();    // this turn's id comes with its start
    o->last_error.clear();
    o->progress = SeatProgress{};
    SeatTurn turn;
    turn.marker = marker;
    turn.started_at_ms = unix_now_ms();
    turn.own_message_seen = kind == SeatKind::Codex;
    o->turn = std::move(turn);
  }

  std::optional<std::string> failure;
  if (kind == SeatKind::Codex) {
    auto started =
        codex_request(*process, "turn/start", codex_turn_input(process->thread_id, process->effort, trimmed, items),
                      t.codex_turn_start);
    if (!started.ok()) {
      failure = started.error();
    } else if (const json* id = json_at(started.value(), "/turn/id"); id && id->is_string()) {
      std::lock_guard<std::mutex> lock(o->mu);
      if (o->turn && o->turn_id.empty()) o->turn_id = id->get<std::string>();
    }
  } else {
    failure = write_seat_line(*process->input, claude_user_message(trimmed, *marker, items), t.write_patience);
  }
  if (failure) {
    std::lock_guard<std::mutex> lock(o->mu);
    o->busy = false;
    o->turn.reset();
    o->last_error = *failure;
    return refusal(*failure);
  }

  const auto deadline = platform::now() + t.turn_budget;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(o->mu);
      if (o->stop_flag) {
        // The stop has set the turn aside already.
        o->stop_flag = false;
        o->busy = false;
        o->outcome.reset();
        json out = json::object();
        out["ok"] = true;
        out["text"] = "";
        out["stopped"] = true;
        return out;
      }
      if (o->outcome) {
        TurnOutcome outcome = std::move(*o->outcome);
        o->outcome.reset();
        if (!outcome.ok) return refusal(outcome.reason);
        json out = json::object();
        out["ok"] = true;
        out["text"] = outcome.text;
        return out;
      }
    }
    if (platform::now() >= deadline) {
      std::lock_guard<std::mutex> lock(o->mu);
      o->busy = false;
      o->turn.reset();
      o->last_error = "the seat ran past its turn budget";
      return refusal("The seat did not answer within " + std::to_string(t.turn_budget.count() / 1000) +
                     " seconds. It may still be working; reconnect to start clean.");
    }
    std::this_thread::sleep_for(t.poll);
  }
}

}  // namespace vantrel
