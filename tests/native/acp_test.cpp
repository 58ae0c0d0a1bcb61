// The ACP seat against real peers: a fake agent of ours on the protocol's SDK, and hostile ones
// written by hand. Units of the status, the updates and the sentences first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <limits>
#include <thread>

#include "acp/acp_seat.h"
#include "acp/acp_updates.h"
#include "commands/dispatch.h"
#include "common/base64.h"
#include "test_support.h"

using namespace vantrel;
using namespace vantrel::acp;
using namespace std::chrono_literals;

namespace {

// ---- Units ----

TEST(AcpSentences, ErrorSentenceByCodeAndDetail) {
  // The code picks the sentence, and the agent's message follows in parentheses. A text detail is
  // joined as it is, an object as compact JSON, and an empty or absent one drops the colon too.
  // -32700 has no sentence of its own here and gets the general one.
  struct Case {
    AcpError e;
    std::string want;
  } cases[] = {
      {{-32000, "auth", json("log in first")},
       "This agent needs to be signed in before it will answer. Pick one of the auth methods it listed and start "
       "again. (auth: log in first)"},
      {{-32601, "nope", json{{"a", 1}}}, "This agent does not implement that part of the protocol. (nope: {\"a\":1})"},
      {{-32602, "bad", json("")}, "The agent refused the parameters this app sent. (bad)"},
      {{-32800, "stop", std::nullopt}, "The request was cancelled. (stop)"},
      {{-32700, "parse", std::nullopt}, "The agent could not carry that out. (parse)"},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_error_sentence(c.e), c.want);
}

TEST(AcpStatus, AnswerCountsCharactersAndStopsAtTheLimit) {
  AcpSeatStatus s;
  append_to_answer(s, std::string(65530, 'x'));
  append_to_answer(s, "éééééééééé");  // ten characters of two bytes
  // The limit counts characters, not bytes. After 65530 there is room for six, so six of the ten
  // two-byte letters go in, which adds 12 bytes and splits none of them.
  EXPECT_EQ(s.answer_chars, 65536u);
  EXPECT_EQ(s.answer.size(), 65530u + 12u);
  append_to_answer(s, "more");
  EXPECT_EQ(s.answer.size(), 65530u + 12u);
}

TEST(AcpStatus, TranscriptRedactsHandOverKeysAndKeepsKeyOrder) {
  AcpSeatStatus s;
  // A hand-over key is the prefix and 48 more characters. The redaction keeps the prefix, so a
  // reader still sees what kind of thing stood there.
  const std::string key = "van-claim-" + std::string(48, 'a');
  push_acp_transcript_entry(s, "stdout", "session/update", true, "key " + key + " end", "");
  // The outgoing frame carries the key in both its raw text and its human line, and both have to
  // pass through the redaction.
  record_outgoing_frame(s, "session/prompt", "text: " + key, "sent \"" + key + "\"");
  json first = acp_transcript_entry_json(s.transcript.entries[0]);
  EXPECT_EQ(first["text"], "key van-claim-[redacted] end");
  // An empty human line is left out of the entry rather than written as an empty string.
  EXPECT_FALSE(first.contains("human"));
  EXPECT_FALSE(first.contains("clipped"));
  json second = acp_transcript_entry_json(s.transcript.entries[1]);
  EXPECT_EQ(second["human"], "sent \"van-claim-[redacted]\"");
  // Iterating gives the keys in insertion order, not sorted, so this also pins the order in which
  // the entry is written.
  std::vector<std::string> keys;
  for (auto it = second.begin(); it != second.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"atMs", "stream", "text", "method", "handled", "human"}));
  EXPECT_EQ(s.last_frame, "session/update");  // a stdin entry leaves the last frame as it was
}

TEST(AcpStatus, SnapshotKeysInOrder) {
  AcpSeatStatus s;
  // Taken from an untouched status: every key is present from the start, so a reader need not test
  // for missing ones. The vectors compare position by position, so a moved key fails as well as a
  // missing one.
  json snap = acp_status_snapshot(s);
  std::vector<std::string> keys;
  for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok",
                                            "seat",
                                            "protocol",
                                            "agent",
                                            "authMethods",
                                            "capabilities",
                                            "session",
                                            "board",
                                            "connected",
                                            "busy",
                                            "turnStartedMs",
                                            "answer",
                                            "working",
                                            "stopReason",
                                            "usage",
                                            "permissions",
                                            "permissionsCancelled",
                                            "mode",
                                            "configOptions",
                                            "unhandled",
                                            "lastError",
                                            "ended"}));
}

TEST(AcpStatus, SessionReportHeadlines) {
  AcpSeatStatus s;
  s.program = "agent";
  // The argument with a space comes out in single quotes, so the shown command line keeps it as
  // one word.
  s.args = {"--acp", "two words"};
  // Only the number of added variables reaches the report, never a name or a value.
  s.added_variables = 3;
  // The second argument is the present time in milliseconds, which fixes the ages in the headlines
  // without a real clock. A new status is not connected, and that headline comes before the
  // others.
  json r = build_acp_session_report(s, 10000);
  EXPECT_EQ(r["headline"], "This agent's program is no longer running.");
  EXPECT_EQ(r["commandLine"], "agent --acp 'two words'");
  EXPECT_EQ(r["envOmitted"],
            "3 variables were added when this agent was started and are deliberately not shown — this app cannot tell "
            "whether one of them carries a credential.");
  s.connected = true;
  s.busy = true;
  // The open turn is 10000 - 4000 = 6 s old at the time the report is built for.
  s.turn_started_ms = 4000;
  EXPECT_EQ(build_acp_session_report(s, 10000)["headline"],
            "A turn has been open 6s and nothing has arrived at all — the agent has not sent one frame. Nothing gives "
            "up on it on a timer; Stop is what ends it.");
  s.busy = false;
  // Three unhandled frames of two methods. The headline names each method once and in alphabetical
  // order, so a/two comes first although it arrived last, while "2 of the kept frames" counts
  // methods.
  push_acp_transcript_entry(s, "stdout", "x/one", false, "", "");
  push_acp_transcript_entry(s, "stdout", "x/one", false, "", "");
  push_acp_transcript_entry(s, "stdout", "a/two", false, "", "");
  // Set by hand after the pushes, so the age is 10000 - 7000 = 3 s whatever the pushes did.
  s.last_frame_ms = 7000;
  r = build_acp_session_report(s, 10000);
  EXPECT_EQ(r["headline"],
            "No turn is running. The last frame was a/two, 3s ago. 2 of the kept frames carry a method this app does "
            "not act on: a/two, x/one.");
  EXPECT_EQ(r["unhandledMethods"], (json{{"a/two", 1}, {"x/one", 2}}));
}

