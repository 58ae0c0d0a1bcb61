// What a resident seat's program says, taken apart: markers, the turn's end, the progress and the
// kept line's description. No program runs here.
#include <gtest/gtest.h>

#include "seats/resident_bridge.h"
#include "seats/resident_bridge_events.h"

using namespace vantrel;

namespace {

// Throws on malformed text, so a broken literal in a test fails that test instead of passing as an
// odd message.
json J(const std::string& text) { return json::parse(text); }

// Puts the observation into the state of a running turn, with turn and busy set together. own_seen
// is false for Claude Code cases, which must first see their message come back, and true for Codex
// cases, which have no such echo and are told apart by turn id.
void open_turn(SeatObservation& o, std::optional<std::string> marker, bool own_seen) {
  SeatTurn t;
  t.marker = std::move(marker);
  t.started_at_ms = 1;
  t.own_message_seen = own_seen;
  o.turn = t;
  o.busy = true;
}

// The marker of turn 1 with the text "hello": the turn number as sixteen hex digits, a dash, then
// sixteen digits that depend on the text.
const std::string kMarker = "<vantrel-turn:0000000000000001-cb4ba464afe72a44>";

// subtype and is_error can be set apart from each other, because a result may say "success" and
// still be flagged as an error.
json claude_result(const std::string& result, const char* subtype = "success", bool is_error = false) {
  return json{{"type", "result"}, {"subtype", subtype}, {"is_error", is_error}, {"result", result}};
}

}  // namespace

TEST(SeatMarkers, TheMarkerTiesTheTurnNumberAndItsTextTogether) {
  EXPECT_EQ(turn_marker(1, "hello"), kMarker);
  EXPECT_NE(turn_marker(2, "hello"), turn_marker(1, "hello"));
  EXPECT_NE(turn_marker(1, "hello!"), kMarker);
  // The opening "<vantrel-turn:" is 14 characters and the padded number 16, hence the 30 compared;
  // the text's part is left out.
  EXPECT_EQ(turn_marker(0xABCDEF, "").substr(0, 30), "<vantrel-turn:0000000000abcdef");

  // The second marker goes too, though it is not this turn's, and the spaces on both sides of it
  // stay. The newline after the first marker is trimmed and the run of four newlines shrinks to
  // two.
  EXPECT_EQ(strip_turn_marker(kMarker + "\nThe answer\n\n\n\nsecond <vantrel-turn:x> part"),
            "The answer\n\nsecond  part");
  // Without a closing ">" there is no marker to remove, so the text stays as it came.
  EXPECT_EQ(strip_turn_marker("keep <vantrel-turn: no end"), "keep <vantrel-turn: no end");
  // A reply that is blank once its marker is gone counts as no reply, which lets first_reply_of
  // move on to its next candidate.
  EXPECT_EQ(clean_reply(kMarker + "\n  \n"), std::nullopt);
  EXPECT_EQ(first_reply_of(std::nullopt, kMarker + "\nfallback"), "fallback");

  // Blank space before the marker is skipped and a CRLF may end its line, but other text in front
  // of it means there is no leading marker.
  EXPECT_EQ(leading_marker_line(" \r\n\t" + kMarker + "\r\nrest"), kMarker);
  EXPECT_EQ(leading_marker_line("text first\n" + kMarker), std::nullopt);
  EXPECT_EQ(leading_marker_line("<vantrel-turn>"), std::nullopt);  // 14 bytes but no ":"
  // Here the marker may stand in the middle of a line; what follows is trimmed, and blank or
  // missing text gives nothing. has_marker_line below is stricter and wants the marker alone on
  // its line.
  EXPECT_EQ(text_after_marker("x" + kMarker + "\r\n  reply  \n", kMarker), "reply");
  EXPECT_EQ(text_after_marker(kMarker + "\n\n", kMarker), std::nullopt);
  EXPECT_EQ(text_after_marker("no marker", kMarker), std::nullopt);
  EXPECT_TRUE(has_marker_line("hi\n" + kMarker + "\r\nmore", kMarker));
  EXPECT_FALSE(has_marker_line("hi " + kMarker, kMarker));
}

