// The Cursor seat: the stream reader's rules as tables, and `cursor_send` through the
// dispatcher against our fake cursor-agent, whose runs start the real stdio bridge from the
// workspace's mcp.json and add a card on the fake board page; hostile runs too.
#include "seats/cursor_bridge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "host/runtime_home.h"
#include "platform/files.h"
#include "prober_run.h"
#include "seat_fixture.h"
#include "seats/seat_catalog_cursor.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

using Words = std::vector<std::string>;

// Line n is stamped 1000 + n, counting from 0, so a test can tell from the time alone which line
// was last. busy starts out true because the reader is expected to clear it on a result line;
// starting from false would make that check pass without proving anything.
CursorRun read_lines(const std::vector<std::string>& lines) {
  CursorRun run;
  run.busy = true;
  std::uint64_t t = 1000;
  for (const std::string& l : lines) read_cursor_line(run, l, false, t++);
  return run;
}

// Key names come back in the object's own order. The lists they are compared with are not
// alphabetical, so adding, dropping or moving a field in an answer fails the comparison.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// The defaults pass all of the turn's checks, so a test that overrides one key knows that key
// caused the refusal. Values in extra replace whole entries, and a null stays in the arguments as
// a null instead of removing the key.
json send_args(const std::string& text, json extra = json::object()) {
  json args = {{"model", "gpt-5.3-codex"}, {"effort", "high"},      {"fast", true},
               {"mode", "agent"},          {"permission", "force"}, {"text", text}};
  for (auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

// The run starts the fake recorded (create-chat and listings have no "--print").
std::vector<json> run_starts(vt::SeatRig& rig) {
  std::vector<json> out;
  for (const json& s : rig.record("cursor-starts"))
    if (std::find(s["argv"].begin(), s["argv"].end(), "--print") != s["argv"].end()) out.push_back(s);
  return out;
}

// The full wording for a refused read-only command. The closing sentence about reading belongs
// only to calls marked isReadonly; the case with a blank command further down expects the text
// without it.
constexpr const char* kRefusal =
    "Cursor asked to run `rm -r x` and was not allowed to. Viraz EZ runs Cursor where shell commands and file writes "
    "are impossible; everything it does to this board goes through the board's own tools instead. That one only "
    "reads, and it was still refused \u2014 the mode does not make that distinction.";

}  // namespace

TEST(CursorStream, EventsAreSummarisedAndGatheredIntoTheRun) {
  // 250 characters is longer than the 200 that a summary quotes, so the expected entry is 200 of
  // them followed by an ellipsis.
  const std::string long_text(250, 'w');
  // The order of these 22 lines matters. The expectations below index into the transcript by
  // position, and several rules depend on what came before, such as which session id was seen
  // first or whether a stretch of thinking is already under way.
  CursorRun run = read_lines({
      R"({"type":"system","subtype":"init","session_id":"s-1"})",
      R"({"type":"user","message":{"content":[{"type":"text","text":")" + long_text + R"("}]},"session_id":"s-2"})",
      R"({"type":"thinking","subtype":"delta","text":"look\nhere"})",
      R"({"type":"thinking","subtype":"delta","text":"again"})",
      R"({"type":"thinking","subtype":"delta","text":""})",
      R"({"type":"thinking","subtype":"completed"})",
      R"({"type":"thinking","subtype":"delta","text":"later"})",
      R"({"type":"tool_call","subtype":"started","call_id":"a","tool_call":{"args":1,"readToolCall":{"args":{"path":"/x"}},"shellToolCall":{}}})",
      R"({"type":"tool_call","subtype":"started","call_id":"b","tool_call":{"shellToolCall":{"args":{"command":"ls\n-l"}}}})",
      R"({"type":"tool_call","subtype":"completed","call_id":"a","tool_call":{"readToolCall":{"result":{"success":{}}}}})",
      R"({"type":"tool_call","subtype":"completed","call_id":"b","tool_call":{"shellToolCall":{"result":{"rejected":{"command":"rm -r x","isReadonly":true}}}}})",
      R"({"type":"tool_call","subtype":"started","call_id":"c","tool_call":{"fooToolCall":{}}})",
      R"({"type":"tool_call","subtype":"started","call_id":"d","tool_call":{}})",
      R"({"type":"tool_call","subtype":"started","call_id":"e"})",
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"one"}]}})",
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"t"},{"type":"image"},{"type":"text","text":"wo"}]}})",
      R"({"type":"mystery","subtype":"x"})",
      R"({"subtype":"no type"})",
      "Error: plain words  ",
      "",
      "[1,2]",
      R"({"type":"result","subtype":"success","is_error":true,"result":"bad"})",
  });
  // Each input line leaves one transcript entry, even the empty one and those that cannot be read,
  // so this list has 22 items. No value means the line is kept without a summary.
  std::vector<std::optional<std::string>> human;
  for (const TranscriptEntry& e : run.transcript.entries) human.push_back(e.human);
  using O = std::optional<std::string>;
  // Only the first delta of a stretch of thinking is introduced with "thought"; "again" follows
  // bare, and after the completed event "later" is introduced afresh. Summaries turn newlines into
  // spaces, so "look\nhere" reads "look here", while thinking_text further down keeps the raw
  // newline.
  EXPECT_EQ(human, (std::vector<O>{"started",
                                   "sent \"" + std::string(200, 'w') + "\u2026\"",
                                   "thought look here",
                                   "again",
                                   std::nullopt,
                                   "thinking finished",
                                   "thought later",
                                   "used read \u2014 /x",
                                   "used shell \u2014 ls -l",
                                   "read finished",
                                   "permission refused \u2014 shell: rm -r x",
                                   "used foo",
                                   std::nullopt,
                                   std::nullopt,
                                   "replied \"one\"",
                                   "replied \"two\"",
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt,
                                   "turn failed"}));
  // handled has three states: false for an event object the reader does not know, with or without
  // a type, and no value for a line that is not an event at all. Index 16 is the mystery line, 17
  // the one with no type, 18 the plain words.
  EXPECT_EQ(run.transcript.entries[16].method, "mystery/x");
  EXPECT_EQ(run.transcript.entries[16].handled, false);
  EXPECT_EQ(run.transcript.entries[17].method, std::nullopt);
  EXPECT_EQ(run.transcript.entries[17].handled, false);
  EXPECT_EQ(run.transcript.entries[18].handled, std::nullopt);  // not an event
  EXPECT_EQ(run.transcript.entries[18].text, "Error: plain words  ");
  // The first session id wins: the user line carried s-2, and it did not replace s-1.
  EXPECT_EQ(run.session_id, "s-1");
  // The text parts of one message are joined and the image part between them is skipped, so "t"
  // and "wo" give "two". A later reply replaces an earlier one instead of being added to it.
  EXPECT_EQ(run.last_assistant_text, "two");
  EXPECT_EQ(run.thinking_text, "look\nhereagainlater");
  EXPECT_TRUE(run.thinking_completed);
  // Unreadable lines are stored without trailing blanks, although the transcript entry above keeps
  // them. The empty line is not counted, and "[1,2]" is, because valid JSON that is not an object
  // is no event either.
  EXPECT_EQ(run.unreadable_lines, (Words{"Error: plain words", "[1,2]"}));
  EXPECT_EQ(run.last_event, "result/success");
  // The 22nd line was stamped 1000 + 21.
  EXPECT_EQ(run.last_event_at_ms, 1021u);
  EXPECT_EQ(run.result, "bad");
  EXPECT_TRUE(run.result_is_error);
  EXPECT_FALSE(run.busy);
  // Calls a, b and c are kept. A completed event updates the call with the same call_id instead of
  // adding another, which is why five started and two completed events leave three entries.
  ASSERT_EQ(run.tool_calls.size(), 3u);  // events without a tool call keep none
  // The first call's object also held an "args" number and an empty shellToolCall; neither is
  // taken for its kind.
  EXPECT_EQ(run.tool_calls[0].kind, "readToolCall");
  EXPECT_TRUE(run.tool_calls[0].completed);
  EXPECT_EQ(run.tool_calls[0].args, (json{{"path", "/x"}}));
  EXPECT_EQ(run.tool_calls[1].outcome.kind, ToolOutcomeKind::Rejected);
  EXPECT_EQ(run.tool_calls[2].kind, "fooToolCall");
  // Tool calls without a usable kind are still counted, under two separate labels: d had an empty
  // tool_call object and e had none at all. The read and shell kinds are recognised and so do not
  // appear.
  EXPECT_EQ(run.unrecognised_tool_kinds,
            (std::map<std::string, std::uint64_t>{{"(no tool_call)", 1}, {"(no union key)", 1}, {"fooToolCall", 1}}));
  EXPECT_EQ(cursor_refusal_notices(run), (Words{kRefusal}));

  // A result of subtype "error" without is_error fails the turn; one saying is_error false does not.
  CursorRun failed = read_lines({R"({"type":"result","subtype":"error"})"});
  EXPECT_EQ(failed.transcript.entries[0].human, "turn failed");
  EXPECT_TRUE(failed.result_is_error);
  // A result event without a result field leaves an empty string, not a missing value.
  EXPECT_EQ(failed.result, "");
  EXPECT_FALSE(read_lines({R"({"type":"result","subtype":"error","is_error":false})"}).result_is_error);
  // With several unknown keys the first one names the outcome. An empty result object and a result
  // that is not an object get different labels, so the two can be told apart in a report.
  EXPECT_EQ(tool_call_outcome(json::parse(R"({"result":{"weird":1,"other":2}})")).name, "weird");
  EXPECT_EQ(tool_call_outcome(json::parse(R"({"result":{}})")).name, "(empty result)");
  EXPECT_EQ(tool_call_outcome(json::parse(R"({"result":"x"})")).name, "(no result)");
  // A refusal counts even when its started event was never seen and it has no call_id. A command
  // made only of blanks is treated as no command, so the notice says "run a command" instead of
  // quoting emptiness.
  EXPECT_EQ(
      cursor_refusal_notices(read_lines(
          {R"({"type":"tool_call","subtype":"completed","tool_call":{"shellToolCall":{"result":{"rejected":{"command":"  "}}}}})"})),
      (Words{
          "Cursor asked to run a command and was not allowed to. Viraz EZ runs Cursor where shell commands and "
          "file writes are impossible; everything it does to this board goes through the board's own tools instead."}));
}

