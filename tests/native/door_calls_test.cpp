// The door over real loopback connections: the checks in order, door calls into a fake page
// and back, their time-outs, the connection limit, and the /resident-mcp endpoint.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "door/door_page.h"
#include "door/mcp_shared.h"
#include "door_fixture.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// These two headers carry the same strings the fixture gives its door, "door-" plus 48 d's and
// "bridge-" plus 48 b's. Change one side alone and requests meant to pass get 401.
const std::string kDoorAuth = "Authorization: Bearer door-" + std::string(48, 'd');
const std::string kBridgeAuth = "Authorization: Bearer bridge-" + std::string(48, 'b');

// A body that does not parse comes back as a JSON string holding its raw text, so a failed
// comparison prints what arrived instead of dereferencing an empty optional.
json body_of(const std::string& bytes) {
  auto r = vt::split_reply(bytes);
  auto j = parse_json_capped(r.body);
  return j ? *j : json("<not json: " + r.body + ">");
}

// nested(2) gives "[[]]". The tests use it at the parser's depth limit, where 128 levels still
// parse and 129 do not.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Rows with two faults show the order of the checks. A GET with a foreign Origin or Host gets 403
// and not 405, so both are judged before the method. Each row uses a fresh connection and compares
// the status and the whole JSON body, and at the end none of them may have reached the page.
TEST(DoorRequests, ChecksInOrderAndTheirReplies) {
  vt::DoorServer server;
  struct Case {
    std::string request;
    int status;
    std::string reason;
  };
  // 8388609 is one byte more than 8 MiB (8 * 1024 * 1024 = 8388608). No body follows, so the
  // refusal can rest only on the declared length.
  const std::string big_head = "POST /door HTTP/1.1\r\n" + kDoorAuth + "\r\nContent-Length: 8388609\r\n\r\n";
  std::vector<Case> cases = {
      {"GET /door HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, "the door answers POST only"},
      {"OPTIONS /door HTTP/1.1\r\n\r\n", 405, "the door answers POST only"},
      {"GET /door HTTP/1.1\r\nOrigin: https://localhost\r\n\r\n", 403, "forbidden non-loopback Origin"},
      {"POST /door HTTP/1.1\r\nOrigin: http://evil.example\r\nHost: evil.example\r\n\r\n", 403,
       "forbidden non-loopback Origin"},
      // A rebinding page's own request carries no Origin, but its Host names it.
      {"POST /door HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403, "forbidden non-loopback Host"},
      {"GET /door HTTP/1.1\r\nHost: evil.example:8791\r\n\r\n", 403, "forbidden non-loopback Host"},
      {vt::post("/Door", "{}", {kDoorAuth}), 404, "not found"},
      {vt::post("/door", "{}"), 401, "the door bearer is missing or wrong"},
      {vt::post("/door", "{}", {"Authorization: Bearer  door-" + std::string(48, 'd')}), 401,
       "the door bearer is missing or wrong"},
      {vt::post("/door", "{}", {kBridgeAuth}), 401, "the door bearer is missing or wrong"},
      {vt::post("/resident-mcp", "{}", {kDoorAuth}), 401, "the bridge bearer is missing or wrong"},
      {vt::post("/door", "{\"verb\":", {kDoorAuth}), 400, "the door body was not JSON"},
      {vt::post("/door", nested(129), {kDoorAuth}), 400, "the door body was not JSON"},
      {vt::post("/door", nested(128), {kDoorAuth}), 200, "the door call named no usable verb"},
      {"POST /door HTTP/1.1\r\n" + kDoorAuth + "\r\nContent-Length: many\r\n\r\n{}", 400, "the door body was not JSON"},
      {"POST /door HTTP/1.1\r\n" + kDoorAuth + "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
       "a request body must declare its length"},
      // Much more than the head was read: the reply still reaches the peer whole.
      {"POST /door HTTP/1.1\r\n" + kDoorAuth + "\r\nTransfer-Encoding: chunked\r\n\r\n40000\r\n" +
           std::string(0x40000, 'x') + "\r\n0\r\n\r\n",
       400, "a request body must declare its length"},
      {big_head, 400, "request body too large"},
      {"POST /door HTTP/1.1\r\n" + kDoorAuth + "\r\nContent-Length: 10\r\n\r\n{\"ve", 400,
       "truncated HTTP request body"},
  };
  // An unusable verb is answered with status 200 and the refusal in the body, unlike the transport
  // faults above. The rows try a leading digit, an empty name, a number, a call wrapped in an
  // array, a capital letter and no verb at all.
  for (const char* verb : {R"({"verb":"1abc"})", R"({"verb":""})", R"({"verb":5})", R"([{"verb":"ai_status"}])",
                           R"({"verb":"Ai_status"})", R"({"args":{}})"})
    cases.push_back({vt::post("/door", verb, {kDoorAuth}), 200, "the door call named no usable verb"});
  // A name made only of allowed letters is still refused when it is 65 long.
  cases.push_back({vt::post("/door", "{\"verb\":\"" + std::string(65, 'a') + "\"}", {kDoorAuth}), 200,
                   "the door call named no usable verb"});
  for (const Case& c : cases) {
    std::string request = c.request;
    const int fd = vt::connect_to(server.port);
    ASSERT_GE(fd, 0);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // This row declares 10 body bytes and sends 4. Closing the sending half tells the door that
    // the other 6 will not come, while the socket can still receive the reply.
    if (c.reason == "truncated HTTP request body") ::shutdown(fd, SHUT_WR);
    const std::string bytes = vt::read_all(fd);
    ::close(fd);
    const json expect = door_refusal(c.reason);
    // Only the first 80 characters go into the failure message, because one row carries a 256 KiB
    // chunk.
    EXPECT_EQ(vt::split_reply(bytes).status, c.status) << c.request.substr(0, 80);
    EXPECT_EQ(body_of(bytes), expect) << c.request.substr(0, 80);
  }
  EXPECT_TRUE(server.page.calls().empty()) << "a refused request reached the page";
  // Ids are handed out after the checks, so a refused request leaves the counter at zero.
  EXPECT_EQ(server.door().next_call_id.load(), 0u);
  // The exact bytes a reviewer sees.
  EXPECT_EQ(
      vt::exchange(server.port, "GET /door HTTP/1.1\r\n\r\n"),
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 50\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"ok\":false,\"reason\":\"the door answers POST only\"}");
}

// The query string must not spoil the path match, and the page's reply must pass through
// unchanged, including the key "extra" that the door has no use for.
TEST(DoorRequests, AUsableCallReachesThePageAndItsAnswerComesBackAsItCame) {
  vt::DoorServer server;
  server.page.answer = [](const vt::PageCall& c) -> std::optional<json> {
    return json{{"ok", true}, {"result", {{"seen", c.args}}}, {"extra", "kept"}};
  };
  // The arguments travel inside a script as a quoted string, so the text holds characters that
  // need care there: a quote, a backslash, a line break, a tab and U+2028, which older JavaScript
  // treats as a line end inside a string literal.
  const json args = {{"text", "quote \" backslash \\ line\nbreak \u2028 tab\t end"}, {"n", 1}};
  auto reply = vt::split_reply(vt::exchange(
      server.port, vt::post("/door?query=1", json{{"verb", "ai_tool_call"}, {"args", args}}.dump(), {kDoorAuth})));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(*parse_json_capped(reply.body), (json{{"ok", true}, {"result", {{"seen", args}}}, {"extra", "kept"}}));
  // No "args": the page gets an empty object.
  (void)vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_status"})", {kDoorAuth}));
  const auto calls = server.page.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The counter starts at 0 and the first call gets id 1, so 0 is not seen as the id of a call
  // here.
  EXPECT_EQ(calls[0].id, 1u);
  EXPECT_EQ(calls[0].verb, "ai_tool_call");
  EXPECT_EQ(calls[0].args, args);
  EXPECT_EQ(calls[1].id, 2u);
  EXPECT_EQ(calls[1].args, json::object());
  // An answered call must give its slot back, otherwise the table of waiting calls would grow with
  // each request.
  EXPECT_EQ(server.door().waiting_calls(), 0u);
}

