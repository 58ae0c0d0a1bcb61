// What the page polls (`resident_status`) and the session view (`resident_session`).
#include <map>

#include "common/text.h"
#include "host/log.h"
#include "platform/threads.h"
#include "seats/resident_bridge.h"
#include "seats/resident_bridge_launch_line.h"
#include "seats/seat_cli_cache.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

// Takes no lock itself: add_turn_state calls it while holding the observation's mutex, which keeps
// the fields from changing halfway.
json progress_json(const SeatProgress& p) {
  json out = json::object();
  out["kind"] = p.kind;
  out["steps"] = p.steps;
  out["tool"] = p.tool;
  out["thinkingTokens"] = p.thinking_tokens;
  out["limitResetsAtS"] = p.limit_resets_at_s;
  out["serversReady"] = p.servers_ready;
  out["serversTotal"] = p.servers_total;
  out["atMs"] = p.at_ms;
  return out;
}

// Rounds down to whole seconds: 1999 ms reads "1s".
std::string seconds(std::uint64_t ms) { return std::to_string(ms / 1000) + "s"; }

// Gives 0 when the earlier time lies ahead of now, as after a clock step; the unsigned subtraction
// would otherwise wrap to an enormous age.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Takes just the number of variables, so neither their names nor their values can reach the
// report.
std::string env_omitted(std::size_t count) {
  if (count == 0) return "No environment variables were added to this seat's launch.";
  if (count == 1) return "1 variable is deliberately not shown \u2014 it carries this session's credential.";
  return std::to_string(count) + " variables are deliberately not shown \u2014 one carries this session's credential.";
}

// What the report says of the seat's program, taken from it once.
struct ProcessLook {
  // Both stay false when the bridge holds no process; otherwise exactly one of them is true.
  bool connected = false, ended = false;
  json facts = json::object();
  // What the ended seat said last is reported once, with its end.
  std::optional<std::string> last_error, tools_failed;
  std::optional<std::deque<std::string>> tail;
  std::optional<std::string> ended_how;
};

// An ended program leaves the bridge, and its slot when the slot still holds its observation.
void release_ended(SeatBridge& bridge, std::shared_ptr<SeatProcess> process) {
  // Records whether this call is the one that took the process out. If another poll has already
  // done so, or a newer process has moved in, the slot is left alone. The two mutexes are taken
  // one after the other, never nested.
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(bridge.state_mu);
    if (bridge.process == process) bridge.process.reset(), taken = true;
  }
  if (taken) {
    std::lock_guard<std::mutex> lock(bridge.slot_mu);
    // The slot may already belong to a newer seat, so it is cleared only while it still holds this
    // process's observation.
    if (bridge.slot.observation == process->observation) bridge.slot = {};
  }
  // Reaping what is left of it may take a moment: never on the poll's time.
  if (!platform::spawn_detached([p = std::move(process)]() mutable { p.reset(); })) process.reset();
}

// Copies the pointer under state_mu and then works without that lock, the shared ownership keeping
// the process alive meanwhile. The poll that finds the program ended collects its last words and
// releases it, so later polls find no process and return the empty look. That is how the end comes
// to be reported once.
ProcessLook look_at_process(SeatBridge& bridge) {
  std::shared_ptr<SeatProcess> process;
  {
    std::lock_guard<std::mutex> lock(bridge.state_mu);
    process = bridge.process;
  }
  ProcessLook look;
  if (!process) return look;
  look.facts["provider"] = seat_key(process->kind);
  look.facts["model"] = process->model;
  look.facts["effort"] = process->effort;
  look.facts["web"] = process->web;
  look.facts["pid"] = process->pid;
  look.facts["cli"] = process->program;
  look.facts["connectedAtMs"] = process->started_at_ms;
  // Asked once and reused, so that connected and ended cannot contradict each other if the program
  // exits in between.
  look.ended = process->exited();
  look.connected = !look.ended;
  if (!look.ended) return look;
  // It has exited, so its status is there at once or all but.
  look.ended_how = process->ending(std::chrono::milliseconds(100));
  {
    // These are copied before release_ended gives up the process and clears the slot, after which
    // the bridge no longer leads to this observation.
    std::lock_guard<std::mutex> lock(process->observation->mu);
    look.last_error = process->observation->last_error;
    look.tools_failed = process->observation->tools_failed;
    look.tail = process->observation->stderr_tail;
  }
  release_ended(bridge, std::move(process));
  return look;
}

