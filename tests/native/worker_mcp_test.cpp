// The Desktop-AI MCP server: its environment, the page's tool list, tool calls through a real
// door to a fake page, its watchers, and the run mode as a process.
#include "door/worker_mcp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <future>

#include "door_fixture.h"
#include "platform/child_group.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// At 23 characters this fits the 16 to 128 that the handle schema allows.
const std::string kHandle = "dh-0123456789abcdef0123";

// Each entry covers one case of the list check: a full entry, one with a name alone, one that
// already has a required list, one with properties, and a repeated name. Five go in and four come
// out, so the tool counts further down depend on this list.
json page_tools() {
  return json::array({
      {{"name", "vantrel_claim"}, {"description", "Claim"}, {"inputSchema", {{"type", "object"}}}},
      {{"name", "vantrel_reconnect"}},
      {{"name", "vantrel_connection_info"}, {"inputSchema", {{"type", "object"}, {"required", {"x"}}}}},
      {{"name", "read_board"},
       {"description", "Read"},
       {"inputSchema",
        {{"type", "object"}, {"properties", {{"depth", {{"type", "integer"}}}}}, {"additionalProperties", false}}}},
      {{"name", "read_board"}, {"description", "second"}},
  });
}

// A page that answers the Desktop-AI server's verbs.
void answer_as_page(vt::DoorServer& server) {
  // Verbs other than the two named are echoed back as a success, so a test can send any tool call
  // and then look at what the page recorded.
  server.page.answer = [](const vt::PageCall& c) -> std::optional<json> {
    if (c.verb == "ai_status") return json{{"ok", true}, {"result", {{"open", true}}}};
    if (c.verb == "ai_tool_list") return json{{"ok", true}, {"result", {{"tools", page_tools()}}}};
    return json{{"ok", true}, {"result", {{"verb", c.verb}, {"args", c.args}}}};
  };
}

// Builds the state without starting a worker. The tool list is parsed here directly and not
// fetched through the door, so the page's record of calls is still empty when a test begins
// counting.
std::shared_ptr<BridgeServerState> bridge_to(vt::DoorServer& server) {
  auto state = std::make_shared<BridgeServerState>();
  state->config.door = DoorClientConfig{"/door", server.port, server.door().door_token};
  state->config.admin_token = "admin-" + std::string(48, 'a');
  state->tools = read_app_tool_list(json{{"tools", page_tools()}}).value();
  return state;
}

// A refused tool call is still an ordinary JSON-RPC result whose sentence sits in the first
// content item. The reply must have that item: indexing a const json by a missing key is a broken
// precondition, not an exception.
std::string tool_text(const json& reply) { return reply["result"]["content"][0]["text"].get<std::string>(); }

}  // namespace