// Wraps one update the way session/update carries it, with the session id beside it.
json update(const std::string& session, json u) { return json{{"sessionId", session}, {"update", std::move(u)}}; }

// One status runs through all the kinds, so the later expectations build on the earlier steps: the
// answer stays "Hello" and the unhandled count carries on.
TEST(AcpUpdates, KindsFoldIntoTheStatus) {
  AcpSeatStatus s;
  auto chunk = [](const char* kind, json content) { return json{{"sessionUpdate", kind}, {"content", content}}; };
  // The second argument is the seat's own session id, compared with the one inside the update.
  // Text chunks are appended as they come, without a separator.
  apply_session_update(s, "s1", update("s1", chunk("agent_message_chunk", {{"type", "text"}, {"text", "Hel"}})));
  apply_session_update(s, "s1", update("s1", chunk("agent_message_chunk", {{"type", "text"}, {"text", "lo"}})));
  // A picture in the reply adds nothing to the answer text. It shows only as a description in the
  // transcript, without its data.
  apply_session_update(
      s, "s1",
      update("s1", chunk("agent_message_chunk", {{"type", "image"}, {"mimeType", "image/png"}, {"data", "AA=="}})));
  EXPECT_EQ(s.answer, "Hello");
  EXPECT_EQ(s.transcript.entries.back().human, "replied a picture (image/png)");
  apply_session_update(s, "s1",
                       update("s1", {{"sessionUpdate", "tool_call"}, {"toolCallId", "t"}, {"title", "Reading"}}));
  // An update without a title leaves the earlier title standing and gives its transcript line an
  // empty human text.
  apply_session_update(s, "s1", update("s1", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t"}}));
  EXPECT_EQ(s.working, "Reading");
  EXPECT_EQ(s.transcript.entries.back().human, "");
  // The working text is held to 4000 characters, so a long stretch of thinking cannot grow the
  // status.
  apply_session_update(
      s, "s1", update("s1", chunk("agent_thought_chunk", {{"type", "text"}, {"text", std::string(5000, 't')}})));
  EXPECT_EQ(s.working.size(), 4000u);
  apply_session_update(s, "s1", update("s1", {{"sessionUpdate", "current_mode_update"}, {"currentModeId", "code"}}));
  EXPECT_EQ(s.mode, "code");
  // Of 70 options 64 are kept, which bounds what an agent can make the seat hold.
  json many = json::array();
  for (int i = 0; i < 70; ++i) many.push_back(json{{"id", std::to_string(i)}});
  apply_session_update(s, "s1", update("s1", {{"sessionUpdate", "config_option_update"}, {"configOptions", many}}));
  EXPECT_EQ(s.config_options.size(), 64u);
  apply_session_update(s, "s1", update("s1", {{"sessionUpdate", "usage_update"}, {"used", 5}, {"size", 100}}));
  // The agent sent no cost, and the key is still there as null.
  EXPECT_EQ(*s.usage, (json{{"used", 5}, {"size", 100}, {"cost", nullptr}}));
  // An amount that is not a finite number is shown as null.
  json infinite = {{"sessionUpdate", "usage_update"},
                   {"used", 1},
                   {"size", 2},
                   {"cost", {{"amount", std::numeric_limits<double>::infinity()}, {"currency", "USD"}}}};
  apply_session_update(s, "s1", update("s1", infinite));
  EXPECT_EQ((*s.usage)["cost"], (json{{"amount", nullptr}, {"currency", "USD"}}));
  // A plan gets a readable line in the transcript but still counts as unhandled, because nothing
  // in the status changes with it.
  apply_session_update(s, "s1", update("s1", {{"sessionUpdate", "plan"}, {"entries", json::array()}}));
  EXPECT_EQ(s.unhandled_count, 1u);
  EXPECT_EQ(s.unhandled_last, "Plan");
  EXPECT_EQ(s.transcript.entries.back().human, "plan updated");
  EXPECT_FALSE(*s.transcript.entries.back().handled);
  // A kind the seat does not know is reported by its raw name, which is also appended to the
  // method so the transcript tells such frames apart.
  apply_session_update(s, "s1", update("s1", {{"sessionUpdate", "brand_new_kind"}}));
  EXPECT_EQ(s.unhandled_last, "brand_new_kind");
  EXPECT_EQ(*s.transcript.entries.back().method, "session/update/brand_new_kind");
  // Another session's update is kept, unhandled, and changes nothing.
  apply_session_update(s, "s1", update("s2", chunk("agent_message_chunk", {{"type", "text"}, {"text", "!"}})));
  EXPECT_EQ(s.answer, "Hello");
  // Still 2, from the plan and the unknown kind: an update for another session is marked unhandled
  // in the transcript without raising this count.
  EXPECT_EQ(s.unhandled_count, 2u);
  EXPECT_FALSE(*s.transcript.entries.back().handled);
}

TEST(AcpUpdates, PermissionAnswers) {
  // The kinds are listed in the order the agent offers them, and option i gets the id "o" + i. A
  // single yes wins wherever it stands (o2 in the first case), a lasting yes is the fallback, and
  // with neither the request is cancelled.
  struct Case {
    std::vector<std::string> kinds;
    json outcome;
  } cases[] = {
      {{"reject_once", "allow_always", "allow_once"}, {{"outcome", "selected"}, {"optionId", "o2"}}},
      {{"allow_always", "reject_once"}, {{"outcome", "selected"}, {"optionId", "o0"}}},
      {{"reject_once", "reject_always"}, {{"outcome", "cancelled"}}},
  };
  // Shared by all three cases, so the totals below add up: three questions, one of them cancelled.
  AcpSeatStatus s;
  for (const Case& c : cases) {
    json options = json::array();
    for (std::size_t i = 0; i < c.kinds.size(); ++i)
      options.push_back(json{{"optionId", "o" + std::to_string(i)}, {"name", "n"}, {"kind", c.kinds[i]}});
    EXPECT_EQ(answer_permission_request(s, json{{"sessionId", "s1"}, {"options", options}})["outcome"], c.outcome);
  }
  EXPECT_EQ(s.permissions, 3u);
  EXPECT_EQ(s.permissions_cancelled, 1u);
  EXPECT_EQ(s.last_error, "An agent asked permission and offered no way to say yes, so the seat cancelled it.");
}

// The page hears a turn between its polls: text joined while it waits, tool calls and permission
// questions in order between it, one delivery asked for per batch, nothing sent twice.
TEST(AcpUpdates, FeedCarriesTheTurnInOrderOneBatchAtATime) {
  auto s = std::make_shared<AcpSeatStatus>();
  std::vector<std::function<json()>> posted;
  // Keeps the delivery instead of running it, so the test decides when the page takes a batch.
  s->feed.post = [&](std::function<json()> take) { posted.push_back(std::move(take)); };
  s->seat = 3;
  auto say = [&](const char* text) {
    apply_session_update(
        *s, "s1",
        update("s1", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}));
  };
  post_feed(*s);
  // With no piece waiting, post_feed does not ask for a delivery.
  EXPECT_TRUE(posted.empty()) << "nothing waiting, nothing asked";
  say("Hel");
  say("lo ");
  apply_session_update(
      *s, "s1", update("s1", {{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}, {"title", "Read the board"}}));
  answer_permission_request(
      *s, json{{"sessionId", "s1"},
               {"toolCall", {{"toolCallId", "t2"}, {"title", "Write a file"}}},
               {"options", json::array({json{{"optionId", "ok"}, {"name", "Yes"}, {"kind", "allow_once"}}})}});
  say("world");
  // The first call asks for a delivery. The second finds one outstanding and asks for nothing.
  post_feed(*s);
  post_feed(*s);
  ASSERT_EQ(posted.size(), 1u) << "a second delivery is not asked while one waits";
  // Said after the delivery was asked for but before it was taken. It still belongs to this batch,
  // because the pieces are collected when the callback runs, not when it is posted.
  say("!");
  const json batch = posted[0]();
  EXPECT_EQ(batch["seat"], 3);
  // "Hel" and "lo " join into one piece until the tool call breaks the text, and "world" and "!"
  // join after the permission. Order between kinds is kept, so the page can show the turn as it
  // went.
  EXPECT_EQ(batch["pieces"], json::parse(R"([
    {"k":"text","text":"Hello "},
    {"k":"tool","id":"t1","title":"Read the board"},
    {"k":"permission","id":"t2","title":"Write a file","granted":true,"option":"ok"},
    {"k":"text","text":"world!"}])"));
  // The transcript still never names what permission was asked for.
  for (const TranscriptEntry& e : s->transcript.entries)
    EXPECT_EQ((e.text + e.human.value_or("")).find("Write a file"), std::string::npos) << e.text;
  // Taking the batch emptied the feed, so there is nothing to ask for until more is said.
  post_feed(*s);
  EXPECT_EQ(posted.size(), 1u) << "the batch was taken whole";
  say("more");
  post_feed(*s);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1]()["pieces"], json::parse(R"([{"k":"text","text":"more"}])"));
  EXPECT_TRUE(posted[1]().is_null()) << "a batch taken twice gives nothing the second time";
  // A status with no page to tell keeps no pieces.
  AcpSeatStatus quiet;
  apply_session_update(
      quiet, "s1",
      update("s1", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "x"}}}}));
  EXPECT_TRUE(quiet.feed.pieces.empty());
}