TEST(DoorRequests, TheScriptCallsTheReceiverWithTheArgumentsAsOneStringOrRefusesAtOnceWithoutOne) {
  // Keeps the part before " : ", which is the condition and the receiver call of the conditional
  // expression. The part after it is the refusal, checked separately below.
  const auto call = [](const std::string& script) { return script.substr(0, script.find(" : ")); };
  EXPECT_EQ(call(door_call_script(7, "ai_status", json::object())),
            "globalThis.__vantrelDoorReceive ? globalThis.__vantrelDoorReceive(7, \"ai_status\", \"{}\")");
  // The arguments are escaped twice, once as JSON and once as a string literal. The value x"y is
  // x\"y in the JSON text, and that backslash and quote are each escaped again in the script.
  EXPECT_EQ(call(door_call_script(8, "v", json{{"a", "x\"y"}})),
            R"(globalThis.__vantrelDoorReceive ? globalThis.__vantrelDoorReceive(8, "v", "{\"a\":\"x\\\"y\"}"))");
  // no receiver (the picker shows, no board is open): the bridge hears the refusal for this id
  const auto script = door_call_script(9, "ai_tool_call", json::object());
  // Skips the three characters of " : " to reach the branch taken when the page has no receiver.
  const auto refusal = script.substr(script.find(" : ") + 3);
  EXPECT_EQ(refusal.rfind("globalThis.__VANTREL_BRIDGE__?.invoke(\"door_result\", ", 0), 0u) << refusal;
  // The first ", " ends the command name, so the payload begins two characters later. Cutting at
  // the last ")?.catch" then leaves only the JSON object, which must parse by itself.
  const auto body = refusal.substr(refusal.find(", ") + 2);
  const auto sent = json::parse(body.substr(0, body.rfind(")?.catch")));
  EXPECT_EQ(sent["id"], 9);
  EXPECT_EQ(sent["reply"]["ok"], false);
  EXPECT_EQ(sent["reply"]["reason"],
            "the board page has not opened its side of the door yet \u2014 open a board in the app first");
}