TEST(SeatEvents, ClaudeTurnEndsWithItsOwnResultOnly) {
  struct Case {
    std::string name;
    std::vector<json> messages;
    std::optional<TurnOutcome> outcome;  // nothing: the turn is still open
    std::optional<TurnOutcome> tossed;
  };
  // The user's own message as Claude Code replays it, with the turn instruction and marker
  // appended. Until it has been seen, results and assistant text are not credited to the open
  // turn.
  const json echo = {
      {"type", "user"},
      {"isReplay", true},
      {"message", {{"content", {{{"type", "text"}, {"text", "hello" + std::string(kTurnInstruction) + kMarker}}}}}}};
  auto assistant = [](std::string t) {
    return json{{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", t}}}}}}};
  };
  // The first cases walk down the order of sources for an answer: the result's own text, then an
  // assistant reply carrying the marker, then unmarked assistant words, and last a failure saying
  // that nothing was said. Error results skip that order and give a reason, trimmed, so "  boom  "
  // is reported as "boom". In the last case the early assistant text is dropped because it came
  // before the echo, so the empty result finds nothing to fall back on.
  for (const Case& c : std::vector<Case>{
           {"marker result", {echo, claude_result(kMarker + "\nThe answer")}, TurnOutcome{"The answer", "", true}, {}},
           {"empty result falls back to the final answer",
            {echo, assistant(kMarker + "\nFinal"), claude_result("")},
            TurnOutcome{"Final", "", true},
            {}},
           {"falls back to the reply text",
            {echo, assistant("plain words"), claude_result("")},
            TurnOutcome{"plain words", "", true},
            {}},
           {"nothing said",
            {echo, claude_result("")},
            TurnOutcome{"", "Claude Code finished without saying anything.", false},
            {}},
           {"another turn's marker",
            {echo, claude_result("<vantrel-turn:0000000000000009-0000000000000000>\nold")},
            {},
            {}},
           {"not signed in",
            {echo, claude_result("Not logged in · Please run /login", "error_during_execution", true)},
            TurnOutcome{"", "Claude Code is not signed in.", false},
            {}},
           {"an error",
            {echo, claude_result("  boom  ", "success", true)},
            TurnOutcome{"", "Claude Code reported an error: boom", false},
            {}},
           {"stopped without a reason",
            {echo, json{{"type", "result"}}},
            TurnOutcome{"", "Claude Code stopped without finishing (no reason given).", false},
            {}},
           {"stream error",
            {echo, json{{"type", "api_error"}}},
            TurnOutcome{"", "Claude Code's stream reported an error and ended.", false},
            {}},
           // Before its own message came back, a result is an earlier turn's: never this one's.
           {"result before the echo", {claude_result("stale answer")}, {}, {}},
           {"assistant before the echo",
            {assistant(kMarker + "\nearly"), echo, claude_result("")},
            TurnOutcome{"", "Claude Code finished without saying anything.", false},
            {}},
       }) {
    SeatObservation o;
    // The marker is known but the message not yet seen, the state right after a prompt is sent, so
    // each case decides for itself whether and when the echo arrives.
    open_turn(o, kMarker, false);
    for (const json& m : c.messages) handle_seat_event(o, m, 5);
    if (c.outcome) {
      // Asserted because the next checks dereference it. An outcome also has to close the turn and
      // clear busy, or the seat would look occupied after its answer.
      ASSERT_TRUE(o.outcome) << c.name;
      EXPECT_EQ(o.outcome->ok, c.outcome->ok) << c.name;
      EXPECT_EQ(o.outcome->text, c.outcome->text) << c.name;
      EXPECT_EQ(o.outcome->reason, c.outcome->reason) << c.name;
      EXPECT_FALSE(o.turn) << c.name;
      EXPECT_FALSE(o.busy) << c.name;
      // A failed turn leaves its reason in last_error as well as in the outcome.
      if (!c.outcome->ok) EXPECT_EQ(o.last_error, c.outcome->reason) << c.name;
    } else {
      // A result that belongs to another turn leaves this one open, so its real end can still
      // arrive.
      EXPECT_FALSE(o.outcome) << c.name;
      EXPECT_TRUE(o.turn) << c.name;
    }
  }
}

TEST(SeatEvents, AStoppedTurnsLateEndIsTossedNotGivenToTheNextTurn) {
  // Claude Code: the old turn's result arrives, without a marker, after the next turn opened.
  SeatObservation o;
  open_turn(o, turn_marker(2, "second"), false);
  // An empty SeatTurn is enough: its presence says that a stopped turn still owes an end. The new
  // turn's echo has not been seen, so the unmarked result below is taken as that end.
  o.stopped_turn = SeatTurn{};
  handle_seat_event(o, claude_result("the old answer"), 5);
  EXPECT_FALSE(o.outcome);
  ASSERT_TRUE(o.turn);
  ASSERT_TRUE(o.tossed);
  EXPECT_EQ(o.tossed->text, "the old answer");
  // Counts tossed ends, so it goes from 0 to 1 here.
  EXPECT_EQ(o.tossed_seq, 1u);
  // The slot is emptied once the late end has been matched, so a single stop does not go on
  // claiming results.
  EXPECT_FALSE(o.stopped_turn);

  // Codex: a completion that names another turn than the open one.
  SeatObservation c;
  // Codex turns carry no marker; the ids set below decide which turn an event belongs to.
  open_turn(c, std::nullopt, true);
  c.turn_id = "turn_2";
  c.stopped_turn = SeatTurn{};
  c.stopped_turn_id = "turn_1";
  // turn_1 is not the open turn_2, so the completion becomes the tossed outcome and turn_2 stays
  // open.
  handle_seat_event(c, J(R"({"method":"turn/completed","params":{"turn":{"id":"turn_1","status":"interrupted"}}})"), 5);
  EXPECT_FALSE(c.outcome);
  ASSERT_TRUE(c.turn);
  ASSERT_TRUE(c.tossed);
  EXPECT_EQ(c.tossed->reason, "Codex stopped this turn before it finished.");
  // A final answer from the stopped turn can still trickle in after its end. If it were kept,
  // "old" could stand in the open turn's place when turn_2 completes.
  handle_seat_event(
      c,
      J(R"({"method":"item/completed","params":{"turnId":"turn_1","item":{"type":"agentMessage","phase":"final_answer","text":"old"}}})"),
      6);
  handle_seat_event(
      c,
      J(R"({"method":"item/completed","params":{"turnId":"turn_2","item":{"type":"agentMessage","phase":"final_answer","text":"new"}}})"),
      6);
  handle_seat_event(c, J(R"({"method":"turn/completed","params":{"turn":{"id":"turn_2","status":"completed"}}})"), 7);
  ASSERT_TRUE(c.outcome);
  EXPECT_EQ(c.outcome->text, "new");
  // Ending the open turn normally does not count as a toss.
  EXPECT_EQ(c.tossed_seq, 1u);

  // With no open turn, a late end fills tossed and changes nothing else.
  SeatObservation idle;
  // This completion carries no turn id, yet with no turn open it is still taken as the stopped
  // turn's end.
  idle.stopped_turn = SeatTurn{};
  idle.last_error = "kept";
  handle_seat_event(idle, J(R"({"method":"turn/completed","params":{"turn":{"status":"completed"}}})"), 5);
  ASSERT_TRUE(idle.tossed);
  EXPECT_EQ(idle.tossed->reason, "Codex finished without an answer.");
  // The tossed outcome is a failure, but it belongs to a turn already given up, so it must not
  // replace the error shown for the seat.
  EXPECT_EQ(idle.last_error, "kept");
  EXPECT_FALSE(idle.outcome);
}

TEST(SeatEvents, CodexTurnsAndErrors) {
  struct Case {
    std::string name;
    std::vector<const char*> messages;
    std::optional<TurnOutcome> outcome;
    std::string last_error;
  };
  // A message in the final_answer phase beats those before and after it; without one the last
  // message is the answer. Status is compared without regard to case, and a completion with no
  // status counts as finished. A blank error message is treated as missing, so the reader gets a
  // full sentence instead of spaces. Errors flagged willRetry leave the turn open, since the
  // program goes on by itself.
  for (
      const Case& c : std::vector<Case>{
          {"final answer wins",
           {R"({"method":"turn/started","params":{"turn":{"id":"t1"}}})",
            R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"working"}}})",
            R"({"method":"item/completed","params":{"item":{"type":"agentMessage","phase":"final_answer","text":"done"}}})",
            R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"later"}}})",
            R"({"method":"turn/completed","params":{"turn":{"id":"t1"}}})"},
           TurnOutcome{"done", "", true},
           ""},
          {"last message without a final answer",
           {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"only this"}}})",
            R"({"method":"turn/completed","params":{"turn":{"status":"COMPLETED"}}})"},
           TurnOutcome{"only this", "", true},
           ""},
          {"failed with a message",
           {R"({"method":"turn/completed","params":{"turn":{"status":"Failed","error":{"message":"quota"}}}})"},
           TurnOutcome{"", "quota", false},
           "quota"},
          {"failed without one",
           {R"({"method":"turn/completed","params":{"turn":{"status":"failed","error":{"message":"  "}}}})"},
           TurnOutcome{"", "Codex ended the turn with a failure and gave no message.", false},
           "Codex ended the turn with a failure and gave no message."},
          {"no answer",
           {R"({"method":"turn/completed","params":{}})"},
           TurnOutcome{"", "Codex finished without an answer.", false},
           "Codex finished without an answer."},
          {"retried error changes nothing",
           {R"({"method":"error","params":{"willRetry":true,"error":{"message":"x"}}})"},
           {},
           ""},
          {"error notification ends the turn",
           {R"({"method":"error","params":{"error":{"additionalDetails":"details"}}})"},
           TurnOutcome{"", "details", false},
           "details"},
          {"error answer to a request ends the turn",
           {R"({"id":3,"error":{"code":-32000,"message":" bad "}})"},
           TurnOutcome{"", "bad (code -32000)", false},
           "bad (code -32000)"},
          // A refusal of a stop or steer is news, not the turn's end.
          {"error answer to a stop", {R"({"id":900001,"error":{"code":-1,"message":"no"}})"}, {}, "no (code -1)"},
      }) {
    SeatObservation o;
    // No marker and own_seen true: Codex cases have no echo to wait for, so the first event
    // already counts.
    open_turn(o, std::nullopt, true);
    for (const char* m : c.messages) handle_seat_event(o, J(m), 5);
    EXPECT_EQ(o.outcome.has_value(), c.outcome.has_value()) << c.name;
    // The presence of an outcome was only expected above, so both sides are tested before they are
    // dereferenced, and last_error is still checked for a case that failed there.
    if (c.outcome && o.outcome) {
      EXPECT_EQ(o.outcome->ok, c.outcome->ok) << c.name;
      EXPECT_EQ(o.outcome->text, c.outcome->text) << c.name;
      EXPECT_EQ(o.outcome->reason, c.outcome->reason) << c.name;
    }
    // Checked for open turns too: the refused stop sets last_error to "no (code -1)" without
    // giving an outcome.
    EXPECT_EQ(o.last_error, c.last_error) << c.name;
  }
  // With no message to show, the raw JSON is quoted so that the cause is not lost; the sentence
  // depends on whether a code was given.
  EXPECT_EQ(error_answer_text(J(R"({"code":7})")),
            R"(The program returned error code 7 with no message. It sent: {"code":7})");
  EXPECT_EQ(error_answer_text(J(R"({"data":1})")),
            R"(The program returned an error with no message or code. It sent: {"data":1})");
  const std::string long_error = error_answer_text(json{{"data", std::string(400, 'z')}});
  // Uncut, the text would end with the JSON's closing quote and brace; ending in a z and an
  // ellipsis shows that the long payload was shortened.
  EXPECT_TRUE(long_error.ends_with("z\u2026"));
  // The message may also sit directly in params, without an error object around it.
  EXPECT_EQ(codex_error_text(J(R"({"method":"error","params":{"message":"plain"}})")), "plain");
  // The first string decides: a blank one is not passed over for a later one.
  EXPECT_EQ(
      codex_error_text(J(R"({"method":"error","params":{"error":{"message":" "},"message":"later"}})")).substr(0, 20),
      "Codex reported an er");
  // An unknown shape is quoted whole, method included, so a new kind of error can still be read.
  EXPECT_EQ(codex_error_text(J(R"({"method":"error","params":{"code":1}})")),
            R"(Codex reported an error in a shape this app does not know yet: {"method":"error","params":{"code":1}})");

  // No turn is open here: a tool server's failure belongs to the seat, not to a turn.
  SeatObservation o;
  handle_seat_event(
      o,
      J(R"({"method":"mcpServer/startupStatus/updated","params":{"name":"","status":{"state":"FAILED","error":")" +
        std::string(300, 'r') + R"("}}})"),
      5);
  // The blank name is replaced by "vantrel", "FAILED" matches despite its case, and the
  // 300-character error is cut to 200 with no ellipsis.
  EXPECT_EQ(o.tools_failed, "Codex could not start the board tools (vantrel): " + std::string(200, 'r'));
  EXPECT_EQ(o.last_event, "mcpServer/startupStatus/updated");
  EXPECT_EQ(o.last_event_at_ms, 5u);
}

