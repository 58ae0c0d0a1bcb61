/*
 * Keeps one child process running as the Desktop-AI server and finds out whether it came up.
 * door_ready lets door calls through, finds or starts the child under child_mu, and leaves a
 * detached thread probing the port. A second detached thread drains the child's standard error and
 * then logs how the child ended. still_running reaps an ended child with waitpid, whereas the
 * threads look with waitid and WNOWAIT, so its exit status stays there for the door. The child's
 * process id is also what tells this instance's server from another one on the same port.
 */
#include "door/door_bridge.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/json_read.h"
#include "common/redact.h"
#include "common/text.h"
#include "door/mcp_shared.h"
#include "host/log.h"
#include "host/stamp.h"
#include "platform/child_group.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/pipe_lines.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

void say(const std::string& text) { say_on_stderr("VanTrel door: " + text); }

// Called twice in a test run: once at configuration with an empty admin token, written as null,
// and again after each child start with the token that child was given. Other builds write
// nothing.
void write_secrets(const DoorState& state, const std::string& admin) {
#ifdef VANTREL_TEST_BUILD
  if (state.secrets_file.empty()) return;
  json out = json::object();
  out["port"] = state.port;
  out["door"] = state.door_token;
  out["bridge"] = state.bridge_token;
  out["admin"] = admin.empty() ? json(nullptr) : json(admin);
  (void)platform::write_private_file(state.secrets_file, out.dump());
#else
  (void)state, (void)admin;
#endif
}

// Whether the recorded child still runs: true, false (ended and reaped) or the system's words.
Result<bool, std::string> still_running(const BridgeChild& child) {
  int status = 0;
  // WNOHANG makes this a look, not a wait: 0 means still running. When the child has ended, this
  // call reaps it and its id may be reused by the system, so the caller must drop the record at
  // once.
  const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == child.pid) return false;
  return err(platform::fs_error(errno).text);
}

// Needs child_mu held and a child recorded. Both descriptors belong to the record, so they are
// closed before it is cleared.
void drop_child(DoorState& state) {
  platform::close_descriptor(state.child->stdin_fd);
  platform::close_descriptor(state.child->pidfd);
  state.child.reset();
}

// Answers the new child's process id, or null when the recorded one still runs. The lock is held
// from the look to the recording, so two page calls at once cannot start two children.
Result<json, std::string> ensure_bridge_child(DoorState& state) {
  std::lock_guard<std::mutex> lock(state.child_mu);
  if (state.child) {
    auto running = still_running(*state.child);
    // An unreadable state counts as a failure and not as an ended child: starting another one on a
    // guess could leave two servers competing for one port.
    if (!running.ok())
      return err("whether the Desktop-AI bridge is still running could not be read (" + running.error() +
                 "), so no second one was started");
    if (running.value()) return json(nullptr);
    drop_child(state);
  }
  std::string program = state.bridge_program;
  if (program.empty()) {
    auto own = own_executable_path();
    if (!own.ok()) return err("this program's own path could not be read: " + own.error().error);
    // The running image itself, even when an update has replaced the file at its path since.
    program = "/proc/self/exe";
  }
  // Made anew for each child and not kept in the state; it lives on in the child's environment and
  // in the list of texts to scrub from its log.
  const std::string admin = make_token("admin");
  platform::SpawnRequest req;
  req.program = program;
  req.args = {"--worker-mcp-proxy"};
  req.env = platform::environment_with({
      "VANTREL_DOOR_URL=http://127.0.0.1:" + std::to_string(state.port) + "/door",
      "VANTREL_DOOR_TOKEN=" + state.door_token,
      "VANTREL_DESKTOP_AI_MCP_PORT=" + std::to_string(state.desktop_ai_port),
      "VANTREL_DESKTOP_AI_MCP_ADMIN_TOKEN=" + admin,
  });
  auto child = platform::spawn_process(req, platform::SpawnStyle{false, true});
  if (!child.ok()) return err("the Desktop-AI bridge could not be started: " + child.error().text);
  const int err_fd = child->stderr_fd;
  const pid_t pid = child->pid;
  const auto secrets = collect_launch_secrets({state.door_token, admin});
  // The thread takes copies and no reference to the state, because it is detached and may outlive
  // it. It owns err_fd from here on; if it could not be started, the descriptor is closed here
  // instead.
  if (!platform::spawn_detached([err_fd, pid, secrets] {
        platform::set_current_thread_name("door-proxy-err");
        log_bridge_stderr(err_fd, secrets);
        platform::close_descriptor(err_fd);
        log_bridge_end(pid, std::chrono::seconds(5));
      }))
    platform::close_descriptor(err_fd);
  state.child = BridgeChild{child->pid, child->pidfd, child->stdin_fd};
  write_secrets(state, admin);
  return json(child->pid);
}

}  // namespace

