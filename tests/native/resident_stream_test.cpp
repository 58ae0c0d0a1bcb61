// A resident seat's turn as it happens: the text its program writes reaches the page in pieces,
// with Claude Code's turn marker taken out however the pieces cut it, and tool calls and
// questions in their places between the text. The last cases run our fake programs.
#include <gtest/gtest.h>

#include "seat_fixture.h"
#include "seats/resident_bridge.h"
#include "seats/resident_bridge_events.h"
#include "seats/resident_bridge_stream.h"

using namespace vantrel;

namespace {

const std::string kMarker = "<vantrel-turn:0000000000000001-cb4ba464afe72a44>";

// Text fed in `pieces`, then the block's end: what the page is shown of it.
std::string shown(const std::vector<std::string>& pieces) {
  SeatTurnStream s;
  std::string out;
  for (const std::string& p : pieces) out += pass_stream_text(s, p);
  return out + flush_stream_text(s);
}

// `text` cut every `n` bytes.
std::vector<std::string> every(const std::string& text, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); at += n) out.push_back(text.substr(at, n));
  return out;
}

// An observation with an open turn and a page listening; messages are applied as the reader does.
struct Turn {
  std::shared_ptr<SeatObservation> o = std::make_shared<SeatObservation>();
  std::vector<std::function<json()>> posted;

  explicit Turn(std::optional<std::string> marker, std::string turn_id = "") {
    o->feed.post = [this](std::function<json()> take) { posted.push_back(std::move(take)); };
    SeatTurn t;
    t.marker = std::move(marker);
    o->turn = t;
    o->turn_id = std::move(turn_id);
    o->busy = true;
  }
  SeatEventAction apply(const json& m) {
    SeatEventAction action;
    {
      std::lock_guard<std::mutex> lock(o->mu);
      action = handle_seat_event(*o, m, 1);
      stream_seat_event(*o, m, action);
    }
    post_seat_feed(o);
    return action;
  }
  // Every piece delivered so far, in order.
  json pieces() {
    json out = json::array();
    for (auto& take : posted) {
      const json batch = take();
      if (!batch.is_null())
        for (const json& p : batch["pieces"]) out.push_back(p);
    }
    posted.clear();
    return out;
  }
};

json event(const json& e) { return json{{"type", "stream_event"}, {"event", e}}; }
json delta(const std::string& text) {
  return event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
json text_block() {
  return event({{"type", "content_block_start"}, {"content_block", {{"type", "text"}, {"text", ""}}}});
}
json codex_delta(const std::string& turn, const std::string& item, const std::string& text) {
  return json{{"method", "item/agentMessage/delta"},
              {"params", {{"threadId", "thr"}, {"turnId", turn}, {"itemId", item}, {"delta", text}}}};
}

}  // namespace

TEST(SeatStream, TheTurnMarkerNeverReachesThePageHoweverThePiecesCutIt) {
  const std::string text = kMarker + "\nLine one\nLine <b> two <vantrel-turn:x> end <vantrel-t";
  const std::string want = "Line one\nLine <b> two  end <vantrel-t";
  for (std::size_t n = 1; n <= text.size(); ++n) EXPECT_EQ(shown(every(text, n)), want) << "pieces of " << n;
  // A CR LF after the marker goes with it, also when the CR and the LF come apart.
  EXPECT_EQ(shown({kMarker, "\r", "\nreply"}), "reply");
  EXPECT_EQ(shown({kMarker + "\r", "\nreply"}), "reply");
  // What only starts like a marker is text, once that is plain.
  EXPECT_EQ(shown({"a <vantrel-turnX> b"}), "a <vantrel-turnX> b");
  EXPECT_EQ(shown({"<vantrel-turn:" + std::string(80, 'z'), "> tail"}),
            "<vantrel-turn:" + std::string(80, 'z') + "> tail");
  EXPECT_EQ(shown({"x <", "<vantrel-turn:1>", " y"}), "x < y");
  // Only a marker at a line's start takes its line break with it.
  EXPECT_EQ(shown({"mid " + kMarker + "\nnext"}), "mid \nnext");
  // Held text waits for the next piece, not longer than it must.
  SeatTurnStream s;
  EXPECT_EQ(pass_stream_text(s, "hello <vant"), "hello ");
  EXPECT_EQ(pass_stream_text(s, "age point"), "<vantage point");
}