TEST(CursorStream, NothingARunWritesGrowsWithoutBound) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back("garbage " + std::to_string(i) + std::string(i == 0 ? 5000 : 0, 'g'));
  for (int i = 0; i < 100; ++i)
    lines.push_back(R"({"type":"thinking","subtype":"delta","text":")" + std::string(1000, 't') + R"("})");
  // Each started event has its own call_id, so none of them can be merged with an earlier call and
  // the list has to be held down by its cap.
  for (int i = 0; i < 5000; ++i)
    lines.push_back(R"({"type":"tool_call","subtype":"started","call_id":"c)" + std::to_string(i) +
                    R"(","tool_call":{"readToolCall":{}}})");
  for (int i = 0; i < 500; ++i)
    lines.push_back(R"({"type":"assistant","message":{"content":[{"type":"text","text":"reply )" + std::to_string(i) +
                    R"("}]}})");
  CursorRun run = read_lines(lines);
  // This one is an ASSERT because the lines below index into the list, which would be out of
  // bounds if it were shorter.
  ASSERT_EQ(run.unreadable_lines.size(), kCursorUnreadableKept);
  EXPECT_EQ(run.unreadable_lines[0].size(), 4000u);
  // The earliest unreadable lines are the ones kept: slot 63 still holds garbage 63, not one of
  // the later lines.
  EXPECT_EQ(run.unreadable_lines[63], "garbage 63");
  EXPECT_EQ(run.thinking_text.size(), kCursorThinkingBytes);
  EXPECT_EQ(run.tool_calls.size(), kCursorToolCallsKept);
  // Caps must not freeze the reply. It comes after thousands of other events and is still the
  // newest, number 499.
  EXPECT_EQ(run.last_assistant_text, "reply 499");
  // The input has 100 + 100 + 5000 + 500 = 5700 lines, so the transcript has to drop entries to
  // stay at its limit. The byte limit applies as well, whichever is met first.
  EXPECT_EQ(run.transcript.entries.size(), kTranscriptMaxEntries);
  EXPECT_LE(run.transcript.bytes, kTranscriptMaxBytes);
  // A line cut at the cap is no whole message.
  CursorRun cut;
  // The third argument says that the line was cut. This text would parse as a full reply, yet it
  // must be filed as unreadable, since nothing about a cut line can be relied on.
  read_cursor_line(cut, R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"}]}})", true, 1);
  EXPECT_EQ(cut.last_event, "");
  EXPECT_EQ(cut.unreadable_lines.size(), 1u);
  EXPECT_TRUE(cut.transcript.entries[0].clipped);
}