TEST(WorkerMcp, EnvironmentAndDoorAddress) {
  // The blanks around the door token and the plus sign on the port are deliberate input: they must
  // come out as "door-t" and 8791.
  std::map<std::string, std::string> env = {{"VANTREL_DOOR_URL", "http://127.0.0.1:4567/door"},
                                            {"VANTREL_DOOR_TOKEN", " door-t "},
                                            {"VANTREL_DESKTOP_AI_MCP_ADMIN_TOKEN", "admin-t"},
                                            {"VANTREL_DESKTOP_AI_MCP_PORT", "+8791"}};
  // Captures the map by reference, so each later edit of env is what the next read sees.
  auto reader = [&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto ok = read_worker_environment(reader);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->port, 8791);
  EXPECT_EQ(ok->door.port, 4567);
  EXPECT_EQ(ok->door.path, "/door");
  EXPECT_EQ(ok->door.token, "door-t");
  for (const char* name : {"VANTREL_DOOR_URL", "VANTREL_DOOR_TOKEN", "VANTREL_DESKTOP_AI_MCP_ADMIN_TOKEN",
                           "VANTREL_DESKTOP_AI_MCP_PORT"}) {
    // Restoring the copy after each round keeps one variable bad at a time, so the error has to
    // name that one. A value of blanks must give the missing-or-empty message, and an erased
    // variable must fail too.
    auto saved = env;
    env[name] = "   ";
    EXPECT_EQ(read_worker_environment(reader).error(),
              std::string("the environment variable ") + name +
                  " is missing or empty; the app hands it to this child process at spawn");
    env.erase(name);
    EXPECT_FALSE(read_worker_environment(reader).ok());
    env = saved;
  }
  // The usable range is 1 to 65535: 0 and 65536 are the values just outside it. The message quotes
  // the text as it was given.
  for (const char* port : {"0", "65536", "word", "-1"}) {
    env["VANTREL_DESKTOP_AI_MCP_PORT"] = port;
    EXPECT_EQ(read_worker_environment(reader).error(),
              std::string("VANTREL_DESKTOP_AI_MCP_PORT is \"") + port + "\", which is not a usable port");
  }
  // The reason is just the middle of the sentence; the comparison adds the fixed opening and the
  // final full stop.
  struct Case {
    const char* url;
    const char* reason;
  };
  // The cases separate failures that look alike. Without a slash after the port there is no path,
  // while ":/door" has a path and an empty port. 99999 does not fit a port at all, whereas 0
  // parses and is then turned down with its own reason.
  for (const Case& c :
       {Case{"https://127.0.0.1:1/door",
             "it must begin http://127.0.0.1: and this one is \"https://127.0.0.1:1/door\""},
        Case{"http://127.0.0.1:4567", "it names no path"}, Case{"http://127.0.0.1:/door", "\"\" is not a port"},
        Case{"http://127.0.0.1:99999/door", "\"99999\" is not a port"},
        Case{"http://127.0.0.1:0/door", "port 0 is not a door"},
        Case{"http://127.0.0.1:1/", "\"/\" is not a usable path"},
        Case{"http://127.0.0.1:1/do or", "\"/do or\" is not a usable path"},
        Case{"http://127.0.0.1:1/door?x", "\"/door?x\" is not a usable path"}})
    EXPECT_EQ(parse_door_url(c.url, "t").error(),
              std::string("The VanTrel door address is unusable: ") + c.reason + ".")
        << c.url;
}

TEST(WorkerMcp, ThePagesToolListIsCheckedAndDemandsTheHandle) {
  auto tools = read_app_tool_list(json{{"tools", page_tools()}});
  ASSERT_TRUE(tools.ok()) << tools.error();
  // Order matters as well as count, because the checks below pick tools by index: claim,
  // reconnect, connection info, read_board.
  ASSERT_EQ(tools->size(), 4u);  // the second read_board is dropped
  EXPECT_EQ(tools.value()[3].description, "Read");
  const json handle = {{"type", "string"}, {"minLength", 16}, {"maxLength", 128}};
  // The claim keeps its schema; connection info and app tools demand the handle.
  EXPECT_EQ(tools.value()[0].input_schema, (json{{"type", "object"}}));
  // An entry without a schema gets one that accepts no arguments. No handle is demanded here,
  // since reconnecting is what a client does when its handle has stopped working.
  EXPECT_EQ(tools.value()[1].input_schema, (json{{"type", "object"},
                                                 {"properties", json::object()},
                                                 {"required", json::array()},
                                                 {"additionalProperties", false}}));
  // The handle is appended to the page's own required list, so "x" stays first, and the absent
  // properties object is created to hold it.
  EXPECT_EQ(tools.value()[2].input_schema,
            (json{{"type", "object"}, {"required", {"x", "handle"}}, {"properties", {{"handle", handle}}}}));
  // Comparing text pins the key order too: handle follows depth, and required, which the page did
  // not send, comes last.
  EXPECT_EQ(compact_json(tools.value()[3].input_schema),
            compact_json(json{{"type", "object"},
                              {"properties", {{"depth", {{"type", "integer"}}}, {"handle", handle}}},
                              {"additionalProperties", false},
                              {"required", {"handle"}}}));
  // A malformed list fails as a whole; a bad entry is not skipped the way a duplicate is.
  EXPECT_EQ(read_app_tool_list(json{{"tools", 1}}).error(), "the app's tool list answer carried no tools array");
  EXPECT_EQ(read_app_tool_list(json{{"tools", {{{"name", "bad name"}}}}}).error(),
            "the app's tool list carried an unusable tool name in entry {\"name\":\"bad name\"}");
  EXPECT_EQ(read_app_tool_list(json{{"tools", {"x"}}}).error(),
            "the app's tool list carried an unusable tool name in entry \"x\"");
  // Claim and reconnect do not count as board actions, so a list holding just these two is
  // reported as empty.
  EXPECT_EQ(read_app_tool_list(json{{"tools", {{{"name", "vantrel_claim"}}, {{"name", "vantrel_reconnect"}}}}}).error(),
            "the app's tool list came back empty \u2014 no board action reached this bridge");
  EXPECT_EQ(read_app_tool_list(json{{"tools", {{{"name", "read_board"}}}}}).error(),
            "the app's tool list declared no vantrel_claim \u2014 an invited client would have no way onto the board");
}

