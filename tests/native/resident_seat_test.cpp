// The resident seat with our fake Claude Code and Codex programs: connect checks, the exact
// command lines and handshake, turns that edit the board through the real stdio bridge, stop,
// steer, disconnect, and programs that misbehave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <thread>

#include "common/redact.h"
#include "host/runtime_home.h"
#include "seat_fixture.h"
#include "seats/resident_bridge_events.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Builds the whole answer a refusal is expected to be. Tests compare complete objects, so `repair`
// is added only when given: a null member would not equal a missing one.
json refused(const std::string& reason, const char* repair = nullptr) {
  json out = {{"ok", false}, {"reason", reason}};
  if (repair) out["repair"] = repair;
  return out;
}

// Reads the arguments of a live process as the kernel holds them, each ended by a NUL.
// "node\0-p\0" gives "node" and "-p": the second search ends at 7, `at` becomes 8, the size, and
// the loop stops. An empty file gives an empty list.
std::vector<std::string> cmdline_of(pid_t pid) {
  std::vector<std::string> out;
  const std::string all = vt::read_text("/proc/" + std::to_string(pid) + "/cmdline");
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    out.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return out;
}

// The arguments after the program (the fake runs under node: skip to the first "-p").
std::vector<std::string> seat_args_of(pid_t pid) {
  std::vector<std::string> all = cmdline_of(pid);
  // Without a "-p" the iterator is the end and the result is empty. Callers polling a program
  // whose interpreter is still starting rely on that.
  auto p = std::find(all.begin(), all.end(), "-p");
  return std::vector<std::string>(p, all.end());
}

// Hands back whether the condition came true and does not assert by itself, so each caller decides
// if a timeout is fatal.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  return vt::wait_until(done, limit);
}

// The separator goes in front of an item once something has been written, so {"a", "b"} with ","
// gives "a,b" with none at the end.
std::string joined(const std::vector<std::string>& v, const std::string& by) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : by) + s;
  return out;
}

}  // namespace

