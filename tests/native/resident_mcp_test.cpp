// The resident stdio bridge: its environment, the line loop against a real door with a fake
// page behind it, and what it says when the door is absent or refuses.
#include "door/resident_mcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <thread>

#include "door_fixture.h"
#include "platform/child_group.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Runs the loop over pipes: writes `input`, closes it, and answers (exit code, output lines).
std::pair<int, std::vector<std::string>> run_lines(const ResidentBridgeConfig& config, const std::string& input) {
  // `in` carries the test's lines to the bridge and `out` carries its answers back. The bridge
  // itself runs on the calling thread, so both far ends need threads of their own.
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  // Feeding has to overlap with the bridge's reading. A pipe holds far less than the 17 MB one
  // test sends, so writing everything first would block for good.
  auto writer = std::async(std::launch::async, [&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // A write may take fewer bytes than it was offered, so the rest advances by `n` and not by
      // the chunk size of 1 MiB.
      const ssize_t n = ::write(in[1], rest.data(), std::min<std::size_t>(rest.size(), 1 << 20));
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  // Draining the answers at the same time keeps the bridge from blocking on a full output pipe.
  // The 60 seconds bound a run whose output does not end.
  auto reader = std::async(std::launch::async, [&] { return vt::read_all(out[0], 60s); });
  // The bridge returns once its input ends. The write end of `out` is closed straight after,
  // because the reader sees end of file only when no writer is left.
  const int code = run_resident_bridge(config, in[0], out[1]);
  ::close(out[1]);
  // The writer is joined while `in[0]` is still open. Closing the read end under a running write
  // would raise SIGPIPE in the test itself.
  writer.get();
  const std::string text = reader.get();
  ::close(in[0]);
  ::close(out[0]);
  return {code, vt::lines_of(text)};
}

ResidentBridgeConfig config_for(vt::DoorServer& server) {
  ResidentBridgeConfig c;
  c.port = server.port;
  c.token = server.door().bridge_token;
  return c;
}

// The id is null because a line that cannot be parsed yields no id to answer to.
const char* kNotJsonRpc =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"The line was not valid JSON-RPC."}})";

}  // namespace

// Port and token are read through a lookup function, so the cases are set up in a map and the
// test's own environment stays untouched.
TEST(ResidentBridge, Environment) {
  // The blanks around the port are deliberate: they have to be trimmed before the number is read.
  std::map<std::string, std::string> env = {{"VANTREL_RESIDENT_MCP_PORT", " 4567 "},
                                            {"VANTREL_RESIDENT_MCP_TOKEN", "bridge-t"}};
  // The map is captured by reference, so the edits further down are seen by the same reader. An
  // absent key comes back as nullopt, which stands for an unset variable.
  auto reader = [&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  ASSERT_EQ(read_resident_environment(reader)->port, 4567);
  // One value below the port range, one that is no number, and one above 65535. The message quotes
  // the value as it was given.
  for (const char* port : {"0", "word", "70000"}) {
    env["VANTREL_RESIDENT_MCP_PORT"] = port;
    EXPECT_EQ(read_resident_environment(reader).error(),
              std::string("VANTREL_RESIDENT_MCP_PORT is \"") + port + "\", which is not a usable port number.");
  }
  // A usable port is put back first, so that the errors below can come from the token alone.
  env["VANTREL_RESIDENT_MCP_PORT"] = "1";
  env.erase("VANTREL_RESIDENT_MCP_TOKEN");
  EXPECT_EQ(
      read_resident_environment(reader).error(),
      "VANTREL_RESIDENT_MCP_TOKEN is not set. This bridge is launched by VanTrel itself and cannot run on its own.");
  // Neither 0xff nor 0xfe can occur in UTF-8, so this token is set but unusable.
  env["VANTREL_RESIDENT_MCP_TOKEN"] = "\xff\xfe";
  EXPECT_FALSE(read_resident_environment(reader).ok());
}

// Ten lines go in and seven come out: the empty line, the line of blanks and the notification get
// no answer. The three unusable lines in the middle are answered in their places, which shows that
// a bad line costs neither the order nor the loop.
TEST(ResidentBridge, ALineInALineOutWithTheSessionOfTheLastInitialize) {
  vt::DoorServer server;
  const std::string input =
      "\n   \n"
      R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
      "\r\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
      "\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\n"
      "\xff\xfe not text\n" +
      std::string(129, '[') + std::string(129, ']') + "\n" +  // nested too deep to be taken as JSON
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_board"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"ping"})";  // a last line without LF
  auto [code, lines] = run_lines(config_for(server), input);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 7u);
  // Only the start is compared, since the initialize result goes on after the protocol version.
  EXPECT_TRUE(lines[0].starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25")")) << lines[0];
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":"p","result":{}})");
  EXPECT_EQ(lines[2], kNotJsonRpc);
  EXPECT_EQ(lines[3], kNotJsonRpc);  // not UTF-8: answered, and the bridge goes on
  EXPECT_EQ(lines[4], kNotJsonRpc);
  // The text shows what reached the page: the tool name travels inside the arguments of one verb,
  // and the `arguments` missing from the call become an empty object.
  EXPECT_EQ(
      lines[5],
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\n  \"verb\": \"ai_resident_call\",\n  \"args\": {\n    \"name\": \"read_board\",\n    \"args\": {}\n  }\n}"}]}})");
  EXPECT_EQ(lines[6], R"({"jsonrpc":"2.0","id":4,"result":{}})");
}