json door_ready(DoorState& state) {
  // Raised before the child starts, because forward_door_call_to_page refuses calls until then. It
  // stays raised when the child cannot be started, so the resident seats' calls still pass.
  state.set_page_ready(true);
  auto pid = ensure_bridge_child(state);
  if (!pid.ok()) {
    say(pid.error());
    json out = json::object();
    out["ok"] = false;
    out["reason"] = pid.error();
    return out;
  }
  const std::uint16_t port = state.desktop_ai_port;
  const auto window = state.health_window, pause = state.health_pause;
  // Read from the state and not from the answer above, which is null when the child was already
  // running. Each successful call starts a watch of its own.
  const pid_t own = own_bridge_pid(state);
  (void)platform::spawn_detached([port, own, window, pause] {
    platform::set_current_thread_name("door-health");
    watch_bridge_health(port, own, window, pause, [own] { return bridge_child_running(own); });
  });
  json out = json::object();
  out["ok"] = true;
  out["doorPort"] = state.port;
  out["desktopAiPort"] = port;
  // The process id when this call started the child, null when one was running already.
  out["proxyPid"] = pid.value();
  return out;
}

// Answers the recorded id. An ended child stays recorded until ensure_bridge_child next looks at
// it, so whether it still runs is a question for bridge_child_running.
pid_t own_bridge_pid(DoorState& state) {
  std::lock_guard<std::mutex> lock(state.child_mu);
  return state.child ? state.child->pid : 0;
}

// Sends one plain GET /health and judges the answer by its body alone; the HTTP status is not
// looked at. Nothing received at all counts as offline, anything received that does not prove to
// be ours as taken.
std::string probe_bridge_health(std::uint16_t port, pid_t own, const ProbeLimits& limits) {
  // Fixed before connecting, so the connection's time counts too. With the default limits, a read
  // that begins 900 ms in may last until 1200 ms, not the 700 ms a single read is otherwise given.
  const auto whole = platform::now() + limits.whole;
  auto conn = platform::connect_loopback(port, limits.connect);
  if (!conn.ok()) return "offline";
  const std::string request =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (!platform::write_all(conn->fd(), request, std::min(whole, platform::now() + limits.per_read)).ok())
    return "offline";
  std::string got;
  char chunk[2048];
  // The size is checked before each read of at most 2048 bytes, so the text stops growing at 10239
  // bytes at the latest. A time-out or error ends the loop too, and what has arrived by then is
  // judged.
  while (got.size() < 8192) {
    auto n = platform::read_some(conn->fd(), chunk, sizeof chunk, std::min(whole, platform::now() + limits.per_read));
    if (!n.ok() || n.value() == 0) break;
    got.append(chunk, n.value());
  }
  if (got.empty()) return "offline";
  // Ours only when it is the server this instance started: another running Vantrel answers with
  // the same name, and its door is not this one's to hand out.
  const auto body_at = got.find("\r\n\r\n");
  // Without a child of ours, or without the blank line that ends the head, the port is held but
  // nothing shows that we hold it.
  if (own <= 0 || body_at == std::string::npos) return "taken";
  const auto health = parse_json_capped(std::string_view(got).substr(body_at + 4));
  if (!health || !health->is_object()) return "taken";
  const auto name = health->find("name");
  const auto pid = health->find("processId");
  // Both name and processId must match; is_number_integer also accepts the unsigned form in which
  // the parser stores positive numbers.
  const bool ours = name != health->end() && *name == "vantrel" && pid != health->end() && pid->is_number_integer() &&
                    pid->get<long long>() == static_cast<long long>(own);
  return ours ? "online" : "taken";
}

std::string bridge_taken_text(std::uint16_t port) {
  return "Another program is already using port " + std::to_string(port) +
         " on this computer, so VanTrel's AI connection could not start. Close whatever is holding that port and "
         "reopen VanTrel. Until then an invited AI has nothing to connect to.";
}

std::string bridge_offline_text(std::uint16_t port) {
  return "VanTrel's AI connection did not start on port " + std::to_string(port) +
         ". An invited AI has nothing to connect to. Reopening VanTrel usually fixes it.";
}

std::string bridge_waiting_text(std::uint16_t port) {
  return "VanTrel's AI connection is waiting for the board page to answer before it opens port " +
         std::to_string(port) + "; it opens as soon as the page does.";
}

std::string bridge_late_text(std::uint16_t port) {
  return "VanTrel's AI connection is open on port " + std::to_string(port) + " now that the board page answered.";
}

namespace {

// A look at the bridge child that does not reap it: the door learns of the end through its own
// wait. Gone: no child of ours by that id any more (reaped already), so nothing to say.
struct ChildLook {
  enum State { Running, Ended, Gone } state;
  siginfo_t info;  // how it ended, when Ended
};

ChildLook look_at_child(pid_t pid) {
  // Zeroed first, so that si_pid differs from pid when WNOHANG finds no ended child; that
  // difference is how Running is told from Ended.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return {ChildLook::Gone, info};
  return {info.si_pid == pid ? ChildLook::Ended : ChildLook::Running, info};
}

}  // namespace

