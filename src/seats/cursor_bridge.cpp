/*
 * Runs one Cursor turn from the page's arguments to a JSON answer. The arguments become a choice,
 * which is checked before anything starts; then, under one process-wide lock, the working folder
 * and its mcp.json are written, a conversation is picked or created, and the program runs to its
 * end. All stages fill the same `CursorTurnReply`, whose run holds the transcript and the app's
 * own notes. The port and token of the board door travel in the child's environment, and mcp.json
 * only refers to them by name.
 */
#include "seats/cursor_bridge.h"

#include <map>
#include <mutex>

#include "common/json_read.h"
#include "common/text.h"
#include "door/door.h"
#include "door/mcp_shared.h"
#include "host/log.h"
#include "host/runtime_home.h"
#include "host/stamp.h"
#include "platform/files.h"
#include "seats/resident_bridge.h"
#include "seats/resident_bridge_launch_line.h"
#include "seats/seat_bridge.h"
#include "seats/seat_catalog_cursor.h"
#include "seats/seat_discovery.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

// These are the accepted words and also what a refusal lists to the user, in this order.
constexpr const char* kModes[] = {"ask", "plan", "agent"};
constexpr const char* kPermissions[] = {"force", "auto-review", "sandbox"};

// Turns share the workspace and its mcp.json: one runs at a time, a second waits.
std::mutex& workspace_mutex() {
  static std::mutex mu;
  return mu;
}

