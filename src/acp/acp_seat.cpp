/*
 * Turns the page's commands into work for one agent connection, which runs on a detached thread of
 * its own. A start checks its arguments, claims the `starting` flag, parks a status and a queue in
 * `pending` and hands both to the thread; a good handshake then moves them into `slot`. Prompts,
 * cancels and setting changes travel through that queue, while status and session reports are read
 * straight from the shared status. The shared state is held by a shared_ptr because the start's
 * reply can run long after the call returned.
 */
#include "acp/acp_seat.h"

#include <cstdlib>

#include "common/text.h"
#include "host/log.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace vantrel::acp {

using platform::now;

json refusal(const std::string& reason) { return json{{"ok", false}, {"reason", reason}}; }

namespace {

json seat_answer(std::uint64_t seat) { return json{{"ok", true}, {"seat", seat}}; }

// Only a `cwd` that is not a string leads to the home folder and a directory being made. An empty
// or relative string is refused rather than replaced, and a given path is not checked for
// existence.
Result<std::string, std::string> working_folder(const json& cwd,
                                                const std::function<Result<std::string, std::string>()>& home) {
  std::string dir;
  if (cwd.is_string()) {
    dir = cwd.get<std::string>();
  } else {
    auto h = home();
    if (!h.ok()) return err(h.error());
    dir = platform::join_path(h.value(), "acp-workspace");
    if (auto made = platform::make_dirs(dir); !made.ok())
      return err("This build could not make the agent's own working folder at " + dir + " (" + made.error().text +
                 "), so it was not started. It is not given the app's data folder instead: that is where the boards "
                 "and chat records live.");
  }
  if (dir.empty() || dir[0] != '/') return err(std::string("session/new needs an absolute working directory."));
  return dir;
}

// Whether a part of the page's list would give the agent anything.
bool gives_something(const json& parts) {
  if (!parts.is_array()) return false;
  for (const json& p : parts) {
    if (!p.is_object() || !p.contains("type") || !p["type"].is_string()) continue;
    // An image counts by its type alone, so a prompt could pass here and still end up with no
    // blocks; that is why `prompt` tests again once the pictures are attached.
    if (p["type"] == "image") return true;
    if (p["type"] == "text" && p.contains("text") && p["text"].is_string() &&
        !text::trim(p["text"].get_ref<const std::string&>()).empty())
      return true;
  }
  return false;
}

// What the page's start asks for, read and checked before the slot is looked at.
struct StartAsk {
  AcpLaunch launch;
  std::string cwd;
  std::optional<std::string> auth;
  std::optional<BoardDoorChoice> board;
};

Result<StartAsk, std::string> read_start(const json& args,
                                         const std::function<Result<std::string, std::string>()>& home) {
  const std::string program = trimmed_member(args, "command");
  if (program.empty()) return err(std::string("An ACP agent needs a program to run."));
  auto board = read_board_door(member_or_null(args, "board"));
  if (!board.ok()) return err(board.error());
  // This step may create a folder, so it runs only after the program and the board door have
  // passed.
  auto cwd = working_folder(member_or_null(args, "cwd"), home);
  if (!cwd.ok()) return err(cwd.error());
  StartAsk ask;
  ask.launch = AcpLaunch{program, json_string_items(member_or_null(args, "args")),
                         json_string_pairs(member_or_null(args, "env"))};
  ask.cwd = cwd.value();
  // A blank string still counts as a chosen method and is looked up among the advertised ones;
  // null, a missing member or another type means no sign-in.
  if (member_or_null(args, "authMethod").is_string()) ask.auth = trimmed_member(args, "authMethod");
  ask.board = std::move(board.value());
  return ask;
}

std::shared_ptr<AcpSeatStatus> starting_status(std::uint64_t seat, const StartAsk& ask, FeedPost feed) {
  auto status = std::make_shared<AcpSeatStatus>();
  AcpSeatStatus& s = *status;
  s.seat = seat;
  s.started_at_ms = unix_now_ms();
  s.program = ask.launch.program;
  s.args = ask.launch.args;
  s.cwd = ask.cwd;
  // Only the count is kept in the status, not the variables' names or values.
  s.added_variables = ask.launch.env.size();
  s.feed.post = std::move(feed);
  return status;
}

}  // namespace

AcpSeat::AcpSeat(AcpTimeouts timeouts) : timeouts_(timeouts) {}

std::optional<std::string> AcpSeat::claim_start(Shared& shared) {
  // The slot and the starting flag are looked at together, so no start launches a program only
  // to find the seat taken.
  std::lock_guard<std::mutex> lock(shared.mu);
  if (shared.slot) {
    bool ended = false;
    {
      std::lock_guard<std::mutex> status_lock(shared.slot->status->mu);
      ended = !shared.slot->status->ended.empty();
    }
    if (!ended) return "An ACP agent is already connected. Stop it before starting another.";
    // An ended agent keeps its slot, so its last status can still be read, until the next start
    // clears it here.
    shared.slot.reset();
  }
  // The exchange sets the flag and answers its old value, so of two starts only one sees false and
  // goes on. The start's reply lowers it again.
  if (shared.starting.exchange(true)) return "An ACP agent is already starting. Wait for it to finish or stop it.";
  return std::nullopt;
}