// A raw server stands in for the door here, because the test has to choose the session ids and see
// the request bytes. Requests 0 and 2 are initializes, 1 and 3 are pings.
TEST(ResidentBridge, SessionIdIsSentAfterInitializeAndReplacedByTheNext) {
  std::vector<std::string> sessions = {"vantrel-aaaaaaaaaaaaaaaa", "vantrel-bbbbbbbbbbbbbbbb"};
  // The server's handler counts here and may run on another thread than the test, hence the
  // atomic.
  std::atomic<int> inits{0};
  vt::RawServer door([&](const std::string& request) {
    const bool init = request.find("\"initialize\"") != std::string::npos;
    // The lower-case name and the extra blanks are there on purpose: the bridge has to match the
    // header name in either case and trim the value. The first initialize gets index 0, the second
    // index 1.
    const std::string extra =
        init ? "mcp-session-id:  " + sessions[inits++ % 2] + " \r\n" : "Mcp-Session-Id: ignored-0000000000000\r\n";
    return vt::http_answer(200, R"({"jsonrpc":"2.0","id":1,"result":{}})", extra);
  });
  ResidentBridgeConfig c;
  c.port = door.port;
  c.token = "bridge-token";
  auto [code, lines] = run_lines(c, R"({"id":1,"method":"initialize"})"
                                    "\n"
                                    R"({"id":2,"method":"ping"})"
                                    "\n"
                                    R"({"id":3,"method":"initialize"})"
                                    "\n"
                                    R"({"id":4,"method":"ping"})"
                                    "\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lines.size(), 4u);
  const auto requests = door.requests();
  ASSERT_EQ(requests.size(), 4u);
  // An initialize opens a new session, so it carries no id: not the first, and not the second,
  // although one is held by then.
  EXPECT_EQ(requests[0].find("Mcp-Session-Id"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nMcp-Session-Id: vantrel-aaaaaaaaaaaaaaaa\r\n"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[2].find("Mcp-Session-Id"), std::string::npos);
  EXPECT_NE(requests[3].find("\r\nMcp-Session-Id: vantrel-bbbbbbbbbbbbbbbb\r\n"), std::string::npos);
  // The header order is pinned. The length 24 is the size of {"id":2,"method":"ping"} without its
  // line feed. As this prefix leaves no room for it, the session header has to follow
  // Content-Length.
  EXPECT_TRUE(requests[1].starts_with("POST /resident-mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door.port) +
                                      "\r\nAuthorization: Bearer bridge-token\r\nContent-Type: application/json\r\n"
                                      "Accept: application/json\r\nConnection: close\r\nContent-Length: 24\r\n"))
      << requests[1];
  // The body is the line as it was read: no `jsonrpc` member is added to it.
  EXPECT_TRUE(
      requests[1].ends_with("\r\n\r\n"
                            R"({"id":2,"method":"ping"})"));
}

// Three kinds of failure are checked: a line over the size limit, a door that refuses the token,
// and no door at all. In each, requests get an answer of their own and the loop keeps reading.
TEST(ResidentBridge, OverLongLinesAndFailedForwardsAreAnsweredAndTheNextLineIsServed) {
  vt::DoorServer server;
  ResidentBridgeConfig c = config_for(server);
  const std::string huge = "{\"id\":1,\"method\":\"ping\",\"x\":\"" + std::string(9000000, 'a') + "\"}\n";
  // The text around the padding is 31 bytes long, 29 before it and 2 after, so the line is exactly
  // 8388608 bytes, or 8 MiB, and still has to pass.
  const std::string exact = "{\"id\":2,\"method\":\"ping\",\"x\":\"" + std::string(8388608 - 31, 'a') + "\"}";
  ASSERT_EQ(exact.size(), 8388608u);
  // The CR and LF behind the longest permitted line must not count towards its size. The rest of
  // the overlong line has to be dropped up to its line feed, or its tail would be taken for the
  // next message.
  auto [code, lines] = run_lines(c, huge + exact + "\r\n" +
                                        R"({"id":3,"method":"ping"})"
                                        "\n");
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 3u);
  // The id is null although the line had id 1, because an overlong line is refused without being
  // parsed.
  EXPECT_EQ(
      lines[0],
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"The MCP request exceeded the bridge's safety limit."}})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":3,"result":{}})");

  // A wrong token: the door's 401 for each request, nothing for notifications.
  c.token = "bridge-wrong";
  auto wrong = run_lines(c, R"({"id":5,"method":"ping"})"
                            "\n"
                            R"({"method":"n"})"
                            "\n");
  ASSERT_EQ(wrong.second.size(), 1u);
  EXPECT_EQ(
      wrong.second[0],
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32000,"message":"VanTrel answered HTTP 401 instead of a result. Nothing was changed."}})");

  // No app: every request its own error line, and the bridge reads on.
  ResidentBridgeConfig gone;
  // Nobody listens on this port, so connecting fails at once and the system's own words end up in
  // the message.
  gone.port = vt::closed_port();
  gone.token = "t";
  auto absent = run_lines(gone, R"({"id":"a","method":"ping"})"
                                "\n"
                                R"({"method":"n"})"
                                "\n"
                                R"({"id":"b","method":"ping"})"
                                "\n");
  EXPECT_EQ(absent.first, 0);
  ASSERT_EQ(absent.second.size(), 2u);
  EXPECT_EQ(absent.second[0],
            R"({"jsonrpc":"2.0","id":"a","error":{"code":-32000,"message":"VanTrel is not answering on 127.0.0.1:)" +
                std::to_string(gone.port) + R"( (Connection refused). Nothing was changed."}})");
}

