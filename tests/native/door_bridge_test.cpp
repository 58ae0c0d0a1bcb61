// The door's page commands and the Desktop-AI bridge child: start and supervision, the health
// probe and watch, and its standard error in the shell log.
#include "door/door_bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "door_fixture.h"
#include "host/log.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// The process's shell log, in a scratch folder unless another test of this process set it.
std::string log_path() {
  // If the log was configured earlier in this process, that setting stays and this folder goes
  // unused. The path is therefore taken from config(), and callers count the records already there
  // before they add their own.
  const std::string dir = vt::scratch_dir();
  shell_log().configure({dir + "/shell.log", dir + "/shell.1.log"});
  return shell_log().config()->log_path;
}

// Returns the matching records from "step=" on, which drops the changing start of each line and
// lets tests compare the rest exactly.
std::vector<std::string> records(const std::string& path, const std::string& step) {
  std::vector<std::string> out;
  for (const std::string& line : vt::lines_of(vt::read_text(path))) {
    // The space after the name demands a whole match, so asking for door.proxy does not return
    // door.proxy.stderr records.
    const std::size_t at = line.find(" step=" + step + " ");
    if (at != std::string::npos) out.push_back(line.substr(at + 1));
  }
  return out;
}

const std::string kFake = std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/fake_bridge_child.sh";

}  // namespace

// Sends 100 lines through a pipe and expects 25 records: the first 24 lines and one notice. The
// remaining 76 are read but not logged.
TEST(DoorBridge, TheChildsStandardErrorIsLogged24LinesThenOneNoticeWithSecretsScrubbed) {
  const std::string path = log_path();
  const std::size_t before = records(path, "door.proxy.stderr").size();
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The writer closes its end when done. That end of input is what lets log_bridge_stderr return.
  std::thread writer([&] {
    std::string text;
    for (int i = 1; i <= 100; ++i)
      text += "line " + std::to_string(i) + " secret-token-123456\n" + (i == 3 ? "\n\n" : "");
    (void)::write(p[1], text.data(), text.size());
    ::close(p[1]);
  });
  // The second argument lists the texts to scrub; each occurrence is replaced by [redacted] before
  // the line reaches the log.
  log_bridge_stderr(p[0], {"secret-token-123456"});
  writer.join();
  ::close(p[0]);
  auto got = records(path, "door.proxy.stderr");
  // Drops the records that other tests of this process may have left in the same file.
  got.erase(got.begin(), got.begin() + static_cast<long>(before));
  ASSERT_EQ(got.size(), 25u);
  EXPECT_EQ(got[0], "step=door.proxy.stderr outcome=degraded detail=line 1 [redacted]");
  EXPECT_EQ(got[23], "step=door.proxy.stderr outcome=degraded detail=line 24 [redacted]");
  EXPECT_EQ(got[24],
            "step=door.proxy.stderr outcome=degraded detail=the Desktop-AI bridge is still writing to stderr; the "
            "rest is not being logged");
}

// The probe has three outcomes: online for this instance's own server, taken when something else
// answers on the port, and offline when no answer comes.
TEST(DoorBridge, HealthProbeTellsThisInstancesServerFromAnotherInstancesAndFromNone) {
  vt::RawServer ours(
      [](const std::string&) { return vt::http_answer(200, R"({"ok":true,"name":"vantrel","processId":4242})"); });
  vt::RawServer other([](const std::string&) { return vt::http_answer(200, R"({"name": "other"})"); });
  // Gives an empty answer, which the probe must treat like a port where nobody listens.
  vt::RawServer silent([](const std::string&) { return std::string(); });
  EXPECT_EQ(probe_bridge_health(ours.port, 4242), "online");
  // The request is pinned byte for byte, including the port in the Host header.
  EXPECT_NE(ours.requests().at(0).find("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ours.port) +
                                       "\r\nConnection: close\r\n\r\n"),
            std::string::npos);
  // another running Vantrel answers with the same name and its own server's process id
  EXPECT_EQ(probe_bridge_health(ours.port, 4243), "taken");
  // With 0 as the expected process id, even a Vantrel server does not match, so it counts as
  // taken.
  EXPECT_EQ(probe_bridge_health(ours.port, 0), "taken");
  EXPECT_EQ(probe_bridge_health(other.port, 4242), "taken");
  EXPECT_EQ(probe_bridge_health(silent.port, 4242), "offline");
  EXPECT_EQ(probe_bridge_health(vt::closed_port(), 4242), "offline");
}

