// The shared MCP code: reply envelopes, tool results, version choice, the primer, client
// descriptions and their memory, and the door client with its sentences.
#include "door/mcp_shared.h"

#include <gtest/gtest.h>

#include <regex>

#include "door_fixture.h"

using namespace vantrel;
using namespace std::chrono_literals;

TEST(McpShared, PrimerForInvitedAndResidentClients) {
  const std::string& invited = instructions_primer(PrimerFor::Invited);
  EXPECT_EQ(invited.size(), 2568u);
  EXPECT_EQ(std::count(invited.begin(), invited.end(), '\n'), 30);
  EXPECT_TRUE(invited.starts_with("This is a Vantrel board: a mind map"));
  EXPECT_TRUE(invited.ends_with("say in one line what you chose."));
  EXPECT_NE(invited.find("Every board verb takes a `handle`"), std::string::npos);
  const std::string& resident = instructions_primer(PrimerFor::Resident);
  EXPECT_EQ(resident.size(), 2457u);
  EXPECT_EQ(resident.find("handle"), std::string::npos);
  EXPECT_EQ(resident.find("\n\n\n"), std::string::npos);
  const json init = initialize_answer("2025-03-26", PrimerFor::Invited);
  EXPECT_TRUE(compact_json(init).starts_with(
      R"({"protocolVersion":"2025-03-26","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"vantrel","version":"1.1.0"},"instructions":"This is)"))
      << compact_json(init);
}

TEST(McpShared, EnvelopesAndToolResults) {
  EXPECT_EQ(compact_json(jsonrpc_result("a", json::object())), R"({"jsonrpc":"2.0","id":"a","result":{}})");
  EXPECT_EQ(compact_json(jsonrpc_error(std::nullopt, -32700, "Parse error")),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(compact_json(method_not_found(json::array({1}), "x/y")),
            R"({"jsonrpc":"2.0","id":[1],"error":{"code":-32601,"message":"Method not found: x/y"}})");
  EXPECT_EQ(compact_json(tool_result(json{{"a", 1}}, false)),
            R"({"content":[{"type":"text","text":"{\n  \"a\": 1\n}"}]})");
  EXPECT_EQ(compact_json(tool_result("hi", true)), R"({"content":[{"type":"text","text":"\"hi\""}],"isError":true})");
  EXPECT_EQ(tool_result(json{{"e", json::object()}, {"l", json::array()}}, false)["content"][0]["text"],
            "{\n  \"e\": {},\n  \"l\": []\n}");
  // Text that is not UTF-8 is repaired, never a failure.
  EXPECT_EQ(tool_result(std::string("a\xff"), false)["content"][0]["text"], "\"a\xef\xbf\xbd\"");
}

TEST(McpShared, ProtocolVersionChoice) {
  for (auto [asked, got] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{{"2025-03-26", "2025-03-26"},
                                                                       {" 2025-06-18 ", "2025-06-18"},
                                                                       {"2025-11-25", "2025-11-25"},
                                                                       {"2024-11-05", "2025-11-25"},
                                                                       {"", "2025-11-25"},
                                                                       {std::nullopt, "2025-11-25"}})
    EXPECT_EQ(negotiate_protocol_version(asked), got) << asked.value_or("<none>");
  EXPECT_EQ(requested_protocol_version(json{{"params", {{"protocolVersion", 5}}}}), std::nullopt);
}