// The server sends the given bytes raw, so an answer can be cut or malformed at a chosen place.
// The one request must still get one error line with its own id.
TEST(ResidentBridge, AnswersItCannotUse) {
  struct Case {
    std::string answer;
    std::string message;
  };
  // The order of the checks shows in the cases. "HTT" has no readable status either, but the
  // missing header break is reported first. A 500 is refused although its body is valid JSON. The
  // last answer is 16 MiB of blanks plus 19 bytes of header.
  for (const Case& c : std::vector<Case>{
           {"HTTP/1.1 200 OK\r\n", "VanTrel's answer was incomplete \u2014 it ended before the HTTP header break."},
           {"HTT", "VanTrel's answer was incomplete \u2014 it ended before the HTTP header break."},
           {"HTTP/1.1 x\r\n\r\n{}", "VanTrel's answer carried no readable HTTP status."},
           {"HTTP/1.1 200 OK\r\n\r\n\xff", "VanTrel's answer body was not valid UTF-8."},
           {"HTTP/1.1 200 OK\r\n\r\nnot json", "VanTrel answered HTTP 200 instead of a result. Nothing was changed."},
           {"HTTP/1.1 500 X\r\n\r\n{}", "VanTrel answered HTTP 500 instead of a result. Nothing was changed."},
           {"HTTP/1.1 200 OK\r\n\r\n" + std::string(16777216, ' '),
            "VanTrel's answer exceeded the bridge's safety limit."},
       }) {
    vt::RawServer door([&](const std::string&) { return c.answer; });
    ResidentBridgeConfig config;
    config.port = door.port;
    config.token = "t";
    auto [code, lines] = run_lines(config, R"({"id":7,"method":"ping"})"
                                           "\n");
    ASSERT_EQ(lines.size(), 1u) << c.message;
    // The expected line is built with the same JSON helpers, so the escaping of the dash and the
    // quotes in the message cannot differ.
    EXPECT_EQ(lines[0], compact_json(jsonrpc_error(json(7), -32000, c.message)));
  }
}

