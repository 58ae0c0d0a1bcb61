// `resident_connect`: the checks in their order, the program's start with its exact arguments
// and environment, the Codex handshake, and the seat's registration.
#include <sys/types.h>

#include <cerrno>

#include "common/redact.h"
#include "common/text.h"
#include "door/door.h"
#include "door/mcp_shared.h"
#include "host/log.h"
#include "host/runtime_home.h"
#include "host/stamp.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "seats/resident_bridge.h"
#include "seats/resident_bridge_events.h"
#include "seats/seat_catalog_codex.h"
#include "seats/seat_cli_cache.h"
#include "seats/seat_feed.h"
#include "seats/seat_timings.h"

namespace vantrel {

// Claude Code's built-in tools that a seat is refused. claude_seat_args joins these names with
// commas for --disallowedTools and leaves out WebFetch and WebSearch when the seat has web access,
// so those two spellings must match the ones compared there.
const std::vector<std::string> kDisallowedClaudeTools = {"Task",
                                                         "Agent",
                                                         "Bash",
                                                         "PowerShell",
                                                         "BashOutput",
                                                         "KillShell",
                                                         "Edit",
                                                         "MultiEdit",
                                                         "Write",
                                                         "Read",
                                                         "NotebookEdit",
                                                         "NotebookRead",
                                                         "Glob",
                                                         "Grep",
                                                         "LS",
                                                         "WebFetch",
                                                         "WebSearch",
                                                         "TodoWrite",
                                                         "TodoRead",
                                                         "SlashCommand",
                                                         "Skill",
                                                         "EnterPlanMode",
                                                         "ExitPlanMode",
                                                         "EnterWorktree",
                                                         "ExitWorktree",
                                                         "Workflow",
                                                         "Artifact",
                                                         "SendMessage",
                                                         "Monitor",
                                                         "TaskCreate",
                                                         "TaskUpdate",
                                                         "TaskGet",
                                                         "TaskList",
                                                         "TaskStop",
                                                         "TaskOutput",
                                                         "AskUserQuestion",
                                                         "ListMcpResourcesTool",
                                                         "ReadMcpResourceTool"};

namespace {

// The one shape of a failed answer: ok is false and reason is always set, which connect_seat
// relies on when it logs the reason. The repair key appears only when a caller passes one
// ("install" or "sign-in"), so a reader has to treat it as optional.
json refusal(std::string reason, const char* repair = nullptr) {
  json out = json::object();
  out["ok"] = false;
  out["reason"] = std::move(reason);
  if (repair) out["repair"] = repair;
  return out;
}

// The separator goes in front of an item only once something has been written, so there is none at
// either end: {"a", "b"} with ", " gives "a, b", and an empty list gives "".
std::string joined(const std::vector<std::string>& items, const char* by) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : by) + s;
  return out;
}

// Capital letters are not accepted, so an id typed as "Claude-Opus-5" is refused, not lowered.
bool model_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; }

// 3 to 64 of a-z 0-9 - . _ starting with a letter or digit, then at most one "[...]" of 1 to 15.
bool usable_model_id(std::string_view id) {
  // The id is split at its first "[". For "claude-opus-5[1m]" the bracket is at 13, inside is "1m"
  // (17 - 13 - 2 = 2 characters) and head is the 13 characters before it.
  std::string_view head = id;
  if (const std::size_t open = id.find('['); open != std::string_view::npos) {
    // Requiring the closing bracket at the very end refuses text after it, and also keeps the
    // length in the next line from going below zero when "[" is the last character.
    if (!id.ends_with("]")) return false;
    const std::string_view inside = id.substr(open + 1, id.size() - open - 2);
    if (inside.empty() || inside.size() > 15) return false;
    // Brackets are not model characters, so a second "[...]" is refused here.
    for (char c : inside)
      if (!model_char(c)) return false;
    head = id.substr(0, open);
  }
  // The length is checked before head[0] is read, so an id that is only a bracket part, such as
  // "[1m]", is refused without indexing an empty view.
  if (head.size() < 3 || head.size() > 64) return false;
  if (!((head[0] >= 'a' && head[0] <= 'z') || (head[0] >= '0' && head[0] <= '9'))) return false;
  for (char c : head)
    if (!model_char(c)) return false;
  return true;
}