TEST(McpShared, ClientDescriptionsAreCleaned) {
  EXPECT_EQ(clean_client_text("  Claude\tDesktop \u200b\u202e x\x01y  "), "Claude Desktop x y");
  EXPECT_EQ(clean_client_text(std::string(100, 'a')), std::string(64, 'a'));
  EXPECT_EQ(clean_client_text(std::string(63, 'a') + " b"), std::string(63, 'a'));
  EXPECT_EQ(clean_client_text(std::string(70, 'x') + "\u00e9"), std::string(64, 'x'));
  EXPECT_EQ(clean_client_text(std::string(60, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9"),
            std::string(60, 'x') + "\u00e9\u00e9\u00e9\u00e9");
  const json params = {{"clientInfo", {{"name", "\x01\x02  "}, {"version", "1"}}}};
  EXPECT_FALSE(read_client_info(&params).has_value());
  const json good = {{"clientInfo", {{"name", "Cli"}, {"title", "A\tB"}, {"version", 3}}}};
  auto info = read_client_info(&good);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "A B");
  EXPECT_EQ(info->version, "");
  json args = json::object();
  add_client_to_args(args, info);
  EXPECT_EQ(compact_json(args), R"({"client":{"name":"Cli","title":"A B"}})");
  json list = json::array();
  add_client_to_args(list, info);
  EXPECT_EQ(list, json::array());
}

TEST(McpShared, ClientMemoryKeepsTheNewest32) {
  ClientMemory memory;
  for (int i = 0; i < 33; ++i)
    memory.remember("session-" + std::to_string(i), ClientInfo{"c" + std::to_string(i), "", ""});
  EXPECT_FALSE(memory.for_session("session-0").has_value());
  EXPECT_EQ(memory.for_session("session-1")->name, "c1");
  // Initializing again moves a session to the newest place.
  memory.remember("session-1", ClientInfo{"again", "", ""});
  memory.remember("session-new", ClientInfo{"n", "", ""});
  EXPECT_EQ(memory.for_session("session-1")->name, "again");
  EXPECT_FALSE(memory.for_session("session-2").has_value());
  EXPECT_FALSE(memory.for_session(std::nullopt).has_value());
}

TEST(McpShared, SessionIds) {
  const std::string a = new_mcp_session_id(), b = new_mcp_session_id();
  EXPECT_TRUE(std::regex_match(a, std::regex("vantrel-[0-9a-f]{32}")));
  EXPECT_NE(a, b);
  EXPECT_EQ(usable_session_id(a), a);
  for (const std::string bad : {std::string(15, 'a'), std::string(129, 'a'), std::string("vantrel-with space-1"),
                                std::string("vantrel-\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")})
    EXPECT_FALSE(usable_session_id(bad).has_value()) << bad;
  EXPECT_TRUE(usable_session_id(std::string(128, ':')).has_value());
}

TEST(McpShared, DoorCallSendsOneRequestAndReadsTheAnswer) {
  vt::RawServer door([](const std::string&) { return vt::http_answer(200, R"({"ok":true,"result":{"n":1}})"); });
  DoorClientConfig config{"/door", door.port, "door-token-0123456789"};
  auto r = door_call(config, "ai_status", json::object(), 2s);
  ASSERT_TRUE(r.ok()) << door_error_text(r.error());
  EXPECT_EQ(r.value(), (json{{"n", 1}}));
  const std::string body = R"({"verb":"ai_status","args":{}})";
  EXPECT_EQ(door.requests().at(0),
            "POST /door HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door.port) +
                "\r\nAuthorization: Bearer door-token-0123456789\r\nContent-Type: application/json\r\n"
                "Accept: application/json\r\nConnection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(McpShared, DoorCallFailuresBecomeTheirSentences) {
  struct Case {
    std::string answer;
    std::string sentence;
  };
  const std::string unreadable_tail =
      "). This one call is refused; the board is untouched and the next call is free to proceed.";
  std::vector<Case> cases = {
      {vt::http_answer(401, "{}"), "VanTrel answered HTTP 401 instead of a result. Nothing was changed."},
      {vt::http_answer(200, R"({"ok":false})"), "VanTrel refused the call without saying why"},
      {vt::http_answer(200, R"({"ok":false,"reason":5})"), "VanTrel refused the call without saying why"},
      {vt::http_answer(200, R"({"ok":false,"error":"no such card"})"), "no such card"},
      {vt::http_answer(200, R"({"ok":false,"reason":"closed","error":"x"})"), "closed"},
      {vt::http_answer(200, R"({"result":1})"),
       "VanTrel's answer could not be read (the answer carried no ok field" + unreadable_tail},
      {vt::http_answer(200, R"({"ok":"yes"})"),
       "VanTrel's answer could not be read (the answer carried no ok field" + unreadable_tail},
      {"HTTP/1.1 200 OK\r\n", "VanTrel's answer could not be read (the answer had no header break" + unreadable_tail},
      {"HTTP/1.1 OK\r\n\r\n{}", "VanTrel's answer could not be read (the answer had no HTTP status" + unreadable_tail},
      // The parser's own words say what is wrong with the body.
      {vt::http_answer(200, "{\"ok\":"),
       "VanTrel's answer could not be read (invalid JSON: parse error at line 1, column 7: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal" +
           unreadable_tail},
      {vt::http_answer(200, std::string(129, '[') + std::string(129, ']')),
       "VanTrel's answer could not be read (invalid JSON: it nests deeper than 128 levels" + unreadable_tail},
      // The status is the first line's second word, whatever white space stands around it.
      {"HTTP/1.1 \t 404  Not Found\r\n\r\n{}", "VanTrel answered HTTP 404 instead of a result. Nothing was changed."},
      {"HTTP/1.1 200 OK\r\n\r\n" + std::string(17u << 20, ' '),
       "VanTrel's answer could not be read (the answer was larger than 16 MiB" + unreadable_tail},
  };
  for (const Case& c : cases) {
    vt::RawServer door([&](const std::string&) { return c.answer; });
    auto r = door_call(DoorClientConfig{"/door", door.port, "t"}, "ai_status", json::object(), 5s);
    ASSERT_FALSE(r.ok()) << c.sentence;
    EXPECT_EQ(door_error_text(r.error()), c.sentence);
  }
  // Nobody listening: the transport sentence, within the connect time.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = door_call(DoorClientConfig{"/door", vt::closed_port(), "t"}, "ai_status", json::object(), 5s);
  ASSERT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 800ms);
  EXPECT_EQ(door_error_text(r.error()),
            "VanTrel is not answering right now (Connection refused). Nothing was changed \u2014 the same call can be "
            "made again.");
  EXPECT_EQ(door_error_text(DoorCallError{DoorCallError::Kind::Address, "it names no path", 0}),
            "The VanTrel door address is unusable: it names no path.");
}

TEST(McpShared, ADoorThatNeverAnswersTimesTheCallOut) {
  // A listener that accepts (the system queues it) but never reads or answers.
  auto l = platform::listen_tcp("127.0.0.1", 0);
  const std::uint16_t port = l->local_port().value();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = door_call(DoorClientConfig{"/door", port, "t"}, "ai_status", json::object(), 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      door_error_text(r.error()),
      "VanTrel is not answering right now (read failed: Connection timed out). Nothing was changed \u2014 the same "
      "call can be made again.");
}