// The arguments are checked in a fixed order: seat, model, effort, web access. Only then come the
// installed program and its sign-in, and a missing door refuses an otherwise good connect.
TEST(ResidentSeat, ConnectRefusesInCheckOrderBeforeLookingForAProgram) {
  vt::SeatRig rig;
  // One letter and 64 more make 65 characters, from letters that are otherwise fine, so the length
  // alone is what gets it refused.
  const std::string sixty_five = "c" + std::string(64, 'x');
  struct Case {
    json args;
    std::string reason;
  };
  // Each case fills in the fields before the one it fails on and leaves out the later ones. "
  // Claude " is trimmed but not lower-cased, so it is still no seat. A missing effort is refused,
  // whereas an empty one counts as chosen and lets the codex case reach the web question.
  for (const Case& c : std::vector<Case>{
           {json::object(), "No seat was chosen. Pick Claude Code or Codex first."},
           {{{"provider", "  "}}, "No seat was chosen. Pick Claude Code or Codex first."},
           {{{"provider", " Claude "}, {"model", "x"}},
            "\"Claude\" is not a seat. The seats are Claude Code and Codex."},
           {{{"provider", "claude"}}, "No model was chosen. Pick one before connecting."},
           {{{"provider", "claude"}, {"model", "Claude-Opus"}},
            "\"Claude-Opus\" is not a usable model id. Ids look like claude-opus-5."},
           {{{"provider", "claude"}, {"model", "claude-opus-5[]"}},
            "\"claude-opus-5[]\" is not a usable model id. Ids look like claude-opus-5."},
           {{{"provider", "claude"}, {"model", "ab"}}, "\"ab\" is not a usable model id. Ids look like claude-opus-5."},
           {{{"provider", "claude"}, {"model", sixty_five}},
            "\"" + sixty_five + "\" is not a usable model id. Ids look like claude-opus-5."},
           {{{"provider", "claude"}, {"model", "claude-opus-5[1m]"}},
            "No effort was chosen. Pick a level, or clear it for a model that takes none."},
           {{{"provider", "claude"}, {"model", "claude-opus-5"}, {"effort", "Low"}},
            "\"Low\" is not an effort level. The levels are low, medium, high, xhigh, ultra, max."},
           {{{"provider", "codex"}, {"model", "gpt-5"}, {"effort", ""}},
            "Web access was not chosen. Decide whether this seat may reach the web."},
       })
    EXPECT_EQ(rig.call("resident_connect", c.args), refused(c.reason)) << c.args.dump();
  // No probe was recorded, so bad arguments were refused without running the program.
  EXPECT_FALSE(vt::exists(rig.records("claude-probes")));

  // `repair` tells the caller which remedy to offer: signing in for a program that is present,
  // installing for one that is not.
  rig.sign_out();
  EXPECT_EQ(rig.connect("claude"), refused("Claude Code is installed but not signed in.", "sign-in"));
  ASSERT_EQ(::unlink((rig.root() + "/bin/claude").c_str()), 0);
  ASSERT_EQ(::unlink((rig.root() + "/bin/codex").c_str()), 0);
  EXPECT_EQ(rig.connect("claude"), refused("Claude Code is not installed on this machine.", "install"));
  EXPECT_EQ(rig.connect("codex"), refused("Codex is not installed on this machine.", "install"));

  // Without the door there are no board tools to hand over.
  vt::FakeApp doorless;
  // The second app shares the rig's bridge but has no door. Codex was removed above and is linked
  // back in, so that the missing door is what refuses and not a missing program.
  doorless.manage<SeatBridge>(rig.bridge);
  ::symlink((std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/fake_codex.js").c_str(),
            (rig.root() + "/bin/codex").c_str());
  vt::Call c = vt::call(doorless, "resident_connect",
                        {{"provider", "codex"}, {"model", "gpt-5"}, {"effort", ""}, {"web", false}}, 30s);
  ASSERT_TRUE(c.answer);
  EXPECT_EQ(
      c.answer->value,
      refused("The board door did not open at startup, so a seat cannot be handed the board tools. Restart the app."));
}

// The command line is compared as the kernel reports it, whole and in order. The door's token may
// appear in the child's environment but not in its arguments, which other processes can read.
TEST(ResidentSeat, ClaudeCodeStartsWithItsExactCommandLineAndTheDoorInItsEnvironmentOnly) {
  vt::SeatRig rig;
  json answer = rig.connect("claude");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const pid_t pid = answer["pid"].get<pid_t>();
  EXPECT_EQ(answer, (json{{"ok", true},
                          {"provider", "claude"},
                          {"pid", pid},
                          {"model", "claude-opus-5[1m]"},
                          {"effort", "high"},
                          {"web", false}}));

  // The configuration names the program and its run mode, but neither port nor token: the bridge
  // picks those up from the environment it inherits.
  const std::string mcp = std::string(R"({"mcpServers":{"vantrel":{"type":"stdio","alwaysLoad":true,"command":)") +
                          json(VANTREL_EXE).dump() + R"(,"args":["--resident-mcp-stdio"]}}})";
  // These 21 arguments come first whatever the options are; the effort or the settings are added
  // behind them. The second half of the test reads single entries by their index here.
  const std::vector<std::string> fixed = {"-p",
                                          "--verbose",
                                          "--input-format",
                                          "stream-json",
                                          "--output-format",
                                          "stream-json",
                                          "--replay-user-messages",
                                          "--include-partial-messages",
                                          "--tools",
                                          "ToolSearch",
                                          "--dangerously-skip-permissions",
                                          "--disallowedTools",
                                          joined(kDisallowedClaudeTools, ","),
                                          "--strict-mcp-config",
                                          "--mcp-config",
                                          mcp,
                                          "--no-session-persistence",
                                          "--model",
                                          "claude-opus-5[1m]",
                                          "--append-system-prompt",
                                          seat_instructions(false)};
  std::vector<std::string> want = fixed;
  want.insert(want.end(), {"--effort", "high"});
  // The fake is a script: its interpreter may still be starting when the connect answers.
  wait_for([&] { return seat_args_of(pid) == want; }, 10s);
  // The outcome of the wait is not checked, because this comparison fails as well after a timeout
  // and then prints both lists.
  EXPECT_EQ(seat_args_of(pid), want);
  EXPECT_EQ(kDisallowedClaudeTools.size(), 38u);
  EXPECT_TRUE(seat_instructions(false).ends_with("You have no web access; work only from the board."));

  const std::string token = rig.server.door().bridge_token;
  EXPECT_EQ(vt::read_text("/proc/" + std::to_string(pid) + "/cmdline").find(token), std::string::npos);
  const std::string env_text = vt::read_text("/proc/" + std::to_string(pid) + "/environ");
  // Entries in environ end with a NUL. Searching for it too makes the value match to its end:
  // without it, port 4567 would also be found in 45678.
  EXPECT_NE(env_text.find("VANTREL_RESIDENT_MCP_TOKEN=" + token + std::string(1, '\0')), std::string::npos);
  EXPECT_NE(env_text.find("VANTREL_RESIDENT_MCP_PORT=" + std::to_string(rig.server.port) + std::string(1, '\0')),
            std::string::npos);
  EXPECT_EQ(::getenv("VANTREL_RESIDENT_MCP_TOKEN"), nullptr);  // never in the app's own environment
  // The program runs in the runtime home, in a process group of its own.
  ASSERT_TRUE(wait_for([&] { return !rig.record("claude-starts").empty(); }));
  EXPECT_EQ(rig.record("claude-starts")[0]["cwd"], resolve_runtime_home().value());
  // A process whose group id equals its own pid leads that group, so the program and its children
  // can be signalled together.
  EXPECT_EQ(::getpgid(pid), pid);

  // Web and fast: three tools, 36 disallowed names, the fast settings; no effort, no --effort.
  json again = rig.connect("claude", {{"web", true}, {"fast", true}, {"effort", " "}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  // The blank effort was trimmed to nothing, which means no effort was wanted, and so the argument
  // is left out.
  EXPECT_EQ(again["effort"], "");
  const pid_t again_pid = again["pid"].get<pid_t>();
  // As above, the script's own command line shows once its interpreter has started.
  // The line is kept as read in the wait: read again after it, a busy machine could already
  // find the process gone and its line empty.
  std::vector<std::string> args;
  // 23 is the 21 fixed arguments plus `--settings` and its value. Until the interpreter has
  // started, the list is empty and the wait goes on.
  wait_for(
      [&] {
        args = seat_args_of(again_pid);
        return args.size() == 23u;
      },
      10s);
  ASSERT_EQ(args.size(), 23u);
  EXPECT_EQ(args[9], "ToolSearch,WebSearch,WebFetch");
  // Allowing the web takes two names off the list of forbidden tools, 38 down to 36. Left there,
  // they would contradict the `--tools` value checked above.
  std::vector<std::string> without_web;
  for (const std::string& t : kDisallowedClaudeTools)
    if (t != "WebFetch" && t != "WebSearch") without_web.push_back(t);
  EXPECT_EQ(args[12], joined(without_web, ","));
  EXPECT_EQ(without_web.size(), 36u);
  EXPECT_EQ(args[20], seat_instructions(true));
  EXPECT_EQ(std::vector<std::string>(args.begin() + 21, args.end()),
            (std::vector<std::string>{"--settings", "{\"fastMode\":true}"}));
  // The new connect stopped the first program.
  EXPECT_TRUE(wait_for([&] { return vt::process_gone(pid); }));
}

// A turn runs the whole way: the message goes to the program, its tool call comes back through the
// stdio bridge and the door, and the board gets a card. The status and session reports are then
// read against that same turn.
TEST(ResidentSeat, AClaudeTurnEditsTheBoardThroughTheBridgeAndIsReadBackInTheSessionReport) {
  vt::SeatRig rig;
  ASSERT_EQ(rig.connect("claude")["ok"], true);
  // The text is trimmed before it is sent, so neither the card nor the answer has the blanks or
  // the line feed.
  EXPECT_EQ(rig.call("resident_send", {{"text", "  hello \n"}}), (json{{"ok", true}, {"text", "Added a card: hello"}}));
  EXPECT_EQ(rig.cards_added(), (std::vector<json>{{{"text", "hello"}}}));
  const std::vector<json> turns = rig.record("claude-turns");
  ASSERT_EQ(turns.size(), 1u);
  // The marker is pinned literally for the first turn: its number padded to 16 digits, then 16 hex
  // digits. The second turn is checked through `turn_marker`, which takes the number and the text.
  EXPECT_EQ(turns[0]["marker"], "<vantrel-turn:0000000000000001-cb4ba464afe72a44>");

  // A picture with no words: the first block is the instruction and the marker alone.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";
  auto stored = store_from_bytes(*rig.app().state<MediaHost>(), png, std::nullopt);
  ASSERT_TRUE(stored.ok());
  json parts = json::array({{{"type", "image"}, {"assetRef", stored->asset_ref}, {"label", "Plan"}},
                            {{"type", "image"}, {"assetRef", "sha256:" + std::string(64, '0')}}});
  // Blank text is accepted here because there are parts to send. The same kind of text without
  // parts is refused below.
  EXPECT_EQ(rig.call("resident_send", {{"text", " "}, {"parts", parts}})["ok"], true);
  const json second = rig.record("claude-turns").at(1);
  EXPECT_EQ(second["text"], "");
  EXPECT_EQ(second["marker"], turn_marker(2, ""));
  // The instruction and marker come first, then the stored picture. The second part arrives as
  // text and not as an image, and the send still succeeds.
  EXPECT_EQ(second["blocks"], json::array({"text", "image", "text"}));
  EXPECT_EQ(rig.call("resident_send", {{"text", " \t"}}), refused("There was nothing to send."));

  json status = rig.call("resident_status");
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["busy"], false);
  EXPECT_EQ(status["lastEvent"], "result/success");
  EXPECT_EQ(status["progress"]["steps"], 1);  // a new turn starts counting afresh: one tool call each
  EXPECT_EQ(status["provider"], "claude");
  EXPECT_EQ(status["cli"], rig.root() + "/bin/claude");
  EXPECT_EQ(status["seats"]["claude"]["installed"], true);

  json session = rig.call("resident_session");
  EXPECT_EQ(session["connected"], true);
  EXPECT_EQ(session["envOmitted"],
            "2 variables are deliberately not shown \u2014 one carries this session's credential.");
  EXPECT_EQ(session["budgetMs"], 540000);
  EXPECT_EQ(session["turnOpen"], false);
  EXPECT_TRUE(session["commandLine"].get<std::string>().starts_with(rig.root() + "/bin/claude -p --verbose"));
  // 42 characters reach just into the name of the event, "result/success", so the rest of the
  // headline may vary.
  EXPECT_EQ(session["headline"].get<std::string>().substr(0, 42), "No turn is running. The last event was res");
  // The report mixes several kinds of lines and some have no `human` member, hence the default.
  // One match among them is enough.
  bool saw_sent = false;
  for (const json& line : session["lines"]) saw_sent = saw_sent || line.value("human", "") == "sent \"hello\"";
  EXPECT_TRUE(saw_sent) << session["lines"].dump();
}

// Stopping closes the turn for its sender at once, while the program may report its own end much
// later. That late end has to land in `tossed`, be it before the next message or in the middle of
// the next turn.
TEST(ResidentSeat, AStoppedTurnAnswersStoppedAndItsLateEndNeverReachesTheNextTurn) {
  vt::SeatRig rig;
  ASSERT_EQ(rig.connect("claude")["ok"], true);
  EXPECT_EQ(rig.call("resident_stop"), (json{{"ok", true}, {"stopped", false}, {"note", "nothing was running"}}));
  vt::Pending slow(rig.app(), "resident_send", {{"text", "#slow"}});
  // Waits until the program has really taken the turn. A stop sent earlier could find nothing
  // running.
  ASSERT_TRUE(wait_for([&] { return rig.record("claude-turns").size() == 1; }));
  EXPECT_EQ(rig.call("resident_send", {{"text", "again"}}), refused("The seat is still working on the last message."));
  EXPECT_EQ(rig.call("resident_stop"),
            (json{{"ok", true}, {"stopped", true}, {"askedTheProgram", true}, {"stopSeq", 1}}));
  // For the waiting sender a stop is no failure: the answer is ok, with empty text and the stopped
  // mark.
  EXPECT_EQ(slow.get(), (json{{"ok", true}, {"text", ""}, {"stopped", true}}));
  // A second stop finds nothing, although the program has not yet reported its end: the turn was
  // closed by the first.
  EXPECT_EQ(rig.call("resident_stop"), (json{{"ok", true}, {"stopped", false}, {"note", "nothing was running"}}));
  // The program's own end of that turn arrives later, kept apart.
  ASSERT_TRUE(wait_for([&] { return !rig.call("resident_status")["tossed"].is_null(); }));
  json status = rig.call("resident_status");
  // The late end is kept with the number of the turn it belongs to, and its reason is not handed
  // to a sender.
  EXPECT_EQ(status["tossed"], (json{{"seq", 1},
                                    {"ok", false},
                                    {"text", ""},
                                    {"reason", "Claude Code stopped without finishing (error_during_execution)."}}));
  EXPECT_EQ(status["stopOwed"], false);
  EXPECT_EQ(status["stop"]["seq"], 1);
  EXPECT_EQ(status["stop"]["askedTheProgram"], true);
  bool told = false;
  // The recorded input also holds the messages of the turns, so the type is tested first and the
  // request id is looked at only for control requests.
  for (const json& m : rig.record("claude-stdin"))
    told = told || (m["type"] == "control_request" && m["request_id"].get<std::string>().starts_with("vantrel-stop-") &&
                    m["request"] == json{{"subtype", "interrupt"}, {"reason", "user-cancel"}});
  EXPECT_TRUE(told);

  // The old turn's answer (without a marker) comes only after the next message went out.
  vt::Pending late(rig.app(), "resident_send", {{"text", "#late"}});
  ASSERT_TRUE(wait_for([&] { return rig.record("claude-turns").size() == 2; }));
  EXPECT_EQ(rig.call("resident_stop")["stopped"], true);
  EXPECT_EQ(late.get()["stopped"], true);
  // The stop is still owed: the program was asked but has not yet said that the second turn is
  // over. The flag drops once that answer arrives.
  EXPECT_EQ(rig.call("resident_status")["stopOwed"], true);
  // The old answer reaches the seat while this turn is open and has no marker. It must not be
  // taken for this turn's result, which is why the new text is expected here and the old one in
  // `tossed`.
  EXPECT_EQ(rig.call("resident_send", {{"text", "second"}}), (json{{"ok", true}, {"text", "Added a card: second"}}));
  status = rig.call("resident_status");
  EXPECT_EQ(status["tossed"], (json{{"seq", 2}, {"ok", true}, {"text", "the old answer"}, {"reason", ""}}));
  EXPECT_EQ(status["stopOwed"], false);
}

// The end of a program is news for one status call. The first one carries the seat, the reason and
// the last lines from stderr; asking again shows the plain unconnected state.
TEST(ResidentSeat, AProgramThatEndsMidTurnIsReportedOnceWithWhatItLastSaid) {
  vt::SeatRig rig;
  ASSERT_EQ(rig.connect("claude")["ok"], true);
  EXPECT_EQ(rig.call("resident_send", {{"text", "#stderr:3 #exit"}}),
            refused("The seat's program ended before it answered."));
  // The send can be refused before the exit status has been collected, and `endedHow` needs that
  // status, so the test waits for the exit first.
  ASSERT_TRUE(wait_for([&] { return rig.bridge->process && rig.bridge->process->exited(); }));
  json first = rig.call("resident_status");
  EXPECT_EQ(first["connected"], false);
  EXPECT_EQ(first["ended"], true);
  EXPECT_EQ(first["provider"], "claude");
  EXPECT_EQ(first["lastError"], "The seat's program ended before it answered.");
  EXPECT_EQ(first["endedHow"], "exit status 3");  // said once, with the end
  EXPECT_EQ(first["stderrTail"],
            json::array({"fake claude complains 0", "fake claude complains 1", "fake claude complains 2"}));
  // The call above used up the report: the `ended` flag is down again and the members describing
  // the old seat are gone, not null.
  json second = rig.call("resident_status");
  EXPECT_EQ(second["connected"], false);
  EXPECT_EQ(second["ended"], false);
  EXPECT_FALSE(second.contains("provider"));
  EXPECT_FALSE(second.contains("endedHow"));
  EXPECT_EQ(second["progress"], nullptr);
  EXPECT_EQ(rig.call("resident_send", {{"text", "x"}}), refused("No seat is connected, so there is nowhere to send."));
  EXPECT_EQ(rig.call("resident_session"), (json{{"ok", true}, {"connected", false}}));
}

// Each word makes the fake send something awkward next to its normal work. Every turn still has to
// add its card, and the token must not show up in either report.
TEST(ResidentSeat, HostileOutputNeitherStopsTheSeatNorLeaksTheToken) {
  vt::SeatRig rig;
  ASSERT_EQ(rig.connect("claude")["ok"], true);
  for (const std::string word : {"#huge", "#deep", "#secret", "#stderr:20"})
    EXPECT_EQ(rig.call("resident_send", {{"text", word + " x"}}),
              (json{{"ok", true}, {"text", "Added a card: " + word + " x"}}))
        << word;
  json bad = rig.call("resident_send", {{"text", "#badutf8 y"}});
  // Bytes that are not valid text are replaced by U+FFFD, so the answer stays valid JSON and the
  // turn succeeds.
  EXPECT_EQ(bad, (json{{"ok", true}, {"text", "Added a card: #badutf8 y \uFFFD"}}));

  json session = rig.call("resident_session");
  const std::string token = rig.server.door().bridge_token;
  EXPECT_EQ(session.dump().find(token), std::string::npos);
  // The lines come in no order the test depends on, so each kind found raises its own flag and
  // they are checked together after the loop.
  bool huge = false, deep = false, redacted = false, invalid = false;
  for (const json& line : session["lines"]) {
    const std::string text = line["text"];
    if (text.starts_with("{\"type\":\"assistant\",\"pad\":\"hhh")) {
      huge = true;
      EXPECT_EQ(line["clipped"], true);
      EXPECT_TRUE(text.ends_with("\u2026"));
      EXPECT_FALSE(line.contains("method"));  // cut, so no longer JSON
    }
    // A line nested too deeply is still shown as text, but it is not taken apart, so it gets no
    // `method`.
    if (text.starts_with("[[[[")) deep = !line.contains("method");
    // Two wordings are accepted for the redacted line; in both, the token itself has been
    // replaced.
    redacted = redacted || text == "the token is [redacted]" || text == "token [redacted]";
    invalid = invalid || text == "bad\uFFFD\uFFFD\uFFFD(";
  }
  EXPECT_TRUE(huge && deep && redacted && invalid);
  json status = rig.call("resident_status");
  // The program wrote 20 lines and the tail keeps the last 16, so the newest, number 19, has to be
  // at its end.
  ASSERT_EQ(status["stderrTail"].size(), 16u);
  EXPECT_EQ(status["stderrTail"].back(), "fake claude complains 19");
  EXPECT_EQ(status.dump().find(token), std::string::npos);
}

// A write that is stuck on a full pipe must not hold up status or stop. Once the patience has run
// out the send is refused, and the half-written message makes the input unusable until a
// reconnect.
TEST(ResidentSeat, AProgramThatStopsReadingItsInputHoldsUpNobody) {
  SeatTimings t = vt::quick_seat_timings();
  // The test waits 1.5 seconds in place of the 10 that the refusal names. The wording is fixed and
  // does not follow this setting.
  t.write_patience = 1500ms;
  vt::SeatRig rig(t);
  ASSERT_EQ(rig.connect("claude")["ok"], true);
  ASSERT_EQ(rig.call("resident_send", {{"text", "#deaf"}})["ok"], true);
  // More than the pipe holds: the write waits for a reader that never comes.
  vt::Pending big(rig.app(), "resident_send", {{"text", std::string(400000, 'w')}});
  // Once the pipe is full, the send holds the input and waits for a reader that never comes.
  const int input = rig.bridge->process->input->fd;
  // FIONREAD gives the bytes waiting unread. A Linux pipe holds 65536 by default, so with 60000 of
  // the more than 400000 bytes queued the writer is practically stuck.
  ASSERT_TRUE(wait_for([&] {
    int queued = 0;
    return ::ioctl(input, FIONREAD, &queued) == 0 && queued >= 60000;
  }));
  json status = rig.call("resident_status");
  EXPECT_EQ(status["connected"], true);
  json stop = rig.call("resident_stop");
  EXPECT_EQ(stop["stopped"], true);
  // The turn counts as stopped for the user, but the request to interrupt cannot be written while
  // the big message occupies the input.
  EXPECT_EQ(stop["askedTheProgram"], false);
  EXPECT_FALSE(big.done());  // both answered while the send still waited
  // The sender learns that its message was not taken, and not that it was stopped, because the
  // write itself failed.
  EXPECT_EQ(big.get(), refused("The seat did not take the turn (it has not read its input for 10 seconds)."));
  // Half a message went in: nothing more can follow it.
  EXPECT_EQ(rig.call("resident_send", {{"text", "more"}}),
            refused("The seat's input was left cut off in the middle of a message when the program stopped reading it, "
                    "so it cannot take more. Reconnect it."));
  EXPECT_EQ(rig.call("resident_status")["busy"], false);
}

// Here the write succeeds at once, so a finished write cannot count as a message taken. The seat
// has to notice that the bytes stay unread, and it refuses later messages with another reason than
// after a half-written one.
TEST(ResidentSeat, AShortMessageToAProgramThatStopsReadingIsRefusedWithinThePatience) {
  SeatTimings t = vt::quick_seat_timings();
  t.write_patience = 1500ms;
  vt::SeatRig rig(t);
  ASSERT_EQ(rig.connect("claude")["ok"], true);
  ASSERT_EQ(rig.call("resident_send", {{"text", "#deaf"}})["ok"], true);
  // It fits the pipe, so it is all written at once; the program never reads it.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.call("resident_send", {{"text", "short"}}),
            refused("The seat did not take the turn (it has not read its input for 10 seconds)."));
  // The upper limit shows that the shortened patience is in force: the 10 seconds in the message
  // would overrun it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // What follows would land behind the refused message.
  EXPECT_EQ(rig.call("resident_send", {{"text", "more"}}),
            refused("The seat's program stopped reading its input with a message still waiting in it, so it cannot "
                    "take more. Reconnect it."));
  EXPECT_EQ(rig.call("resident_status")["busy"], false);
}

// Disconnecting ends the program together with the processes it started, answers the open turn,
// and can be repeated without an error.
TEST(ResidentSeat, EverythingTheProgramStartedEndsWithTheSeat) {
  vt::SeatRig rig;
  json answer = rig.connect("claude");
  ASSERT_EQ(answer["ok"], true);
  vt::Pending turn(rig.app(), "resident_send", {{"text", "#strays"}});
  // The record lists the pids of the processes the fake started. Disconnecting before it is
  // written would leave nothing to check.
  ASSERT_TRUE(wait_for([&] { return !rig.record("strays").empty(); }));
  const json strays = rig.record("strays")[0];
  EXPECT_EQ(rig.call("resident_disconnect"), (json{{"ok", true}, {"stopped", true}}));
  // Unlike after a stop, the open turn is refused: its seat is gone, so there is no result it
  // could count as.
  EXPECT_EQ(turn.get(), refused("The seat was disconnected, so this turn was abandoned."));
  for (const json& p : strays) EXPECT_TRUE(wait_for([&] { return vt::process_gone(p.get<pid_t>()); }, 10s)) << p;
  EXPECT_TRUE(vt::process_gone(answer["pid"].get<pid_t>()));
  EXPECT_EQ(rig.call("resident_disconnect"), (json{{"ok", true}, {"stopped", false}}));
  EXPECT_EQ(rig.call("resident_stop"), (json{{"ok", true}, {"stopped", false}, {"note", "no seat is connected"}}));
  EXPECT_EQ(rig.call("resident_steer", {{"text", "x"}}),
            refused("No seat is connected, so there is nothing to steer."));
  // The text is checked before the seat: with no seat connected, blank text still gets the
  // complaint about the text.
  EXPECT_EQ(rig.call("resident_steer", {{"text", "  "}}), refused("There was nothing to steer with."));
}

// Codex is spoken to in numbered messages, and the first three are pinned as text. Turns,
// steering, a failure and a stop then follow over the same connection.
TEST(ResidentSeat, CodexIsIntroducedByteForByteAndItsTurnsEditTheBoard) {
  vt::SeatRig rig;
  json answer = rig.connect("codex", {{"web", true}, {"fast", true}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(cmdline_of(answer["pid"].get<pid_t>()).back(), "--stdio");
  std::vector<json> in = rig.record("codex-stdin");
  // At least three, since the program may have been sent more by the time the record is read.
  ASSERT_GE(in.size(), 3u);
  // Comparing the dumped text also fixes the order of the members, which a comparison of objects
  // would not make plain. The next message has no id: it is a notification and gets no answer.
  EXPECT_EQ(
      in[0].dump(),
      R"({"method":"initialize","id":1,"params":{"clientInfo":{"name":"vantrel","title":"Vantrel","version":"1.1.0"},"capabilities":{}}})");
  EXPECT_EQ(in[1].dump(), R"({"method":"initialized","params":{}})");
  const std::string cwd = resolve_runtime_home().value();
  // The thread is set up with the program's own shell, hooks and apps off, and the board server in
  // their place. The environment variables are passed on by name, so the token does not appear in
  // the message.
  EXPECT_EQ(
      in[2].dump(),
      std::string(R"({"method":"thread/start","id":2,"params":{"ephemeral":true,"cwd":)") + json(cwd).dump() +
          R"(,"approvalPolicy":"never","sandbox":"read-only","model":"gpt-5.1-codex","config":{"web_search":"cached",)"
          R"("features.shell_tool":false,"features.shell_snapshot":false,"features.multi_agent":false,"features.apps":false,)"
          R"("features.goals":false,"features.hooks":false,"features.remote_plugin":false,"features.view_image":false,)"
          R"("mcp_servers":{"vantrel":{"command":)" +
          json(VANTREL_EXE).dump() +
          R"(,"args":["--resident-mcp-stdio"],"env_vars":["VANTREL_RESIDENT_MCP_PORT","VANTREL_RESIDENT_MCP_TOKEN"],)"
          R"("default_tools_approval_mode":"approve","startup_timeout_sec":30,"tool_timeout_sec":120},)"
          R"("vantrel-board":{"url":"http://127.0.0.1:8791/mcp","enabled":false}},"service_tier":"fast"},)"
          R"("developerInstructions":)" +
          json(seat_instructions(true)).dump() + "}}");
  // A default choice has neither web nor fast. The web setting is then written out as disabled,
  // whereas the service tier is left out altogether.
  EXPECT_EQ(codex_thread_params(SeatChoice{})["config"]["web_search"], "disabled");
  EXPECT_FALSE(codex_thread_params(SeatChoice{})["config"].contains("service_tier"));

  EXPECT_EQ(rig.call("resident_send", {{"text", "hi"}}), (json{{"ok", true}, {"text", "Added a card: hi"}}));
  EXPECT_EQ(rig.cards_added(), (std::vector<json>{{{"text", "hi"}}}));
  // The effort goes with the turn: the thread message above has none.
  EXPECT_EQ(rig.record("codex-turns")[0]["effort"], "high");
  EXPECT_EQ(rig.call("resident_status")["toolsFailed"], "");

  EXPECT_EQ(rig.call("resident_steer", {{"text", "x"}}),
            refused("Nothing is running, so there is no turn to steer. Send it instead."));
  vt::Pending steered(rig.app(), "resident_send", {{"text", "#steer go"}});
  // Steering needs a turn that the program has confirmed, so the test waits for that event and not
  // just for the send.
  ASSERT_TRUE(wait_for([&] { return rig.call("resident_status")["lastEvent"] == "turn/started"; }));
  EXPECT_EQ(rig.call("resident_steer", {{"text", " also this "}}), (json{{"ok", true}, {"steered", true}}));
  // The steered text joins the running turn, so there is one answer for both and it comes to the
  // first sender.
  EXPECT_EQ(steered.get(), (json{{"ok", true}, {"text", "Added a card: #steer go (steered: also this)"}}));

  EXPECT_EQ(rig.call("resident_send", {{"text", "#fail"}}), refused("the fake failed on purpose"));
  EXPECT_EQ(rig.call("resident_status")["lastError"], "the fake failed on purpose");

  // A stopped turn's interruption arrives after the next turn began: it is tossed.
  vt::Pending late(rig.app(), "resident_send", {{"text", "#late"}});
  ASSERT_TRUE(wait_for([&] { return rig.call("resident_status")["lastEvent"] == "turn/started"; }));
  EXPECT_EQ(rig.call("resident_stop")["askedTheProgram"], true);
  EXPECT_EQ(late.get()["stopped"], true);
  EXPECT_EQ(rig.call("resident_send", {{"text", "after"}}), (json{{"ok", true}, {"text", "Added a card: after"}}));
  json tossed = rig.call("resident_status")["tossed"];
  EXPECT_EQ(tossed["reason"], "Codex stopped this turn before it finished.");
  bool interrupted = false;
  // The interrupt has to name both the thread and the turn. Its ids start at 900000, well away
  // from the low numbers of the handshake, so the replies cannot be mixed up.
  for (const json& m : rig.record("codex-stdin"))
    interrupted = interrupted || (m.value("method", "") == "turn/interrupt" && m["params"]["threadId"] == "thr_fake" &&
                                  m["params"]["turnId"].get<std::string>().starts_with("turn_") &&
                                  m["id"].get<std::uint64_t>() >= 900000);
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(rig.call("resident_steer", {{"text", "x"}}),
            refused("Nothing is running, so there is no turn to steer. Send it instead."));
}

// A connect that fails halfway must clean up before it answers. The last part is different: the
// start succeeds and the turn is refused, which leaves a connected seat that is not busy.
TEST(ResidentSeat, ACodexThatFailsItsStartLeavesNothingRunning) {
  // Only the silent program is given a short wait: node starting on a busy machine is not.
  SeatTimings t = vt::quick_seat_timings();
  SeatTimings short_init = t;
  short_init.codex_initialize = 4000ms;
  struct Case {
    const char* var;
    const char* value;
    std::string reason;
  };
  for (const Case& c : {Case{"FAKE_CODEX_INIT", "silent", "Codex did not answer initialize in time."},
                        Case{"FAKE_CODEX_THREAD", "none", "Codex started a thread with no id."},
                        Case{"FAKE_CODEX_THREAD", "number", "Codex started a thread with no id."}}) {
    // The variable is set before the rig is built and the program started, so that the fake
    // inherits it, and it is undone at the end of each round.
    vt::ScopedEnv mode(c.var, c.value);
    vt::SeatRig rig(std::string(c.value) == "silent" ? short_init : t);
    EXPECT_EQ(rig.connect("codex"), refused(c.reason)) << c.value;
    const std::vector<json> starts = rig.record("codex-starts");
    ASSERT_EQ(starts.size(), 1u);
    // There is no wait here: by the time the refusal has been answered, the program must already
    // be gone.
    EXPECT_TRUE(vt::process_gone(starts[0]["pid"].get<pid_t>()));
    EXPECT_EQ(rig.call("resident_status")["connected"], false);
  }
  vt::ScopedEnv refuse("FAKE_CODEX_REFUSE", "turn/start");
  vt::SeatRig rig(t);
  ASSERT_EQ(rig.connect("codex")["ok"], true);
  EXPECT_EQ(rig.call("resident_send", {{"text", "hi"}}), refused("Codex refused turn/start: the fake refuses turns"));
  json status = rig.call("resident_status");
  // A refused turn must be closed again, or later messages would be turned away as if the seat
  // were still working.
  EXPECT_EQ(status["busy"], false);
  EXPECT_EQ(status["lastError"], "Codex refused turn/start: the fake refuses turns");
}

// Everything that can refuse a Codex start because of its configuration is checked before the
// running seat is touched, so a failed switch costs the user nothing.
TEST(ResidentSeat, ARefusedCodexConnectLeavesTheRunningSeatAsItWas) {
  vt::SeatRig rig;
  json claude = rig.connect("claude");
  ASSERT_EQ(claude["ok"], true);
  const std::string codex_home = rig.root() + "/codex-home";
  ::mkdir(codex_home.c_str(), 0755);
  vt::write_text(codex_home + "/config.toml", "model = \"x\"\n\n  [mcp_servers.\"vantrel\"]\ncommand = \"old\"\n");
  vt::ScopedEnv home("CODEX_HOME", codex_home);
  EXPECT_EQ(
      rig.connect("codex"),
      refused(codex_home + "/config.toml declares its own [mcp_servers.vantrel] table at line 3. Vantrel supplies "
                           "that server itself every time it starts Codex, and Codex merges the two into one entry "
                           "it then rejects. Delete that table from the file \u2014 Codex still gets Vantrel's tools "
                           "without it."));
  json status = rig.call("resident_status");
  EXPECT_EQ(status["connected"], true);
  // The same pid shows that the first program was kept and not started again.
  EXPECT_EQ(status["pid"], claude["pid"]);
  EXPECT_EQ(rig.call("resident_send", {{"text", "still here"}})["ok"], true);

  // Only the first home with a config.toml is read.
  vt::write_text(codex_home + "/config.toml", "[[mcp_servers.vantrel]]\n");
  ::mkdir((rig.root() + "/home/.codex").c_str(), 0755);
  vt::write_text(rig.root() + "/home/.codex/config.toml", "[mcp_servers.vantrel]\n");
  // This connect succeeds with both files in place: double brackets open an array of tables, not
  // the table that is refused, and the file under the home directory, which does have that table,
  // is passed over.
  EXPECT_EQ(rig.connect("codex")["ok"], true);
  EXPECT_TRUE(wait_for([&] { return vt::process_gone(claude["pid"].get<pid_t>()); }));
}

// During the handshake there is a program but no connected seat yet. A disconnect must reach it
// all the same, and the waiting connect has to be told why it failed.
TEST(ResidentSeat, ADisconnectDuringTheHandshakeEndsTheProgramBeingStarted) {
  SeatTimings t = vt::quick_seat_timings();
  // This is far longer than the test's own 30 second waits, so the disconnect and not a timeout is
  // what ends the handshake.
  t.codex_initialize = 60000ms;
  vt::ScopedEnv silent("FAKE_CODEX_INIT", "silent");
  vt::SeatRig rig(t);
  vt::Pending connecting(rig.app(), "resident_connect",
                         {{"provider", "codex"}, {"model", "gpt-5"}, {"effort", ""}, {"web", false}});
  // One message in the record is the initialize, which the silent fake leaves unanswered, so the
  // connect is now waiting for the reply.
  ASSERT_TRUE(wait_for([&] { return rig.record("codex-stdin").size() == 1; }));
  EXPECT_EQ(rig.call("resident_disconnect"), (json{{"ok", true}, {"stopped", true}}));
  EXPECT_EQ(connecting.get(), refused("The seat was disconnected while Codex was starting, so it was stopped."));
  EXPECT_TRUE(vt::process_gone(rig.record("codex-starts")[0]["pid"].get<pid_t>()));
  EXPECT_EQ(rig.call("resident_status")["connected"], false);
}

// Both connects are sent without waiting for each other. They must both succeed, one after the
// other, with the later one replacing the seat of the earlier.
TEST(ResidentSeat, ConnectsRunOneAtATimeAndLeaveOneSeat) {
  vt::SeatRig rig;
  vt::Pending a(rig.app(), "resident_connect",
                {{"provider", "claude"}, {"model", "claude-opus-5"}, {"effort", ""}, {"web", false}});
  vt::Pending b(rig.app(), "resident_connect",
                {{"provider", "codex"}, {"model", "gpt-5"}, {"effort", ""}, {"web", false}});
  json ra = a.get(), rb = b.get();
  ASSERT_EQ(ra["ok"], true) << ra.dump();
  ASSERT_EQ(rb["ok"], true) << rb.dump();
  const pid_t pa = ra["pid"].get<pid_t>(), pb = rb["pid"].get<pid_t>();
  // Which connect goes first is left open, so the survivor is worked out from the processes and
  // then compared with what the status reports.
  const pid_t alive = vt::process_gone(pa) ? pb : pa;
  EXPECT_TRUE(wait_for([&] { return vt::process_gone(alive == pa ? pb : pa); }));
  EXPECT_FALSE(vt::process_gone(alive));
  EXPECT_EQ(rig.call("resident_status")["pid"], alive);
}

// Whether the board tools are loaded is a fact about one program. If it were carried over, the
// second program would be sent a turn it has no tools for.
TEST(ResidentSeat, TurnsAfterAReconnectWaitForThatProgramsOwnBoardTools) {
  vt::SeatRig rig;
  ASSERT_EQ(rig.connect("claude")["ok"], true);
  ASSERT_EQ(rig.call("resident_send", {{"text", "first"}})["ok"], true);
  // The second program never fetches its tools: a short wait is enough to see the send refused.
  SeatTimings t = vt::quick_seat_timings();
  t.tools_wait = 1500ms;
  // The timings are replaced while the rig is in use, after the first program had the normal wait
  // for its tools.
  set_seat_timings(t);
  vt::ScopedEnv skip("FAKE_CLAUDE_SKIP_TOOLS", "1");
  ASSERT_EQ(rig.connect("claude")["ok"], true);
  EXPECT_EQ(rig.call("resident_send", {{"text", "second"}}),
            refused("Claude Code's board tools did not finish loading. Reconnect the seat."));
  // Still the one card from the first program: the refused message did not reach the board.
  EXPECT_EQ(rig.cards_added().size(), 1u);
}

// Signing in is left to Claude Code's own program. While that runs, the status keeps reporting the
// seat as installed, even when its cached state is being looked up again.
TEST(ResidentSeat, SignInStartsClaudeCodesOwnProgramAndTheStatusNeverForgetsIt) {
  vt::SeatRig rig;
  rig.sign_out();
  EXPECT_EQ(rig.call("resident_sign_in"), (json{{"ok", true}, {"started", true}, {"signedIn", false}}));
  ASSERT_TRUE(wait_for([&] { return !rig.record("claude-login").empty(); }));
  const json login = rig.record("claude-login")[0];
  EXPECT_EQ(login["argv"], json::array({"auth", "login", "--claudeai"}));
  // All three streams lead to /dev/null, so the login program neither reads from the app nor
  // writes into its output.
  EXPECT_EQ(login["stdio"], json::array({"/dev/null", "/dev/null", "/dev/null"}));
  // The login needs no board, so it is started without the door's token.
  EXPECT_EQ(login["hasToken"], false);
  // Every poll shows Claude Code installed until the refreshed state says it is signed in.
  bool always_installed = true;
  // The condition does two jobs: it waits for the sign-in and, in each round, notes whether the
  // seat was still shown as installed. A single bad answer in between stays recorded.
  ASSERT_TRUE(wait_for([&] {
    json claude = rig.call("resident_status")["seats"]["claude"];
    always_installed = always_installed && claude["installed"] == true;
    return claude["signedIn"] == true;
  }));
  EXPECT_TRUE(always_installed);
  // With the seat signed in already, the call is fine but starts no program.
  EXPECT_EQ(rig.call("resident_sign_in"), (json{{"ok", true}, {"started", false}, {"signedIn", true}}));
  EXPECT_EQ(rig.connect("claude")["ok"], true);
  ASSERT_EQ(::unlink((rig.root() + "/bin/claude").c_str()), 0);
  EXPECT_EQ(rig.call("resident_sign_in"), refused("Claude Code is not installed on this machine."));
}

// The empty status has a fixed shape, so a reader can rely on these members before a seat was ever
// connected.
TEST(ResidentSeat, StatusWithNoSeatEverConnected) {
  vt::SeatRig rig;
  json status = rig.call("resident_status");
  std::vector<std::string> keys;
  // The keys are collected in the order they were written, so the comparison covers their order as
  // well, and a `provider` or `pid` without a seat would show up as an extra key.
  for (auto& [k, v] : status.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "connected", "ended", "busy", "lastEvent", "lastError", "stderrTail",
                                            "progress", "toolsFailed", "stop", "tossed", "stopOwed", "seats"}));
  EXPECT_EQ(status["progress"], nullptr);
  EXPECT_EQ(status["tossed"], nullptr);
  EXPECT_EQ(status["stop"], (json{{"seq", 0}, {"askedAtMs", 0}, {"askedTheProgram", false}}));
  // Nothing is known yet: the poll starts a lookup and never waits for it.
  EXPECT_EQ(status["seats"], (json{{"claude", {{"installed", false}}}, {"codex", {{"installed", false}}}}));
  ASSERT_TRUE(wait_for([&] { return rig.call("resident_status")["seats"]["codex"]["installed"] == true; }));
  // For Codex the sign-in state is null, neither true nor false: the program was found, but the
  // status makes no statement about its sign-in.
  EXPECT_EQ(rig.call("resident_status")["seats"]["codex"], (json{{"installed", true},
                                                                 {"path", rig.root() + "/bin/codex"},
                                                                 {"source", "PATH"},
                                                                 {"version", "codex-cli 0.10.0"},
                                                                 {"signedIn", nullptr}}));
}

// The same commands are run through the prober as a separate program, in one session and one after
// the other, with the waits taken from a file named in the environment.
TEST(ResidentSeat, TheProberRunsEverySeatCommandWithTheTestBuildsSeatWaits) {
  const std::string root = vt::scratch_dir();
  for (const char* d : {"/bin", "/records", "/base"}) ::mkdir((root + d).c_str(), 0755);
  ::symlink((std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/fake_claude.js").c_str(), (root + "/bin/claude").c_str());
  // No page answers the door here, so the program never gets its board tools: the send's wait
  // for them is the switch's, not the product's 8 seconds.
  vt::write_text(root + "/timings.json", R"({"toolsWaitMs": 300, "probeMs": 5000})");
  const std::string out_path = root + "/out";
  const std::string prober = std::string(VANTREL_BINARY_DIR) + "/tools/prober";
  // Nine commands, some followed by their arguments as JSON. The order matters: the connect in
  // second place provides the seat for the six commands after it.
  const std::vector<std::string> words = {
      prober,
      "--startup",
      "--app-exe",
      VANTREL_EXE,
      "resident_status",
      "resident_connect",
      R"({"provider":"claude","model":"claude-opus-5[1m]","effort":"high","web":false})",
      "resident_session",
      "resident_send",
      R"({"text":"hi"})",
      "resident_steer",
      R"({"text":"x"})",
      "resident_stop",
      "resident_sign_in",
      "resident_disconnect",
      "resident_status"};
  // A child is forked so that the changed PATH and the other variables hold for the prober alone
  // and not for the tests that follow.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    ::setenv("LOCALAPPDATA", (root + "/base").c_str(), 1);
    ::setenv("PATH", (root + "/bin:" + std::string(std::getenv("PATH"))).c_str(), 1);
    ::setenv("FAKE_SEAT_DIR", (root + "/records").c_str(), 1);
    ::setenv("VANTREL_TEST_SEAT_TIMINGS", (root + "/timings.json").c_str(), 1);
    // The pointers borrow the strings in `words`, which live on until execv replaces the process.
    // The list has to end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    ::execv(prober.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  std::vector<json> answers;
  // The prober prints other lines too. The prefix "answer: " is eight characters long, and what
  // follows it is the JSON.
  for (const std::string& line : vt::lines_of(vt::read_text(out_path)))
    if (line.starts_with("answer: ")) answers.push_back(json::parse(line.substr(8)));
  // One answer for each of the nine commands, in their order, which is what the indexes below
  // stand on.
  ASSERT_EQ(answers.size(), 9u) << vt::read_text(out_path);
  EXPECT_EQ(answers[0]["connected"], false);
  EXPECT_EQ(answers[1]["ok"], true) << answers[1].dump();
  EXPECT_EQ(answers[2]["connected"], true);
  EXPECT_EQ(answers[2]["pid"], answers[1]["pid"]);
  // The wait for the tools came from the file, 300 ms, and the send was refused when it had
  // passed.
  EXPECT_EQ(answers[3], refused("Claude Code's board tools did not finish loading. Reconnect the seat."));
  EXPECT_EQ(
      answers[4],
      refused("Claude Code has no way to steer a turn that is already running. Stop it, then say the new thing."));
  // The refused send left no turn open, so there is nothing to stop.
  EXPECT_EQ(answers[5], (json{{"ok", true}, {"stopped", false}, {"note", "nothing was running"}}));
  EXPECT_EQ(answers[6], (json{{"ok", true}, {"started", false}, {"signedIn", true}}));
  EXPECT_EQ(answers[7], (json{{"ok", true}, {"stopped", true}}));
  EXPECT_EQ(answers[8]["connected"], false);
  // The pid comes from the connect's answer: after the disconnect and the end of the prober, no
  // program may be left behind.
  EXPECT_TRUE(vt::process_gone(answers[1]["pid"].get<pid_t>()));
}