// An ended child that nobody has reaped yet counts as not running, and so does the 0 that
// own_bridge_pid gives for no child.
bool bridge_child_running(pid_t pid) { return pid > 0 && look_at_child(pid).state == ChildLook::Running; }

// Blocks its caller until the matter is settled, so it runs on a thread of its own. Online ends it
// at any time, even after the port was seen taken.
void watch_bridge_health(std::uint16_t port, pid_t own, std::chrono::milliseconds window,
                         std::chrono::milliseconds pause, const std::function<bool()>& alive,
                         std::chrono::milliseconds later) {
  const auto deadline = platform::now() + window;
  bool seen_taken = false;
  bool waiting = false;
  for (;;) {
    const std::string state = probe_bridge_health(port, own);
    if (state == "online") {
      if (waiting) write_log_record("door.proxy.bind", LogOutcome::Ok, bridge_late_text(port));
      return;
    }
    // Remembered across probes: if another program held the port early on and has let go by the
    // deadline, the message still names the port conflict.
    seen_taken = seen_taken || state == "taken";
    const bool past = platform::now() >= deadline;
    // Inside the window nothing is given up. With a 5000 ms window, a probe finishing at 4900 ms
    // is followed by another; one finishing at 5050 ms ends the watch if the port was ever taken
    // or the child is gone, and otherwise turns it into the slower wait.
    if (past && (seen_taken || !alive())) break;
    if (past && !waiting) {
      // The server asks a busy page again until it answers; only its end is a failure.
      waiting = true;
      write_log_record("door.proxy.bind", LogOutcome::Degraded, bridge_waiting_text(port));
    }
    std::this_thread::sleep_for(waiting ? later : pause);
  }
  const std::string message = seen_taken ? bridge_taken_text(port) : bridge_offline_text(port);
  write_log_record("door.proxy.bind", LogOutcome::Degraded, message);
  say(message);
}

// Reads on after the last logged line, since a full pipe would block the child on its next write.
// Empty lines are neither logged nor counted.
void log_bridge_stderr(int fd, const std::vector<std::string>& secrets) {
  PipeLineReader reader(fd);
  std::size_t count = 0;
  while (std::optional<std::string> line = reader.next()) {
    if (line->empty()) continue;
    // Stops at the largest value instead of wrapping to 0, which would start the logging again.
    if (count < SIZE_MAX) ++count;
    if (count <= 24) {
      write_log_record("door.proxy.stderr", LogOutcome::Degraded, redact_secrets(std::move(*line), secrets));
    } else if (count == 25) {
      write_log_record("door.proxy.stderr", LogOutcome::Degraded,
                       "the Desktop-AI bridge is still writing to stderr; the rest is not being logged");
    }
  }
}

void log_bridge_end(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = platform::now() + limit;
  for (;;) {
    // Looks every 50 ms. If the door has reaped the child in the meantime, the look says Gone and
    // nothing is logged.
    const auto [state, info] = look_at_child(pid);
    if (state == ChildLook::Gone) return;
    if (state == ChildLook::Ended) {
      // si_status holds the exit code for CLD_EXITED and the signal's number for the other ways of
      // ending.
      const std::string how = info.si_code == CLD_EXITED ? "with exit code " + std::to_string(info.si_status)
                                                         : "by signal " + std::to_string(info.si_status);
      write_log_record("door.proxy.exit", LogOutcome::Degraded, "the Desktop-AI server ended " + how);
      return;
    }
    if (platform::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void configure_door_for_tests(DoorState& state) {
#ifdef VANTREL_TEST_BUILD
  if (const char* f = std::getenv("VANTREL_TEST_DOOR_SECRETS"); f && *f) {
    state.secrets_file = f;
    write_secrets(state, "");
  }
#else
  (void)state;
#endif
}

namespace door_commands {

void door_ready(AppHandle& app, const json&, Resolver resolve) {
  resolve(Answer::of(vantrel::door_ready(*app.state<DoorState>())));
}

void board_door_address(AppHandle&, const json&, Resolver resolve) { resolve(Answer::of(kDesktopAiAddress)); }

void board_door_status(AppHandle& app, const json&, Resolver resolve) {
  json out = json::object();
  // with no door in this session no server of its own runs: what answers is someone else's
  const auto door = app.state<DoorState>();
  // Probes the fixed port that kDesktopAiAddress names, not the state's desktop_ai_port, which
  // tests may change. The probe finishes before the command is answered.
  const std::string state = probe_bridge_health(kDesktopAiPort, door ? own_bridge_pid(*door) : 0);
  out["state"] = state;
  out["port"] = kDesktopAiPort;
  // the address is handed out only while it leads to this instance's own server
  if (state == "online") out["address"] = kDesktopAiAddress;
  resolve(Answer::of(std::move(out)));
}

}  // namespace door_commands

}  // namespace vantrel