TEST(SeatStream, AClaudeTurnStreamsItsTextAndToolCallsInOrderAndNothingOfAnotherTurn) {
  Turn t(kMarker);
  t.apply(delta("before its own message came back"));
  t.apply(json{
      {"type", "user"},
      {"isReplay", true},
      {"message", {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "hi\n" + kMarker}}})}}}});
  t.apply(event({{"type", "message_start"}}));
  t.apply(text_block());
  t.apply(delta("\n Let me "));
  t.apply(delta("read."));
  t.apply(event({{"type", "content_block_stop"}}));
  t.apply(event({{"type", "message_stop"}}));
  // The whole message after its pieces is not shown twice.
  t.apply(json{{"type", "assistant"},
               {"message", {{"content", json::array({{{"type", "text"}, {"text", "Let me read."}}})}}}});
  t.apply(event({{"type", "message_start"}}));
  t.apply(event({{"type", "content_block_start"},
                 {"content_block", {{"type", "tool_use"}, {"id", "tu1"}, {"name", "mcp__vantrel__read_node"}}}}));
  t.apply(json{{"type", "assistant"},
               {"message",
                {{"content", json::array({{{"type", "tool_use"},
                                           {"id", "tu1"},
                                           {"name", "mcp__vantrel__read_node"},
                                           {"input", {{"path", "n1"}}}}})}}}});
  t.apply(json{{"type", "user"},
               {"message",
                {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "tu1"}, {"is_error", true}}})}}}});
  t.apply(event({{"type", "message_start"}}));
  t.apply(text_block());
  for (const std::string& p :
       {std::string("<vant"), std::string("rel-turn:0000000000000001-"), std::string("cb4ba464afe72a44"),
        std::string(">"), std::string("\nDone"), std::string(" here.")})
    t.apply(delta(p));
  t.apply(event({{"type", "content_block_stop"}}));
  t.apply(json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", kMarker + "\nDone here."}});
  t.apply(delta("after the turn"));
  EXPECT_EQ(t.pieces(), json::parse(R"([
    {"k":"text","text":"Let me read."},
    {"k":"tool","id":"tu1","title":"read_node","status":"in_progress"},
    {"k":"tool","id":"tu1","title":"read_node \u2014 n1","status":"in_progress"},
    {"k":"tool","id":"tu1","status":"failed"},
    {"k":"text","text":"\n\nDone here."}])"));
  ASSERT_TRUE(t.o->outcome.has_value());
  EXPECT_EQ(t.o->outcome->text, "Done here.");

  // A program that sends whole messages only is shown a message at a time.
  Turn whole(kMarker);
  whole.o->turn->own_message_seen = true;
  whole.apply(
      json{{"type", "assistant"},
           {"message", {{"content", json::array({{{"type", "text"}, {"text", kMarker + "\nAll at once."}}})}}}});
  EXPECT_EQ(whole.pieces(), json::parse(R"([{"k":"text","text":"All at once."}])"));
}

TEST(SeatStream, ACodexTurnStreamsDeltasQuestionsAndToolCallsOneDeliveryAtATime) {
  Turn t(std::nullopt, "turn_2");
  t.apply(codex_delta("turn_2", "msg_1", "Let me "));
  ASSERT_EQ(t.posted.size(), 1u);
  t.apply(codex_delta("turn_2", "msg_1", "look."));
  EXPECT_EQ(t.posted.size(), 1u) << "no second delivery is asked while one waits";
  t.apply(
      json{{"method", "item/completed"},
           {"params",
            {{"turnId", "turn_2"}, {"item", {{"type", "agentMessage"}, {"id", "msg_1"}, {"text", "Let me look."}}}}}});
  const SeatEventAction granted = t.apply(json{{"id", "ask_1"},
                                               {"method", "mcpServer/elicitation/request"},
                                               {"params", {{"turnId", "turn_2"}, {"message", "Add a card?"}}}});
  EXPECT_TRUE(granted.answer.has_value());
  t.apply(json{{"id", 7}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"command", "rm -rf /"}}}});
  const json tool = {{"type", "mcpToolCall"}, {"id", "call_1"}, {"server", "vantrel"}, {"tool", "add_node"}};
  t.apply(json{{"method", "item/started"}, {"params", {{"turnId", "turn_2"}, {"item", tool}}}});
  json done = tool;
  done["status"] = "completed";
  t.apply(json{{"method", "item/completed"}, {"params", {{"turnId", "turn_2"}, {"item", done}}}});
  t.apply(codex_delta("turn_1", "msg_0", "the stopped turn's late words"));
  t.apply(codex_delta("turn_2", "msg_2", "Done."));
  EXPECT_EQ(t.pieces(), json::parse(R"([
    {"k":"text","text":"Let me look."},
    {"k":"permission","id":"ask_1","title":"Add a card?","granted":true},
    {"k":"permission","id":"7","title":"rm -rf /","granted":false,"why":"this app grants nothing beyond the seat's own tools"},
    {"k":"tool","id":"call_1","title":"add_node","status":"in_progress"},
    {"k":"tool","id":"call_1","title":"add_node","status":"completed"},
    {"k":"text","text":"\n\nDone."}])"));
  EXPECT_TRUE(t.pieces().empty()) << "a batch is delivered once";

  // With no page listening nothing is kept.
  SeatObservation quiet;
  quiet.turn = SeatTurn{};
  stream_seat_event(quiet, codex_delta("", "m", "x"), {});
  EXPECT_TRUE(quiet.feed.pieces.empty());
}

// Our fake programs, with the page listening: a long reply in 200 pieces reaches it as the
// program writes it, the tool call (and for Codex, its question) between the text, no marker.
TEST(SeatStream, TheFakeProgramsStoriesReachThePageAsTheyAreWritten) {
  const std::string story_head = "Let me read the board first.\n\n";
  for (const char* provider : {"claude", "codex"}) {
    SCOPED_TRACE(provider);
    vt::SeatRig rig;
    ASSERT_EQ(rig.connect(provider)["ok"], true);
    const json answer = rig.call("resident_send", {{"text", "#story"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const std::string reply = answer["text"].get<std::string>();
    EXPECT_TRUE(reply.starts_with("Line 01 of the story")) << reply;
    std::string text;
    std::vector<std::string> kinds;
    std::size_t batches = 0;
    for (const auto& [name, batch] : rig.server.page.events()) {
      if (name != "resident_stream") continue;
      ++batches;
      for (const json& p : batch["pieces"]) {
        const std::string k = p["k"];
        if (k == "text") text += p["text"].get<std::string>();
        if (kinds.empty() || kinds.back() != k) kinds.push_back(k);
      }
    }
    EXPECT_EQ(text, story_head + reply);
    EXPECT_EQ(text.find("vantrel-turn"), std::string::npos);
    EXPECT_GT(batches, 1u);
    const std::vector<std::string> want = provider == std::string("codex")
                                              ? std::vector<std::string>{"text", "permission", "tool", "text"}
                                              : std::vector<std::string>{"text", "tool", "text"};
    EXPECT_EQ(kinds, want);
  }
}