// A value of another type counts as missing. The pointer leads into args itself, so it holds only
// while args lives and is not changed.
const std::string* text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Keeps "not given" apart from false: connect_seat refuses when web is absent, but takes an absent
// fast as false. A string such as "true" counts as absent.
std::optional<bool> bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

void log_start(const std::string& detail, LogOutcome outcome) { write_log_record("resident.start", outcome, detail); }

// The Codex handshake: introduce the app, confirm, open the one thread every turn uses.
Result<std::string, std::string> codex_handshake(SeatProcess& process, const SeatChoice& choice) {
  // The steps run in a fixed order, and each must succeed before the next: the answer to
  // "initialize" is awaited, then "initialized" is written, then the thread is opened. The first
  // failure's text is returned as it is, and ending the program is left to launch_seat.
  const SeatTimings t = seat_timings();
  json client = json::object();
  client["name"] = "vantrel";
  client["title"] = "Vantrel";
  client["version"] = "1.1.0";
  json init = json::object();
  init["clientInfo"] = std::move(client);
  init["capabilities"] = json::object();
  if (auto r = codex_request(process, "initialize", std::move(init), t.codex_initialize); !r.ok())
    return err(r.error());
  // A notification, so it carries no id and no answer is awaited; write_seat_line returns a text
  // only when the write failed.
  json initialized = json::object();
  initialized["method"] = "initialized";
  initialized["params"] = json::object();
  if (auto f = write_seat_line(*process.input, initialized, t.write_patience)) return err(*f);
  auto started = codex_request(process, "thread/start", codex_thread_params(choice), t.codex_thread_start);
  if (!started.ok()) return err(started.error());
  // The id is read from the request's result, not from the whole JSON-RPC message, hence
  // "/thread/id" with no "/result" before it.
  const json* id = json_at(started.value(), "/thread/id");
  if (!id || !id->is_string()) return err(std::string("Codex started a thread with no id."));
  return id->get<std::string>();
}