// Being a ReplyOnce, this clears the flag and `pending` however the start ends: by the agent's
// answer, a time-out, or the last reference being dropped, which gives the fallback sentence.
std::shared_ptr<ReplyOnce> AcpSeat::start_reply(std::shared_ptr<Shared> shared, Held held, Answerer answer) {
  return std::make_shared<ReplyOnce>(
      [shared, held, answer](Result<json, std::string> outcome) {
        json reply;
        if (!outcome.ok()) {
          // The connection thread may still be running after a failed handshake; the shut queue
          // tells it to end.
          held.queue->shut();
          reply = refusal(outcome.error());
        } else {
          std::lock_guard<std::mutex> lock(shared->mu);
          // A queue already closed means this agent is being ended, so even a good handshake no
          // longer earns it the slot.
          if (held.queue->closed()) {
            reply = refusal("The agent was stopped before it finished starting.");
          } else if (shared->slot) {
            held.queue->shut();
            reply = refusal("An ACP agent was connected while this one was starting.");
          } else {
            shared->slot = held;
            reply = std::move(outcome.value());
          }
        }
        {
          std::lock_guard<std::mutex> lock(shared->mu);
          shared->pending.reset();
        }
        // Lowered after `pending` is emptied, so the next start cannot have its own `pending`
        // wiped by this one, and before the answer, so a caller that starts again on hearing it is
        // not refused as already starting.
        shared->starting = false;
        answer(std::move(reply));
      },
      kNoHandshake);
}

void AcpSeat::start(const json& args, std::shared_ptr<platform::ChildGroup> group,
                    const std::function<Result<std::string, std::string>()>& home, Answerer answer, FeedPost feed) {
  auto ask = read_start(args, home);
  if (!ask.ok()) return answer(refusal(ask.error()));
  std::shared_ptr<Shared> shared = shared_;
  if (auto refused = claim_start(*shared)) return answer(refusal(*refused));

  Held held;
  // Numbers begin at 1. A start refused above uses none, but one that fails later has used its
  // number up.
  held.seat = shared->next_seat.fetch_add(1);
  held.status = starting_status(held.seat, ask.value(), std::move(feed));
  held.queue = std::make_shared<CommandQueue>();
  auto handshake = start_reply(shared, held, answer);
  {
    // Parked before the thread exists, because the handshake can end and clear `pending` before
    // the spawn returns; parked afterwards, a finished start would be left there for `stop` to
    // find.
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->pending = held;
  }
  ConnectionInputs in{
      std::move(ask->launch), ask->cwd, std::move(ask->auth), std::move(ask->board), held.status, held.queue, handshake,
      std::move(group),       timeouts_};
  const bool started = platform::spawn_detached([in = std::move(in)]() mutable { run_acp_connection(std::move(in)); });
  // The local `handshake` keeps the reply alive when the inputs are dropped with the lambda, and
  // giving it frees the seat for another start.
  if (!started)
    handshake->give(err(std::string("The system would not start a thread for this agent, so it was not started.")));
}

// The answer is a copy whose shared pointers keep the status and queue alive once the locks are
// released. The agent can end right afterwards, so callers look again or rely on `push` answering
// false.
Result<AcpSeat::Held, std::string> AcpSeat::live() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  if (!shared_->slot) return err(std::string("No ACP agent is connected."));
  std::lock_guard<std::mutex> status_lock(shared_->slot->status->mu);
  if (!shared_->slot->status->ended.empty()) return err(std::string("No ACP agent is connected."));
  return *shared_->slot;
}

json AcpSeat::prompt(const json& args, const PictureReader& reader, const PictureLookup& lookup) {
  const json& parts = member_or_null(args, "parts");
  const std::string text = trimmed_member(args, "text");
  if (text.empty() && !gives_something(parts)) return refusal("There is nothing to send.");
  // The seat is looked at before any picture is read.
  auto held = live();
  if (!held.ok()) return refusal(held.error());
  {
    std::lock_guard<std::mutex> lock(held->status->mu);
    if (held->status->busy || held->status->turn_queued) return refusal("This agent is already running a turn.");
  }
  json blocks = json::array();
  if (!text.empty()) blocks.push_back(json{{"type", "text"}, {"text", text}});
  for (PromptPart& p : attach_picture_parts(parts, reader, lookup)) {
    if (p.kind == PromptPart::Kind::Text)
      blocks.push_back(json{{"type", "text"}, {"text", std::move(p.text)}});
    else
      blocks.push_back(json{{"type", "image"}, {"data", std::move(p.base64)}, {"mimeType", p.mime}});
  }
  if (blocks.empty()) return refusal("There is nothing to send.");
  // Checked again because the pictures were read with no lock held: meanwhile the agent may have
  // been stopped, ended, given another prompt, or replaced, which the seat number shows. The
  // status lock is kept through the push, so the driver cannot begin the turn and lower
  // `turn_queued` before it is raised below.
  std::lock_guard<std::mutex> lock(shared_->mu);
  if (!shared_->slot || shared_->slot->seat != held->seat) return refusal("No ACP agent is connected.");
  std::lock_guard<std::mutex> status_lock(held->status->mu);
  if (!held->status->ended.empty()) return refusal("No ACP agent is connected.");
  // Marked now, so a second prompt before the driver takes this one is refused.
  if (held->status->busy || held->status->turn_queued) return refusal("This agent is already running a turn.");
  AcpCommand c;
  c.kind = AcpCommand::Kind::Prompt;
  c.blocks = std::move(blocks);
  if (!held->queue->push(std::move(c))) return refusal("The agent has gone away.");
  // Raised only after the push was taken; a refused push would otherwise leave the seat turning
  // prompts away.
  held->status->turn_queued = true;
  return seat_answer(held->seat);
}