TEST(CursorStream, ErrorOutputKeepsAboutEightKilobytesAndIsReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Writing happens on a second thread so that it overlaps with the reading. Done on one thread, a
  // write to a full pipe would wait for a reader that had not started yet. Closing the write end
  // is what gives the reader its end of file.
  std::thread writer([w = fds[1]] {
    std::string line(99, 'e');
    line += '\n';
    // The (void)! form discards the result of write without setting off the compiler's
    // unused-result warning.
    for (int i = 0; i < 200; ++i) (void)!::write(w, line.data(), line.size());  // 20,000 bytes
    std::string secret = "secret-value-of-the-bridge\n";
    (void)!::write(w, secret.data(), secret.size());
    ::close(w);
  });
  const std::string text = collect_stderr_text(fds[0], {"secret-value-of-the-bridge"});
  writer.join();  // the writer was never left blocked on a full pipe
  // 8200 is 82 whole lines of 100 bytes: 81 lines come to 8100, still under 8192, and the line
  // that passes that mark is kept entire.
  EXPECT_EQ(text.size(), 8200u);
  int fds2[2];
  ASSERT_EQ(::pipe(fds2), 0);
  // Only the secret itself is replaced; the words around it and the newline stay. The text is
  // short enough to sit in the pipe, so no second thread is needed here.
  const std::string secret = "tok secret-value-of-the-bridge\n";
  (void)!::write(fds2[1], secret.data(), secret.size());
  ::close(fds2[1]);
  EXPECT_EQ(collect_stderr_text(fds2[0], {"secret-value-of-the-bridge"}), "tok [redacted]\n");
}

TEST(CursorBridge, ChatIdsArgumentsAndTheMcpFile) {
  // In order: blanks around an id are trimmed and its letter case is kept; then a missing group, a
  // trailing dash, a "g" that is no hex digit, a dash one place too late in a text of the right
  // total length, and nothing at all are each turned down.
  struct Id {
    const char* text;
    std::optional<std::string> id;
  } ids[] = {
      {"  0F8FAD5B-d9cb-469f-a165-70867728950e\n", "0F8FAD5B-d9cb-469f-a165-70867728950e"},
      {"0f8fad5b-d9cb-469f-a165", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950e-", std::nullopt},
      {"0f8fad5g-d9cb-469f-a165-70867728950e", std::nullopt},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt},
      {"", std::nullopt},
  };
  for (const Id& c : ids) EXPECT_EQ(parse_cursor_chat_id(c.text), c.id) << c.text;

  // Each row goes through cursor_choice_from and then cursor_arguments. Agent mode adds no --mode
  // flag, and an empty model id or chat drops its flag together with the value. The mode is
  // trimmed, but the message is passed on untouched, as one last argument, even when it has blanks
  // at both ends.
  struct Args {
    json args;
    std::string model_id, chat;
    Words expected;
  } cases[] = {
      {send_args("hi"),
       "gpt-5.3-codex-high-fast",
       "abc",
       {"--print", "--output-format", "stream-json", "--trust", "--force", "--approve-mcps", "--model",
        "gpt-5.3-codex-high-fast", "--resume", "abc", "hi"}},
      {send_args(" two words ", {{"mode", " ask "}, {"permission", "sandbox"}}),
       "",
       "",
       {"--print", "--output-format", "stream-json", "--trust", "--mode", "ask", "--sandbox", "enabled",
        " two words "}},
      {send_args("x", {{"mode", "plan"}, {"permission", "auto-review"}}),
       "auto",
       "",
       {"--print", "--output-format", "stream-json", "--trust", "--mode", "plan", "--auto-review", "--model", "auto",
        "x"}},
  };
  for (const Args& c : cases) EXPECT_EQ(cursor_arguments(cursor_choice_from(c.args), c.model_id, c.chat), c.expected);
  // A blank model gives an empty id even though effort and fast are still set, so no stray
  // "-high-fast" is built. As the second row above shows, an empty id means no --model flag.
  const CursorChoice empty_model = cursor_choice_from(send_args("x", {{"model", " "}}));
  EXPECT_EQ(cursor_model_id(empty_model.model, empty_model.effort, empty_model.fast), "");
  // The port and token appear as ${...} references, not values. That is what lets the same text be
  // written to disk in the workspace, where the next test checks that neither real value is found.
  EXPECT_EQ(
      cursor_mcp_json("/opt/vantrel"),
      R"({"mcpServers":{"vantrel":{"command":"/opt/vantrel","args":["--resident-mcp-stdio"],"env":{"VANTREL_RESIDENT_MCP_PORT":"${VANTREL_RESIDENT_MCP_PORT}","VANTREL_RESIDENT_MCP_TOKEN":"${VANTREL_RESIDENT_MCP_TOKEN}"}}}})");
}