// Starts the program and its readers; the seat is registered by the caller.
Result<std::shared_ptr<SeatProcess>, std::string> start_program(SeatBridge& bridge, const SeatChoice& choice,
                                                                const std::string& launch_path, DoorState& door,
                                                                FeedPost feed) {
  // Spawns the program, moves its three pipes to their owners and starts one detached reader for
  // each output pipe. The process comes back running but unregistered, so launch_seat must either
  // register it or end it.
  const char* name = seat_program_name(choice.kind);
  if (!bridge.group)
    return err(std::string(name) + " could not be started (the group its programs run in is missing).");
  platform::SpawnRequest req;
  req.program = launch_path;
  req.args =
      choice.kind == SeatKind::Claude ? claude_seat_args(choice) : std::vector<std::string>{"app-server", "--stdio"};
  req.env = platform::environment_with(choice.env_pairs);
  req.cwd = choice.cwd;
  auto process = std::make_shared<SeatProcess>();
  // Tool lists the door grants from now on are this program's.
  process->tool_lists_at_launch = door.tool_lists.load();
  // ENOENT gets its own message because the person can act on it, by installing the program or by
  // setting the variable that names its path. Other errors show the system's text.
  auto spawned = bridge.group->spawn(req);
  if (!spawned.ok()) {
    if (spawned.error().error == ENOENT)
      return err(std::string(name) + " could not be found at " + launch_path + ". Install it, or set " +
                 (choice.kind == SeatKind::Claude ? "VANTREL_CLAUDE_CLI" : "VANTREL_CODEX_CLI") + " to its path.");
    return err(std::string(name) + " could not be started (" + platform::fs_error(spawned.error().error).text + ").");
  }
  platform::Child child = std::move(spawned).value();
  // The numbers are copied now because the fields in child are set to -1 before child is handed
  // over, while the readers and the failure path below still need them.
  const int out_fd = child.stdout_fd, err_fd = child.stderr_fd;
  process->kind = choice.kind;
  process->pid = child.pid;
  process->model = choice.model;
  process->effort = choice.effort;
  process->web = choice.web;
  process->fast = choice.fast;
  process->program = text::lossy_utf8(launch_path);
  process->args = req.args;
  process->cwd = choice.cwd;
  // A placeholder for both kinds. For Codex, launch_seat replaces it with the real thread id once
  // the handshake is done, and stop and steer messages then carry that id.
  process->thread_id = "claude-stream";
  // Only the number of pairs is kept on the process, not their values, since one of them holds the
  // door's token.
  process->env_pairs = choice.env_pairs.size();
  process->input = std::make_shared<SeatInput>(child.stdin_fd);
  process->observation = std::make_shared<SeatObservation>();
  // Set before any reader thread exists, so the observation's lock is not needed yet.
  process->observation->feed.post = std::move(feed);
  process->answers = std::make_shared<AnswersChannel>();
  // From here stdin belongs to SeatInput and the two output pipes to the readers. The Child given
  // to hold() no longer names them, so no descriptor has two owners.
  child.stdin_fd = child.stdout_fd = child.stderr_fd = -1;
  process->hold(std::move(child));
  // Takes what follows the first "=": "NAME=a=b" gives "a=b". Both readers get the collected
  // secrets, so the door's token is among the values they are told about.
  std::vector<std::string> values;
  for (const std::string& pair : choice.env_pairs) values.push_back(pair.substr(pair.find('=') + 1));
  const std::vector<std::string> secrets = collect_launch_secrets(values);
  // The thread is detached and may outlive this process object, so it holds its own shared copies
  // of the observation, the answers channel and the input, and its own copy of the secrets.
  const bool out_reader =
      platform::spawn_detached([out_fd, o = process->observation, secrets, a = process->answers, in = process->input] {
        platform::set_current_thread_name("seat-stdout");
        seat_stdout_reader(out_fd, o, secrets, a, in);
      });
  // Tried only when the stdout reader started, so err_reader is false after either failure.
  const bool err_reader = out_reader && platform::spawn_detached([err_fd, o = process->observation, secrets] {
                            platform::set_current_thread_name("seat-stderr");
                            seat_stderr_reader(err_fd, o, secrets);
                          });
  // A reader that started owns its descriptor, so closing that one here would be a double close.
  // With no stdout reader both pipes are closed; with only the stderr reader missing, err_fd alone
  // is.
  if (!out_reader || !err_reader) {
    if (!out_reader) platform::close_descriptor(out_fd);
    platform::close_descriptor(err_fd);
    process->end(platform::now() + seat_timings().end_wait);
    return err(std::string(name) + " started but its pipes could not be attached, so it was stopped.");
  }
  process->started_at_ms = unix_now_ms();
  return process;
}

