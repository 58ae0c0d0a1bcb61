/*
 * Checks the way a page command travels from its name and JSON arguments to an answer: the table
 * lookup, the argument check, the state check, the thread the body runs on, and the log record a
 * failure leaves. StartedApp registers the media, seat and door states that bodies need, while a
 * plain FakeApp shows what happens without them. Tests pass their own callback to dispatch_command
 * when the answering thread or the order matters, and use vt::call when only the answer does.
 * Tests that count log records run in a fresh process, because the shell log is configured once
 * for a whole process.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "commands/commands.h"
#include "common/text.h"
#include "door/door.h"
#include "host/log.h"
#include "media/media.h"
#include "seats/seat_bridge.h"
#include "test_support.h"

using namespace vantrel;

namespace {

// Every page command of the app, as the page and the other subsystems name them.
const std::vector<std::string> kAllCommands = {
    "build_stamp",
    "shell_log_path",
    "log_page_problem",
    "quit_application",
    "quit_hold",
    "store_home",
    "store_read",
    "store_write",
    "store_append",
    "store_remove",
    "store_list",
    "store_snapshot",
    "store_write_atomic",
    "store_read_reconciled",
    "store_sweep_temps",
    "open_store_home",
    "store_root_report",
    "set_store_root",
    "clear_store_root",
    "pick_store_root",
    "reveal_in_folder",
    "choose_save_path",
    "choose_board_to_open",
    "read_chosen_text",
    "save_asset_copy",
    "save_bytes_copy",
    "write_archive_copy",
    "read_bundle_head",
    "restore_bundle_assets",
    "media_status",
    "media_asset_info",
    "media_hydrate_asset",
    "media_store_bytes",
    "media_store_path",
    "media_store_url",
    "board_door_address",
    "board_door_status",
    "door_ready",
    "door_result",
    "resident_connect",
    "resident_disconnect",
    "resident_send",
    "resident_stop",
    "resident_steer",
    "resident_status",
    "resident_sign_in",
    "resident_session",
    "seat_catalog",
    "cursor_send",
    "acp_start",
    "acp_prompt",
    "acp_cancel",
    "acp_set_config_option",
    "acp_stop",
    "acp_status",
    "acp_session",
    "dictation_start",
    "dictation_stop",
    "dictation_status",
    "dictation_language_catalog",
    "dictation_model_download",
    "dictation_model_cancel",
    "dictation_model_remove",
    "input_devices",
    "output_devices",
    "set_output_device",
    "speak_text",
    "speech_stop",
    "voice_package_catalog",
    "voice_package_download",
    "voice_package_cancel",
    "voice_package_remove",
    "voice_package_preview",
    "clip_record_start",
    "clip_record_stop",
    "clip_record_cancel",
    "clip_record_status",
    "clip_transcribe",
    "clip_export_mp3",
};

// Gives a marker instead of failing when there is no answer, when the answer is not a refusal, or
// when its value is not text. The caller's comparison then prints a readable mismatch, where
// reading an empty optional would be undefined and get on a non-string would throw. A plain value
// holding the expected sentence also yields the marker, so the right words with the wrong kind do
// not pass.
std::string refusal_text(const vt::Call& c) {
  if (!c.answer || c.answer->kind != Answer::Kind::Refusal || !c.answer->value.is_string()) return "<not a sentence>";
  return c.answer->value.get<std::string>();
}

// A host with every state the start-up registers.
struct StartedApp : vt::FakeApp {
  // States are registered by type and read back the same way:
  // DoorResultHandsTheReplyToTheWaitingCall fetches this very DoorState with state<DoorState>().
  StartedApp() {
    manage<MediaHost>(std::make_shared<MediaHost>(open_media_root(vt::scratch_dir())));
    manage<SeatBridge>(std::make_shared<SeatBridge>());
    auto door = std::make_shared<DoorState>("door-x", "bridge-y", OpenDoor{});
    // door_ready starts the bridge child: a program that ends at once, never this test binary.
    door->bridge_program = "/bin/true";
    // Ports below 1024 are closed to ordinary users on Linux by default, so a bridge of a running
    // app is not expected on port 1.
    door->desktop_ai_port = 1;
    door->health_window = std::chrono::milliseconds(0);
    manage<DoorState>(door);
  }
};

}  // namespace

// Compares the table with the hand-written list in both directions, so a row that is missing,
// extra or renamed fails here.
TEST(Dispatcher, TableHoldsExactlyTheAppsCommands) {
  std::set<std::string> names;
  // insert reports false for a name already present. Without this check a doubled row would
  // collapse in the set and pass both comparisons below.
  for (const CommandRow& r : command_table()) EXPECT_TRUE(names.insert(r.name).second) << "twice: " << r.name;
  // The literal count makes a new command a deliberate change: adding it to the table and to
  // kAllCommands alike still fails until this number is raised.
  EXPECT_EQ(names.size(), 79u);
  EXPECT_EQ(names, std::set<std::string>(kAllCommands.begin(), kAllCommands.end()));
  // The set above is filled by walking the table, so the lookup by name needs its own check.
  for (const std::string& n : kAllCommands) EXPECT_NE(find_command(n), nullptr) << n;
}

// Tests each row twice over: the mode it declares, then the thread its answer really comes from.
// Rows outside the three sets are expected to run at once; with 79 commands, 29 tasks, 6 own
// threads and 11 in order, that leaves 33. A new command that does not run at once must be added
// to its set here.
TEST(Dispatcher, EachCommandRunsAtOnceOrAsATaskAsItsOwnerSays) {
  // The app's command table: rows that run as tasks, and arms that live in the dispatcher.
  const std::set<std::string> tasks = {"read_chosen_text",
                                       "save_asset_copy",
                                       "save_bytes_copy",
                                       "write_archive_copy",
                                       "read_bundle_head",
                                       "restore_bundle_assets",
                                       "media_hydrate_asset",
                                       "media_store_bytes",
                                       "media_store_path",
                                       "media_store_url",
                                       "board_door_status",
                                       "resident_stop",
                                       "resident_status",
                                       "resident_session",
                                       "seat_catalog",
                                       "acp_start",
                                       "acp_prompt",
                                       "acp_cancel",
                                       "acp_set_config_option",
                                       "acp_stop",
                                       "acp_status",
                                       "acp_session",
                                       "dictation_status",
                                       "dictation_model_remove",
                                       "voice_package_catalog",
                                       "voice_package_remove",
                                       "clip_record_stop",
                                       "clip_export_mp3",
                                       "clip_transcribe"};
  // Commands that may wait minutes on an agent program: a thread each, so the workers stay free.
  const std::set<std::string> own_thread = {"resident_connect", "resident_disconnect", "resident_send",
                                            "resident_steer",   "resident_sign_in",    "cursor_send"};
  // The store's file commands read and verify whole boards: never on the caller's thread, and
  // one at a time in the order they came. A change of projects folder joins them, so it never
  // passes a write the page sent before it.
  const std::set<std::string> in_order = {
      "store_read",        "store_write",    "store_append",       "store_remove",
      "store_list",        "store_snapshot", "store_write_atomic", "store_read_reconciled",
      "store_sweep_temps", "set_store_root", "clear_store_root"};
  // The bodies really run below, store_remove and clear_store_root among them, so the environment
  // has to point at a scratch folder first. Being declared before app, this is also destroyed
  // after it, so the variable is not put back while app still exists.
  vt::ScopedEnv lad("LOCALAPPDATA", vt::scratch_dir());
  StartedApp app;
  for (const CommandRow& row : command_table()) {
    const std::string name = row.name;
    // Comparing two booleans tests both directions: a listed row that has another mode fails, and
    // so does an unlisted row that has this one.
    EXPECT_EQ(row.runs == Runs::Task, tasks.count(name) == 1) << name;
    EXPECT_EQ(row.runs == Runs::InOrder, in_order.count(name) == 1) << name;
    EXPECT_EQ(row.runs == Runs::Own, own_thread.count(name) == 1) << name;
    if (name == "quit_application") continue;  // would begin this process's exit
    // Run for real: an at-once row answers on the calling thread, a task from a worker.
    json args = json::object();
    // Fills in the required arguments with the smallest value of their declared type, so
    // door_result gets id 1 and reply 1. Optional ones are left out. Whether the body likes the
    // value does not matter, since a refusal is an answer too and only its thread is looked at.
    for (const ArgRow& a : row.args)
      if (!a.optional)
        args[a.key] = a.type == ArgType::Text || a.type == ArgType::Base64 ? json("x")
                      : a.type == ArgType::List                            ? json::array()
                      : a.type == ArgType::Map                             ? json::object()
                                                                           : json(1);
    // The mutex, condition variable and result are shared pointers copied into the callback. If
    // the wait below times out, ASSERT_TRUE leaves the test while the command may still be
    // running, and a late answer must not touch dead locals.
    auto mu = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    // Empty until the answer arrives, which is what the wait tests for.
    auto on = std::make_shared<std::optional<std::thread::id>>();
    ASSERT_TRUE(dispatch_command(app, name, args, [=](Answer) {
      std::lock_guard<std::mutex> lock(*mu);
      *on = std::this_thread::get_id();
      cv->notify_all();
    })) << name;
    // Locked only after dispatch_command has returned. An at-once row calls the callback on this
    // same thread, and std::mutex cannot be locked twice by one thread, so taking it earlier would
    // hang those rows.
    std::unique_lock<std::mutex> lock(*mu);
    // The predicate is tested before sleeping, so an answer that came before the wait, as with an
    // at-once row, is not missed.
    ASSERT_TRUE(cv->wait_for(lock, std::chrono::seconds(10), [&] { return on->has_value(); })) << name;
    // Again an equality of booleans: an at-once row must answer on this thread, and a row of
    // another mode must not.
    EXPECT_EQ(**on == std::this_thread::get_id(), row.runs == Runs::AtOnce) << name;
  }
}

// Lookup does no trimming, case folding or prefix matching. For an unknown name dispatch_command
// returns false and leaves the callback uncalled, so its caller has to produce the answer, using
// command_not_found_text.
TEST(Dispatcher, NamesMatchExactly) {
  vt::FakeApp app;
  for (const char* name : {"Shell_log_path", "shell_log_path ", " build_stamp", "build", "BUILD_STAMP", "", "nope"}) {
    bool resolved = false;
    EXPECT_FALSE(dispatch_command(app, name, json::object(), [&](Answer) { resolved = true; })) << name;
    EXPECT_FALSE(resolved) << name;
  }
  EXPECT_EQ(command_not_found_text("Shell_log_path"), "Command Shell_log_path not found");
  // The byte FF cannot occur in UTF-8. It comes out as EF BF BD, the replacement character U+FFFD,
  // which keeps the sentence valid text that can be put into JSON.
  EXPECT_EQ(command_not_found_text("x\xFF"), "Command x\xEF\xBF\xBD not found");
}

// Pins the exact refusal sentences of the argument check, which differ for a missing key, a value
// of the wrong type and a number out of range.
TEST(Dispatcher, ArgumentRefusals) {
  StartedApp app;
  struct Case {
    std::string name;
    json args;
    std::string refusal;
  };
  for (const Case& c : {
           // Required keys are checked in order and the first problem is the one reported: with
           // kind given the sentence names detail, while an empty object, or null in place of the
           // arguments, stops at kind. A key that is present but null counts as the wrong type,
           // not as missing. For a u64, -1 is an invalid value because it is an integer outside
           // the range, whereas 1.5 and the text 7 are invalid types; digits in a string are not
           // converted. An optional argument such as expect is still checked when it is given.
           Case{"log_page_problem", {{"kind", "error"}}, "command log_page_problem missing required key detail"},
           Case{"log_page_problem", json::object(), "command log_page_problem missing required key kind"},
           Case{"log_page_problem", nullptr, "command log_page_problem missing required key kind"},
           Case{"log_page_problem",
                {{"kind", 5}, {"detail", "x"}},
                "invalid args `kind` for command `log_page_problem`: invalid type: integer `5`, expected a string"},
           Case{"log_page_problem",
                {{"kind", "e"}, {"detail", nullptr}},
                "invalid args `detail` for command `log_page_problem`: invalid type: null, expected a string"},
           Case{"log_page_problem",
                {{"kind", true}, {"detail", "x"}},
                "invalid args `kind` for command `log_page_problem`: invalid type: boolean `true`, expected a string"},
           Case{"log_page_problem",
                {{"kind", json::array()}, {"detail", "x"}},
                "invalid args `kind` for command `log_page_problem`: invalid type: sequence, expected a string"},
           Case{"door_result", {{"reply", 1}}, "command door_result missing required key id"},
           Case{"door_result",
                {{"id", -1}, {"reply", 1}},
                "invalid args `id` for command `door_result`: invalid value: integer `-1`, expected u64"},
           Case{"door_result",
                {{"id", 1.5}, {"reply", 1}},
                "invalid args `id` for command `door_result`: invalid type: floating point `1.5`, expected u64"},
           Case{"door_result",
                {{"id", "7"}, {"reply", 1}},
                "invalid args `id` for command `door_result`: invalid type: string \"7\", expected u64"},
           Case{"door_result", {{"id", 7}}, "command door_result missing required key reply"},
           Case{"store_write_atomic",
                {{"name", "a"}, {"text", "b"}, {"kind", 1}},
                "invalid args `kind` for command `store_write_atomic`: invalid type: integer `1`, expected a string"},
           Case{"store_write_atomic",
                {{"name", "a"}, {"text", "b"}, {"expect", "sha256:x"}},
                "invalid args `expect` for command `store_write_atomic`: invalid type: string \"sha256:x\", expected a "
                "sequence"},
           Case{"write_archive_copy",
                {{"path", "/x"}, {"entries", json::object()}},
                "invalid args `entries` for command `write_archive_copy`: invalid type: map, expected a sequence"},
           Case{"speak_text",
                {{"request", "hello"}},
                "invalid args `request` for command `speak_text`: invalid type: string \"hello\", expected a map"},
           Case{"dictation_stop",
                {{"flush", "yes"}},
                "invalid args `flush` for command `dictation_stop`: invalid type: string \"yes\", expected a boolean"},
       }) {
    vt::Call r = vt::call(app, c.name, c.args);
    // A refused call still counts as handled, because the name was found. That separates it from
    // an unknown command, where nothing answers.
    EXPECT_TRUE(r.handled) << c.name;
    EXPECT_EQ(refusal_text(r), c.refusal) << c.name << " " << c.args.dump();
  }
  // A long mistyped value is quoted only in part.
  vt::Call r = vt::call(app, "door_result", {{"id", std::string(10000, 'z')}, {"reply", 1}});
  // The bound covers the whole sentence, fixed words included, so a page cannot get 10,000
  // characters echoed back to it.
  EXPECT_LT(refusal_text(r).size(), 200u);
}

// For an optional argument, null means the same as leaving it out. A required text argument treats
// null as a wrong type instead, as ArgumentRefusals shows.
TEST(Dispatcher, OptionalArgumentsAcceptMissingAndNull) {
  StartedApp app;
  // Past the argument check these reach the media store.
  for (const json& args : {json{{"base64", "QQ=="}}, json{{"base64", "QQ=="}, {"declaredMime", nullptr}},
                           json{{"base64", "Qg=="}, {"declaredMime", "text/plain"}, {"fence", nullptr}}}) {
    vt::Call r = vt::call(app, "media_store_bytes", args);
    ASSERT_TRUE(r.answer.has_value());
    // Only a refusal is ruled out here. What the media store makes of the bytes is not this test's
    // concern.
    EXPECT_NE(r.answer->kind, Answer::Kind::Refusal) << r.answer->value.dump();
  }
  // The reply of door_result is required but may be null: the key has to be there, and its value
  // is passed on as it is. That no call waits under id 3 does not turn the answer into a refusal.
  vt::Call r = vt::call(app, "door_result", {{"id", 3}, {"reply", nullptr}});
  ASSERT_TRUE(r.answer.has_value());
  EXPECT_EQ(r.answer->kind, Answer::Kind::Value);
}

// The two null tests are compared for inequality, which works as an exclusive or: a row must set
// body or takes, and one that sets both or neither fails.
TEST(Dispatcher, EveryRowHasABody) {
  for (const CommandRow& row : command_table())
    EXPECT_TRUE((row.body != nullptr) != (row.takes != nullptr)) << row.name;
}

// The arguments passed here satisfy the argument check, so each refusal can only come from the
// state that was not registered. Every state has its own sentence, and a task row such as
// resident_status is refused in the same way.
TEST(Dispatcher, MissingStateIsRefusedBeforeTheBody) {
  vt::FakeApp bare;
  EXPECT_EQ(refusal_text(vt::call(bare, "door_result", {{"id", 1}, {"reply", 1}})),
            "The board door is not open in this session, so nothing was done.");
  EXPECT_EQ(refusal_text(vt::call(bare, "media_status")),
            "Media storage has not finished starting, so nothing was done. Try again in a moment.");
  EXPECT_EQ(refusal_text(vt::call(bare, "resident_status")),
            "The agent seats have not finished starting, so nothing was done. Try again in a moment.");
}

// Pins both modes on one named row each, independently of the expectations listed for the whole
// table.
TEST(Dispatcher, TaskRowsAnswerFromAWorker) {
  StartedApp app;
  std::thread::id answered_on;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  ASSERT_TRUE(dispatch_command(app, "resident_status", json::object(), [&](Answer) {
    std::lock_guard<std::mutex> lock(mu);
    answered_on = std::this_thread::get_id();
    done = true;
    // Notified while the mutex is still held. The waiting test needs that mutex to go on, so it
    // cannot return and destroy cv while notify_all is still using it.
    cv.notify_all();
  }));
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; }));
  EXPECT_NE(answered_on, std::this_thread::get_id());
  // An at-once row answers before dispatch_command returns.
  bool at_once = false;
  // A plain bool without a lock is enough, because the callback has already run on this thread by
  // the time the flag is read.
  dispatch_command(app, "build_stamp", json::object(), [&](Answer) { at_once = true; });
  EXPECT_TRUE(at_once);
}

// Queues 40 pairs of a write and a read on one file, then waits for all 80 answers. If the
// commands could overtake one another, some read would return another round's text.
TEST(Dispatcher, StoreFileCommandsRunOffTheCallersThreadInTheOrderTheyCame) {
  vt::ScopedEnv lad("LOCALAPPDATA", vt::scratch_dir());
  StartedApp app;
  // Writes and reads of one file sent without waiting: each read sees the write before it.
  constexpr int kRounds = 40;
  std::mutex mu;
  std::condition_variable cv;
  // Sized in advance, so each callback fills its own slot and the vector never grows.
  std::vector<std::string> seen(kRounds);
  int answers = 0;
  bool on_caller = false;
  // Kept outside the callbacks, since get_id called inside one names the thread that answers.
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < kRounds; ++i) {
    // The length varies from 0 to 54,000 filler characters: round 13 has 13 % 7 = 6 blocks of 9000
    // and round 14 has none. Quick writes thus follow slow ones, which gives a wrong order a
    // chance to show.
    const std::string text =
        "round " + std::to_string(i) + ";" + std::string(static_cast<std::size_t>(i % 7) * 9000, 'x');
    dispatch_command(app, "store_write", {{"name", "order.json"}, {"text", text}}, [&](Answer) {
      std::lock_guard<std::mutex> lock(mu);
      on_caller = on_caller || std::this_thread::get_id() == caller;
      ++answers;
      cv.notify_all();
    });
    // The round number is captured by value because the loop has moved on by the time the answer
    // comes. The rest is captured by reference and has to outlive the wait below.
    dispatch_command(app, "store_read", {{"name", "order.json"}}, [&, i](Answer a) {
      std::lock_guard<std::mutex> lock(mu);
      on_caller = on_caller || std::this_thread::get_id() == caller;
      // Keeps only the part before the semicolon, so round 8 is compared as "round 8" without its
      // 9000 filler characters. An answer that is not text is dumped instead, so that a failure
      // shows what came back.
      seen[i] = a.value.is_string() ? a.value.get<std::string>().substr(0, a.value.get<std::string>().find(';'))
                                    : a.value.dump();
      ++answers;
      cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(mu);
  // Two answers per round make 80. Once they are in, no callback is left that could still touch
  // the locals.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers == 2 * kRounds; }));
  EXPECT_FALSE(on_caller);
  // Slot i must hold round i exactly: an earlier number would mean the read passed its write, a
  // later one that a following write passed the read.
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(seen[i], "round " + std::to_string(i));
}

TEST(Dispatcher, ShellArms) {
  StartedApp app;
  vt::Call stamp = vt::call(app, "build_stamp");
  ASSERT_TRUE(stamp.answer && stamp.answer->value.is_string());
  // build_stamp answers with JSON carried inside a string, so the text has to be parsed once more
  // before a member can be read.
  EXPECT_EQ(json::parse(stamp.answer->value.get<std::string>())["product"], "Vantrel");

  vt::Call media = vt::call(app, "media_status");
  // Compared as dumped text, so the order of the members is pinned as well as their values. The
  // store counts as available because StartedApp registered one.
  EXPECT_EQ(media.answer->value.dump(), R"({"schemaVersion":1,"available":true,"reason":"","storage":"media-v1"})");
}

// Follows one reply from registration to delivery: await_reply stores a callback under an id, and
// door_result calls it with the reply and takes it out again.
TEST(Dispatcher, DoorResultHandsTheReplyToTheWaitingCall) {
  StartedApp app;
  auto door = app.state<DoorState>();
  json got;
  ASSERT_TRUE(door->await_reply(42, [&](const json& reply) { got = reply; }));
  // An id that is already waited for is refused, and the first callback stays in place; the reply
  // below reaches that one.
  EXPECT_FALSE(door->await_reply(42, [](const json&) {}));
  vt::Call r = vt::call(app, "door_result", {{"id", 42}, {"reply", {{"ok", true}}}});
  EXPECT_TRUE(r.answer->value.is_null());
  EXPECT_EQ(got, json({{"ok", true}}));
  // Nobody waits under 42 any more: dropped, still null.
  got = nullptr;
  // If the callback were still registered, got would now be 5. The command answers null whether or
  // not anybody was waiting, so the page cannot tell the two apart.
  r = vt::call(app, "door_result", {{"id", 42}, {"reply", 5}});
  EXPECT_TRUE(r.answer->value.is_null());
  EXPECT_TRUE(got.is_null());
  // The largest unsigned 64-bit number, 2^64 - 1, must pass the argument check. A refusal would
  // carry a sentence here instead of null.
  r = vt::call(app, "door_result", {{"id", 18446744073709551615ull}, {"reply", 5}});
  EXPECT_TRUE(r.answer->value.is_null());
}

TEST(Dispatcher, ShellLogPathAnswersValidTextOrTheSentence) {
  // Linux allows the byte FF in a file name although it is not valid UTF-8, so a real folder can
  // have a path that cannot be put into an answer unchanged.
  std::string base = vt::scratch_dir() + "/bad\xFF";
  ::mkdir(base.c_str(), 0755);
  vt::ScopedEnv lad("LOCALAPPDATA", base);
  vt::FakeApp app;
  vt::Call r = vt::call(app, "shell_log_path");
  ASSERT_TRUE(r.answer.has_value());
  if (!shell_log().config()) {  // run alone, the log is not configured in this process
    // The answer is a value, not a refusal: the bad byte is replaced in the text, and the path is
    // still reported.
    ASSERT_EQ(r.answer->kind, Answer::Kind::Value);
    EXPECT_EQ(r.answer->value.get<std::string>(), text::lossy_utf8(base) + "/com.orlemokestu.vantrel/shell.log");
  }
  // Overrides the folder set above. The two objects are destroyed in reverse order, so the value
  // from before the test is the last one put back.
  vt::ScopedEnv none("LOCALAPPDATA", "relative");
  if (!shell_log().config()) {
    EXPECT_EQ(refusal_text(vt::call(app, "shell_log_path")),
              "Vantrel cannot keep its runtime home under relative: it is not an absolute path.");
  }
}

TEST(Dispatcher, LogPageProblemWritesOneRecord) {
  std::string dir = vt::shared_scratch_dir();
  // Problems are collected as text and returned, because a failed EXPECT in another process would
  // not count in this one.
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    shell_log().configure({dir + "/shell.log", dir + "/shell.1.log", kShellLogLimit});
    vt::FakeApp app;
    // The blanks around the kind are trimmed, giving step=page-error, and the line break in the
    // detail becomes a space. One problem therefore stays one line of the log.
    auto answer = vt::call(app, "log_page_problem", {{"kind", "  error \t"}, {"detail", "TypeError: x\nat y"}}).answer;
    p.check(answer && answer->value.is_null(), "no null answer");
    // A beat is accepted but leaves no record here, as the count of one below shows.
    vt::call(app, "log_page_problem", {{"kind", "beat"}, {"detail", "seq=1 state=visible"}});
    vt::call(app, "log_page_problem", {{"kind", "error"}});  // refused: nothing written
    auto lines = vt::lines_of(vt::read_text(dir + "/shell.log"));
    p.equal(lines.size(), 1u, "records");
    if (!lines.empty())
      p.check(lines[0].ends_with(" step=page-error outcome=degraded detail=TypeError: x at y"), "record: " + lines[0]);
    return p.text;
  });
}

// An exception that left a worker thread would end the whole process. answer_on_blocking_pool has
// to catch it, log it under the command's name and still give the waiting page an answer.
TEST(Dispatcher, AFailureOnTheBlockingPoolIsLoggedOnceAndAnsweredWithTheFallback) {
  std::string dir = vt::shared_scratch_dir();
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    shell_log().configure({dir + "/shell.log", dir + "/shell.1.log", kShellLogLimit});
    struct Case {
      std::function<Answer()> work;
      json answer;
      const char* record;  // nothing: no record
    };
    // A standard exception is logged with its own message. The thrown int has none, so it is
    // logged as an unknown failure. Work that succeeds passes its own answer through and logs
    // nothing.
    const Case cases[] = {
        {[]() -> Answer { throw std::runtime_error("the disk is on fire"); }, "fallback",
         " step=dispatch outcome=degraded detail=save_bytes_copy: the disk is on fire"},
        {[]() -> Answer { throw 7; }, "fallback",
         " step=dispatch outcome=degraded detail=save_bytes_copy: an unknown failure"},
        {[] { return Answer::of("done"); }, "done", nullptr},
    };
    for (const Case& c : cases) {
      std::error_code ec;
      // Each case starts without a log file, so the count below belongs to that case alone. The
      // overload with an error code is used so that removing fails quietly when no file is there.
      std::filesystem::remove(dir + "/shell.log", ec);
      auto mu = std::make_shared<std::mutex>();
      auto cv = std::make_shared<std::condition_variable>();
      // A vector rather than a single slot, so that a second answer arriving before the check
      // shows up as a count of 2.
      auto got = std::make_shared<std::vector<Answer>>();
      answer_on_blocking_pool("save_bytes_copy", c.work, Answer::refuse("fallback"), [=](Answer a) {
        std::lock_guard<std::mutex> lock(*mu);
        got->push_back(std::move(a));
        cv->notify_all();
      });
      std::unique_lock<std::mutex> lock(*mu);
      // The result needs no check of its own: after a timeout the vector is empty and the next
      // line reports it.
      cv->wait_for(lock, std::chrono::seconds(5), [&] { return !got->empty(); });
      p.equal(got->size(), 1u, "answers");
      if (!got->empty()) p.equal(got->front().value, c.answer, "answer");
      // Read as soon as the answer is in, so the failure must be logged before the answer is
      // given. With the steps the other way round, this count could come out as 0.
      const auto lines = vt::lines_of(vt::read_text(dir + "/shell.log"));
      p.equal(lines.size(), c.record ? 1u : 0u, "records");
      if (c.record && !lines.empty()) p.check(lines[0].ends_with(c.record), "record: " + lines[0]);
    }
    return p.text;
  });
}