TEST(CursorBridge, ATurnEditsTheBoardThroughTheWorkspacesBridgeAndContinuesItsChat) {
  // The rig supplies the dispatcher, the fake program and the board page, and keeps records of
  // what was started and which cards were added. The checks below compare the answer with those
  // records instead of trusting the answer alone.
  vt::SeatRig rig;
  const json answer = rig.call("cursor_send", send_args("hello board"));
  ASSERT_EQ(answer["ok"], true) << answer.dump(2);
  EXPECT_EQ(keys(answer), (Words{"ok", "text", "reason", "sessionId", "rejections", "unhandled", "wire"}));
  EXPECT_EQ(answer["text"], "Added a card: hello board");
  EXPECT_EQ(answer["reason"], "");
  const std::string chat = "0F8FAD5B-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(answer["sessionId"], chat);
  EXPECT_EQ(answer["rejections"], json::array());
  // A tool kind that the reader does not recognise is reported here without failing the turn: the
  // card was added and ok is true.
  EXPECT_EQ(answer["unhandled"], (json{"tool_call:mcpToolCall"}));
  ASSERT_EQ(rig.cards_added().size(), 1u);
  EXPECT_EQ(rig.cards_added()[0], (json{{"text", "hello board"}}));

  const std::string workspace = resolve_runtime_home().value() + "/cursor-workspace";
  const std::vector<json> starts = rig.record("cursor-starts");
  // Exactly two processes: one to make the chat, then the run that resumes it. The id printed by
  // the first is passed to the second with its capital letters intact.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["argv"], (json{"create-chat"}));
  EXPECT_EQ(starts[0]["cwd"], workspace);
  EXPECT_EQ(starts[1]["argv"],
            (json{"--print", "--output-format", "stream-json", "--trust", "--force", "--approve-mcps", "--model",
                  "gpt-5.3-codex-high-fast", "--resume", chat, "hello board"}));
  EXPECT_EQ(starts[1]["cwd"], workspace);
  EXPECT_EQ(starts[1]["port"], std::to_string(rig.server.page.door->port));
  // The record only says whether a token was present, so the token's value does not end up in the
  // records.
  EXPECT_EQ(starts[1]["hasToken"], true);
  EXPECT_EQ(starts[1]["mcpJson"], cursor_mcp_json(VANTREL_EXE));
  const std::string mcp = vt::read_text(workspace + "/.cursor/mcp.json");
  EXPECT_EQ(mcp, cursor_mcp_json(VANTREL_EXE));
  EXPECT_EQ(mcp.find(std::to_string(rig.server.page.door->port)), std::string::npos);
  EXPECT_EQ(mcp.find(rig.server.page.door->bridge_token), std::string::npos);

  const json& wire = answer["wire"];
  // The wire is the diagnostic account of the run that travels with an answer. Its field order is
  // checked too.
  EXPECT_EQ(keys(wire), (Words{"ok", "connected", "provider", "exe", "cwd", "args", "commandLine", "commandLineNote",
                               "startedAtMs", "headline", "busy", "lastEvent", "lastEventAgoMs", "turnOpen",
                               "turnOpenMs", "budgetMs", "unhandledMethods", "lines"}));
  EXPECT_EQ(wire["provider"], "cursor");
  // The answer is built after the run has ended, so there is no live program to be connected to.
  EXPECT_EQ(wire["connected"], false);
  EXPECT_EQ(wire["exe"], rig.root() + "/bin/cursor-agent");
  EXPECT_EQ(wire["cwd"], workspace);
  EXPECT_EQ(wire["args"], starts[1]["argv"]);
  // This is the readable form of the same command. Only the argument holding a space gets quotes;
  // args above has the exact list, with no quoting and without the program's path.
  EXPECT_EQ(wire["commandLine"], rig.root() +
                                     "/bin/cursor-agent --print --output-format stream-json --trust --force "
                                     "--approve-mcps --model gpt-5.3-codex-high-fast --resume " +
                                     chat + " 'hello board'");
  EXPECT_EQ(wire["busy"], false);
  EXPECT_EQ(wire["lastEvent"], "result/success");
  EXPECT_EQ(wire["turnOpen"], false);
  EXPECT_EQ(wire["turnOpenMs"], nullptr);
  // 540000 ms is nine minutes, the limit in force when a test does not set its own.
  EXPECT_EQ(wire["budgetMs"], 540000);
  EXPECT_EQ(wire["unhandledMethods"], json::object());
  EXPECT_EQ(wire["headline"],
            "The seat's program is no longer running. 0 of the kept lines carry an event this app does not act on: "
            "tool_call:mcpToolCall.");
  // The time is copied from the answer itself, so it matches whatever the clock said. Comparing
  // the whole object still proves that an app line carries these three fields and no others.
  EXPECT_EQ(wire["lines"][0],
            (json{{"atMs", wire["lines"][0]["atMs"]}, {"stream", "app"}, {"text", "new conversation " + chat}}));
  EXPECT_EQ(wire["lines"][1]["stream"], "stdout");
  EXPECT_EQ(wire["lines"][1]["human"], "started");
  EXPECT_EQ(wire.dump().find(rig.server.page.door->bridge_token), std::string::npos);

  // The next turn names the chat it continues; no new chat is made.
  const json next = rig.call("cursor_send",
                             send_args("more", {{"chatId", " " + chat + " "}, {"effort", nullptr}, {"fast", nullptr}}));
  EXPECT_EQ(next["ok"], true) << next.dump();
  EXPECT_EQ(next["sessionId"], chat);
  EXPECT_EQ(next["wire"]["lines"][0]["text"], "continuing conversation " + chat);
  // The first turn left two starts, so three in total means that this turn started only its run.
  // With effort and fast null, the model goes out as the bare name without suffixes, and the
  // blanks around the chat id are gone.
  const std::vector<json> later = rig.record("cursor-starts");
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[2]["argv"], (json{"--print", "--output-format", "stream-json", "--trust", "--force", "--approve-mcps",
                                    "--model", "gpt-5.3-codex", "--resume", chat, "more"}));
  EXPECT_EQ(later[2]["earlierAlive"], false);
}