// Replaces the running seat with a new one: check the configuration, stop the old seat, start the
// program, shake hands if it is Codex, then register. The caller holds connect_mu, so two launches
// never interleave, but a disconnect can arrive at any point.
json launch_seat(SeatBridge& bridge, const SeatChoice& choice, const std::string& launch_path, DoorState& door,
                 FeedPost feed) {
  // A refused launch leaves a running seat as it is: the configuration is checked first.
  if (choice.kind == SeatKind::Codex)
    if (auto refused = codex_config_refusal()) return refusal(*refused);
  // From here the old seat is gone, so a later failure leaves no seat connected.
  stop_seat_process(bridge, AbandonReason::Restarted);
  auto started = start_program(bridge, choice, launch_path, door, std::move(feed));
  if (!started.ok()) return refusal(started.error());
  std::shared_ptr<SeatProcess> process = started.value();
  // While the handshake runs, the new process is not yet in bridge.process. Publishing it here is
  // what lets disconnect_seat find it and end it.
  auto starting = std::make_shared<StartingSeat>();
  starting->process = process;
  {
    std::lock_guard<std::mutex> lock(bridge.starting_mu);
    bridge.starting = starting;
  }
  // Clears the entry only while it is still this launch's own.
  auto forget_starting = [&] {
    std::lock_guard<std::mutex> lock(bridge.starting_mu);
    if (bridge.starting == starting) bridge.starting.reset();
  };
  if (choice.kind == SeatKind::Codex) {
    auto thread = codex_handshake(*process, choice);
    if (!thread.ok()) {
      // Forgetting comes before the flag is read: once the entry is gone no disconnect can find
      // it, so the value read below is final.
      forget_starting();
      const bool cancelled = [&] {
        std::lock_guard<std::mutex> lock(bridge.starting_mu);
        return starting->cancelled;
      }();
      process->end(platform::now() + seat_timings().end_wait);
      // A disconnect ends the program under the handshake, which then fails with some pipe or
      // waiting error. The person is told the real cause instead of that error.
      if (cancelled) return refusal("The seat was disconnected while Codex was starting, so it was stopped.");
      return refusal(thread.error());
    }
    process->thread_id = thread.value();
  }
  {
    // Registered at once, or not at all when a disconnect came first.
    std::lock_guard<std::mutex> lock(bridge.starting_mu);
    // The check and the registration happen under one hold of starting_mu, the lock
    // disconnect_seat takes to set the flag. A disconnect therefore either comes first and is seen
    // here, or comes after and finds the seat in bridge.process. Letting go of the lock in between
    // would allow a seat to be registered after its disconnect had answered.
    if (starting->cancelled) {
      bridge.starting.reset();
      process->end(platform::now() + seat_timings().end_wait);
      return refusal("The seat was disconnected while it was starting, so it was stopped.");
    }
    bridge.starting.reset();
    {
      // slot_mu and state_mu are each taken inside starting_mu and never together. Code that holds
      // either of them must not go on to take starting_mu, or the two could deadlock.
      std::lock_guard<std::mutex> slot(bridge.slot_mu);
      bridge.slot.kind = choice.kind;
      bridge.slot.observation = process->observation;
    }
    std::lock_guard<std::mutex> state(bridge.state_mu);
    bridge.process = process;
  }
  log_start("the " + std::string(seat_program_name(choice.kind)) + " seat is connected (pid " +
                std::to_string(process->pid) + ")",
            LogOutcome::Ok);
  json out = json::object();
  out["ok"] = true;
  out["provider"] = seat_key(choice.kind);
  out["pid"] = process->pid;
  out["model"] = choice.model;
  out["effort"] = choice.effort;
  out["web"] = choice.web;
  return out;
}

}  // namespace

// Both programs get the same text: Claude Code through --append-system-prompt, Codex as
// developerInstructions. The last sentence follows the web choice and has to agree with the tool
// settings made from the same flag.
std::string seat_instructions(bool web) {
  return std::string("You are the in-app seat inside Vantrel, a board of nodes. Act on the board only through the ") +
         kSeatServerName +
         " MCP tools \u2014 never through files, a shell, or raw HTTP. The app owns undo, locks and the activity log, "
         "so "
         "do the work with the tools and then write one short reply. The board also carries INSERTED SHAPES, whose ids "
         "look like INS1: they are purely visual, with no relations and no place in the tree. Read them with "
         "read_board and read_node, and write any row one has with place_node \u2014 position, size, pin, colour, "
         "border, layer and rotation alike. Only the shape TYPE is fixed once it is made. " +
         (web ? "You may use WebSearch and WebFetch." : "You have no web access; work only from the board.");
}

// The seat's tool server is this same executable, started again with --resident-mcp-stdio. The
// JSON is passed to Claude Code as a single argument. JSON text must be UTF-8 and a path need not
// be, hence the lossy conversion.
std::string seat_mcp_config(const std::string& own_path) {
  json server = json::object();
  server["type"] = "stdio";
  server["alwaysLoad"] = true;
  server["command"] = text::lossy_utf8(own_path);
  server["args"] = json::array({"--resident-mcp-stdio"});
  json servers = json::object();
  servers[kSeatServerName] = std::move(server);
  json out = json::object();
  out["mcpServers"] = std::move(servers);
  return compact_json(out);
}

