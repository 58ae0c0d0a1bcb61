// Disconnect, stop and steer: ending the seat's program, interrupting its turn, adding words to
// a running Codex turn.
#include <atomic>

#include "common/text.h"
#include "host/log.h"
#include "seats/resident_bridge.h"
#include "seats/resident_bridge_events.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

// One counter for every stop and steer message of the process.
std::atomic<std::uint64_t> g_stop_ids{kFirstStopRequestId};

// Returns the old value, so the first id is 900000. The increment is atomic, so concurrent stops
// and steers never share an id.
std::uint64_t next_stop_id() { return g_stop_ids.fetch_add(1); }

json refusal(std::string reason) {
  json out = json::object();
  out["ok"] = false;
  out["reason"] = std::move(reason);
  return out;
}

// The copy keeps the process object alive after the lock is released, even if a disconnect takes
// it out of the bridge meanwhile.
std::shared_ptr<SeatProcess> running(SeatBridge& bridge) {
  std::lock_guard<std::mutex> lock(bridge.state_mu);
  return bridge.process;
}

// Codex gets a JSON-RPC request that names the thread and the turn. Claude Code gets a control
// request with a text id such as "vantrel-stop-900000" and no turn, so turn_id is unused for it.
json interrupt_message(SeatKind kind, const std::string& thread_id, const std::string& turn_id) {
  json out = json::object();
  const std::uint64_t id = next_stop_id();
  if (kind == SeatKind::Codex) {
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out["method"] = "turn/interrupt";
    out["params"] = json{{"threadId", thread_id}, {"turnId", turn_id}};
  } else {
    out["type"] = "control_request";
    out["request_id"] = "vantrel-stop-" + std::to_string(id);
    out["request"] = json{{"subtype", "interrupt"}, {"reason", "user-cancel"}};
  }
  return out;
}

}  // namespace

// Shared by disconnect and by a launch that replaces the seat; the reason tells the two apart.
// Returns false when no process was registered.
bool stop_seat_process(SeatBridge& bridge, AbandonReason reason) {
  {
    // The slot is emptied first, so a stop or steer arriving now finds no seat while the program
    // is still being ended.
    std::lock_guard<std::mutex> lock(bridge.slot_mu);
    bridge.slot = {};
  }
  std::shared_ptr<SeatProcess> process;
  {
    std::lock_guard<std::mutex> lock(bridge.state_mu);
    // Swapping under the lock hands the process to exactly one caller; a second stop at the same
    // time gets null and returns false.
    process.swap(bridge.process);
  }
  if (!process) return false;
  {
    // The reason is stored before the program is ended, so it is already there when its output
    // closes.
    std::lock_guard<std::mutex> lock(process->observation->mu);
    process->observation->abandon = reason;
    // What the program says from now on is for no one.
    feed_forget(process->observation->feed);
  }
  process->end(platform::now() + seat_timings().end_wait);
  write_log_record("resident.stop", LogOutcome::Ok,
                   "the " + std::string(seat_program_name(process->kind)) + " seat was disconnected");
  return true;
}

json disconnect_seat(SeatBridge& bridge) {
  // A seat still starting (the Codex handshake) is ended too; its connect answers so.
  std::shared_ptr<StartingSeat> starting;
  {
    std::lock_guard<std::mutex> lock(bridge.starting_mu);
    // The flag is set under the lock launch_seat holds when it registers. A second disconnect sees
    // it set and does not end the same program twice.
    if (bridge.starting && !bridge.starting->cancelled) {
      bridge.starting->cancelled = true;
      starting = bridge.starting;
    }
  }
  if (starting) {
    {
      std::lock_guard<std::mutex> lock(starting->process->observation->mu);
      starting->process->observation->abandon = AbandonReason::Disconnected;
    }
    starting->process->end(platform::now() + seat_timings().end_wait);
  }
  // stop_seat_process stands on the left of || so that it runs even when a starting seat was
  // found.
  const bool stopped = stop_seat_process(bridge, AbandonReason::Disconnected) || starting != nullptr;
  json out = json::object();
  out["ok"] = true;
  out["stopped"] = stopped;
  return out;
}