// The caller must hold the observation's mutex. With no tossed turn the result is JSON null.
json tossed_json(const SeatObservation& o) {
  if (!o.tossed) return nullptr;
  json tossed = json::object();
  tossed["seq"] = o.tossed_seq;
  tossed["ok"] = o.tossed->ok;
  tossed["text"] = o.tossed->text;
  tossed["reason"] = o.tossed->reason;
  return tossed;
}

// The seat's turn as its observation holds it, the last stop and the turn it tossed, over what
// the program said.
void add_turn_state(json& out, SeatBridge& bridge) {
  std::shared_ptr<SeatObservation> o;
  {
    std::lock_guard<std::mutex> lock(bridge.slot_mu);
    // A slot without a kind counts as empty, and the values that seat_status_report has already
    // placed in the report then stand.
    if (bridge.slot.kind) o = bridge.slot.observation;
  }
  // Kept outside the locked block so that both keys are written even when there is no observation.
  json tossed = nullptr;
  bool stop_owed = false;
  if (o) {
    std::lock_guard<std::mutex> lock(o->mu);
    out["busy"] = o->busy;
    out["lastEvent"] = o->last_event;
    out["lastError"] = o->last_error;
    out["stderrTail"] = std::vector<std::string>(o->stderr_tail.begin(), o->stderr_tail.end());
    out["progress"] = progress_json(o->progress);
    out["toolsFailed"] = o->tools_failed;
    tossed = tossed_json(*o);
    stop_owed = o->stopped_turn.has_value();
  }
  {
    // Taken only after the observation's mutex has been released, so this function never holds the
    // two together.
    std::lock_guard<std::mutex> lock(bridge.stop_mu);
    out["stop"] = json{{"seq", bridge.stop.seq},
                       {"askedAtMs", bridge.stop.asked_at_ms},
                       {"askedTheProgram", bridge.stop.asked_the_program}};
  }
  out["tossed"] = std::move(tossed);
  out["stopOwed"] = stop_owed;
}

}  // namespace

json seat_status_report(SeatBridge& bridge) {
  // This must come before add_turn_state. For an ended program it clears the slot, so
  // add_turn_state finds no observation there and the last error and stderr tail taken from the
  // process are not overwritten.
  ProcessLook look = look_at_process(bridge);
  json out = json::object();
  out["ok"] = true;
  out["connected"] = look.connected;
  out["ended"] = look.ended;
  // From here down to the failed tools are starting values, which add_turn_state replaces when the
  // slot holds a seat.
  out["busy"] = false;
  out["lastEvent"] = "";
  out["lastError"] = look.last_error.value_or("");
  out["stderrTail"] = look.tail ? json(std::vector<std::string>(look.tail->begin(), look.tail->end())) : json::array();
  out["progress"] = nullptr;
  out["toolsFailed"] = look.tools_failed.value_or("");
  add_turn_state(out, bridge);
  json seats = json::object();
  seats["claude"] = seat_cli_facts(cached_seat_cli(SeatKind::Claude));
  seats["codex"] = seat_cli_facts(cached_seat_cli(SeatKind::Codex));
  out["seats"] = std::move(seats);
  // The facts go in at the top level. With no process there are none, so keys such as "pid" and
  // "model" are then absent, not null.
  for (auto& [k, v] : look.facts.items()) out[k] = v;
  // The answer that found the program gone also says how it went.
  if (look.ended_how) out["endedHow"] = *look.ended_how;
  return out;
}