// ---- The seat against real programs ----

std::string fake(const char* name) { return std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/" + name; }

// Turns the seat's callbacks into blocking calls for one test and keeps the seat, its child group
// and the agent's log together. launch() comes before frames() and log_text(), because it sets the
// log path they read.
struct Harness {
  explicit Harness(AcpTimeouts t = fast()) : seat(t), group(platform::ChildGroup::start(VANTREL_EXE)) {}
  // The answers keep the product's time-out: a node agent on a busy machine may take seconds to
  // start. Only the waits for the agent's end are shortened.
  static AcpTimeouts fast() {
    AcpTimeouts t;
    t.stop_grace = 1000ms;
    t.term_grace = 1000ms;
    return t;
  }
  json launch(const std::string& scenario, json board = nullptr, const char* program = "acp_agent.mjs") {
    // Each launch replaces the folder and the log path, so the log helpers follow the latest
    // agent.
    cwd = vt::scratch_dir();
    log = cwd + "/agent.log";
    json env = {{"FAKE_ACP_LOG", log}, {"NODE_PATH", std::string(VANTREL_SOURCE_DIR) + "/node_modules"}};
    // The two scripts read their scenario from different variables. One side of the comparison is
    // a std::string so that the text is compared and not two pointers.
    env[program == std::string("acp_agent.mjs") ? "FAKE_ACP_SCENARIO" : "FAKE_ACP_HOSTILE"] = scenario;
    return json{{"command", "node"}, {"args", {fake(program)}}, {"env", env}, {"cwd", cwd}, {"board", board}};
  }
  json start(const json& args) {
    // The callback holds a share of the promise, so an answer that comes after the wait below has
    // given up still has somewhere to go. A std::function also needs a copyable capture, which a
    // promise alone is not.
    auto p = std::make_shared<std::promise<json>>();
    auto f = p->get_future();
    // The third argument supplies the runtime home. /dev/null is not a directory, so a start
    // without its own cwd cannot make a folder below it; launch() passes a cwd and does not need
    // it.
    seat.start(
        args, group, [] { return Result<std::string, std::string>(std::string("/dev/null")); },
        [p](json j) { p->set_value(std::move(j)); });
    // A lost answer becomes a plain JSON string, which no expected outcome equals, so the test
    // fails instead of hanging.
    if (f.wait_for(60s) != std::future_status::ready) return "no answer";
    return f.get();
  }
  json set_option(const json& args) {
    auto p = std::make_shared<std::promise<json>>();
    auto f = p->get_future();
    seat.set_config_option(args, [p](json j) { p->set_value(std::move(j)); });
    if (f.wait_for(60s) != std::future_status::ready) return "no answer";
    return f.get();
  }
  // The status once `pred` holds, or the last one after 30 s.
  json wait_for(const std::function<bool(const json&)>& pred) {
    json st;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      st = seat.status();
      if (pred(st)) break;
      std::this_thread::sleep_for(20ms);
    }
    return st;
  }
  std::vector<json> frames() {
    // The agents' logs mix frames, which start with '{', with notes that start with '#'. Only the
    // frames are parsed.
    std::vector<json> out;
    for (const std::string& line : vt::lines_of(vt::read_text(log)))
      if (!line.empty() && line[0] == '{') out.push_back(json::parse(line));
    return out;
  }
  std::string log_text() { return vt::read_text(log); }
  AcpSeat seat;
  std::shared_ptr<platform::ChildGroup> group;
  std::string log, cwd;
};