// A missing member and one of another type both read as empty, which `choice_problem` then reports
// as not chosen.
std::string text_of(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed_text_of(const json& args, const char* key) { return std::string(text::trim(text_of(args, key))); }

// The array's length is part of the type, so a word added to a list is picked up here without a
// count to update.
template <std::size_t N>
bool one_of(const std::string& value, const char* const (&words)[N]) {
  for (const char* w : words)
    if (value == w) return true;
  return false;
}

template <std::size_t N>
std::string listed(const char* const (&words)[N]) {
  std::string out;
  for (const char* w : words) out += (out.empty() ? "" : ", ") + std::string(w);
  return out;
}

// Whole seconds, cut: 1,999 ms reads "1".
std::string seconds_text(std::chrono::milliseconds ms) { return std::to_string(ms.count() / 1000); }

// The values are unsigned, so a clock set back between the two would otherwise give a huge age
// instead of 0.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The chat id of a new Cursor chat, or why there is none.
struct NewChat {
  std::optional<std::string> id;
  std::string problem;
};

// Asks the program itself for a new chat, with `create-chat` placed after the entry's own
// arguments. Each way it can go wrong gives a `problem` text and no id, which `choose_chat` puts
// into the transcript without stopping the turn.
NewChat create_chat(const NodeEntry& entry, const std::string& cwd,
                    const std::shared_ptr<platform::ChildGroup>& group) {
  std::vector<std::string> args = entry.args;
  args.push_back("create-chat");
  const std::chrono::milliseconds limit = seat_timings().cursor_chat;
  auto run = run_probe({entry.program, args, cwd, limit, kCursorChatIdBytes, group});
  if (!run.ok())
    return {std::nullopt, "cursor-agent create-chat did not run (" + platform::fs_error(run.error().error).text + ")"};
  if (run->timed_out)
    return {std::nullopt,
            "cursor-agent create-chat did not run (it did not finish within " + seconds_text(limit) + " seconds)"};
  const std::string out = text::lossy_utf8(run->out);
  // The whole trimmed output must be an id; an id with other words around it is treated as no id
  // and quoted back.
  if (auto id = parse_cursor_chat_id(out)) return {id, ""};
  std::string said(text::trim(out));
  // What went to standard error is quoted only when standard output was blank.
  if (said.empty()) said = std::string(text::trim(text::lossy_utf8(run->err)));
  if (said.empty()) return {std::nullopt, "cursor-agent create-chat printed nothing that reads as a chat id"};
  return {std::nullopt, "cursor-agent create-chat answered " + said + " instead of a chat id"};
}

// Replaces the file's whole contents on each turn, so it follows the current `own_path`. The error
// is a full sentence for the user, since `run_cursor_turn` hands it on unchanged.
Result<Unit, std::string> write_mcp_json(const std::string& workspace, const std::string& own_path) {
  auto failed = [](const std::string& path, const platform::FsError& e) {
    return "This build could not write the file that puts the board within Cursor's reach at " + path + " (" + e.text +
           "), so the turn was not started. Without it Cursor has no way to read or change the board and would answer "
           "as though it could.";
  };
  const std::string folder = platform::join_path(workspace, ".cursor");
  if (auto made = platform::make_dirs(folder); !made.ok()) return err(failed(folder, made.error()));
  const std::string file = platform::join_path(folder, "mcp.json");
  const std::string body = cursor_mcp_json(own_path);
  auto handle = platform::files().create_or_truncate(file);
  if (!handle.ok()) return err(failed(file, handle.error()));
  auto written = platform::files().write_all(handle.value(), body.data(), body.size());
  // Closed before the result is looked at, so a failed write does not leave the handle open.
  platform::files().close(handle.value());
  if (!written.ok()) return err(failed(file, written.error()));
  return Unit{};
}

// The methods of kept lines this app does not act on, with their counts, ordered by method.
std::map<std::string, std::uint64_t> count_unhandled_methods(const CursorRun& run) {
  std::map<std::string, std::uint64_t> out;
  for (const TranscriptEntry& e : run.transcript.entries)
    if (e.method && e.handled == false) ++out[*e.method];
  return out;
}

std::vector<std::string> cursor_unhandled_list(const CursorRun& run) {
  std::vector<std::string> out;
  for (const auto& [method, count] : count_unhandled_methods(run)) out.push_back(method);
  // The prefix keeps tool kinds apart from methods in the one list; the counts are dropped here.
  for (const auto& [kind, count] : run.unrecognised_tool_kinds) out.push_back("tool_call:" + kind);
  return out;
}

std::string joined_by_space(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The outcome of a finished run, the first rule that applies.
void decide_outcome(CursorTurnReply& r, const CursorRunEnd& end) {
  const CursorRun& run = r.run;
  // Comes first, so a run stopped for time counts as failed even when Cursor had already said
  // something.
  if (end.over_budget) {
    r.reason = "Cursor did not finish within " + seconds_text(seat_timings().cursor_budget) +
               " seconds, so its run was stopped. Whatever it changed on the board stays.";
  } else if (!run.assistant_spoke && !run.unreadable_lines.empty()) {
    // Unreadable lines decide the outcome only when the assistant said nothing; beside a real
    // answer they do not fail the turn.
    r.reason = "Cursor answered with something this app could not read as an event. Its own words: " +
               joined_by_space(run.unreadable_lines);
  } else if (run.result && run.result_is_error) {
    // The explanation is taken from the result text, then from standard error, and only then from
    // a fixed sentence.
    std::string said(text::trim(*run.result));
    if (said.empty()) said = end.stderr_text;
    r.reason = said.empty() ? "Cursor ended the turn with an error and wrote nothing explaining it."
                            : "Cursor ended the turn with an error. Its own words: " + said;
  } else if (!run.last_assistant_text.empty()) {
    // The only branch that gives a successful turn. An error result was caught above, so text
    // spoken before such an error is not passed off as the answer.
    r.text = run.last_assistant_text;
    r.ok = true;
  } else {
    // When nothing was said, the refusals met during the run are the best explanation there is.
    const std::vector<std::string> refused = cursor_refusal_notices(run);
    r.reason = refused.empty() ? "Cursor finished without saying anything." : joined_by_space(refused);
  }
}

}  // namespace

CursorChoice cursor_choice_from(const json& args) {
  // Everything but the message is trimmed, so a mode of only spaces becomes empty and is reported
  // as not chosen. The message keeps its spaces and line breaks as typed.
  CursorChoice c;
  c.model = trimmed_text_of(args, "model");
  c.effort = trimmed_text_of(args, "effort");
  if (auto it = args.find("fast"); it != args.end() && it->is_boolean()) c.fast = it->get<bool>();
  c.mode = trimmed_text_of(args, "mode");
  c.permission = trimmed_text_of(args, "permission");
  c.chat_id = trimmed_text_of(args, "chatId");
  c.text = text_of(args, "text");
  return c;
}

// Accepts hexadecimal groups of 8, 4, 4, 4 and 12 digits joined by dashes, 36 characters in all,
// in either case. Only the shape is checked; the id comes back trimmed, with its case kept.
std::optional<std::string> parse_cursor_chat_id(std::string_view input) {
  const std::string_view t = text::trim(input);
  const std::size_t sizes[] = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    // Checked before the inner loop, which indexes without looking at the length.
    if (at + sizes[g] > t.size()) return std::nullopt;
    for (std::size_t i = at; i < at + sizes[g]; ++i) {
      const char c = t[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    at += sizes[g];
    // A dash follows each of the first four groups but not the last.
    if (g < 4) {
      if (at >= t.size() || t[at] != '-') return std::nullopt;
      ++at;
    }
  }
  // Anything left after the fifth group, even one more digit, makes the text no id.
  if (at != t.size()) return std::nullopt;
  return std::string(t);
}

// Builds the turn's flags from any choice, valid or not, because `run_cursor_turn` calls it once
// before the choice is checked. An unknown mode or permission simply adds no flag.
std::vector<std::string> cursor_arguments(const CursorChoice& c, const std::string& model_id,
                                          const std::string& chat_id) {
  std::vector<std::string> args = {"--print", "--output-format", "stream-json", "--trust"};
  // The mode "agent" is asked for by leaving the flag out.
  if (c.mode == "ask" || c.mode == "plan") args.insert(args.end(), {"--mode", c.mode});
  if (c.permission == "force")
    args.insert(args.end(), {"--force", "--approve-mcps"});
  else if (c.permission == "sandbox")
    args.insert(args.end(), {"--sandbox", "enabled"});
  else if (c.permission == "auto-review")
    args.push_back("--auto-review");
  if (!model_id.empty()) args.insert(args.end(), {"--model", model_id});
  // Without an id the flag is left out and the turn starts with no earlier conversation.
  if (!chat_id.empty()) args.insert(args.end(), {"--resume", chat_id});
  // The message is one argument of its own, placed last, so its spaces and quotes need no
  // escaping.
  args.push_back(c.text);
  return args;
}

// Describes this program, started with `--resident-mcp-stdio`, as the server Cursor should run for
// the board tools.
std::string cursor_mcp_json(const std::string& own_path) {
  json env = json::object();
  // Written as a "${NAME}" reference, not as the value: the port and token reach Cursor through
  // the environment pairs `cursor_turn` makes, and stay out of the file.
  env[kDoorEnvPort] = std::string("${") + kDoorEnvPort + "}";
  env[kDoorEnvToken] = std::string("${") + kDoorEnvToken + "}";
  json server = json::object();
  // A path may hold any bytes, while JSON text has to be UTF-8.
  server["command"] = text::lossy_utf8(own_path);
  server["args"] = json::array({"--resident-mcp-stdio"});
  server["env"] = std::move(env);
  json servers = json::object();
  servers[kSeatServerName] = std::move(server);
  json out = json::object();
  out["mcpServers"] = std::move(servers);
  return compact_json(out);
}

namespace {

// Why the choice cannot run, found before anything starts; nothing when it can.
std::optional<std::string> choice_problem(const CursorChoice& choice) {
  // The first problem found is the one told, so a choice with neither mode nor permission hears
  // about the mode.
  if (choice.mode.empty()) return "No mode was chosen for Cursor. Pick ask, plan or agent before connecting.";
  if (!one_of(choice.mode, kModes))
    return "\"" + choice.mode + "\" is not a Cursor mode. The modes are " + listed(kModes) + ".";
  if (choice.permission.empty())
    return "No permission level was chosen for Cursor. Decide how much rope it gets before connecting.";
  if (!one_of(choice.permission, kPermissions))
    return "\"" + choice.permission + "\" is not a Cursor permission level. The levels are " + listed(kPermissions) +
           ".";
  // The message is one argument: refused here, before anything starts, rather than failing the
  // start with a bare system text or being cut short at a NUL.
  if (choice.text.find('\0') != std::string::npos)
    return "That message holds a NUL character, which cannot travel on a command line. Remove it and send again.";
  // Counted in bytes, so an accented letter may count as two. The sentence below spells the limit
  // out by hand and has to change together with the constant.
  if (choice.text.size() > kCursorMessageMaxBytes)
    return "That message is " + std::to_string(choice.text.size()) +
           " bytes, and Cursor takes at most 131,071 on its command line. Send it in parts.";
  return std::nullopt;
}

// Cursor's own working folder, in the runtime home.
Result<std::string, std::string> cursor_workspace_path() {
  auto home = resolve_runtime_home();
  if (!home.ok()) return err(runtime_home_error_text(home.error()));
  return platform::join_path(home.value(), "cursor-workspace");
}

// The returned text is the problem; nothing means the folder is there.
std::optional<std::string> make_workspace(const std::string& workspace) {
  auto made = platform::make_dirs(workspace);
  if (made.ok()) return std::nullopt;
  return "This build could not make Cursor's own working folder at " + workspace + " (" + made.error().text +
         "), so the turn was not started. It is not given the app's data folder instead: that is where the boards and "
         "chat records live.";
}

// The conversation the turn continues: the one chosen, else a new one (none when Cursor would
// not make one). The run notes which.
std::string choose_chat(const CursorChoice& choice, const NodeEntry& entry, const std::string& workspace,
                        const std::shared_ptr<platform::ChildGroup>& group, CursorRun& run) {
  // A chosen id is taken as it is and no `create-chat` is run.
  if (!choice.chat_id.empty()) {
    push_cursor_app_note(run, "continuing conversation " + choice.chat_id, unix_now_ms());
    return choice.chat_id;
  }
  const NewChat made = create_chat(entry, workspace, group);
  if (made.id) {
    push_cursor_app_note(run, "new conversation " + *made.id, unix_now_ms());
    return *made.id;
  }
  // Losing the conversation does not fail the turn: the empty id makes `cursor_arguments` leave
  // out `--resume`, and the note tells the reader why Cursor remembers nothing.
  push_cursor_app_note(run,
                       "this turn has no memory of the last one \u2014 " + made.problem +
                           ". It still runs, and it still knows what is on the board.",
                       unix_now_ms());
  return "";
}

CursorLaunch cursor_launch(const NodeEntry& entry, const std::vector<std::string>& args, const std::string& workspace,
                           const CursorTurnSetting& setting) {
  CursorLaunch launch;
  launch.program = entry.program;
  // The entry's own arguments go before the turn's flags, the same order `create_chat` uses.
  launch.args = entry.args;
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.cwd = workspace;
  launch.env_pairs = setting.env_pairs;
  return launch;
}

// The id this app keeps for the conversation: the one it chose, else the one Cursor reported;
// a note when Cursor named it otherwise.
void keep_session_id(CursorTurnReply& r, const std::string& chat_id) {
  const std::string reported(text::trim(r.run.session_id));
  // An id used for this turn wins over the reported one. Without one, the reported text is kept
  // only if it has the shape of a chat id.
  const std::string kept = !chat_id.empty() ? chat_id : parse_cursor_chat_id(reported).value_or("");
  r.session_id = kept;
  // With "abc" reported and no id chosen, nothing is kept and the note says "no id". When Cursor
  // reported nothing, there is no note.
  if (!reported.empty() && reported != kept)
    push_cursor_app_note(r.run,
                         "Cursor called this conversation " + reported + "; this app is keeping " +
                             (kept.empty() ? std::string("no id") : kept) + " as its name for it.",
                         unix_now_ms());
}

}  // namespace

// Checks that start nothing come first, then the lock, the files, the conversation and the run, so
// a refused choice leaves no trace on the disk. Each failure returns a reply with a reason and as
// much of the launch as was known by then.
CursorTurnReply run_cursor_turn(const CursorChoice& choice, const std::string& model_id,
                                const CursorTurnSetting& setting) {
  CursorTurnReply r;
  // Taken before the lock, so the time a turn waits for another one counts as part of it.
  r.run.started_at_ms = unix_now_ms();
  // A first version, so that a turn refused below can still show its command line; it is built
  // again once the conversation is known.
  r.args = cursor_arguments(choice, model_id, choice.chat_id);
  r.run.busy = true;
  // Moves the reply out, so `r` may not be used afterwards; each caller returns at once.
  auto fail = [&r](std::string reason) {
    r.reason = std::move(reason);
    r.run.busy = false;
    return std::move(r);
  };
  if (auto problem = choice_problem(choice)) return fail(std::move(*problem));
  const std::optional<CursorCli> cli = find_cursor_cli(discovery_env());
  if (!cli)
    return fail(
        "Cursor's command-line program (cursor-agent) is not on this machine's PATH. Install Cursor's CLI, or set "
        "VANTREL_CURSOR_CLI to the file.");
  r.exe = cli->path;
  // Both `create-chat` and the turn are started in this group, and it is dereferenced below.
  if (!setting.group)
    return fail(
        "Cursor's program is on this machine but would not start (the group its programs run in is missing). The file "
        "is " +
        r.exe + ".");
  auto found = cursor_workspace_path();
  if (!found.ok()) return fail(std::move(found).error());
  const std::string workspace = found.value();

  // Held until the function returns, so another turn cannot rewrite mcp.json while this one's
  // Cursor may still read it.
  std::lock_guard<std::mutex> one_at_a_time(workspace_mutex());
  if (auto problem = make_workspace(workspace)) return fail(std::move(*problem));
  r.cwd = workspace;
  // Has to be in place before Cursor starts, and the folder before `create-chat`, which uses it as
  // its working folder.
  if (auto written = write_mcp_json(workspace, setting.own_path); !written.ok()) return fail(written.error());

  const NodeEntry entry = resolve_cursor_node_entry(cli->path);
  const std::string chat_id = choose_chat(choice, entry, workspace, setting.group, r.run);
  r.args = cursor_arguments(choice, model_id, chat_id);
  // Blocks until the run is over. The events gather in `r.run`, while the returned value says how
  // the run ended.
  auto ran = cursor_stdout_reader(*setting.group, cursor_launch(entry, r.args, workspace, setting), r.run);
  if (!ran.ok())
    return fail("Cursor's program is on this machine but would not start (" +
                platform::fs_error(ran.error().error).text + "). The file is " + r.exe + ".");
  keep_session_id(r, chat_id);
  r.run.busy = false;
  // Needs the finished run: it weighs the transcript's last words, errors and refusals against
  // each other.
  decide_outcome(r, ran.value());
  return r;
}

// Builds two layers: the turn's outcome outside, and under "wire" the details of the launch and
// its transcript. The reply may come from a turn that failed early, in which case the lists are
// short or empty.
json cursor_answer_json(const CursorTurnReply& r) {
  const CursorRun& run = r.run;
  const std::uint64_t now = unix_now_ms();
  const std::uint64_t budget = static_cast<std::uint64_t>(seat_timings().cursor_budget.count());
  json lines = json::array();
  for (const TranscriptEntry& e : run.transcript.entries) transcript_entry_json(e, lines);
  HeadlineState h;
  // The turn is over by the time it is reported, so the headline and the fields below show no live
  // connection and no open turn.
  h.running = false;
  h.busy = run.busy;
  h.turn_open = false;
  // Zero means no event ever came; the age then stays unset and goes out as null.
  if (run.last_event_at_ms != 0) h.last_event_ago = since(now, run.last_event_at_ms);
  h.last_event = run.last_event;
  // This list also names unknown tool kinds, while the object and line total below count methods
  // only.
  h.unhandled_methods = cursor_unhandled_list(run);
  json unhandled = json::object();
  for (const auto& [method, count] : count_unhandled_methods(run)) {
    unhandled[method] = count;
    h.unhandled_lines += count;
  }
  h.budget_ms = budget;

  json wire = json::object();
  // Stays true for a failed turn as well; the turn's own success is the outer "ok".
  wire["ok"] = true;
  wire["connected"] = false;
  wire["provider"] = "cursor";
  wire["exe"] = r.exe;
  wire["cwd"] = r.cwd;
  wire["args"] = r.args;
  wire["commandLine"] = format_launch_line(r.exe, r.args);
  wire["commandLineNote"] = launch_line_note(r.args);
  wire["startedAtMs"] = run.started_at_ms;
  wire["headline"] = seat_headline(h);
  wire["busy"] = run.busy;
  wire["lastEvent"] = run.last_event;
  wire["lastEventAgoMs"] = h.last_event_ago ? json(*h.last_event_ago) : json(nullptr);
  wire["turnOpen"] = false;
  wire["turnOpenMs"] = nullptr;
  wire["budgetMs"] = budget;
  wire["unhandledMethods"] = std::move(unhandled);
  wire["lines"] = std::move(lines);

  json out = json::object();
  out["ok"] = r.ok;
  out["text"] = r.text;
  out["reason"] = r.reason;
  out["sessionId"] = r.session_id;
  out["rejections"] = cursor_refusal_notices(run);
  out["unhandled"] = h.unhandled_methods;
  out["wire"] = std::move(wire);
  // Done last so that it covers the whole answer, including words taken from Cursor's output.
  make_strings_valid(out);
  return out;
}

// Gathers what the turn needs from the app, runs it, logs it and gives the answer. A refusal made
// here carries only "ok" and "reason", without "wire", and is not logged.
json cursor_turn(SeatBridge* bridge, DoorState* door, const json& args) {
  const CursorChoice choice = cursor_choice_from(args);
  const std::string model_id = cursor_model_id(choice.model, choice.effort, choice.fast);
  auto refusal = [](std::string reason) {
    json out = json::object();
    out["ok"] = false;
    out["reason"] = std::move(reason);
    return out;
  };
  if (!door)
    return refusal(
        "The board door did not open at startup, so Cursor cannot be handed the board tools. Restart the app.");
  CursorTurnSetting setting;
  // In "NAME=value" form, with the same names mcp.json refers to.
  setting.env_pairs = {std::string(kDoorEnvPort) + "=" + std::to_string(door->port),
                       std::string(kDoorEnvToken) + "=" + door->bridge_token};
  // A program path set on the bridge takes the place of the running executable's own.
  if (bridge && !bridge->own_program.empty()) {
    setting.own_path = bridge->own_program;
  } else {
    auto own = own_executable_path();
    if (!own.ok())
      return refusal("This program's own path could not be read (" + own.error().error +
                     "), so Cursor could not be pointed at the board.");
    setting.own_path = own.value();
  }
  // May be null; `run_cursor_turn` then refuses with a sentence of its own.
  setting.group = bridge ? bridge->group : nullptr;
  const CursorTurnReply reply = run_cursor_turn(choice, model_id, setting);
  // A turn that fails is logged as degraded together with the reason the user sees.
  write_log_record("cursor.turn", reply.ok ? LogOutcome::Ok : LogOutcome::Degraded,
                   reply.ok ? "Cursor answered" : reply.reason);
  return cursor_answer_json(reply);
}

namespace cursor_commands {

void cursor_send(AppHandle& app, const json& args, Resolver resolve) {
  // The shared pointers keep the bridge and the door alive through the turn, which only gets raw
  // ones. The call blocks its thread until Cursor is done and resolves once, at the end.
  std::shared_ptr<SeatBridge> bridge = app.state<SeatBridge>();
  std::shared_ptr<DoorState> door = app.state<DoorState>();
  resolve(Answer::of(cursor_turn(bridge.get(), door.get(), args)));
}

}  // namespace cursor_commands

}  // namespace vantrel