// A page that has not reported ready is not asked at all. The reply comes in under a second,
// although ai_status would otherwise be allowed 5 seconds, and the id counter stays at 0.
TEST(DoorCalls, RefusedAtOnceBeforeThePageIsReadyAndWithoutTakingAnId) {
  vt::DoorServer server;
  server.door().set_page_ready(false);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = vt::split_reply(vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_status"})", {kDoorAuth})));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      *parse_json_capped(r.body),
      door_refusal("the board page has not opened its side of the door yet \u2014 open a board in the app first"));
  EXPECT_EQ(server.door().next_call_id.load(), 0u);
}

TEST(DoorCalls, APageThatIsGoneIsNotWaitedFor) {
  vt::DoorServer server;
  // The page still counts as ready, but eval_in_page now returns false. The door must take that as
  // a failed delivery, answer at once and leave no waiting slot behind.
  server.page.page_open = false;
  auto r = vt::split_reply(vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_status"})", {kDoorAuth})));
  EXPECT_EQ(*parse_json_capped(r.body),
            door_refusal("the board page could not be reached (the main window is not open)"));
  EXPECT_EQ(server.door().waiting_calls(), 0u);
}

TEST(DoorCalls, UnansweredCallsGiveUpAfterTheirVerbsTimeAndTheDoorServesOn) {
  vt::DoorServer server(20ms);  // one door second lasts 20 ms: 5 s is 100 ms, 120 s is 2.4 s
  // The two silent verbs have different limits, 5 door seconds for ai_status and 120 for
  // ai_tool_call. Other verbs are answered, which lets the test show that the door still serves
  // while a call is pending.
  server.page.answer = [](const vt::PageCall& c) -> std::optional<json> {
    if (c.verb == "ai_status" || c.verb == "ai_tool_call") return std::nullopt;
    return json{{"ok", true}};
  };
  // The long call runs on its own thread so that its 2.4 s overlap with the short call and the
  // answered one.
  auto slow = std::async(std::launch::async, [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_tool_call"})", {kDoorAuth}));
    return std::make_pair(r, std::chrono::steady_clock::now() - t0);
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto quick = vt::split_reply(vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_status"})", {kDoorAuth})));
  const auto quick_took = std::chrono::steady_clock::now() - t0;
  // The text names the nominal seconds and not the shortened ones, so it says 5 although only 100
  // ms passed.
  EXPECT_EQ(*parse_json_capped(quick.body),
            door_refusal(
                "the board page did not answer within 5 seconds; this one call was abandoned and the door stays open"));
  // The lower bound is 5 * 20 ms. The upper bound lies well under 2400 ms, so a call that was
  // wrongly given the long limit would fail here.
  EXPECT_GE(quick_took, 100ms);
  EXPECT_LT(quick_took, 1500ms);
  // Meanwhile the door answers others.
  auto other = vt::split_reply(vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_claim"})", {kDoorAuth})));
  EXPECT_EQ(*parse_json_capped(other.body), (json{{"ok", true}}));
  auto [bytes, took] = slow.get();
  EXPECT_EQ(body_of(bytes),
            door_refusal("the board page did not answer within 120 seconds; this one call was abandoned "
                         "and the door stays open"));
  // 120 door seconds of 20 ms make 2400 ms. Only a lower bound is checked, since a loaded machine
  // may take longer.
  EXPECT_GE(took, 2400ms);
  EXPECT_EQ(server.door().waiting_calls(), 0u);
  // A late answer for a call that gave up finds no slot.
  EXPECT_EQ(server.door().take_reply_slot(1), nullptr);
}