// Not busy is also true before a turn was taken, when the stop reason is still empty. Both
// together mean that a turn ran and ended with a reason.
bool idle_after_turn(const json& st) { return !st["busy"].get<bool>() && !st["stopReason"].get<std::string>().empty(); }

TEST(AcpStart, RefusalsInCheckOrder) {
  Harness h;
  // The first case is wrong twice and is answered for the program, which shows that check comes
  // before the door. Kinds are trimmed but not folded in case: " HTTP " is refused, while " http "
  // passes and fails on its blank url.
  struct Case {
    json args;
    std::string reason;
  } cases[] = {
      {{{"command", "   "}, {"board", {{"kind", 5}}}}, "An ACP agent needs a program to run."},
      {{{"command", "a"}, {"board", json::array()}}, "A board door needs a kind: http, sse or stdio."},
      {{{"command", "a"}, {"board", {{"kind", " HTTP "}}}},
       "\"HTTP\" is not a board door kind. Use http, sse or stdio."},
      {{{"command", "a"}, {"board", {{"kind", " http "}, {"url", "  "}}}}, "A http board door needs a url."},
      {{{"command", "a"}, {"board", {{"kind", "stdio"}}}}, "A stdio board door needs a command."},
      {{{"command", "a"}, {"cwd", "relative/dir"}}, "session/new needs an absolute working directory."},
  };
  for (const Case& c : cases) EXPECT_EQ(h.start(c.args), refusal(c.reason)) << c.args.dump();
  // A working folder that cannot be made: one sentence joined by single spaces.
  json r = h.start(json{{"command", "a"}});
  EXPECT_EQ(r["reason"].get<std::string>().find("  "), std::string::npos) << r;
  EXPECT_NE(r["reason"].get<std::string>().find("(Not a directory), so it was not started. It is not given"),
            std::string::npos)
      << r;
}

TEST(AcpStart, ProgramThatCannotStartSaysWhy) {
  Harness h;
  // The cwd "/" is absolute, so every check passes and the failure comes from starting the program
  // itself.
  json r = h.start(json{{"command", "/nonexistent/agent"}, {"cwd", "/"}});
  EXPECT_EQ(r, refusal("The agent could not carry that out. (could not start /nonexistent/agent: No such file or "
                       "directory (os error 2))"));
}

TEST(AcpSession, HandshakeTurnPictureSettingsAndStop) {
  Harness h;
  // Headers are given as an object here and reach the agent as a list of name and value pairs, as
  // the session/new line below shows.
  const json board = {
      {"kind", "http"}, {"url", "http://127.0.0.1:8791/mcp"}, {"headers", {{"Authorization", "Bearer x"}}}};
  json started = h.start(h.launch("ask", board));
  ASSERT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["agent"], (json{{"name", "fake-acp-agent"}, {"version", "0.1.0"}}));
  EXPECT_EQ(started["board"], "http http://127.0.0.1:8791/mcp");
  EXPECT_EQ(started["mode"], "ask");
  EXPECT_EQ(started["configOptions"][0]["id"], "model");
  // The raw lines are kept and not parsed, because the comparisons below cover the exact bytes,
  // key order included.
  std::vector<std::string> lines;
  for (const std::string& line : vt::lines_of(h.log_text()))
    if (line.rfind("{", 0) == 0) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  // Request ids start at 0 with initialize, and session/new follows as 1. The app declares that it
  // offers neither file access nor a terminal.
  EXPECT_EQ(lines[0],
            "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":1,"
            "\"clientCapabilities\":{\"fs\":{\"readTextFile\":false,\"writeTextFile\":false},\"terminal\":false},"
            "\"clientInfo\":{\"name\":\"vantrel\",\"version\":\"1.1.0\"}}}");
  EXPECT_EQ(lines[1], "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"session/new\",\"params\":{\"cwd\":\"" + h.cwd +
                          "\",\"mcpServers\":[{\"type\":\"http\",\"name\":\"vantrel\",\"url\":\"http://127.0.0.1:8791/"
                          "mcp\",\"headers\":[{\"name\":\"Authorization\",\"value\":\"Bearer x\"}]}]}}");

  const std::string png = "\x89PNG\r\n\x1a\nbytes";
  // Stands in for the picture store. "big" is one byte over the 3,500,000 a picture may have, the
  // smallest size that has to be refused.
  PictureReader reader = [&](const std::string& ref) -> std::optional<StoredPicture> {
    if (ref == "big") return StoredPicture{"image/png", std::string(3500001, 'x')};
    return StoredPicture{"image/png", png};
  };
  json parts = json::array({json{{"type", "image"}, {"assetRef", "p"}},
                            json{{"type", "image"}, {"assetRef", "big"}, {"label", "huge.png"}}});
  // The answer comes back when the prompt is accepted, not when the turn ends, so the turn is
  // awaited through the status below.
  EXPECT_EQ(h.seat.prompt(json{{"text", "  hi  "}, {"parts", parts}}, reader), (json{{"ok", true}, {"seat", 1}}));
  // A second prompt before the first is taken or answered is refused, not dropped.
  EXPECT_EQ(h.seat.prompt(json{{"text", "again"}}, reader), refusal("This agent is already running a turn."));
  // The agent asks for permission within this turn and the seat answers by itself, hence the count
  // of 1 with nothing cancelled.
  json st = h.wait_for(idle_after_turn);
  EXPECT_EQ(st["answer"], "Hello");
  EXPECT_EQ(st["stopReason"], "end_turn");
  EXPECT_EQ(st["permissions"], 1);
  EXPECT_EQ(st["permissionsCancelled"], 0);
  // Read back from what the agent received, so this checks the frame as it travelled and not as
  // the seat meant it.
  json prompt;
  for (const json& f : h.frames())
    if (f.value("method", "") == "session/prompt") prompt = f["params"]["prompt"];
  // Three blocks for one text and two pictures: the trimmed text, the picture that fits, and a
  // sentence in place of the oversized one, so the agent learns that something was left out.
  ASSERT_EQ(prompt.size(), 3u) << prompt;
  EXPECT_EQ(prompt[0], (json{{"type", "text"}, {"text", "hi"}}));
  EXPECT_EQ(prompt[1]["type"], "image");
  EXPECT_EQ(decode_base64_strict(prompt[1]["data"].get<std::string>()), png);
  EXPECT_EQ(prompt[2]["text"],
            "(huge.png is 3,500,001 bytes, over the 3,500,000 bytes a picture may be to travel with a message, so it "
            "is not attached.)");
  // The agent's own note of the answer it got, so the choice is checked at the far end as well.
  EXPECT_NE(h.log_text().find("# permission {\"outcome\":\"selected\",\"optionId\":\"once\"}"), std::string::npos);

  // The setting's id is trimmed before it is sent, and the answer carries the agent's options
  // after the change. A blank id is refused.
  json changed = h.set_option(json{{"configId", " model "}, {"value", "large"}});
  EXPECT_EQ(changed["configOptions"][0]["currentValue"], "large") << changed;
  EXPECT_EQ(h.set_option(json{{"configId", "  "}, {"value", "x"}}), refusal("Name the setting to change."));

  json report = h.seat.session();
  EXPECT_EQ(report["provider"], "acp");
  // The Authorization value given with the board door has to stay out of the session report.
  // Searching the whole dump covers every field of it.
  bool header_shown = report.dump().find("Bearer x") != std::string::npos;
  EXPECT_FALSE(header_shown);
  EXPECT_EQ(h.seat.stop(), (json{{"ok", true}, {"seat", 1}}));
  // The first stop has freed the seat, so a second finds no agent to end.
  EXPECT_EQ(h.seat.stop(), refusal("No ACP agent is connected."));
  // Without an agent the status shrinks to these four keys, where a connected seat gives the full
  // snapshot.
  EXPECT_EQ(h.seat.status(), (json{{"ok", true}, {"connected", false}, {"session", ""}, {"busy", false}}));
}