TEST(CursorBridge, NoCursorProcessGetsTheAppsDescriptorsAndOnlyTheRunGetsTheDoorPairs) {
  vt::SeatRig rig;
  int stray[2];
  ASSERT_EQ(::pipe(stray), 0);  // opened without close-on-exec on purpose
  // On Linux a process's descriptor listing shows a pipe as pipe:[inode]. The inode number
  // therefore identifies this very pipe in a child's list, whatever descriptor number it has
  // there.
  struct stat st {};
  ASSERT_EQ(::fstat(stray[0], &st), 0);
  const std::string leaked = "pipe:[" + std::to_string(st.st_ino) + "]";
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", "cursor"}})["ok"], true);
  EXPECT_EQ(rig.call("cursor_send", send_args("hello"))["ok"], true);
  ::close(stray[0]);
  ::close(stray[1]);
  const std::vector<json> starts = rig.record("cursor-starts");
  ASSERT_EQ(starts.size(), 3u);  // the listing, create-chat and the run
  // The descriptor check covers all three kinds of start. The token is expected only where the
  // first argument is --print, so the listing and create-chat must run without it.
  for (const json& s : starts) {
    ASSERT_TRUE(s["fds"].is_array()) << s.dump();
    EXPECT_EQ(std::find(s["fds"].begin(), s["fds"].end(), leaked), s["fds"].end()) << s.dump();
    EXPECT_EQ(s["hasToken"], s["argv"][0] == "--print") << s["argv"].dump();
  }
}

TEST(CursorBridge, ChecksRefuseBeforeAnythingStarts) {
  vt::SeatRig rig;
  // Each case spoils one value. Blank and unknown values get different reasons, and mode names are
  // case-sensitive, so "Ask" is refused. The NUL case passes a length of 5 because building the
  // string from the literal alone would stop at the NUL.
  struct Case {
    json extra;
    std::string reason;
  } cases[] = {
      {{{"mode", " "}}, "No mode was chosen for Cursor. Pick ask, plan or agent before connecting."},
      {{{"mode", "Ask"}}, "\"Ask\" is not a Cursor mode. The modes are ask, plan, agent."},
      {{{"permission", ""}},
       "No permission level was chosen for Cursor. Decide how much rope it gets before connecting."},
      {{{"permission", "yolo"}},
       "\"yolo\" is not a Cursor permission level. The levels are force, auto-review, sandbox."},
      {{{"text", std::string("rm\0rf", 5)}},
       "That message holds a NUL character, which cannot travel on a command line. Remove it and send again."},
      {{{"text", std::string(131072, 'x')}},
       "That message is 131072 bytes, and Cursor takes at most 131,071 on its command line. Send it in parts."},
  };
  for (const Case& c : cases) {
    const json answer = rig.call("cursor_send", send_args("hi", c.extra));
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["reason"], c.reason);
    // A refusal has the same fields as a successful answer, so a caller can read both in the same
    // way. The program is given by its bare name and the folder is empty because the checks come
    // before either is worked out.
    EXPECT_EQ(keys(answer), (Words{"ok", "text", "reason", "sessionId", "rejections", "unhandled", "wire"}));
    EXPECT_EQ(answer["wire"]["exe"], "cursor-agent");
    EXPECT_EQ(answer["wire"]["cwd"], "");
  }
  // Not even create-chat was started. Linux counts the closing NUL in its 131,072-byte limit for
  // one argument, which leaves 131,071 for the message itself.
  EXPECT_TRUE(rig.record("cursor-starts").empty());
  // The longest message that fits still goes.
  EXPECT_EQ(rig.call("cursor_send", send_args(std::string(131071, 'x')))["ok"], true);
  // A missing key is answered by the dispatcher with a plain string, not with an answer object
  // like the ones above.
  EXPECT_EQ(rig.call("cursor_send", {{"mode", "ask"}, {"permission", "force"}, {"text", "x"}}),
            json("command cursor_send missing required key model"));

  // Called directly, with no door, because the rig's own door is open. This refusal comes as ok
  // and reason alone, without a wire.
  EXPECT_EQ(
      cursor_turn(rig.bridge.get(), nullptr, send_args("hi")),
      (json{{"ok", false},
            {"reason",
             "The board door did not open at startup, so Cursor cannot be handed the board tools. Restart the app."}}));
  ::unlink((rig.root() + "/bin/cursor-agent").c_str());
  // This comes last because the fake program has just been removed from the rig, and no later turn
  // could run.
  const json missing = rig.call("cursor_send", send_args("hi"));
  EXPECT_EQ(missing["reason"],
            "Cursor's command-line program (cursor-agent) is not on this machine's PATH. Install Cursor's CLI, or set "
            "VANTREL_CURSOR_CLI to the file.");
}