// Permission prompts are skipped, so what the seat can use is decided by the --tools list, the
// --disallowedTools list and the strict MCP configuration, which admits only the server given
// here. The web choice has to change both lists: a web tool added to one but still refused in the
// other would not work.
std::vector<std::string> claude_seat_args(const SeatChoice& c) {
  std::vector<std::string> disallowed;
  for (const std::string& t : kDisallowedClaudeTools)
    if (!c.web || (t != "WebFetch" && t != "WebSearch")) disallowed.push_back(t);
  std::vector<std::string> args = {"-p",
                                   "--verbose",
                                   "--input-format",
                                   "stream-json",
                                   "--output-format",
                                   "stream-json",
                                   "--replay-user-messages",
                                   "--include-partial-messages",
                                   "--tools",
                                   c.web ? "ToolSearch,WebSearch,WebFetch" : "ToolSearch",
                                   "--dangerously-skip-permissions",
                                   "--disallowedTools",
                                   joined(disallowed, ","),
                                   "--strict-mcp-config",
                                   "--mcp-config",
                                   seat_mcp_config(c.own_path),
                                   "--no-session-persistence",
                                   "--model",
                                   c.model,
                                   "--append-system-prompt",
                                   seat_instructions(c.web)};
  // An empty effort stands for a model that takes none, so the flag is left out and not passed
  // with an empty value.
  if (!c.effort.empty()) args.insert(args.end(), {"--effort", c.effort});
  if (c.fast) args.insert(args.end(), {"--settings", "{\"fastMode\":true}"});
  return args;
}

// Does for Codex what claude_seat_args does for Claude Code, but as parameters of "thread/start":
// the program's own arguments are just "app-server --stdio", so model, effort-free settings, tools
// and instructions travel here.
json codex_thread_params(const SeatChoice& c) {
  json vantrel = json::object();
  vantrel["command"] = text::lossy_utf8(c.own_path);
  vantrel["args"] = json::array({"--resident-mcp-stdio"});
  // Only the names of the variables are listed. Their values are in the environment that
  // start_program gave the Codex process, so they stay out of this message.
  vantrel["env_vars"] = json::array({kDoorEnvPort, kDoorEnvToken});
  vantrel["default_tools_approval_mode"] = "approve";
  vantrel["startup_timeout_sec"] = 30;
  vantrel["tool_timeout_sec"] = 120;
  // Listed but switched off, so the thread reaches the board through the stdio server above and
  // not through this address.
  json board = json::object();
  board["url"] = "http://127.0.0.1:" + std::to_string(kDesktopAiPort) + "/mcp";
  board["enabled"] = false;
  json servers = json::object();
  servers[kSeatServerName] = std::move(vantrel);
  servers["vantrel-board"] = std::move(board);
  json config = json::object();
  config["web_search"] = c.web ? "cached" : "disabled";
  // Each dotted name is one flat key in config ("features.shell_tool": false), not an object
  // nested under "features".
  for (const char* f : {"features.shell_tool", "features.shell_snapshot", "features.multi_agent", "features.apps",
                        "features.goals", "features.hooks", "features.remote_plugin", "features.view_image"})
    config[f] = false;
  config["mcp_servers"] = std::move(servers);
  if (c.fast) config["service_tier"] = "fast";
  json params = json::object();
  params["ephemeral"] = true;
  params["cwd"] = text::lossy_utf8(c.cwd);
  // Nothing is ever asked of a person and the sandbox only allows reading. The seat's own server
  // is set to "approve" above, so its tool calls do not need an answer either.
  params["approvalPolicy"] = "never";
  params["sandbox"] = "read-only";
  params["model"] = c.model;
  params["config"] = std::move(config);
  params["developerInstructions"] = seat_instructions(c.web);
  return params;
}

// The first candidate home whose config.toml is a regular file decides alone, and later homes are
// not looked at. A text comes back only when that file has the MCP table searched for; with no
// file, or one that cannot be read, the launch goes on.
std::optional<std::string> codex_config_refusal() {
  for (const std::string& home : codex_home_candidates()) {
    const std::string file = platform::join_path(home, "config.toml");
    auto info = platform::files().stat_followed(file);
    if (!info.ok() || info->type != platform::FileType::Regular) continue;
    const std::optional<std::string> text = read_program_file(file);
    if (!text) return std::nullopt;
    if (auto line = find_codex_mcp_table(*text)) return codex_mcp_table_note(file, *line);
    return std::nullopt;
  }
  return std::nullopt;
}