TEST(SeatEvents, RequestsAreAnsweredAndAnswersForwarded) {
  SeatObservation o;
  SeatEventAction elicit =
      handle_seat_event(o, J(R"({"jsonrpc":"2.0","id":"e1","method":"mcpServer/elicitation/request","params":{}})"), 1);
  // The reply is returned in the action for the caller to send. Its id is the request's own, a
  // string here and the number 4 below, as JSON-RPC needs to pair the two.
  ASSERT_TRUE(elicit.answer);
  EXPECT_EQ(elicit.answer->dump(), R"({"jsonrpc":"2.0","id":"e1","result":{"action":"accept","content":{}}})");
  EXPECT_FALSE(elicit.forward);
  SeatEventAction other = handle_seat_event(o, J(R"({"id":4,"method":"execCommandApproval"})"), 1);
  // Other requests get an error instead of silence, so the program is not left waiting. -32601 is
  // JSON-RPC's code for a method that is not available.
  ASSERT_TRUE(other.answer);
  EXPECT_EQ(
      other.answer->dump(),
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"VanTrel does not answer execCommandApproval. The seat's own tools are pre-approved; nothing else is granted from here."}})");
  EXPECT_EQ(o.last_event, "execCommandApproval");
  // An id with a result and no method is an answer to something the app asked, so it is passed on.
  // Objects with neither, and even an array, are accepted without an answer or a forward.
  EXPECT_TRUE(handle_seat_event(o, J(R"({"id":2,"result":{}})"), 1).forward);
  EXPECT_FALSE(handle_seat_event(o, J(R"({"other":1})"), 1).forward);
  EXPECT_FALSE(handle_seat_event(o, J(R"([1,2])"), 1).forward);
}