// Replies are matched to calls by id and not by arrival. The page holds the first call back,
// answers the second, and only then fills the first one's slot.
TEST(DoorCalls, TwoCallsAnsweredInReverseOrderEachGetTheirOwn) {
  vt::DoorServer server;
  // The page's answer function can run for both requests at the same time, so the held call is
  // read and written under this lock.
  std::mutex mu;
  std::optional<vt::PageCall> held;
  server.page.answer = [&](const vt::PageCall& c) -> std::optional<json> {
    std::lock_guard<std::mutex> lock(mu);
    if (!held) {
      held = c;  // the first waits until the second has been answered
      return std::nullopt;
    }
    // The detached thread gets copies of the shared door pointer and of the held call, so it
    // relies on no local of this test and keeps the door state alive until it has answered.
    auto door = server.page.door;
    auto first = *held;
    std::thread([door, first] {
      // The pause lets the second call's reply go out first. Without it the two answers would race
      // and the reverse order would be left to chance.
      std::this_thread::sleep_for(50ms);
      if (auto slot = door->take_reply_slot(first.id)) slot(json{{"ok", true}, {"result", first.args}});
    }).detach();
    return json{{"ok", true}, {"result", c.args}};
  };
  auto one = std::async(std::launch::async, [&] {
    return body_of(
        vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_tool_call","args":{"n":1}})", {kDoorAuth})));
  });
  // Gives the first request time to reach the page, so that the call being held is the one with n
  // = 1.
  std::this_thread::sleep_for(100ms);
  auto two =
      body_of(vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_tool_call","args":{"n":2}})", {kDoorAuth})));
  EXPECT_EQ(two, (json{{"ok", true}, {"result", {{"n", 2}}}}));
  EXPECT_EQ(one.get(), (json{{"ok", true}, {"result", {{"n", 1}}}}));
  const auto calls = server.page.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].id, calls[0].id + 1);
}