TEST(CursorBridge, AWorkspaceThatCannotBeMadeOrWrittenStopsTheTurnBeforeAnythingStarts) {
  vt::SeatRig rig;
  const std::string home = resolve_runtime_home().value();
  const std::string workspace = home + "/cursor-workspace";
  // The home folder has to exist first, since the first case writes a file straight into it.
  ASSERT_TRUE(platform::make_dirs(home).ok());
  const std::string folder_failed = "This build could not make Cursor's own working folder at " + workspace + " (";
  const std::string folder_tail =
      "), so the turn was not started. It is not given the app's data folder instead: that is where the boards and "
      "chat records live.";
  const std::string file_failed = "This build could not write the file that puts the board within Cursor's reach at ";
  const std::string file_tail =
      "), so the turn was not started. Without it Cursor has no way to read or change the board and would answer as "
      "though it could.";
  // The cases build on one another and must keep this order. Each one clears the obstacle of the
  // case before and puts a new one a level deeper: at the workspace, then at .cursor, then at
  // mcp.json.
  struct Case {
    std::function<void()> block;  // puts something in the way
    std::string head, tail, cwd;
  } cases[] = {
      {[&] { vt::write_text(workspace, "not a folder"); }, folder_failed, folder_tail, ""},
      {[&] {
         ::unlink(workspace.c_str());
         ::mkdir(workspace.c_str(), 0755);
         vt::write_text(workspace + "/.cursor", "not a folder");
       },
       file_failed + workspace + "/.cursor (", file_tail, workspace},
      {[&] {
         ::unlink((workspace + "/.cursor").c_str());
         ::mkdir((workspace + "/.cursor").c_str(), 0755);
         ::mkdir((workspace + "/.cursor/mcp.json").c_str(), 0755);
       },
       file_failed + workspace + "/.cursor/mcp.json (", file_tail, workspace},
  };
  for (const Case& c : cases) {
    c.block();
    const json answer = rig.call("cursor_send", send_args("hi"));
    EXPECT_EQ(answer["ok"], false);
    const std::string reason = answer["reason"];
    // The system's own error text stands between head and tail and varies, so it is not compared.
    // Asking for more length than the two together proves that something is there and that head
    // and tail do not overlap.
    EXPECT_TRUE(reason.starts_with(c.head) && reason.ends_with(c.tail) && reason.size() > c.head.size() + c.tail.size())
        << reason;
    // The working folder is reported only once it exists: empty in the first case, the workspace
    // in the other two, where only the file inside it failed.
    EXPECT_EQ(answer["wire"]["cwd"], c.cwd);
    EXPECT_EQ(answer["wire"]["exe"], rig.root() + "/bin/cursor-agent");
  }
  EXPECT_TRUE(rig.record("cursor-starts").empty());
}

TEST(CursorBridge, ACreateChatThatFailsLeavesTheTurnRunningWithoutMemory) {
  vt::SeatRig rig;
  SeatTimings t = vt::quick_seat_timings();
  t.cursor_chat = 2000ms;
  set_seat_timings(t);
  // The first three cases end by themselves with unusable output. What the program wrote to its
  // error output also counts as its answer, so "not signed in" reaches the reader. The last case
  // has to be stopped, and its 2 seconds are the 2000 ms set below.
  struct Case {
    const char* mode;
    std::string problem;
  } cases[] = {
      {"four", "cursor-agent create-chat answered 0f8fad5b-d9cb-469f-a165 instead of a chat id"},
      {"stderr", "cursor-agent create-chat answered not signed in instead of a chat id"},
      {"blank", "cursor-agent create-chat printed nothing that reads as a chat id"},
      {"hang", "cursor-agent create-chat did not run (it did not finish within 2 seconds)"},
  };
  for (const Case& c : cases) {
    // Only the create-chat that never ends meets the short limit.
    t.cursor_chat = std::string(c.mode) == "hang" ? 2000ms : 120000ms;
    set_seat_timings(t);
    vt::ScopedEnv mode("FAKE_CURSOR_CHAT", c.mode);
    const json answer = rig.call("cursor_send", send_args("hi"));
    EXPECT_EQ(answer["ok"], true) << c.mode << answer.dump();
    // The reason for the lost memory is the first line of the wire, ahead of anything the run
    // printed, and the turn is still ok.
    EXPECT_EQ(answer["wire"]["lines"][0]["text"], "this turn has no memory of the last one \u2014 " + c.problem +
                                                      ". It still runs, and it still knows what is on the board.");
    EXPECT_EQ(std::find(answer["wire"]["args"].begin(), answer["wire"]["args"].end(), "--resume"),
              answer["wire"]["args"].end());
    // The run reported its own session id, which is not a chat id: nothing is kept, and it says so.
    EXPECT_EQ(answer["sessionId"], "f00dfeed-0000-4000-8000-000000000001");
  }
  // The last case left the short limit in place. It is raised again so that a slow machine does
  // not turn this blank answer into a timeout.
  t.cursor_chat = 120000ms;
  set_seat_timings(t);
  vt::ScopedEnv mode("FAKE_CURSOR_CHAT", "blank");
  // The ids reported in the loop had the shape of a chat id and were handed back. This one does
  // not, so the answer's id is empty and the last wire line says so, instead of offering a name
  // that could not be resumed later.
  const json renamed = rig.call("cursor_send", send_args("hi #session:not-an-id"));
  EXPECT_EQ(renamed["sessionId"], "");
  const json& lines = renamed["wire"]["lines"];
  EXPECT_EQ(lines[lines.size() - 1]["text"],
            "Cursor called this conversation not-an-id; this app is keeping no id as its name for it.");
}