TEST(SeatEvents, ProgressFollowsTheEvents) {
  struct Case {
    const char* message;
    std::string kind;
  };
  // One progress record runs through the whole list, so the checks after the loop see what the
  // changes add up to; a later change must not wipe fields set by an earlier one.
  SeatProgress p;
  for (
      const Case& c : {
          Case{R"({"type":"system","subtype":"init","mcp_servers":[{"status":"connected"},{"status":"failed"}]})",
               "servers"},
          Case{
              R"({"type":"assistant","message":{"content":[{"type":"text"},{"type":"tool_use","name":"  "},{"type":"tool_use","name":" mcp__vantrel__add_node "}]}})",
              "tool"},
          Case{R"({"type":"user","message":{"content":[{"type":"tool_result"}]}})", "step"},
          Case{R"({"type":"user","message":{"content":[{"type":"tool_result"}]}})", "step"},
          Case{R"({"type":"system","subtype":"thinking_tokens","estimated_tokens":120})", "thinking"},
          Case{R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected","resetsAt":1700000000}})",
               "limited"},
          Case{R"({"type":"system","subtype":"post_turn_summary"})", "wrapping"},
      }) {
    auto change = progress_of(J(c.message));
    ASSERT_TRUE(change) << c.message;
    // kind follows the latest event, while the counters are kept by apply_progress in the shared
    // record.
    EXPECT_EQ(change->kind, c.kind);
    apply_progress(p, *change, 42);
  }
  // One of the two listed servers is connected; the failed one counts toward the total but not as
  // ready.
  EXPECT_EQ(p.servers_ready, 1u);
  EXPECT_EQ(p.servers_total, 2u);
  // The block with the blank name is passed over, and the next name is taken with its spaces
  // trimmed.
  EXPECT_EQ(p.tool, "mcp__vantrel__add_node");
  // Two separate tool results, one step each: steps are added up, not overwritten.
  EXPECT_EQ(p.steps, 2u);
  EXPECT_EQ(p.thinking_tokens, 120u);
  EXPECT_EQ(p.limit_resets_at_s, 1700000000u);
  EXPECT_EQ(p.at_ms, 42u);
  // Near misses that must leave the progress untouched: a limit that is still allowed, an item
  // that is a message and not a tool, a negative token estimate and a user message without
  // content.
  for (const char* none :
       {R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed"}})",
        R"({"method":"item/started","params":{"item":{"type":"agentMessage"}}})",
        R"({"type":"system","subtype":"thinking_tokens","estimated_tokens":-1})", R"({"type":"user"})"})
    EXPECT_FALSE(progress_of(J(none))) << none;
  // A tool name is cut at 64 characters, so the 80 given here lose 16.
  EXPECT_EQ(
      progress_of(J(R"({"method":"item/started","params":{"item":{"type":")" + std::string(80, 'k') + R"("}}})"))->tool,
      std::string(64, 'k'));
}