json AcpSeat::cancel() {
  auto held = live();
  if (!held.ok()) return refusal(held.error());
  // A default command is a Cancel. It queues behind a prompt sent just before, so that turn is
  // begun and then cancelled; with no turn running the driver drops it, and the page still gets
  // `ok`.
  if (!held->queue->push(AcpCommand{})) return refusal("The agent has gone away.");
  return seat_answer(held->seat);
}

void AcpSeat::set_config_option(const json& args, Answerer answer) {
  const std::string id = trimmed_member(args, "configId");
  if (id.empty()) return answer(refusal("Name the setting to change."));
  const std::string value = trimmed_member(args, "value");
  if (value.empty()) return answer(refusal("Name the value to set it to."));
  auto held = live();
  if (!held.ok()) return answer(refusal(held.error()));
  AcpCommand c;
  c.kind = AcpCommand::Kind::SetConfigOption;
  c.config_id = id;
  c.value = value;
  // The deadline counts from this moment, so time spent waiting in the queue is included.
  c.reply = std::make_shared<ReplyOnce>(
      [answer](Result<json, std::string> r) { answer(r.ok() ? std::move(r.value()) : refusal(r.error())); },
      kNoSettingReply, now() + timeouts_.reply);
  // The move below empties `c.reply`, so this second reference is what lets a refused push give
  // its own sentence instead of the fallback.
  std::shared_ptr<ReplyOnce> reply = c.reply;
  if (!held->queue->push(std::move(c))) reply->give(err(std::string("The agent has gone away.")));
}

json AcpSeat::stop() {
  std::optional<Held> held;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    held.swap(shared_->slot);
    // One still starting is ended as well: its start answers that it was stopped.
    if (!held) held.swap(shared_->pending);
  }
  if (!held) return refusal("No ACP agent is connected.");
  {
    // The page let it go: what the connection says from now on is for no one, and the host it
    // would be told through may be gone before the connection ends.
    std::lock_guard<std::mutex> lock(held->status->mu);
    feed_forget(held->status->feed);
  }
  // Shut only after the feed is forgotten, since a turn closed by this would still post its end
  // piece.
  held->queue->shut();
  return seat_answer(held->seat);
}

json AcpSeat::status() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  // An agent still starting reads as not connected, because only the slot is looked at and not
  // `pending`.
  if (!shared_->slot) return json{{"ok", true}, {"connected", false}, {"session", ""}, {"busy", false}};
  std::lock_guard<std::mutex> status_lock(shared_->slot->status->mu);
  return acp_status_snapshot(*shared_->slot->status);
}

json AcpSeat::session() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  if (!shared_->slot) return json{{"ok", true}, {"connected", false}};
  std::lock_guard<std::mutex> status_lock(shared_->slot->status->mu);
  return build_acp_session_report(*shared_->slot->status, unix_now_ms());
}

namespace {

AcpTimeouts process_timeouts() {
  AcpTimeouts t;
#ifdef VANTREL_TEST_BUILD
  // Tests of the whole app wait for the seat's time-outs in milliseconds, not tens of seconds.
  auto ms = [](const char* name, std::chrono::milliseconds& into) {
    // An unset, empty or non-decimal variable leaves the usual time-out in place; "250" makes it
    // 250 ms.
    const char* v = std::getenv(name);
    if (!v || !*v) return;
    if (auto n = text::parse_decimal(v)) into = std::chrono::milliseconds(*n);
  };
  ms("VANTREL_TEST_ACP_ANSWER_MS", t.answer);
  ms("VANTREL_TEST_ACP_HANDSHAKE_MS", t.handshake);
  ms("VANTREL_TEST_ACP_STOP_GRACE_MS", t.stop_grace);
#endif
  return t;
}

}  // namespace

AcpSeat& process_acp_seat() {
  // Made on first use and never deleted, so process exit runs no destructor on a seat that other
  // threads may still be calling.
  static AcpSeat* seat = new AcpSeat(process_timeouts());
  return *seat;
}

}  // namespace vantrel::acp