TEST(AcpSession, SilentAgentTimesOutAndSeatNumbersCount) {
  {
    AcpTimeouts t = Harness::fast();
    // Shorter than the default to keep the test quick, yet long enough for node to start. The
    // refusal quotes this figure.
    t.answer = 8000ms;
    Harness silent(t);
    json r = silent.start(silent.launch("silent-init"));
    EXPECT_EQ(r, refusal("This agent did not answer initialize within 8000 ms."));
    // Giving up also tells the agent, by a cancel that names id 0, the id of initialize. The agent
    // writes its log in its own process, so the test polls for the line.
    bool cancelled = false;
    for (auto until = std::chrono::steady_clock::now() + 10s; !cancelled && std::chrono::steady_clock::now() < until;) {
      for (const json& f : silent.frames())
        cancelled = cancelled || (f.value("method", "") == "$/cancel_request" && f["params"] == json{{"requestId", 0}});
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(cancelled) << silent.log_text();
  }
  // Every start past its checks takes a number, also one whose handshake failed.
  Harness h;
  EXPECT_EQ(h.start(h.launch("silent-init", json{{"kind", "nope"}})),
            refusal("\"nope\" is not a board door kind. Use http, sse or stdio."));
  json one = h.start(h.launch("version-2"));
  EXPECT_EQ(one, refusal("This agent negotiated protocol version 2 and this app speaks 1."));
  json two = h.start(h.launch("no-http", json{{"kind", "http"}, {"url", "http://door"}}));
  EXPECT_EQ(two, refusal("This agent did not advertise the HTTP MCP transport, so the board's http://door door is "
                         "unreachable from it. Hand it the stdio door instead."));
  json three = h.start(h.launch(""));
  EXPECT_EQ(three["seat"], 3) << three;
  h.seat.stop();
}

// The other ways a handshake ends, each with its own sentence, and a sign-in that goes through.
TEST(AcpSession, HandshakeOutcomes) {
  Harness h;
  // Adds the chosen sign-in method to an ordinary launch.
  auto with_auth = [&](const char* scenario, const char* method) {
    json args = h.launch(scenario);
    args["authMethod"] = method;
    return args;
  };
  // The method's id is matched with its case: "TOKEN" is refused although the agent offers
  // "token". Blanks around it are trimmed, as the later start with " token " shows.
  EXPECT_EQ(h.start(with_auth("", "TOKEN")),
            refusal("\"TOKEN\" is not one of the auth methods this agent advertised."));
  EXPECT_EQ(h.start(h.launch("init-error")),
            refusal("This agent needs to be signed in before it will answer. Pick one of the auth methods it listed "
                    "and start again. (Authentication required: log in first)"));
  json signed_in = h.start(with_auth("prompt-error", " token "));
  ASSERT_EQ(signed_in["ok"], true) << signed_in;
  EXPECT_NE(h.log_text().find("# authenticate token"), std::string::npos);
  EXPECT_EQ(signed_in["authMethods"], json::parse(R"([{"id":"token","name":"Token","description":null}])"));
  ASSERT_EQ(h.seat.prompt(json{{"text", "hi"}}, {})["ok"], true);
  // idle_after_turn would wait in vain here, since a turn that ends in an error leaves the stop
  // reason empty. The last error is the sign instead.
  json st =
      h.wait_for([](const json& s) { return !s["busy"].get<bool>() && !s["lastError"].get<std::string>().empty(); });
  EXPECT_EQ(st["lastError"], "The agent could not carry that out. (model overloaded)");
  EXPECT_EQ(st["stopReason"], "");
  // A failed turn is not a failed connection, and the seat stays usable.
  EXPECT_EQ(st["connected"], true);
  EXPECT_EQ(h.seat.session()["lines"].back()["human"],
            "turn finished — error: The agent could not carry that out. (model overloaded)");
  h.seat.stop();
}

TEST(AcpSession, WorkingFolderInTheRuntimeHome) {
  Harness h;
  const std::string home = vt::scratch_dir();
  json args = h.launch("");
  // Without a cwd the seat asks the home callback and works in a folder it creates there.
  args.erase("cwd");
  auto p = std::make_shared<std::promise<json>>();
  // Called directly and not through Harness::start, which would hand over /dev/null as the home.
  h.seat.start(
      args, h.group, [home] { return Result<std::string, std::string>(home); },
      [p](json j) { p->set_value(std::move(j)); });
  ASSERT_EQ(p->get_future().get()["ok"], true);
  EXPECT_TRUE(vt::is_dir(home + "/acp-workspace"));
  EXPECT_EQ(h.seat.session()["cwd"], home + "/acp-workspace");
  h.seat.stop();
}

TEST(AcpUpdates, PromptDescriptions) {
  // Covers two texts with a picture between them, a kind without a description of its own, and a
  // block without a type.
  json blocks = json::parse(R"([{"type":"text","text":"hi"},{"type":"image","mimeType":"image/png","data":"AAAA"},
                                {"type":"text","text":"there"},{"type":"audio"},{"data":1}])");
  // The raw text names each block in order and gives only the length of the picture data. The
  // human line joins the texts first, then lists the rest, and leaves the untyped block out.
  auto [text, human] = describe_prompt(blocks);
  EXPECT_EQ(
      text,
      "text: hi | image: image/png (4 base64 characters, not shown) | text: there | audio | a block with no type");
  EXPECT_EQ(human, "sent \"hi there\" with a picture (image/png), a audio block");
  // With no text there are no quotation marks, and a picture with empty data is still named.
  EXPECT_EQ(describe_prompt(json::parse(R"([{"type":"image","mimeType":"image/gif","data":""}])")).second,
            "sent a picture (image/gif)");
}