// The peer sends one byte every 300 ms. A limit that started afresh with each read would never run
// out, so the probe has to measure its time as a whole.
TEST(DoorBridge, AProbeOfAPeerThatTricklesEndsWithinItsWholeLimit) {
  auto l = platform::listen_tcp("127.0.0.1", 0);
  const std::uint16_t port = l->local_port().value();
  std::atomic<bool> stop{false};
  // Ends when stop is set or when a send fails because the probe has hung up. MSG_NOSIGNAL turns
  // that failure into an error return; otherwise SIGPIPE would kill the test process.
  std::thread trickler([&] {
    const int c = ::accept4(l->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    while (!stop && ::send(c, "H", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(300ms);
    ::close(c);
  });
  const auto t0 = std::chrono::steady_clock::now();
  // The answer never becomes complete, but something is clearly holding the port, so the result is
  // taken and not offline.
  EXPECT_EQ(probe_bridge_health(port, 4242), "taken");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  stop = true;
  trickler.join();
}

TEST(DoorBridge, TheHealthWatchLogsTakenOrOfflineAndNothingWhenOnline) {
  const std::string path = log_path();
  vt::RawServer ours([](const std::string&) { return vt::http_answer(200, R"({"name":"vantrel","processId":77})"); });
  vt::RawServer other([](const std::string&) { return vt::http_answer(404, "nope"); });
  const std::uint16_t closed = vt::closed_port();
  // The watch asks this callback whether the child still runs, so false means it has ended. The
  // watch then gives its verdict after the window instead of waiting on, as it does for a living
  // child.
  const auto ended = [] { return false; };
  watch_bridge_health(ours.port, 77, 200ms, 20ms, ended);
  watch_bridge_health(other.port, 77, 200ms, 20ms, ended);
  watch_bridge_health(closed, 77, 200ms, 20ms, ended);
  const auto got = records(path, "door.proxy.bind");
  ASSERT_GE(got.size(), 2u);
  // Only the last two records are compared, since the log may hold older ones from this process.
  // The 404 answer counts as taken: the port is in use, but not by this instance's server.
  EXPECT_EQ(got[got.size() - 2], "step=door.proxy.bind outcome=degraded detail=" + bridge_taken_text(other.port));
  EXPECT_EQ(got.back(), "step=door.proxy.bind outcome=degraded detail=" + bridge_offline_text(closed));
  EXPECT_EQ(
      bridge_taken_text(8791),
      "Another program is already using port 8791 on this computer, so VanTrel's AI connection could not start. "
      "Close whatever is holding that port and reopen VanTrel. Until then an invited AI has nothing to connect to.");
}

// A server still asking a busy page is waiting, not failed: the watch says so once and goes on
// until the server comes up, or its child ends without serving.
TEST(DoorBridge, TheHealthWatchWaitsOnAServerThatWaitsForABusyPage) {
  const std::string path = log_path();
  struct Case {
    const char* what;
    bool comes_up;
  };
  for (const Case c : {Case{"the page answers at last", true}, Case{"the child ends first", false}}) {
    SCOPED_TRACE(c.what);
    const std::size_t before = records(path, "door.proxy.bind").size();
    // Both flags are set by the later thread and read from other threads, so they must be atomic.
    std::atomic<bool> up{false};
    std::atomic<bool> alive{true};
    // Until up is set the server accepts the request but answers nothing, which a single probe
    // would call offline.
    vt::RawServer server([&](const std::string&) {
      return up ? vt::http_answer(200, R"({"name":"vantrel","processId":77})") : std::string();
    });
    // The change comes after 400 ms, well past the 100 ms window passed to the watch, so the
    // waiting notice is due before it.
    std::thread later([&] {
      std::this_thread::sleep_for(400ms);
      if (c.comes_up)
        up = true;
      else
        alive = false;
    });
    // With the child reported alive, the end of the window brings the waiting notice rather than
    // the offline one, and the call returns only after up or alive has changed.
    watch_bridge_health(
        server.port, 77, 100ms, 20ms, [&] { return alive.load(); }, 30ms);
    later.join();
    auto got = records(path, "door.proxy.bind");
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    const std::string head = "step=door.proxy.bind outcome=";
    // Exactly two records in this order. The whole list is compared, so a waiting notice repeated
    // at each probe would fail.
    const std::vector<std::string> want{head + "degraded detail=" + bridge_waiting_text(server.port),
                                        c.comes_up ? head + "ok detail=" + bridge_late_text(server.port)
                                                   : head + "degraded detail=" + bridge_offline_text(server.port)};
    EXPECT_EQ(got, want);
  }
}

TEST(DoorBridge, ABridgeChildRunsUntilItEndsAndIsStillUnreapedAfter) {
  // The child leaves with _exit, which skips the exit handlers and buffered output it copied from
  // the test process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(200000);
    ::_exit(0);
  }
  EXPECT_TRUE(bridge_child_running(child));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (bridge_child_running(child) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  // Noticing the end must not collect the child. The waitpid below still gets its process id,
  // where an earlier collection would make it fail with ECHILD.
  EXPECT_FALSE(bridge_child_running(child));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // To kill and waitpid, 0 stands for the caller's process group, so it has to be answered here as
  // no child.
  EXPECT_FALSE(bridge_child_running(0));
}

// Takes the bridge child through its whole life: started by the first door_ready, left alone by
// the second, ended by closing its input, and replaced by the third.
TEST(DoorBridge, DoorReadyStartsOneBridgeChildWithItsFourVariables) {
  const std::string path = log_path();
  const std::size_t before = records(path, "door.proxy.stderr").size();
  const std::size_t ended_before = records(path, "door.proxy.exit").size();
  const std::string dir = vt::scratch_dir();
  // The script puts its reports beside this prefix: child.env, child.args, child.stdout and, at
  // its end, child.ended.
  vt::ScopedEnv report("FAKE_BRIDGE_REPORT", dir + "/child");
  vt::ScopedEnv secrets("VANTREL_TEST_DOOR_SECRETS", dir + "/secrets.json");
  auto door =
      std::make_shared<DoorState>("door-" + std::string(48, '1'), "bridge-" + std::string(48, '2'), OpenDoor{{}, 4321});
  configure_door_for_tests(*door);
  door->bridge_program = kFake;
  door->desktop_ai_port = vt::closed_port();
  door->health_window = 0ms;

  const json first = door_ready(*door);
  EXPECT_TRUE(door->page_ready());
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["doorPort"], 4321);
  EXPECT_EQ(first["desktopAiPort"], door->desktop_ai_port);
  ASSERT_TRUE(first["proxyPid"].is_number());
  // The other reports are read straight after this wait, so the script has to write child.stdout
  // after them.
  ASSERT_TRUE(vt::wait_until([&] { return vt::exists(dir + "/child.stdout"); }, 5s));
  const std::string env = vt::read_text(dir + "/child.env");
  EXPECT_NE(env.find("VANTREL_DOOR_URL=http://127.0.0.1:4321/door\n"), std::string::npos) << env;
  EXPECT_NE(env.find("VANTREL_DOOR_TOKEN=" + door->door_token + "\n"), std::string::npos);
  EXPECT_NE(env.find("VANTREL_DESKTOP_AI_MCP_PORT=" + std::to_string(door->desktop_ai_port) + "\n"), std::string::npos);
  std::smatch admin;
  // The admin token is not among the values given to DoorState, so the test takes it from the
  // child's environment. It is needed below for the secrets file and for the search of the log.
  ASSERT_TRUE(std::regex_search(env, admin, std::regex("VANTREL_DESKTOP_AI_MCP_ADMIN_TOKEN=(admin-[0-9a-f]{48})\n")));
  EXPECT_EQ(vt::read_text(dir + "/child.args"), "--worker-mcp-proxy\n");
  EXPECT_EQ(vt::read_text(dir + "/child.stdout"), "/dev/null\n");

  // The test switch wrote the port and all three tokens, for this user only.
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/secrets.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(
      *parse_json_capped(vt::read_text(dir + "/secrets.json")),
      (json{{"port", 4321}, {"door", door->door_token}, {"bridge", door->bridge_token}, {"admin", admin[1].str()}}));

  // Its 100 lines of standard error: 24 records and the notice, the tokens scrubbed.
  ASSERT_TRUE(vt::wait_until([&] { return records(path, "door.proxy.stderr").size() >= before + 25; }, 5s));
  auto logged = records(path, "door.proxy.stderr");
  logged.erase(logged.begin(), logged.begin() + static_cast<long>(before));
  EXPECT_EQ(logged.size(), 25u);
  EXPECT_EQ(logged[0], "step=door.proxy.stderr outcome=degraded detail=line 1 door=[redacted] admin=[redacted]");
  // The whole file is searched, not just the standard error records, so a token written under any
  // other step is found too.
  const std::string log_text = vt::read_text(path);
  EXPECT_EQ(log_text.find(door->door_token), std::string::npos);
  EXPECT_EQ(log_text.find(admin[1].str()), std::string::npos);

  // While it runs, no second child.
  const json second = door_ready(*door);
  // A running child is success as well. The process id is null because this call started nothing.
  EXPECT_EQ(second["ok"], true);
  EXPECT_TRUE(second["proxyPid"].is_null());

  // Closing the app's end of its input ends it; the next door_ready starts a new one.
  {
    // The child's fields are shared with other code that takes child_mu. Setting the descriptor to
    // -1 after closing it prevents a second close, which could hit an unrelated file that was
    // given the same number.
    std::lock_guard<std::mutex> lock(door->child_mu);
    ::close(door->child->stdin_fd);
    door->child->stdin_fd = -1;
  }
  ASSERT_TRUE(vt::wait_until([&] { return vt::exists(dir + "/child.ended"); }, 5s));
  // How it ended is in the log, so a server that went away says why.
  ASSERT_TRUE(vt::wait_until([&] { return records(path, "door.proxy.exit").size() > ended_before; }, 5s));
  EXPECT_EQ(records(path, "door.proxy.exit").back(),
            "step=door.proxy.exit outcome=degraded detail=the Desktop-AI server ended with exit code 0");
  // Waits for the old process to be gone before the next start.
  const pid_t old = first["proxyPid"].get<pid_t>();
  ASSERT_TRUE(vt::wait_until(
      [&] {
        // kill with signal 0 still succeeds for a process that has ended but was not collected, so
        // the state Z in its /proc entry counts as ended too.
        return ::kill(old, 0) != 0 ||
               vt::read_text("/proc/" + std::to_string(old) + "/stat").find(" Z ") != std::string::npos;
      },
      5s));
  const json third = door_ready(*door);
  ASSERT_TRUE(third["proxyPid"].is_number()) << third;
  EXPECT_NE(third["proxyPid"], first["proxyPid"]);
}

// The page is marked ready even when the child fails to start, so calls through the door do not
// depend on the bridge. The answer then holds only ok and reason, with no process id.
TEST(DoorBridge, AChildThatCannotStartIsReportedAndDoorCallsAreLetThroughAnyway) {
  auto door = std::make_shared<DoorState>("door-x", "bridge-x", OpenDoor{});
  door->bridge_program = "/nonexistent/vantrel";
  const json answer = door_ready(*door);
  EXPECT_TRUE(door->page_ready());
  EXPECT_EQ(answer, (json{{"ok", false},
                          {"reason",
                           "the Desktop-AI bridge could not be started: could not start /nonexistent/vantrel: No "
                           "such file or directory"}}));
}

TEST(DoorBridge, StatusAndAddressCommands) {
  vt::FakeApp app;
  EXPECT_EQ(vt::call(app, "board_door_address").answer->value, "http://127.0.0.1:8791/mcp");
  // This command runs as a task, so the call gets up to five seconds for its answer. The state
  // depends on what this computer has on port 8791, which is why taken and offline both pass.
  const json status = vt::call(app, "board_door_status", json::object(), 5s).answer->value;
  EXPECT_TRUE(status["state"] == "online" || status["state"] == "taken" || status["state"] == "offline") << status;
  EXPECT_EQ(status["port"], 8791);
  // no door, so no server of this instance: the address is not handed out
  EXPECT_NE(status["state"], "online") << status;
  EXPECT_FALSE(status.contains("address")) << status;
}

TEST(DoorBridge, AServerStartedAgainAtOnceGetsItsPortBack) {
  // Its connections closed from its side linger on the port: a restart must still bind it.
  auto first = platform::listen_tcp("127.0.0.1", 0);
  const std::uint16_t port = first->local_port().value();
  std::thread server([&] {
    const int c = ::accept4(first->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ::close(c);  // the server closes first: TIME_WAIT on its side
  });
  const int c = vt::connect_to(port);
  // Joined before the client closes, so the server's side has closed first and is the one left in
  // TIME_WAIT.
  server.join();
  (void)vt::read_all(c, 1s);
  ::close(c);
  // With the listener gone, only the old connection is left to stand in the way of the new bind.
  first->close();
  // On Linux, binding a port with connections in TIME_WAIT takes SO_REUSEADDR. SO_REUSEPORT would
  // go too far, as it could let two listeners share the port, which the last check forbids while
  // this one is open.
  auto again = platform::listen_tcp("127.0.0.1", port);
  EXPECT_TRUE(again.ok()) << again.error();
  // Two listeners on one port are still refused.
  EXPECT_FALSE(platform::listen_tcp("127.0.0.1", port).ok());
}