TEST(WorkerMcp, ToolCallsBecomeDoorCalls) {
  vt::DoorServer server;
  answer_as_page(server);
  auto state = bridge_to(server);
  // initialize on a session remembers the client; a claim on that session forwards it.
  const std::string session = "vantrel-0123456789abcdef";
  // The client's name and version are kept under the session string, so the claim below has to
  // pass the same string to have them forwarded.
  auto init = mcp_dispatch(*state,
                           json{{"jsonrpc", "2.0"},
                                {"id", 1},
                                {"method", "initialize"},
                                {"params", {{"clientInfo", {{"name", "Cli"}, {"version", "2.0"}}}}}},
                           session);
  // Pins the length of the instructions in bytes, so any edit that changes their size must change
  // this number as well.
  EXPECT_EQ((*init)["result"]["instructions"].get<std::string>().size(), 2568u);
  // Dereferencing the reply relies on the request having an id; a notification gets no reply.
  // Leaving out the second argument means a call without a session.
  auto call = [&](const json& params, std::optional<std::string> s = std::nullopt) {
    return *mcp_dispatch(*state, json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", params}}, s);
  };
  call({{"name", "vantrel_claim"}, {"arguments", {{"invite", "  van-claim-0123  "}}}}, session);
  // With no session there is no remembered client, so this claim must reach the page with the
  // invite alone.
  call({{"name", "vantrel_claim"}, {"arguments", {{"invite", "van-claim-0123"}}}});
  // The blanks around the handle are trimmed, as they are around the invite, before the value goes
  // to the page.
  call({{"name", "vantrel_connection_info"}, {"arguments", {{"handle", " " + kHandle + " "}}}});
  const json reply = call({{"name", "read_board"}, {"arguments", {{"handle", kHandle}, {"depth", 2}}}});
  // On success the isError key is absent altogether, not present and false.
  EXPECT_FALSE(reply["result"].contains("isError"));
  auto calls = server.page.calls();
  // Four tool calls give four page calls, so initialize was answered without asking the page. The
  // same number is checked again after the refusals.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].verb, "ai_claim");
  EXPECT_EQ(compact_json(calls[0].args), R"({"invite":"van-claim-0123","client":{"name":"Cli","version":"2.0"}})");
  EXPECT_EQ(compact_json(calls[1].args), R"({"invite":"van-claim-0123"})");
  EXPECT_EQ(calls[2].verb, "ai_connection_info");
  EXPECT_EQ(calls[2].args, (json{{"handle", kHandle}}));
  // The handle travels as the call's own, not inside the tool's arguments.
  EXPECT_EQ(calls[3].verb, "ai_tool_call");
  EXPECT_EQ(compact_json(calls[3].args), R"({"handle":")" + kHandle + R"(","name":"read_board","args":{"depth":2}})");

  // Refusals made here reach no page.
  EXPECT_EQ(
      tool_text(call({{"name", "read_board"}, {"arguments", {{"depth", 2}}}})),
      "{\n  \"ok\": false,\n  \"error\": \"This tool needs the handle from vantrel_claim. Call vantrel_claim once "
      "with the key inside your invite; it answers with the handle, and every later call carries it as "
      "\\\"handle\\\". If your handle stopped working, call vantrel_reconnect with your reconnect key instead.\"\n}");
  EXPECT_EQ(call({{"name", "read_board"}})["result"]["isError"], true);
  // One value is of the wrong type, one has 5 characters where 16 are needed, and one is long
  // enough at 25 but contains spaces. All three get the same sentence.
  for (const json& bad : {json(5), json("short"), json("dh with spaces 0123456789")})
    EXPECT_NE(tool_text(call({{"name", "read_board"}, {"arguments", {{"handle", bad}}}}))
                  .find("The handle on this call is not usable (wrong length or characters). Pass the exact handle "
                        "vantrel_claim returned, unchanged."),
              std::string::npos);
  EXPECT_NE(tool_text(call({{"name", "vantrel_claim"}, {"arguments", {{"invite", "short"}}}}))
                .find("vantrel_claim needs one argument: the invite string the human gave you (8 to 512 characters)."),
            std::string::npos);
  EXPECT_NE(tool_text(call({{"name", "vantrel_reconnect"}, {"arguments", json::object()}}))
                .find("It is not the same string as the key inside an invite."),
            std::string::npos);
  // The tool text is itself JSON, so quotes inside the message appear with a backslash and the
  // search string has to include it. The accepted names follow the order of the tool list.
  EXPECT_NE(tool_text(call({{"name", "nope"}}))
                .find("There is no tool called \\\"nope\\\" here. Accepted: vantrel_claim, vantrel_reconnect, "
                      "vantrel_connection_info, read_board."),
            std::string::npos);
  EXPECT_EQ(server.page.calls().size(), 4u);
  // The call below is valid in itself, so the cleared flag is the one cause of its refusal. The
  // flag is set again before the next case, which has to get as far as the door.
  state->running.store(false);
  EXPECT_NE(tool_text(call({{"name", "read_board"}, {"arguments", {{"handle", kHandle}}}}))
                .find("This VanTrel bridge is shutting down. Nothing was changed."),
            std::string::npos);
  // A door that refuses becomes the refusal's sentence, and the server goes on.
  state->running.store(true);
  server.page.answer = [](const vt::PageCall&) -> std::optional<json> {
    return json{{"ok", false}, {"reason", "no claim"}};
  };
  EXPECT_EQ(tool_text(call({{"name", "read_board"}, {"arguments", {{"handle", kHandle}}}})),
            "{\n  \"ok\": false,\n  \"error\": \"no claim\"\n}");
}

TEST(WorkerMcp, TheStatusPollerStopsAtTheTwelfthFailureInARow) {
  auto state = std::make_shared<BridgeServerState>();
  state->config.door = DoorClientConfig{"/door", vt::closed_port(), "t"};
  // A short interval lets twelve polls finish well inside the five seconds allowed below.
  state->timings.status_every = 5ms;
  // Atomic because the poller occupies the test's own thread, so the server has to count on
  // another one.
  std::atomic<int> seen{0};
  // Accepts each request and sends back nothing, which the poller must treat as no door at all.
  // Unlike a closed port, this lets the attempts be counted.
  vt::RawServer counting([&](const std::string&) {
    ++seen;
    return std::string();
  });
  state->config.door.port = counting.port;
  const auto t0 = std::chrono::steady_clock::now();
  // Runs on this thread and returns once the poller gives up, so a poller that never stopped would
  // hang here and not fail an expectation.
  status_poller(*state);
  EXPECT_FALSE(state->running.load());
  EXPECT_EQ(seen.load(), 12);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// A page busy with a long run of calls is not an app that went away: the server keeps serving
// for as long as the door answers, whatever it answers.
TEST(WorkerMcp, TheStatusPollerKeepsTheServerWhileTheDoorAnswersForABusyPage) {
  // The second field scales the door's waits. With 2ms the five-second page wait becomes 10ms, so
  // refusals come fast; with 1000ms it stays at five real seconds.
  struct Case {
    const char* name;
    std::chrono::milliseconds second;  // the door's second: its page wait for ai_status is five
    std::function<std::optional<json>(const vt::PageCall&)> answer;
  };
  const Case cases[] = {
      // The page never answers in time; the door says so.
      {"door refusal", 2ms, [](const vt::PageCall&) -> std::optional<json> { return std::nullopt; }},
      // The page answers, later than a quick call waits but within the door's own wait.
      {"slow page", 1000ms,
       [](const vt::PageCall&) -> std::optional<json> {
         // 150ms is well past the 20ms quick_call set below and far short of the door's five
         // seconds, so a poll that gave up after quick_call would count each of these as a
         // failure.
         std::this_thread::sleep_for(150ms);
         return json{{"ok", true}, {"result", {{"open", true}}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::DoorServer server(c.second);
    server.page.answer = c.answer;
    auto state = bridge_to(server);
    state->timings.status_every = 1ms;
    state->timings.quick_call = 20ms;
    std::thread poller([&] { status_poller(*state); });
    // Sixteen calls are more than the twelve failures in a row that end the poller, so reaching
    // them shows the answers were not counted as failures. The wait also ends when the flag falls,
    // so a failure shows at once and not after a minute.
    const bool polled = vt::wait_until([&] { return server.page.calls().size() >= 16 || !state->running.load(); }, 60s);
    // These must be EXPECT and not ASSERT: an early return would destroy a thread that has not
    // been joined, which ends the whole program.
    EXPECT_TRUE(polled);
    EXPECT_TRUE(state->running.load());
    // The poller runs until this flag falls, so clearing it has to come before the join.
    state->running.store(false);
    poller.join();
  }
}

TEST(WorkerMcp, OnlyAPollThatHeardNoDoorCountsAgainstTheApp) {
  using Kind = DoorCallError::Kind;
  // The flag beside each result says whether a door was heard. A refusal or an HTTP 503 proves
  // that something answered, even with bad news. Failed transport does not, and neither does an
  // answer that cannot be read as HTTP.
  const std::pair<Result<json, DoorCallError>, bool> cases[] = {
      {json{{"open", true}}, true},
      {err(DoorCallError{Kind::Refused, "the board page did not answer within 5 seconds", 0}), true},
      {err(DoorCallError{Kind::Status, {}, 503}), true},
      {err(DoorCallError{Kind::Transport, "connection refused", 0}), false},
      {err(DoorCallError{Kind::Transport, "read failed: timed out", 0}), false},
      {err(DoorCallError{Kind::Unreadable, "the answer had no header break", 0}), false},
  };
  for (const auto& [poll, heard] : cases)
    EXPECT_EQ(app_answered(poll), heard) << compact_json(poll.ok() ? poll.value() : json(poll.error().text));
}

TEST(WorkerMcp, TheStdinWatcherStopsTheServerAtEndOfInput) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  BridgeServerState state;
  // The watcher holds a reference to the local state, so it has to be joined before the test
  // returns.
  std::thread watcher([&] { stdin_eof_watcher(state, p[0]); });
  (void)::write(p[1], "noise", 5);
  // Gives the watcher time to read the bytes, so the next check shows that input alone does not
  // stop the server.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(state.running.load());
  ::close(p[1]);
  // End of input arrives once the last write end is closed, and p[1] is the sole one here. The
  // join returns when the watcher has seen it.
  watcher.join();
  EXPECT_FALSE(state.running.load());
  ::close(p[0]);
}

// The run mode as a process.

namespace {

// Owns one spawned worker: its process and its descriptors. The destructor also runs when an
// ASSERT leaves a test early, so a worker still running then is killed and reaped.
struct Worker {
  platform::Child child;
  std::uint16_t port = 0;
  std::string admin = "admin-" + std::string(48, 'a');
  std::string err;

  // Polls for the exit without blocking, so the limit can be enforced. Returns the exit code, or
  // -1 when the limit passed or a signal ended the process.
  int wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
        // A worker that had to be killed leaves err as it was, so its output is not shown.
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Error output is collected after the exit, so err is empty until wait has seen the process
    // end.
    err = vt::read_all(child.stderr_fd, 1s);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Worker() {
    if (child.pid > 0) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
    }
    for (int fd : {child.stdin_fd, child.stderr_fd, child.pidfd})
      if (fd >= 0) ::close(fd);
  }
};

std::unique_ptr<Worker> start_worker(std::uint16_t door_port, const std::string& door_token) {
  auto w = std::make_unique<Worker>();
  // Picks a port with no listener, which the worker is then told to bind.
  w->port = vt::closed_port();
  platform::SpawnRequest req;
  req.program = VANTREL_EXE;
  req.args = {"--worker-mcp-proxy"};
  req.env = platform::environment_with(
      {"VANTREL_DOOR_URL=http://127.0.0.1:" + std::to_string(door_port) + "/door", "VANTREL_DOOR_TOKEN=" + door_token,
       "VANTREL_DESKTOP_AI_MCP_PORT=" + std::to_string(w->port), "VANTREL_DESKTOP_AI_MCP_ADMIN_TOKEN=" + w->admin});
  auto child = platform::spawn_process(req, platform::SpawnStyle{false, true});
  // Aborts because the ASSERT macros need a function returning void, and a test without a worker
  // has nothing to check.
  if (!child.ok()) std::abort();
  w->child = child.value();
  return w;
}

// Sends the loopback Host with its port, because the worker refuses a Host that is not loopback.
std::string get(std::uint16_t port, const std::string& path) {
  return vt::exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

// The spawn returns before the worker listens, so tests wait here before sending their own
// requests.
bool serving(std::uint16_t port) {
  return vt::wait_until([&] { return vt::split_reply(get(port, "/health")).status == 200; }, 10s);
}

}  // namespace

TEST(WorkerProcess, ServesHealthAndToolsThenStopsWhenToldWithTheAdminToken) {
  vt::DoorServer server;
  answer_as_page(server);
  auto w = start_worker(server.port, server.door().door_token);
  // The streamed part runs on failure alone. wait comes first because it ends the worker and fills
  // err, which is printed after it.
  ASSERT_TRUE(serving(w->port)) << w->wait(1s) << w->err;
  auto health = vt::split_reply(get(w->port, "/health"));
  auto h = parse_json_capped(health.body).value();
  // The process id ties the answer to the worker spawned here and not to some other listener on
  // that port. The tool count is four because the repeated read_board is dropped.
  EXPECT_EQ(
      compact_json(h),
      R"({"ok":true,"name":"vantrel","transport":"streamable-http","tools":4,"claimTool":"vantrel_claim","processId":)" +
          std::to_string(w->child.pid) + R"(,"parentGuard":"stdin-eof"})");
  EXPECT_NE(health.head.find("Access-Control-Expose-Headers: mcp-session-id\r\n"), std::string::npos);
  auto tools = parse_json_capped(vt::split_reply(get(w->port, "/tools")).body).value();
  EXPECT_EQ(tools["tools"].size(), 4u);
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const std::string port = std::to_string(w->port);
  // Requests without Host or Origin still reach their route; what gets a 403 is a header naming a
  // foreign host. The 129 nested arrays are well-formed JSON, yet they get the same parse error as
  // the cut-off text, so nesting is capped below that depth.
  for (const Case& c : std::vector<Case>{
           {"OPTIONS /anything HTTP/1.1\r\n\r\n", 204, ""},
           {"GET /mcp HTTP/1.1\r\n\r\n", 405, R"({"ok":false,"error":"POST /mcp"})"},
           {"PUT /mcp HTTP/1.1\r\n\r\n", 405, R"({"ok":false,"error":"method not allowed"})"},
           {"GET /nope HTTP/1.1\r\n\r\n", 404, R"({"ok":false,"error":"not found"})"},
           {"GET /health HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n", 403,
            R"({"ok":false,"error":"forbidden non-loopback Origin"})"},
           {"GET /health HTTP/1.1\r\nHost: rebound.example:" + port + "\r\n\r\n", 403,
            R"({"ok":false,"error":"forbidden non-loopback Host"})"},
           {vt::post("/mcp", "{\"id\":"), 400,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
           {vt::post("/mcp", std::string(129, '[') + std::string(129, ']')), 400,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
           {vt::post("/mcp", R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])"), 202, ""},
           {vt::post("/shutdown", "", {"Authorization: Bearer wrong"}), 401,
            R"({"ok":false,"error":"invalid administration token"})"},
       }) {
    auto r = vt::split_reply(vt::exchange(w->port, c.request));
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
  }
  // A batch with an initialize: an array of one reply and a fresh session id.
  auto batch = vt::split_reply(vt::exchange(
      w->port, vt::post("/mcp", R"([{"jsonrpc":"2.0","id":1,"method":"initialize"},{"jsonrpc":"2.0","method":"x"}])")));
  EXPECT_EQ(batch.status, 200);
  EXPECT_NE(batch.head.find("\r\nMcp-Session-Id: vantrel-"), std::string::npos);
  // The second entry has no id, which makes it a notification, so it adds nothing to the array.
  EXPECT_EQ(parse_json_capped(batch.body)->size(), 1u);

  const auto t0 = std::chrono::steady_clock::now();
  auto stop = vt::split_reply(vt::exchange(w->port, vt::post("/shutdown", "", {"Authorization: Bearer " + w->admin})));
  EXPECT_EQ(stop.body, R"({"ok":true})");
  // This wait also fills err, which the token check below depends on; without it that check would
  // search an empty string.
  EXPECT_EQ(w->wait(5s), 0) << w->err;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // Tokens never reach its output.
  EXPECT_EQ(w->err.find(server.door().door_token), std::string::npos);
}

TEST(WorkerProcess, EndsWhenTheAppsPipeClosesEvenWhileACallWaits) {
  vt::DoorServer server;
  answer_as_page(server);
  // Copied before the replacement and captured by value. Calling server.page.answer from inside
  // the new function would call that function again without end.
  auto answer = server.page.answer;
  server.page.answer = [answer](const vt::PageCall& c) -> std::optional<json> {
    if (c.verb == "ai_tool_call") return std::nullopt;  // the page never answers this one
    return answer(c);
  };
  auto w = start_worker(server.port, server.door().door_token);
  ASSERT_TRUE(serving(w->port)) << w->wait(1s) << w->err;
  // A bare socket is used because this request gets no answer while the page is silent, so the
  // test must send it and move on.
  const int waiting = vt::connect_to(w->port);
  const std::string call = vt::post(
      "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_board","arguments":{"handle":")" +
                  kHandle + R"("}}})");
  (void)::send(waiting, call.data(), call.size(), MSG_NOSIGNAL);
  // Three allows for ai_status and ai_tool_list besides the tool call. Closing the pipe before the
  // tool call reached the page would not test a waiting call.
  ASSERT_TRUE(vt::wait_until([&] { return server.page.calls().size() >= 3; }, 5s));
  ::close(w->child.stdin_fd);
  // Marks the descriptor as closed, so the destructor does not close the same number a second
  // time.
  w->child.stdin_fd = -1;
  EXPECT_EQ(w->wait(5s), 0) << w->err;
  ::close(waiting);
}

TEST(WorkerProcess, StartFailuresSayWhyAndExit1) {
  vt::DoorServer server;
  // The status answer succeeds and the list is well formed, so the absent vantrel_claim is what
  // stops the start.
  server.page.answer = [](const vt::PageCall& c) -> std::optional<json> {
    if (c.verb == "ai_status") return json{{"ok", true}};
    return json{{"ok", true}, {"result", {{"tools", {{{"name", "read_board"}}}}}}};
  };
  auto w = start_worker(server.port, server.door().door_token);
  // Exactly 1 is expected: -1 would mean that the worker was still running at the limit or died
  // from a signal.
  EXPECT_EQ(w->wait(10s), 1);
  EXPECT_EQ(
      w->err,
      "VanTrel Desktop-AI MCP could not start: the app's tool list declared no vantrel_claim \u2014 an invited client "
      "would have no way onto the board\n");
  // Here the door itself refuses the token, so the message carries its HTTP status and not a
  // complaint about the tool list. The exact comparison also means nothing else may be written to
  // stderr.
  auto wrong = start_worker(server.port, "door-wrong");
  EXPECT_EQ(wrong->wait(10s), 1);
  EXPECT_EQ(
      wrong->err,
      "VanTrel Desktop-AI MCP could not start: the app's door did not answer: VanTrel answered HTTP 401 instead of "
      "a result. Nothing was changed.\n");
}