// The cases are tried by urgency: an ended program outranks an open turn, and an open turn
// outranks the busy mark. With a turn open for 65000 ms, the last event "item/started" 12000 ms
// ago and a budget of 600000 ms, the line says open 65s, nothing for 12s, and given up on at 600s.
std::string seat_headline(const HeadlineState& s) {
  std::string line;
  if (!s.running) {
    line = "The seat's program is no longer running.";
  } else if (s.turn_open) {
    line = "A turn has been open " + seconds(s.turn_open_ms) + " and " +
           (s.last_event_ago ? "nothing has arrived for " + seconds(*s.last_event_ago)
                             : std::string("nothing has arrived at all")) +
           " \u2014 " +
           (s.last_event.empty() ? std::string("the seat has not sent one recognised event")
                                 : "the last event was " + s.last_event) +
           ". It is given up on at " + seconds(s.budget_ms) + ".";
  } else if (s.busy) {
    line = "The seat is marked busy but no turn is open \u2014 reconnect it.";
  } else if (!s.last_event.empty()) {
    line = s.last_event_ago
               ? "No turn is running. The last event was " + s.last_event + ", " + seconds(*s.last_event_ago) + " ago."
               : "No turn is running. The last event was " + s.last_event + ".";
  } else {
    line = "No turn is running and the seat has said nothing yet.";
  }
  // Added to whichever sentence was chosen above. The number counts lines, not methods: three
  // lines of one method and two of another give 5 and two names.
  if (!s.unhandled_methods.empty()) {
    std::string methods;
    for (const std::string& m : s.unhandled_methods) methods += (methods.empty() ? "" : ", ") + m;
    line += " " + std::to_string(s.unhandled_lines) +
            " of the kept lines carry an event this app does not act on: " + methods + ".";
  }
  return line;
}

json seat_session_report(SeatBridge& bridge) {
  std::shared_ptr<SeatProcess> process;
  {
    // Only the pointer is copied under this lock. An ended process is shown but left in the
    // bridge; releasing it is the work of look_at_process.
    std::lock_guard<std::mutex> lock(bridge.state_mu);
    process = bridge.process;
  }
  if (!process) return json{{"ok", true}, {"connected", false}};
  const bool connected = !process->exited();
  const std::uint64_t now = unix_now_ms();
  const std::uint64_t budget = static_cast<std::uint64_t>(seat_timings().turn_budget.count());
  json lines = json::array();
  // An ordered map, so the methods are listed alphabetically and keep their order from one report
  // to the next.
  std::map<std::string, std::uint64_t> unhandled;
  HeadlineState h;
  h.running = connected;
  h.budget_ms = budget;
  json out = json::object();
  // Held until the function returns, because o refers into the observation and the lines, counts
  // and turn state should describe one moment. The lock is declared after process, so it is
  // released before this reference to the process is dropped.
  std::lock_guard<std::mutex> lock(process->observation->mu);
  const SeatObservation& o = *process->observation;
  for (const TranscriptEntry& e : o.transcript.entries) {
    transcript_entry_json(e, lines);
    // Entries without an event key, stderr lines among them, have no method and are not counted.
    if (e.method && e.handled == false) ++unhandled[*e.method];
  }
  // A turn whose start time is still 0 does not count as open. If the seat is busy at that point,
  // the headline falls to its busy case.
  const bool turn_open = o.turn && o.turn->started_at_ms != 0;
  h.busy = o.busy;
  h.turn_open = turn_open;
  h.turn_open_ms = turn_open ? since(now, o.turn->started_at_ms) : 0;
  // Zero means that no event has arrived. The age then stays unset and is reported as null, not as
  // the time since the epoch.
  if (o.last_event_at_ms != 0) h.last_event_ago = since(now, o.last_event_at_ms);
  h.last_event = o.last_event;
  json unhandled_json = json::object();
  for (const auto& [method, count] : unhandled) {
    h.unhandled_methods.push_back(method);
    h.unhandled_lines += count;
    unhandled_json[method] = count;
  }
  out["ok"] = true;
  out["connected"] = connected;
  out["provider"] = seat_key(process->kind);
  out["pid"] = process->pid;
  out["exe"] = process->program;
  out["cwd"] = text::lossy_utf8(process->cwd);
  out["args"] = process->args;
  out["commandLine"] = format_launch_line(process->program, process->args);
  out["commandLineNote"] = launch_line_note(process->args);
  out["envOmitted"] = env_omitted(process->env_pairs);
  out["startedAtMs"] = process->started_at_ms;
  out["headline"] = seat_headline(h);
  out["busy"] = o.busy;
  out["lastEvent"] = o.last_event;
  out["lastEventAgoMs"] = h.last_event_ago ? json(*h.last_event_ago) : json(nullptr);
  out["turnOpen"] = turn_open;
  out["turnOpenMs"] = turn_open ? json(h.turn_open_ms) : json(nullptr);
  out["budgetMs"] = budget;
  out["unhandledMethods"] = std::move(unhandled_json);
  out["lines"] = std::move(lines);
  return out;
}

}  // namespace vantrel