// A process counts as gone when /proc has no entry for it, or when its state is Z. A zombie has
// already ended and only waits to be reaped, which may be up to a process the test does not
// control. The state follows the closing bracket of the program's name.
bool gone(pid_t pid) {
  std::string stat = vt::read_text("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

TEST(AcpSession, StopDuringAnIgnoredTurnEndsTheAgentAndWhatItStarted) {
  Harness h;
  ASSERT_EQ(h.start(h.launch("ignore-turn"))["ok"], true);
  ASSERT_EQ(h.seat.prompt(json{{"text", "hi"}}, {})["ok"], true);
  h.wait_for([](const json& st) { return st["busy"].get<bool>(); });
  const std::string log = h.log_text();
  // The agent notes the process id of a child it started itself. The 13 is the length of "#
  // grandchild ", and stoi stops at the end of the digits.
  const std::size_t at = log.find("# grandchild ");
  ASSERT_NE(at, std::string::npos) << log;
  const pid_t grandchild = std::stoi(log.substr(at + 13));
  // It has to be alive before the stop, otherwise finding it gone later would prove nothing.
  ASSERT_FALSE(gone(grandchild));
  // Refused at once and without reaching the agent, since a turn is open.
  EXPECT_EQ(h.set_option(json{{"configId", "model"}, {"value", "large"}}),
            refusal("This seat is running a turn, so its settings are not being changed underneath it. Stop the turn "
                    "or wait for it to finish, then change the setting."));
  EXPECT_EQ(h.seat.stop()["ok"], true);
  bool both_gone = false;
  for (auto until = std::chrono::steady_clock::now() + 8s; !both_gone && std::chrono::steady_clock::now() < until;) {
    // Both halves matter: the grandchild is checked by its process id, and the group must have no
    // process left to track.
    both_gone = gone(grandchild) && h.group->tracked() == 0;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(both_gone);
  int cancels = 0;
  // Each comparison adds 0 or 1. The stop sends a single cancel, although this agent ignores it,
  // before the agent is ended.
  for (const json& f : h.frames()) cancels += f.value("method", "") == "session/cancel";
  EXPECT_EQ(cancels, 1);
}

TEST(AcpSession, AgentThatExitsMidTurn) {
  Harness h;
  ASSERT_EQ(h.start(h.launch("exit-after-two"))["ok"], true);
  ASSERT_EQ(h.seat.prompt(json{{"text", "hi"}}, {})["ok"], true);
  // Nobody calls stop here; the seat notices the exit by itself and fills "ended".
  json st = h.wait_for([](const json& s) { return !s["ended"].get<std::string>().empty(); });
  EXPECT_EQ(st["connected"], false);
  // What arrived before the exit is kept. The sentence below adds the exit status and the last
  // line the program wrote to its error output.
  EXPECT_EQ(st["answer"], "first second");
  EXPECT_EQ(st["ended"],
            "The agent could not carry that out. (the agent's program ended (exit status 3); its last "
            "error output: boom)");
  EXPECT_EQ(h.seat.prompt(json{{"text", "hi"}}, {}), refusal("No ACP agent is connected."));
  // An ended agent leaves the seat free for the next start without a stop.
  EXPECT_EQ(h.start(h.launch(""))["ok"], true);
  h.seat.stop();
}

// Resident memory of the test process in KiB. stoull skips the blanks after the label and stops
// before the unit.
std::uint64_t rss_kib() {
  for (const std::string& line : vt::lines_of(vt::read_text("/proc/self/status")))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

TEST(AcpHostile, BadLinesAreSkippedAndOtherRequestsRefused) {
  // Each mode is one kind of bad behaviour, followed by a turn that must still end normally; check
  // then looks at what is particular to it.
  struct Case {
    const char* mode;
    std::function<void(Harness&, const json&)> check;
  } cases[] = {
      {"garbage",
       [](Harness& h, const json& st) {
         EXPECT_EQ(st["answer"], "still here");
         // Lines that are no JSON-RPC have no method, so they are counted together under this
         // label.
         EXPECT_EQ(h.seat.session()["unhandledMethods"]["(not JSON-RPC)"], 3);
       }},
      {"ask-file",
       [](Harness& h, const json&) {
         // -32601 is JSON-RPC's "method not found". The agent's id is a string and comes back
         // unchanged, so it can match the answer to its request.
         EXPECT_NE(h.log_text().find("# file answer {\"jsonrpc\":\"2.0\",\"id\":\"file-1\",\"error\":{\"code\":-32601"),
                   std::string::npos)
             << h.log_text();
       }},
      {"other-session", [](Harness&, const json& st) { EXPECT_EQ(st["answer"], "yours"); }},
      {"stderr=200", [](Harness&, const json&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Harness h;
    ASSERT_EQ(h.start(h.launch(c.mode, nullptr, "acp_hostile.mjs"))["ok"], true);
    // Measured after the start, so only the growth during the turn counts: at most 16 * 1024 KiB,
    // which is 16 MiB.
    const std::uint64_t before = rss_kib();
    ASSERT_EQ(h.seat.prompt(json{{"text", "go"}}, {})["ok"], true);
    json st = h.wait_for(idle_after_turn);
    ASSERT_EQ(st["stopReason"], "end_turn") << st;
    EXPECT_LT(rss_kib(), before + 16 * 1024);
    c.check(h, st);
    h.seat.stop();
  }
}

// Texts that come as numbers, lists or objects are read as empty, never as a fault.
TEST(AcpHostile, AnswersOfTheWrongTypesAreReadAsEmpty) {
  Harness h;
  json started = h.start(h.launch("odd-types", nullptr, "acp_hostile.mjs"));
  ASSERT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["agent"], (json{{"name", ""}, {"version", ""}}));
  EXPECT_EQ(started["authMethods"], json::parse(R"([{"id":"","name":"","description":null}])"));
  // An unusable session id is read as empty and does not fail the handshake, so the prompt below
  // still goes out.
  EXPECT_EQ(started["session"], "");
  ASSERT_EQ(h.seat.prompt(json{{"text", "go"}}, {})["ok"], true);
  // Waits on the permission count because the stop reason is of the wrong type too and stays
  // empty, so idle_after_turn would not come true.
  json st = h.wait_for([](const json& s) { return !s["busy"].get<bool>() && s["permissions"] == 1; });
  EXPECT_EQ(st["connected"], true);
  EXPECT_EQ(st["permissionsCancelled"], 1);  // an option without a usable id cannot be chosen
  EXPECT_EQ(st["stopReason"], "");
  h.seat.stop();
}

TEST(AcpHostile, OverlongLineClosesTheConnection) {
  Harness h;
  ASSERT_EQ(h.start(h.launch("overlong", nullptr, "acp_hostile.mjs"))["ok"], true);
  ASSERT_EQ(h.seat.prompt(json{{"text", "go"}}, {})["ok"], true);
  // An overlong line is not skipped like the malformed ones: the seat gives up on the agent and
  // says why.
  json st = h.wait_for([](const json& s) { return !s["ended"].get<std::string>().empty(); });
  EXPECT_EQ(st["ended"], "The agent sent a line longer than 8 MiB, so the connection was closed.");
  EXPECT_EQ(st["connected"], false);
}

}  // namespace

namespace {

// The app killed outright mid-turn: the agent and what it started go with it.
TEST(AcpSession, KilledAppTakesTheAgentAlong) {
  // Carries the grandchild's process id from the forked app to the test, which outlives it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    ::close(pipe_fds[0]);
    // Made after the fork, so the child group belongs to the process that is about to be killed.
    // Failures leave through _exit, which keeps this copy from running the remaining tests.
    Harness h;
    if (h.start(h.launch("ignore-turn"))["ok"] != true) ::_exit(1);
    if (h.seat.prompt(json{{"text", "hi"}}, {})["ok"] != true) ::_exit(1);
    h.wait_for([](const json& st) { return st["busy"].get<bool>(); });
    const std::string log = h.log_text();
    const std::size_t at = log.find("# grandchild ");
    // "0" is sent when the note is missing, so the parent fails on its check of the number instead
    // of waiting for a line.
    const std::string pid = at == std::string::npos ? "0" : std::to_string(std::stoi(log.substr(at + 13)));
    const std::string line = pid + "\n";
    if (::write(pipe_fds[1], line.data(), line.size()) < 0) ::_exit(1);
    // The harness is never destroyed and nothing stops the agent in an orderly way. The kill from
    // the parent is the only end.
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  std::string got;
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') got += c;
  ::close(pipe_fds[0]);
  // If the app left early, the pipe closes with nothing read and the number is 0. This depends on
  // the parent having closed its own writing end, or the read would never return.
  const pid_t grandchild = got.empty() ? 0 : std::stoi(got);
  ASSERT_GT(grandchild, 0);
  ASSERT_FALSE(gone(grandchild));
  ::kill(app, SIGKILL);
  int st = 0;
  ::waitpid(app, &st, 0);
  bool ended = false;
  // Two seconds are allowed, as the cleanup happens outside the killed process and takes a moment.
  for (auto until = std::chrono::steady_clock::now() + 2s; !ended && std::chrono::steady_clock::now() < until;) {
    ended = gone(grandchild);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended);
}

}  // namespace

namespace {

json value_of(const vt::Call& c) {
  // A missing answer is recorded as a failure and null is returned, so the caller's comparison
  // fails too instead of reading an empty optional.
  EXPECT_TRUE(c.answer.has_value());
  if (!c.answer) return nullptr;
  EXPECT_EQ(c.answer->kind, Answer::Kind::Value) << c.answer->value;
  return c.answer->value;
}

// The rows of the command table reach the process's seat; every answer is an outcome object.
TEST(AcpCommands, ThroughTheDispatcher) {
  vt::FakeApp app;
  // No agent is connected while these run, so each row ends at its first failing check. A prompt
  // with nothing in it is told so before the connection is looked at, while "hi" gets as far as
  // the connection.
  struct Case {
    const char* name;
    json args;
    json want;
  } cases[] = {
      {"acp_status", json::object(), {{"ok", true}, {"connected", false}, {"session", ""}, {"busy", false}}},
      {"acp_session", json::object(), {{"ok", true}, {"connected", false}}},
      {"acp_start", {{"command", "agent"}, {"board", "x"}}, refusal("A board door needs a kind: http, sse or stdio.")},
      {"acp_start", {{"command", " "}, {"env", json::array({"A=1"})}}, refusal("An ACP agent needs a program to run.")},
      {"acp_prompt", {{"text", "  "}, {"parts", json::array()}}, refusal("There is nothing to send.")},
      {"acp_prompt", {{"text", "hi"}}, refusal("No ACP agent is connected.")},
      {"acp_cancel", json::object(), refusal("No ACP agent is connected.")},
      {"acp_set_config_option", {{"configId", " "}, {"value", "v"}}, refusal("Name the setting to change.")},
      {"acp_set_config_option", {{"configId", "m"}, {"value", " "}}, refusal("Name the value to set it to.")},
      {"acp_stop", json::object(), refusal("No ACP agent is connected.")},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(vt::call(app, c.name, c.args)), c.want) << c.name << c.args;
}

// A start waiting on a silent agent holds no worker: the page's polling is answered meanwhile.
TEST(AcpCommands, StatusAnswersWhileAStartWaits) {
  vt::FakeApp app;
  const std::string dir = vt::scratch_dir();
  json args = {
      {"command", "node"},
      {"args", {fake("acp_agent.mjs")}},
      {"env", {{"FAKE_ACP_SCENARIO", "silent-init"}, {"NODE_PATH", std::string(VANTREL_SOURCE_DIR) + "/node_modules"}}},
      {"cwd", dir}};
  // Shared with the callback, because a failed assertion may leave this test before the start has
  // been answered.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(dispatch_command(app, "acp_start", args, [answered](Answer) { *answered = true; }));
  // Fifty polls in a row, each with half a second to be answered. If the waiting start held a
  // worker, some would run out of time.
  for (int i = 0; i < 50; ++i) {
    vt::Call c = vt::call(app, "acp_status", json::object(), 500ms);
    ASSERT_TRUE(c.answer.has_value()) << i;
    EXPECT_EQ(c.answer->value["connected"], false);
  }
  EXPECT_FALSE(*answered);
  // Returns at once with a refusal, so a second start neither queues behind the first nor replaces
  // it.
  EXPECT_EQ(value_of(vt::call(app, "acp_start", args)),
            refusal("An ACP agent is already starting. Wait for it to finish or stop it."));
  // The seat is the process's own and outlives this app: it must not post to it once it is gone.
  // A stop ends the one still starting, and its start hears so; the seat is the process's own
  // and must not post to this app once it is gone.
  EXPECT_EQ(value_of(vt::call(app, "acp_stop", json::object()))["ok"], true);
  for (auto until = std::chrono::steady_clock::now() + 10s; !*answered && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  // Answered well before the agent itself ever would be, since it stays silent; the stop is what
  // completes the start.
  EXPECT_TRUE(*answered);
  EXPECT_EQ(value_of(vt::call(app, "acp_status", json::object()))["connected"], false);
}

}  // namespace

namespace {

// A 4.7 MB prompt to an agent that stopped reading: the loop is not stuck in the write, so the
// status answers, the turn shows, and a stop still ends the agent.
TEST(AcpHostile, APromptTheAgentNeverReadsBlocksNothing) {
  Harness h;
  ASSERT_EQ(h.start(h.launch("stop-reading", nullptr, "acp_hostile.mjs"))["ok"], true);
  // Far more than a pipe holds, so the write cannot finish while the agent is not reading.
  ASSERT_EQ(h.seat.prompt(json{{"text", std::string(4700000, 'w')}}, {})["ok"], true);
  // The turn counts as busy from the moment it is taken, not from when its frame is fully written.
  json st = h.wait_for([](const json& s) { return s["busy"].get<bool>(); });
  EXPECT_EQ(st["busy"], true);
  EXPECT_EQ(h.seat.cancel()["ok"], true);
  // The cancel is taken while the prompt is still waiting to be written.
  json last;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    // The transcript's last line shows what the seat did last, so a cancel there means it was
    // handled with the prompt still unwritten.
    last = h.seat.session()["lines"].back();
    if (last["method"] == "session/cancel") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(last["method"], "session/cancel");
  EXPECT_EQ(h.seat.stop()["ok"], true);
  bool ended = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !ended && std::chrono::steady_clock::now() < until;) {
    // The agent cannot read the request to end, so this relies on the stop reaching its process by
    // other means.
    ended = h.group->tracked() == 0;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
}

}  // namespace

namespace {

// Every command of the seat through the prober: a fresh process with the app's start-up, the
// agent working in "acp-workspace" of its runtime home, and gone once the process is.
TEST(AcpCommands, EveryCommandThroughTheProber) {
  const std::string base = vt::scratch_dir();
  const std::string log = base + "/agent.log";
  const std::string prober = std::string(VANTREL_BINARY_DIR) + "/tools/prober";
  // No cwd is given, so the agent lands in the folder below the runtime home that is checked
  // further down.
  const json start = {
      {"command", "node"},
      {"args", {fake("acp_agent.mjs")}},
      {"env", {{"FAKE_ACP_LOG", log}, {"NODE_PATH", std::string(VANTREL_SOURCE_DIR) + "/node_modules"}}}};
  // Command names, each followed by its JSON arguments where it has any. There are seven commands,
  // and one answer line is expected for each, in this order.
  const std::vector<std::string> words = {"--startup",
                                          "acp_start",
                                          start.dump(),
                                          "acp_set_config_option",
                                          R"({"configId":"model","value":"large"})",
                                          "acp_cancel",
                                          "acp_prompt",
                                          R"({"text":"hi"})",
                                          "acp_status",
                                          "acp_session",
                                          "acp_stop"};
  const std::string out_path = base + "/.out";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The prober's standard output goes to a file that the parent reads after the exit, so there
    // is no pipe to drain meanwhile.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::setenv("LOCALAPPDATA", base.c_str(), 1);
    // The pointers refer to strings that live until execv replaces the process. The list starts
    // with the program's own path and must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(prober.c_str())};
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    ::execv(prober.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exec that failed shows up as exit status 127, and a crash fails here already.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << vt::read_text(out_path);
  std::vector<json> answers;
  // The prefix "answer: " is 8 characters, and the JSON follows it. Other output of the prober is
  // passed over.
  for (const std::string& line : vt::lines_of(vt::read_text(out_path)))
    if (line.rfind("answer: ", 0) == 0) answers.push_back(json::parse(line.substr(8)));
  ASSERT_EQ(answers.size(), 7u) << vt::read_text(out_path);
  EXPECT_EQ(answers[0]["connected"], true);
  EXPECT_EQ(answers[1]["configOptions"][0]["currentValue"], "large");
  // A cancel with no turn open is still accepted once an agent is connected.
  EXPECT_EQ(answers[2], (json{{"ok", true}, {"seat", 1}}));
  EXPECT_EQ(answers[3], (json{{"ok", true}, {"seat", 1}}));
  EXPECT_EQ(answers[4]["seat"], 1);
  EXPECT_EQ(answers[5]["cwd"], base + "/com.orlemokestu.vantrel/acp-workspace");
  EXPECT_EQ(answers[6], (json{{"ok", true}, {"seat", 1}}));
  const std::string text = vt::read_text(log);
  // The agent noted its own process id at its start; the 6 is the length of "# pid ".
  const std::size_t at = text.find("# pid ");
  ASSERT_NE(at, std::string::npos);
  const pid_t agent = std::stoi(text.substr(at + 6));
  bool ended = false;
  for (auto until = std::chrono::steady_clock::now() + 5s; !ended && std::chrono::steady_clock::now() < until;) {
    ended = gone(agent);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended);
}

}  // namespace