// How long the door takes to answer a real call, from connecting to the whole reply.
std::chrono::milliseconds timed_call(vt::DoorServer& server, json* answer = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string got =
      vt::exchange(server.port, vt::post("/door", R"({"verb":"ai_status","args":{}})", {kDoorAuth}), 5s);
  if (answer) *answer = body_of(got);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

// Connections that have not shown a token must not use up what a real caller needs. The test fills
// the door with 300 silent peers and 32 unfinished bodies, then times five proper calls and looks
// at what became of the others.
TEST(DoorCalls, ThreeHundredIdleConnectionsAndSlowBodiesWithoutATokenNeverKeepTheRealCallerWaiting) {
  vt::DoorServer server;
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) {
    held.push_back(vt::connect_to(server.port));
    ASSERT_GE(held.back(), 0);
  }
  // 32 bodies without a token, trickling: each is refused from its head, none is read.
  const std::string slow_head = "POST /door HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8388608\r\n\r\n";
  // Their declared length is 8388608, exactly the largest size allowed, so the missing bearer is
  // the only reason to refuse them.
  std::vector<int> slow;
  for (int i = 0; i < 32; ++i) {
    slow.push_back(vt::connect_to(server.port));
    (void)::send(slow.back(), slow_head.data(), slow_head.size(), MSG_NOSIGNAL);
    (void)::send(slow.back(), "{\"verb\":", 8, MSG_NOSIGNAL);
  }
  // Repeating the call shows that the delay does not build up while the idle and slow peers stay
  // connected.
  for (int i = 0; i < 5; ++i) {
    json answer;
    const auto took = timed_call(server, &answer);
    EXPECT_LT(took, 1000ms) << "call " << i;
    EXPECT_EQ(answer, (json{{"ok", true}, {"result", {{"verb", "ai_status"}, {"args", json::object()}}}}));
  }
  // No connection without its token ever took a thread (the last real call's thread may still be
  // on its way out when its answer has arrived).
  EXPECT_TRUE(vt::wait_until([&] { return server.door().gate.inside() == 0; }, 2s)) << server.door().gate.inside();
  // The refusals are read only now, after the real calls. Each must be a 401 even though its body
  // was never completed.
  for (int fd : slow) {
    const auto refused = vt::split_reply(vt::read_all(fd, 2s));
    EXPECT_EQ(refused.status, 401);
    ::close(fd);
  }
  // The oldest idle ones were closed to make room, the rest are still waiting for their heads.
  int closed = 0;
  // A socket the door has closed is readable at once and yields no bytes. One that is still
  // waiting has nothing to read, so poll returns 0 and it is not counted.
  for (int fd : held) {
    pollfd p{fd, POLLIN, 0};
    closed += ::poll(&p, 1, 0) == 1 && vt::read_all(fd, 10ms).empty();
    ::close(fd);
  }
  // This is a lower bound. At least the surplus over the waiting limit had to go, and the slow and
  // real connections may have pushed out more.
  EXPECT_GE(closed, 300 - static_cast<int>(kMaxWaitingConnections));
}

// The door must decide from the head alone, so a peer cannot make it read a huge body first. The
// rows also fix the order: a missing bearer gives 401 even with 700 MiB declared or with chunked
// encoding, and a foreign Origin gives 403 even with the right bearer.
TEST(DoorCalls, ADeclaredBodyOverTheCapIsRefusedFromTheHeadBeforeAnyOfItIsSent) {
  vt::DoorServer server;
  struct Case {
    std::string head;
    int status;
    std::string reason;
  } cases[] = {
      {"POST /door HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 734003200\r\n\r\n", 401,
       "the door bearer is missing or wrong"},
      {"POST /door HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n" + kDoorAuth +
           "\r\nContent-Length: 734003200\r\n\r\n",
       403, "forbidden non-loopback Origin"},
      {"POST /door HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kDoorAuth + "\r\nContent-Length: 8388609\r\n\r\n", 400,
       "request body too large"},
      {"POST /door HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", 401,
       "the door bearer is missing or wrong"},
      {"POST /door HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kDoorAuth + "\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
       "a request body must declare its length"},
  };
  for (const Case& c : cases) {
    const int fd = vt::connect_to(server.port);
    ASSERT_GE(fd, 0);
    const auto t0 = std::chrono::steady_clock::now();
    (void)::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL);
    // Only the head was sent: the answer comes without waiting for any body.
    const auto reply = vt::split_reply(vt::read_all(fd, 2s));
    // No body is ever sent, so a door that waited for one would miss this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms) << c.reason;
    EXPECT_EQ(reply.status, c.status) << c.reason;
    EXPECT_EQ(*parse_json_capped(reply.body), door_refusal(c.reason));
    ::close(fd);
  }
}