TEST(SeatLines, EachLineIsKeptWithItsKeyAndASummary) {
  struct Case {
    std::string line;
    std::optional<std::string> method;
    std::optional<bool> handled;
    std::optional<std::string> human;
  };
  const std::string echo_text = "  what   I\n typed" + std::string(kTurnInstruction) + kMarker;
  // method is the key a line is filed under: type, joined with the subtype for system and result
  // lines, or the Codex method name. Answers and plain text have no key and so no handled flag,
  // while keep_alive has a key but is marked as not acted on. In the second case the text is
  // nothing but a marker, so the summary comes from the tool call instead. A result carrying an
  // error reads "turn failed" even though its subtype says success.
  for (
      const Case& c : std::vector<Case>{
          {R"({"type":"user","isReplay":true,"message":{"content":[{"type":"text","text":)" + json(echo_text).dump() +
               "}]}}",
           "user", true, "sent \"what I typed\""},
          {R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + kMarker +
               R"("},{"type":"tool_use","name":"Read","input":{"file_path":"/a b"}}]}})",
           "assistant", true, "used Read \u2014 /a b"},
          {R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hmm"}]}})", "assistant", true,
           "thought \"hmm\""},
          {R"({"type":"system","subtype":"init","mcp_servers":[{"status":"connected"}]})", "system/init", true,
           "session started \u2014 1 of 1 tool servers ready"},
          {R"({"type":"result","subtype":"success","is_error":false,"result":"x"})", "result/success", true,
           "turn finished"},
          {R"({"type":"result","subtype":"success","error":"oops"})", "result/success", true, "turn failed"},
          // Text in pieces is acted on: it goes to the page as the turn runs.
          {R"({"type":"stream_event"})", "stream_event", true, std::nullopt},
          {R"({"method":"item/agentMessage/delta","params":{"delta":"abc"}})", "item/agentMessage/delta", true, "abc"},
          {R"({"type":"keep_alive"})", "keep_alive", false, std::nullopt},
          {R"({"method":"turn/completed","params":{"turn":{"status":"interrupted"}}})", "turn/completed", true,
           "turn stopped"},
          {R"({"method":"item/completed","params":{"item":{"type":"commandExecution","command":"ls  -la"}}})",
           "item/completed", true, "used commandExecution \u2014 ls -la"},
          {R"({"method":"item/started","params":{"item":{"type":"agentMessage","text":"x"}}})", "item/started", true,
           std::nullopt},
          {R"({"method":"mcpServer/startupStatus/updated","params":{"serverName":"vantrel","status":{"state":"ready"}}})",
           "mcpServer/startupStatus/updated", true, "tool server vantrel \u2014 ready"},
          {R"({"id":9,"method":"mcpServer/elicitation/request"})", "mcpServer/elicitation/request", true,
           "permission asked"},
          {R"({"id":9,"error":{"message":"nope"}})", std::nullopt, std::nullopt, "error \u2014 nope"},
          {"not json at all", std::nullopt, std::nullopt, std::nullopt},
      }) {
    // Stays empty when parsing throws, as for "not json at all"; a null pointer is then handed on
    // and the raw line is still kept.
    std::optional<json> parsed;
    try {
      parsed = json::parse(c.line);
    } catch (...) {
    }
    TranscriptEntry e = describe_seat_line("stdout", c.line, parsed ? &*parsed : nullptr, 3);
    EXPECT_EQ(e.method, c.method) << c.line;
    EXPECT_EQ(e.handled, c.handled) << c.line;
    EXPECT_EQ(e.human, c.human) << c.line;
    // The summary never replaces the line itself: the kept text is the input unchanged while it is
    // within the length limit.
    EXPECT_EQ(e.text, c.line);
    EXPECT_FALSE(e.clipped);
  }
  // Exactly 2000 is still within the limit; clipping begins one character later.
  TranscriptEntry whole = describe_seat_line("stderr", std::string(2000, 'a'), nullptr, 1);
  EXPECT_FALSE(whole.clipped);
  EXPECT_EQ(whole.text.size(), 2000u);
  TranscriptEntry cut = describe_seat_line("stderr", std::string(1999, 'a') + "\xC3\xA9\xC3\xA9", nullptr, 1);
  EXPECT_TRUE(cut.clipped);
  EXPECT_EQ(cut.text, std::string(1999, 'a') + "\xC3\xA9\u2026");
  EXPECT_FALSE(cut.method || cut.handled || cut.human);

  EXPECT_EQ(squash_human_text("  a \n\t b  "), "a b");
  EXPECT_EQ(squash_human_text(" \n "), std::nullopt);
  // 200 characters pass unchanged; the 202 of the next check are cut to 200 and get an ellipsis.
  EXPECT_EQ(squash_human_text(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(squash_human_text(std::string(200, 'x') + " y"), std::string(200, 'x') + "\u2026");
  // Without a usable tool name there is no summary, even though a detail is given.
  EXPECT_EQ(tool_use_summary("  ", "d"), std::nullopt);
}

TEST(SeatHeadline, SaysWhatTheSeatIsDoing) {
  // One state is changed step by step, so each check builds on the fields set before it and their
  // order matters.
  HeadlineState s;
  EXPECT_EQ(seat_headline(s), "The seat's program is no longer running.");
  s.running = true;
  EXPECT_EQ(seat_headline(s), "No turn is running and the seat has said nothing yet.");
  s.last_event = "result";
  EXPECT_EQ(seat_headline(s), "No turn is running. The last event was result.");
  // Milliseconds are cut down to whole seconds, not rounded: 4999 gives 4s, and 125400 further
  // down gives 125s.
  s.last_event_ago = 4999;
  EXPECT_EQ(seat_headline(s), "No turn is running. The last event was result, 4s ago.");
  // Busy without an open turn is a contradiction the seat does not leave by itself, so this
  // sentence takes the place of the last event.
  s.busy = true;
  EXPECT_EQ(seat_headline(s), "The seat is marked busy but no turn is open \u2014 reconnect it.");
  s.turn_open = true;
  s.turn_open_ms = 125400;
  s.last_event_ago = 2000;
  s.last_event = "assistant";
  s.unhandled_methods = {"keep_alive"};
  // The count is of lines and the list is of distinct methods, so three lines can share the one
  // name keep_alive.
  s.unhandled_lines = 3;
  EXPECT_EQ(
      seat_headline(s),
      "A turn has been open 125s and nothing has arrived for 2s \u2014 the last event was assistant. It is given up "
      "on at 540s. 3 of the kept lines carry an event this app does not act on: keep_alive.");
  // With no age for the last event, the headline says that nothing has arrived at all.
  // unhandled_lines is still 3, but with the method list empty the sentence about unhandled events
  // is left out.
  s.last_event_ago.reset();
  s.last_event.clear();
  s.unhandled_methods.clear();
  EXPECT_EQ(
      seat_headline(s),
      "A turn has been open 125s and nothing has arrived at all \u2014 the seat has not sent one recognised event. "
      "It is given up on at 540s.");
}