TEST(ResidentBridge, AFailedOutputEndsTheBridgeWith1) {
  // As in every run mode of the app, a reader that went away is a write error, not a signal.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  vt::DoorServer server;
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads
  // The line is short enough for the pipe buffer, so it can be written before the bridge runs. The
  // input then ends normally, which leaves the failed output as the reason for the 1.
  const std::string line = R"({"id":1,"method":"ping"})"
                           "\n";
  (void)::write(in[1], line.data(), line.size());
  ::close(in[1]);
  EXPECT_EQ(run_resident_bridge(config_for(server), in[0], out[1]), 1);
  ::close(in[0]);
  ::close(out[1]);
  ::signal(SIGPIPE, previous);
}

TEST(ResidentBridge, ASessionIdWithControlCharactersIsNotSentOn) {
  // The value holds a bare CR, which does not end the header line here. Copied into the next
  // request, it would put a line break into that request's own header.
  vt::RawServer door([](const std::string&) {
    return vt::http_answer(200, R"({"jsonrpc":"2.0","id":1,"result":{}})",
                           "Mcp-Session-Id: vantrel-aaaaaaaaaa\rInjected: 1\r\n");
  });
  ResidentBridgeConfig c;
  c.port = door.port;
  c.token = "t";
  auto [code, lines] = run_lines(c, R"({"id":1,"method":"initialize"})"
                                    "\n"
                                    R"({"id":2,"method":"ping"})"
                                    "\n");
  EXPECT_EQ(lines.size(), 2u);
  const auto requests = door.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The id is dropped as a whole and not shortened to its clean part: the ping goes out with no
  // session header.
  EXPECT_EQ(requests[1].find("Mcp-Session-Id"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[1].find("Injected"), std::string::npos) << requests[1];
}

TEST(ResidentBridgeProcess, AReaderThatWentAwayEndsTheRunModeWith1NotASignal) {
  // The child starts with SIGPIPE at its default, so this shows the run mode ignores it itself.
  vt::DoorServer server;
  server.door().set_page_ready(true);
  platform::SpawnRequest req;
  req.program = VANTREL_EXE;
  req.args = {"--resident-mcp-stdio"};
  // The port and token reach the child through its environment, just as the run mode expects them.
  req.env = platform::environment_with({"VANTREL_RESIDENT_MCP_PORT=" + std::to_string(server.port),
                                        "VANTREL_RESIDENT_MCP_TOKEN=" + server.door().bridge_token});
  auto child = platform::spawn_process(req, platform::SpawnStyle{false, false});
  ASSERT_TRUE(child.ok()) << child.error().text;
  ::close(child->stdout_fd);  // nobody reads its answers
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  (void)::write(child->stdin_fd, line.data(), line.size());
  ::close(child->stdin_fd);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // With WNOHANG, waitpid answers 0 while the child is still running, so this polls every 10 ms
  // for at most 10 seconds.
  while (::waitpid(child->pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    ::kill(child->pid, SIGKILL);
    ::waitpid(child->pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // An end by signal has no exit status. The -1 keeps it from matching the expected 1.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  // The child's stdin and stdout ends were closed above. A negative number means there is no such
  // descriptor.
  for (int fd : {child->stderr_fd, child->pidfd})
    if (fd >= 0) ::close(fd);
}