TEST(DoorCalls, AtMost256CallsAtOnceTheNextIsToldTheServerIsBusy) {
  vt::DoorServer server(20ms);  // an unanswered call gives up after 2.4 s
  // The page never answers, so each accepted call keeps its place until its own time-out.
  server.page.answer = [](const vt::PageCall&) -> std::optional<json> { return std::nullopt; };
  const std::string call = vt::post("/door", R"({"verb":"ai_tool_call","args":{}})", {kDoorAuth});
  std::vector<int> held;
  // The requests are sent without reading replies, which leaves all 256 open together.
  for (int i = 0; i < 256; ++i) {
    held.push_back(vt::connect_to(server.port));
    ASSERT_GE(held.back(), 0);
    (void)::send(held.back(), call.data(), call.size(), MSG_NOSIGNAL);
  }
  // Sending returns before the door has taken the calls in, so the count must be seen at 256
  // before the next call goes out. It has to fill before the first call gives up after 2.4 s.
  ASSERT_TRUE(vt::wait_until([&] { return server.door().gate.inside() == 256; }, 5s)) << server.door().gate.inside();
  auto busy = vt::split_reply(vt::exchange(server.port, call, 2s));
  // Being full is reported with status 503 and not with the 200 used for a page's refusal, so a
  // client can tell that trying again makes sense.
  EXPECT_EQ(busy.status, 503);
  EXPECT_TRUE(busy.head.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << busy.head;
  EXPECT_EQ(*parse_json_capped(busy.body), door_refusal("the server is busy; try again"));
  for (int fd : held) ::close(fd);
  // The places must all be given back once the calls have ended, and the request after this shows
  // that the door takes work again.
  ASSERT_TRUE(vt::wait_until([&] { return server.door().gate.inside() == 0; }, 10s));
  EXPECT_EQ(vt::split_reply(vt::exchange(server.port, "GET /door HTTP/1.1\r\n\r\n")).status, 405);
}

TEST(DoorCalls, ATricklingPeerIsCutOffAtTheWholeRequestsLimit) {
  vt::DoorServer server;
  // One byte about every 100 ms stays far inside the limit for a single read, so only the limit
  // for the whole request can end this connection.
  server.door().reads.per_read = 1000ms;
  server.door().reads.whole_request = 1000ms;
  const int fd = vt::connect_to(server.port);
  const auto t0 = std::chrono::steady_clock::now();
  std::string got;
  // At most 40 rounds of 100 ms make about 4 s. The poll sets the pace of the bytes and also
  // notices the door's reply, which ends the loop.
  for (int i = 0; i < 40 && got.empty(); ++i) {
    (void)::send(fd, "P", 1, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) got = vt::read_all(fd, 2s);
  }
  ::close(fd);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4000ms);
  // The number in the text comes from the configured limit, here 1000 ms, and the plural "seconds"
  // is part of the fixed wording.
  EXPECT_EQ(body_of(got), door_refusal("the request did not arrive within 1 seconds"));
}

// The /resident-mcp endpoint.