// Ends the turn in the app's own state first and tells the program second, so the stop counts even
// if the program cannot be told. The seat stays connected.
json stop_seat_turn(SeatBridge& bridge) {
  std::shared_ptr<SeatObservation> o;
  SeatKind kind;
  {
    std::lock_guard<std::mutex> lock(bridge.slot_mu);
    if (!bridge.slot.kind) return json{{"ok", true}, {"stopped", false}, {"note", "no seat is connected"}};
    o = bridge.slot.observation;
    kind = *bridge.slot.kind;
  }
  std::string turn_id;
  {
    std::lock_guard<std::mutex> lock(o->mu);
    if (!o->busy && !o->turn) return json{{"ok", true}, {"stopped", false}, {"note", "nothing was running"}};
    o->stop_flag = true;
    turn_id = o->turn_id;
    // Set aside at once, so an end the program sends from here on is this turn's late end,
    // never the answer of the turn that waits.
    if (o->turn) {
      o->stopped_turn = std::move(o->turn);
      o->stopped_turn_id = o->turn_id;
      o->turn.reset();
    }
  }
  // The program is told if it takes the line at once; the stop itself never waits for it.
  bool asked = false;
  // write_seat_line returns a text on failure, so asked is true only when the line was written.
  // With no process left it stays false.
  if (std::shared_ptr<SeatProcess> process = running(bridge))
    asked = !write_seat_line(*process->input, interrupt_message(kind, process->thread_id, turn_id),
                             seat_timings().stop_write);
  const std::uint64_t at = unix_now_ms();
  std::uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(bridge.stop_mu);
    // Stays at the maximum instead of wrapping to 0, so the number never goes backwards.
    if (bridge.stop.seq < UINT64_MAX) ++bridge.stop.seq;
    bridge.stop.asked_at_ms = at;
    bridge.stop.asked_the_program = asked;
    seq = bridge.stop.seq;
  }
  write_log_record("resident.stop", LogOutcome::Ok,
                   asked ? "the turn was stopped and the program was told; the seat stays up"
                         : "the turn was stopped locally; the program could not be told");
  json out = json::object();
  out["ok"] = true;
  out["stopped"] = true;
  out["askedTheProgram"] = asked;
  out["stopSeq"] = seq;
  return out;
}

json steer_seat_turn(SeatBridge& bridge, const std::string& text) {
  const std::string trimmed(text::trim(text));
  if (trimmed.empty()) return refusal("There was nothing to steer with.");
  std::shared_ptr<SeatObservation> o;
  SeatKind kind;
  {
    std::lock_guard<std::mutex> lock(bridge.slot_mu);
    if (!bridge.slot.kind) return refusal("No seat is connected, so there is nothing to steer.");
    o = bridge.slot.observation;
    kind = *bridge.slot.kind;
  }
  if (kind == SeatKind::Claude)
    return refusal("Claude Code has no way to steer a turn that is already running. Stop it, then say the new thing.");
  std::string turn_id;
  {
    std::lock_guard<std::mutex> lock(o->mu);
    turn_id = o->turn_id;
    if (!o->busy && !o->turn) return refusal("Nothing is running, so there is no turn to steer. Send it instead.");
  }
  // Codex is sent the expected turn id below, so without one the message could not name its turn.
  if (turn_id.empty())
    return refusal(
        "That turn never said which turn it is, so there is nothing to steer. Stop it and send the new thing.");
  // The seat may have been disconnected since the slot was read above, so the process is looked up
  // afresh.
  std::shared_ptr<SeatProcess> process = running(bridge);
  if (!process) return refusal("No seat is connected, so there is nothing to steer.");
  json message = json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = next_stop_id();
  message["method"] = "turn/steer";
  json input = json::array({json{{"type", "text"}, {"text", trimmed}}});
  message["params"] = json{{"threadId", process->thread_id}, {"expectedTurnId", turn_id}, {"input", std::move(input)}};
  // Success means the line was written; the program's answer to it is not awaited here.
  if (auto failure = write_seat_line(*process->input, message, seat_timings().write_patience)) return refusal(*failure);
  write_log_record("resident.steer", LogOutcome::Ok, "the running turn was steered");
  json out = json::object();
  out["ok"] = true;
  out["steered"] = true;
  return out;
}

}  // namespace vantrel