TEST(CursorBridge, HostileRunsAreAnsweredAndBounded) {
  vt::SeatRig rig;
  SeatTimings t = vt::quick_seat_timings();
  t.cursor_budget = 3000ms;
  set_seat_timings(t);
  const std::string token = rig.server.page.door->bridge_token;
  // The words starting with # steer the fake program. A failed turn explains itself with the best
  // words available: what was printed, the error text, a refusal, or, failing all of those, that
  // nothing was said.
  struct Case {
    const char* text;
    bool ok;
    std::string says;  // the reply or the reason
  } cases[] = {
      {"#plain", false,
       "Cursor answered with something this app could not read as an event. Its own words: Error: you are not signed "
       "in. Run cursor-agent login first."},
      {"boom #error", false, "Cursor ended the turn with an error. Its own words: the model is overloaded"},
      {"#exit", false, "Cursor finished without saying anything."},
      {"#silent #reject", false, kRefusal},
      {"#hang", false,
       "Cursor did not finish within 3 seconds, so its run was stopped. Whatever it changed on the board stays."},
      {"#endless", false,
       "Cursor did not finish within 3 seconds, so its run was stopped. Whatever it changed on the board stays."},
      {"#huge #badutf8 #stderr:300 #secret", true, "Added a card: #huge #badutf8 #stderr:300 #secret"},
      {"#unknowntool", true, "Added a card: #unknowntool"},
  };
  for (const Case& c : cases) {
    // Only the runs that never end meet the short limit.
    const std::string words = c.text;
    t.cursor_budget = words == "#hang" || words == "#endless" ? 3000ms : 120000ms;
    set_seat_timings(t);
    // The caller waits 180 seconds, longer than the longest run limit of 120, so it is the turn's
    // own limit that decides and not the caller's.
    const json answer = rig.call("cursor_send", send_args(c.text), 180s);
    EXPECT_EQ(answer["ok"], c.ok) << c.text << " " << answer["reason"];
    EXPECT_EQ(c.ok ? answer["text"] : answer["reason"], c.says) << c.text;
    // The whole answer is searched, wire included, because a run's own output is copied into it
    // and could carry the token along.
    EXPECT_EQ(answer.dump().find(token), std::string::npos) << c.text;
    if (std::string(c.text) == "#unknowntool")
      EXPECT_EQ(answer["unhandled"],
                (json{"tool_call:(no union key)", "tool_call:fooToolCall", "tool_call:mcpToolCall"}));
  }
  // Every run must be gone, including those that were stopped. earlierAlive was noted by each run
  // as it started, so it also shows that no turn began while an earlier run was still going.
  for (const json& s : run_starts(rig)) {
    EXPECT_TRUE(vt::wait_until([&] { return vt::process_gone(s["pid"].get<pid_t>()); }, 10s)) << s.dump();
    EXPECT_EQ(s["earlierAlive"], false);
  }
  // A reply that came is kept, and the refusal travels beside it.
  const json refused = rig.call("cursor_send", send_args("#reject"));
  EXPECT_EQ(refused["ok"], true);
  EXPECT_EQ(refused["rejections"], (json{kRefusal}));
}

TEST(CursorBridge, ADescendantHoldingTheOutputOpenDoesNotHoldTheTurn) {
  vt::SeatRig rig;
  const json answer = rig.call("cursor_send", send_args("#holdpipe"));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  // Without this the loop below would pass on an empty record and prove nothing.
  ASSERT_FALSE(rig.record("strays").empty());
  for (const json& list : rig.record("strays"))
    for (const json& p : list) EXPECT_TRUE(vt::wait_until([&] { return vt::process_gone(p.get<pid_t>()); }, 10s)) << p;
}

TEST(CursorBridge, TurnsSentTogetherRunOneAfterTheOther) {
  vt::SeatRig rig;
  SeatTimings t = vt::quick_seat_timings();
  t.cursor_budget = 4000ms;
  set_seat_timings(t);
  // The chat id is given, so no create-chat comes first and the run itself is the first start.
  vt::Pending first(rig.app(), "cursor_send", send_args("#hang", {{"chatId", "0f8fad5b-d9cb-469f-a165-70867728950e"}}));
  // The limit is raised only after the first run has been recorded, so that run begins under the 4
  // seconds meant for it.
  ASSERT_TRUE(vt::wait_until([&] { return run_starts(rig).size() == 1; }, 30s));
  t.cursor_budget = 120000ms;  // the second run is not the one meant to meet the limit
  set_seat_timings(t);
  vt::Pending second(rig.app(), "cursor_send",
                     send_args("after", {{"chatId", "0f8fad5b-d9cb-469f-a165-70867728950e"}}));
  // The second turn can finish only after the first has been stopped, so waiting on it first costs
  // nothing. That one fails and the next succeeds shows that a timed-out turn does not block those
  // behind it.
  EXPECT_EQ(second.get()["ok"], true);
  EXPECT_EQ(first.get()["ok"], false);
  const std::vector<json> starts = run_starts(rig);
  ASSERT_EQ(starts.size(), 2u);
  // The second run found the first already dead when it started, which is the actual proof that
  // they did not overlap.
  EXPECT_EQ(starts[1]["earlierAlive"], false);
}