namespace {

// A reply from the endpoint taken apart. The session is empty when the reply has no such header,
// and the message stays JSON null when the body is empty or does not parse.
struct Mcp {
  int status;
  std::optional<std::string> session;
  std::string body;
  json message;
};

// The bridge bearer is added to every request, so the callers pass only the headers their case is
// about.
Mcp resident(vt::DoorServer& server, const std::string& body, std::vector<std::string> headers = {}) {
  headers.push_back(kBridgeAuth);
  auto r = vt::split_reply(vt::exchange(server.port, vt::post("/resident-mcp", body, headers)));
  Mcp m{r.status, std::nullopt, r.body, nullptr};
  std::smatch match;
  // The pattern needs a line end on both sides of the header. It also matches the last header,
  // because split_reply keeps the final line end in the head.
  if (std::regex_search(r.head, match, std::regex("\r\nMcp-Session-Id: ([^\r]*)\r\n"))) m.session = match[1];
  if (auto j = parse_json_capped(r.body)) m.message = *j;
  return m;
}

}  // namespace

TEST(ResidentEndpoint, InitializeAndPingAnsweredByTheDoorWithSessionIds) {
  vt::DoorServer server;
  Mcp init =
      resident(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(init.status, 200);
  ASSERT_TRUE(init.session.has_value());
  // The id is a fixed prefix followed by 32 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(*init.session, std::regex("vantrel-[0-9a-f]{32}")));
  EXPECT_EQ(init.message, jsonrpc_result(1, initialize_answer("2025-06-18", PrimerFor::Resident)));
  // The expected message above is built with the same helper as the answer, so it would follow a
  // change of the text. This fixed byte count is what makes such a change show up.
  EXPECT_EQ(init.message["result"]["instructions"].get<std::string>().size(), 2457u);
  // A usable header of its own does not stop a fresh id at initialize.
  Mcp again =
      resident(server, R"({"jsonrpc":"2.0","id":"a","method":"initialize"})", {"Mcp-Session-Id: " + *init.session});
  ASSERT_TRUE(again.session.has_value());
  EXPECT_NE(*again.session, *init.session);
  // This request named no protocol version, so the answer offers the default one. The first
  // request's "2025-06-18" was passed on to the answer instead.
  EXPECT_EQ(again.message["result"]["protocolVersion"], "2025-11-25");
  // Later requests get their own header echoed when it is usable.
  Mcp ping = resident(server, R"({"jsonrpc":"2.0","id":null,"method":"ping"})", {"mcp-session-id: " + *init.session});
  EXPECT_EQ(ping.session, init.session);
  EXPECT_EQ(ping.body, R"({"jsonrpc":"2.0","id":null,"result":{}})");
  // One value is only 15 characters long and the other contains spaces. The request itself still
  // succeeds, and the unusable id is just not echoed.
  for (const char* bad : {"Mcp-Session-Id: 123456789012345", "Mcp-Session-Id: vantrel-has a space-0000"}) {
    Mcp p = resident(server, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {bad});
    EXPECT_EQ(p.status, 200) << bad;
    EXPECT_FALSE(p.session.has_value()) << bad;
  }
  EXPECT_TRUE(server.page.calls().empty());
}

TEST(ResidentEndpoint, NotificationsBatchesAndUnreadableBodies) {
  vt::DoorServer server;
  // A message without an id is a notification, so it is acknowledged with 202 and an empty body.
  Mcp note = resident(server, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
  // A batch gets the same empty 202 even though its items carry ids, and none of them may be run.
  Mcp batch =
      resident(server, R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"},{"jsonrpc":"2.0","id":2,"method":"ping"}])");
  EXPECT_EQ(batch.status, 202);
  EXPECT_EQ(batch.body, "");
  EXPECT_TRUE(server.page.calls().empty()) << "a batch was run";
  // One body is cut short and the other is one level too deep. Both get the JSON-RPC parse error
  // with a null id, and the session header is not echoed even though one was sent.
  for (const std::string& body : {std::string("{\"id\":1,"), nested(129)}) {
    Mcp bad = resident(server, body, {"Mcp-Session-Id: vantrel-0123456789abcdef"});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    EXPECT_FALSE(bad.session.has_value());
  }
  // The id is returned exactly as it came, even when it is an array.
  Mcp other = resident(server, R"({"jsonrpc":"2.0","id":[1],"method":"resources/list"})");
  EXPECT_EQ(other.body,
            R"({"jsonrpc":"2.0","id":[1],"error":{"code":-32601,"message":"Method not found: resources/list"}})");
  // A method that is not a string is treated as an empty name, so the message ends right after the
  // colon.
  Mcp nameless = resident(server, R"({"jsonrpc":"2.0","id":3,"method":7})");
  EXPECT_EQ(nameless.message["error"]["message"], "Method not found: ");
}

TEST(ResidentEndpoint, ToolsListAndCallGoThroughThePage) {
  vt::DoorServer server;
  const json tools = json::array({{{"name", "read_board"}, {"inputSchema", {{"type", "object"}}}}});
  // The page's answer function reads this by reference. The test changes it only between requests,
  // when no call is running.
  std::string mode = "grant";
  server.page.answer = [&](const vt::PageCall& c) -> std::optional<json> {
    if (mode == "refuse") return json{{"ok", false}, {"reason", "the board is closed"}};
    if (mode == "silent") return json{{"ok", false}};
    if (c.verb == "ai_tool_list") return json{{"ok", true}, {"result", {{"tools", tools}}}};
    return json{{"ok", true}, {"result", {{"called", c.args}}}};
  };
  Mcp list = resident(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(list.message, jsonrpc_result(1, json{{"tools", tools}}));
  // Counts the lists that were granted. The check further down expects it still to be 1 after two
  // refused lists.
  EXPECT_EQ(server.door().tool_lists.load(), 1u);
  // Without params the page still gets a complete call, with an empty name and an empty argument
  // object.
  Mcp call = resident(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})");
  const json sent = {{"name", ""}, {"args", json::object()}};
  EXPECT_EQ(call.message, jsonrpc_result(2, tool_result(json{{"called", sent}}, false)));
  Mcp named = resident(
      server,
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_board","arguments":{"depth":2}}})");
  EXPECT_EQ(named.message["result"],
            tool_result(json{{"called", {{"name", "read_board"}, {"args", {{"depth", 2}}}}}}, false));
  const auto calls = server.page.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The page sees its own verbs and not the MCP method names: tools/list becomes ai_tool_list with
  // the seat named, and tools/call becomes ai_resident_call, where "arguments" is renamed to
  // "args".
  EXPECT_EQ(calls[0].verb, "ai_tool_list");
  EXPECT_EQ(calls[0].args, (json{{"seat", "resident"}}));
  EXPECT_EQ(calls[1].verb, "ai_resident_call");

  // The same refusal takes two forms. For tools/list it is a JSON-RPC error with code -32000,
  // while for tools/call it is a normal result flagged as an error, so the caller reads the reason
  // as the tool's output.
  mode = "refuse";
  EXPECT_EQ(resident(server, R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})").message,
            jsonrpc_error(json(4), -32000, "the board is closed"));
  EXPECT_EQ(resident(server, R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})").message,
            jsonrpc_result(5, tool_result(json{{"ok", false}, {"error", "the board is closed"}}, true)));
  // A refusal without a reason must still produce a readable text, and each method has its own.
  mode = "silent";
  EXPECT_EQ(resident(server, R"({"jsonrpc":"2.0","id":6,"method":"tools/list"})").message["error"]["message"],
            "the board refused the tool list without saying why");
  EXPECT_EQ(resident(server, R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})").message["result"],
            tool_result(json{{"ok", false}, {"error", "the board refused the call without saying why"}}, true));
  EXPECT_EQ(server.door().tool_lists.load(), 1u);

  // A page that is not ready gives the same two forms, with the reason supplied by the door and
  // not by the page.
  server.door().set_page_ready(false);
  const std::string not_ready =
      "the board page has not opened its side of the door yet \u2014 open a board in the app first";
  EXPECT_EQ(resident(server, R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})").message,
            jsonrpc_error(json(8), -32000, not_ready));
  EXPECT_EQ(resident(server, R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})").message["result"],
            tool_result(json{{"ok", false}, {"error", not_ready}}, true));
}