// Checks the arguments first, which needs no lock, then the installed program, the door, this
// program's own path and the working directory. Launching comes last, so a refusal from any of
// these checks leaves a running seat untouched.
json connect_seat(SeatBridge& bridge, AppHandle& app, const json& args) {
  const std::string* provider_arg = text_arg(args, "provider");
  // A missing provider, one that is not a string and one of only spaces all end as "", and get the
  // same refusal.
  const std::string provider(provider_arg ? text::trim(*provider_arg) : "");
  if (provider.empty()) return refusal("No seat was chosen. Pick Claude Code or Codex first.");
  if (provider != "claude" && provider != "codex")
    return refusal("\"" + provider + "\" is not a seat. The seats are Claude Code and Codex.");
  SeatChoice choice;
  choice.kind = provider == "claude" ? SeatKind::Claude : SeatKind::Codex;
  const std::string* model_arg = text_arg(args, "model");
  choice.model = model_arg ? std::string(text::trim(*model_arg)) : "";
  if (choice.model.empty()) return refusal("No model was chosen. Pick one before connecting.");
  if (!usable_model_id(choice.model))
    return refusal("\"" + choice.model + "\" is not a usable model id. Ids look like claude-opus-5.");
  const std::string* effort_arg = text_arg(args, "effort");
  // Unlike the model, an effort may be empty but must be present: "" means the model takes none,
  // while a missing key means nobody chose.
  if (!effort_arg) return refusal("No effort was chosen. Pick a level, or clear it for a model that takes none.");
  choice.effort = std::string(text::trim(*effort_arg));
  if (!choice.effort.empty()) {
    std::vector<std::string> levels(std::begin(kSeatEffortLevels), std::end(kSeatEffortLevels));
    if (std::find(levels.begin(), levels.end(), choice.effort) == levels.end())
      return refusal("\"" + choice.effort + "\" is not an effort level. The levels are " + joined(levels, ", ") + ".");
  }
  const std::optional<bool> web = bool_arg(args, "web");
  if (!web) return refusal("Web access was not chosen. Decide whether this seat may reach the web.");
  choice.web = *web;
  choice.fast = bool_arg(args, "fast").value_or(false);

  // One connect at a time, from the lookup on: a second waits for the first to settle.
  std::lock_guard<std::mutex> one_at_a_time(bridge.connect_mu);
  // The remembered lookup is dropped first, so a program installed or signed in since the last
  // attempt is noticed on this one.
  forget_seat_cli(choice.kind);
  const std::optional<CliResolution> found = fresh_seat_cli(choice.kind);
  if (!found)
    return refusal(std::string(seat_program_name(choice.kind)) + " is not installed on this machine.", "install");
  // Anything but a plain true counts as not signed in. Codex is not checked here; a problem there
  // would show up in its handshake.
  if (choice.kind == SeatKind::Claude && found->signed_in != true)
    return refusal("Claude Code is installed but not signed in.", "sign-in");
  // This shared pointer keeps the door alive until launch_seat, which takes it by reference, has
  // returned.
  std::shared_ptr<DoorState> door = app.state<DoorState>();
  if (!door)
    return refusal(
        "The board door did not open at startup, so a seat cannot be handed the board tools. Restart the app.");
  // These pairs go into the program's environment, and start_program also hands their values to
  // the collection of secrets for the readers.
  choice.env_pairs = {std::string(kDoorEnvPort) + "=" + std::to_string(door->port),
                      std::string(kDoorEnvToken) + "=" + door->bridge_token};
  // A path set on the bridge wins over the one the system reports for this executable.
  if (!bridge.own_program.empty()) {
    choice.own_path = bridge.own_program;
  } else {
    auto own = own_executable_path();
    if (!own.ok()) return refusal("This program's own path could not be read (" + own.error().error + ").");
    choice.own_path = own.value();
  }
  auto home = resolve_runtime_home();
  if (!home.ok()) return refusal(runtime_home_error_text(home.error()));
  choice.cwd = home.value();
  // The page hears each turn as it happens through the event "resident_stream".
  json answer = launch_seat(bridge, choice, found->launch_path, *door, page_feed(app, "resident_stream"));
  // Only refusals from launch_seat are logged here, since the earlier ones return before this
  // line. A success has already been logged there, so each launch leaves one start record.
  if (!answer["ok"].get<bool>()) log_start(answer["reason"].get<std::string>(), LogOutcome::Degraded);
  return answer;
}

}  // namespace vantrel