TEST(CursorBridge, TheProberRunsTheCatalogAndATurnAndAKilledAppLeavesNoRunBehind) {
  const std::string root = vt::scratch_dir();
  for (const char* d : {"/bin", "/records", "/base"}) ::mkdir((root + d).c_str(), 0755);
  ::symlink((std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/fake_cursor.js").c_str(),
            (root + "/bin/cursor-agent").c_str());
  vt::write_text(root + "/timings.json", R"({"cursorListMs": 20000, "cursorChatMs": 20000})");
  // The fake's folder is put in front of the existing PATH, so it is found first while the other
  // programs it needs can still be found.
  const std::map<std::string, std::string> env = {{"PATH", root + "/bin:" + std::string(std::getenv("PATH"))},
                                                  {"FAKE_SEAT_DIR", root + "/records"},
                                                  {"VANTREL_TEST_SEAT_TIMINGS", root + "/timings.json"}};
  // Both commands go to a single prober run, which prints one "answer: " line for each; the 8 cut
  // off below is the length of that prefix.
  vt::ProberRun run =
      vt::prober(root + "/base",
                 {"--startup", "--app-exe", VANTREL_EXE, "seat_catalog", R"({"seat":"cursor"})", "cursor_send",
                  R"({"model":"auto","mode":"ask","permission":"sandbox","text":"hi #notools"})"},
                 env);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<json> answers;
  for (const std::string& line : vt::lines_of(run.out))
    if (line.starts_with("answer: ")) answers.push_back(json::parse(line.substr(8)));
  ASSERT_EQ(answers.size(), 2u) << run.out;
  EXPECT_EQ(answers[0]["ok"], true) << run.out;
  EXPECT_EQ(answers[0]["seat"], "cursor");
  EXPECT_EQ(answers[1]["ok"], true) << run.out;
  EXPECT_EQ(answers[1]["text"], "Added a card: hi #notools");

  // SIGKILL of the app while a listing, a create-chat or a run never ends: each ends with it,
  // and so does everything the run left behind, also what left its process group.
  struct Killed {
    const char* what;
    std::vector<std::string> calls;
    std::map<std::string, std::string> env;
    const char* first_argument;  // of the start that hangs
  } killed[] = {
      {"listing", {"seat_catalog", R"({"seat":"cursor"})"}, {{"FAKE_CURSOR_LIST", "hang"}}, "--list-models"},
      {"create-chat",
       {"cursor_send", R"({"model":"auto","mode":"ask","permission":"force","text":"x"})"},
       {{"FAKE_CURSOR_CHAT", "hang"}},
       "create-chat"},
      {"run",
       {"cursor_send",
        R"({"model":"auto","mode":"ask","permission":"force","chatId":"0f8fad5b-d9cb-469f-a165-70867728950e","text":"#strays #hang"})"},
       {},
       "--print"},
  };
  for (const Killed& k : killed) {
    const std::string case_root = root + "/" + k.what;
    // The empty name comes first and makes the case's own folder, which the other two need.
    // Separate records keep one case from finding the process ids of another.
    for (const char* d : {"", "/records", "/base"}) ::mkdir((case_root + d).c_str(), 0755);
    std::map<std::string, std::string> case_env = env;
    case_env["FAKE_SEAT_DIR"] = case_root + "/records";
    // insert leaves existing keys alone, so a case can only add variables here; it could not
    // replace PATH, for instance. The records folder above is assigned with [] because it has to
    // be replaced.
    case_env.insert(k.env.begin(), k.env.end());
    // The prober is forked by hand because the test needs its process id while it is still
    // running, to kill it halfway. If exec fails, _exit stops the child before it can go on
    // running the test as a second copy.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("LOCALAPPDATA", (case_root + "/base").c_str(), 1);
      for (const auto& [name, value] : case_env) ::setenv(name.c_str(), value.c_str(), 1);
      ::dup2(::open((case_root + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      ::dup2(::open("/dev/null", O_WRONLY), 2);
      // These pointers borrow from strings that outlive the call to execv, and the list has to end
      // with a null pointer.
      std::vector<const char*> argv = {vt::kProber.c_str(), "--startup", "--app-exe", VANTREL_EXE};
      for (const std::string& c : k.calls) argv.push_back(c.c_str());
      argv.push_back(nullptr);
      ::execv(vt::kProber.c_str(), const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    // Gives the start whose first argument marks it as the hanging one, or null while it has not
    // been recorded yet. It is used both to wait for that start and, after the kill, to look up
    // its process id.
    auto hanging = [&] {
      for (const json& s : vt::jsonl(case_root + "/records/cursor-starts"))
        if (s["argv"][0] == k.first_argument) return s;
      return json();
    };
    // The run leaves its strays before it hangs; a listing or create-chat leaves none.
    auto ready = [&] {
      return !hanging().is_null() &&
             (std::string(k.what) != "run" || !vt::jsonl(case_root + "/records/strays").empty());
    };
    ASSERT_TRUE(vt::wait_until(ready, 60s)) << k.what;
    ::kill(pid, SIGKILL);
    // Waiting for the prober reaps it, so the checks that follow begin when the app is certainly
    // dead.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<pid_t> left = {hanging()["pid"].get<pid_t>()};
    for (const json& list : vt::jsonl(case_root + "/records/strays"))
      for (const json& p : list) left.push_back(p.get<pid_t>());
    // A run accounts for three processes, itself and two strays; the other cases for one. Checking
    // the count first makes sure that a short record cannot hide a survivor.
    EXPECT_EQ(left.size(), std::string(k.what) == "run" ? 3u : 1u) << k.what;
    for (pid_t p : left) EXPECT_TRUE(vt::wait_until([&] { return vt::process_gone(p); }, 10s)) << k.what << " " << p;
  }
}
