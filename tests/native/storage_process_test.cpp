// Storage commands driven through the real dispatcher in a fresh process (the prober), with
// LOCALAPPDATA pointing at a scratch folder: crashes between any two file steps, refusals,
// the sweep, the start-up state steps, the picker's chosen paths and the projects folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "common/json_text.h"
#include "prober_run.h"
#include "storage/outside_copies.h"
#include "storage/store.h"
#include "storage_fixtures.h"

using namespace storage_test;
using vantrel::json;

namespace {

using vt::prober;
using vt::ProberRun;
const std::string kHomeName = "com.orlemokestu.vantrel";

std::string args_of(const json& j) { return j.dump(); }

}  // namespace

// A child killed by SIGKILL before each file step of a replacement in turn: the next read,
// through the real code in a new process, finds exactly the old bytes or exactly the new ones.
TEST(StorageProcess, KilledBetweenAnyTwoStepsTheNextReadFindsOldOrNew) {
  TempDir base;
  const std::string old_text = board(kIdA, "old"), new_text = board(kIdA, "new");
  const std::string name = kIdA + ".vantrel.json";
  ASSERT_EQ(prober(base.path(), {"store_write_atomic", args_of({{"name", name}, {"text", old_text}})}).exit_code, 0);
  const std::string home = base / kHomeName;

  int killed = 0;
  for (int at = 1; at < 200; ++at) {
    ProberRun crash = prober(base.path(), {"store_write_atomic", args_of({{"name", name}, {"text", new_text}})},
                             {{"VANTREL_TEST_CRASH_AT", std::to_string(at)}});
    ProberRun read = prober(base.path(), {"store_read_reconciled", args_of({{"name", name}})});
    ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
    json answer = read.line(0);
    ASSERT_TRUE(answer["ok"].get<bool>()) << "killed before file step " << at << ": " << answer.dump();
    const std::string text = answer["text"];
    if (crash.signal == SIGKILL) {
      ++killed;
      EXPECT_TRUE(text == old_text || text == new_text) << "killed before file step " << at;
    } else {
      ASSERT_EQ(crash.exit_code, 0) << crash.out;
      EXPECT_EQ(crash.line(0)["ok"], true);
      EXPECT_EQ(text, new_text);
      break;
    }
    // Back to the old board for the next round.
    ASSERT_EQ(prober(base.path(), {"store_write_atomic", args_of({{"name", name}, {"text", old_text}})}).exit_code, 0);
  }
  EXPECT_GE(killed, 8);  // the write has at least that many file steps
  // No crash left anything but the board and working copies.
  bool litter = false;
  for (const auto& n : names_in(home)) {
    EXPECT_TRUE(n == name || n.find(".vantrel-tmp-") != std::string::npos || n == "vantrel-state.json") << n;
    litter = litter || n.find(".vantrel-tmp-") != std::string::npos;
  }
  EXPECT_TRUE(litter) << "some crash fell between creating a working copy and putting it in place";
  // The next start sweeps the working copies of the killed writes at once, not hours later,
  // and the board still reads back whole.
  ProberRun sweep = prober(base.path(), {"store_sweep_temps", "store_read_reconciled", args_of({{"name", name}})});
  ASSERT_EQ(sweep.exit_code, 0) << sweep.out << sweep.err;
  EXPECT_FALSE(sweep.line(0).empty());
  EXPECT_EQ(sweep.line(1)["text"], new_text);  // the last, uninterrupted write
  for (const auto& n : names_in(home)) EXPECT_TRUE(n == name || n == "vantrel-state.json") << n;
}

// The command as the page sends it: a write that names the copies it may replace.
TEST(StorageProcess, AWriteNamingItsKnownCopyReplacesOnlyThatOne) {
  TempDir base;
  const std::string name = kIdA + ".vantrel.json";
  const std::string mine = board(kIdA, "mine"), theirs = board(kIdA, "theirs"), next = board(kIdA, "next");
  ASSERT_EQ(prober(base.path(), {"store_write_atomic", args_of({{"name", name}, {"text", theirs}})}).exit_code, 0);
  ProberRun run =
      prober(base.path(),
             {"store_write_atomic",
              args_of({{"name", name}, {"text", next}, {"expect", json::array({vantrel::content_token(mine)})}}),
              "store_write_atomic",
              args_of({{"name", name}, {"text", next}, {"expect", json::array({vantrel::content_token(theirs)})}})});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  json refused = run.line(0);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["reason"], "disk-changed");
  EXPECT_EQ(refused["token"], vantrel::content_token(theirs));
  EXPECT_EQ(run.line(1)["ok"], true);
  EXPECT_EQ(get_file(base / kHomeName + "/" + name), next);
}

// The command as the page sends a change: the text is what changed, `splice` says where; a
// change of another shape is refused in words and writes nothing.
TEST(StorageProcess, AWriteOfAChangeLandsOrIsRefusedInWords) {
  TempDir base;
  const std::string name = kIdA + ".vantrel.json";
  const std::string mine = board(kIdA, "mine"), next = board(kIdA, "next");
  const std::uint64_t at = mine.find("mine");
  const json expect = json::array({vantrel::content_token(mine)});
  const json splice = {{"base", vantrel::content_token(mine)},
                       {"token", vantrel::content_token(next)},
                       {"edits", json::array({json::array({at, 4, 4})})}};
  ASSERT_EQ(prober(base.path(), {"store_write_atomic", args_of({{"name", name}, {"text", mine}})}).exit_code, 0);
  json bad_edits = splice;
  bad_edits["edits"] = json::array({json::array({-1, 4, 4})});
  json no_base = splice;
  no_base.erase("base");
  ProberRun run = prober(
      base.path(),
      {"store_write_atomic", args_of({{"name", name}, {"text", "next"}, {"expect", expect}, {"splice", bad_edits}}),
       "store_write_atomic", args_of({{"name", name}, {"text", "next"}, {"expect", expect}, {"splice", no_base}}),
       "store_write_atomic", args_of({{"name", name}, {"text", "next"}, {"expect", expect}, {"splice", splice}})});
  ASSERT_EQ(run.exit_code, 2) << run.out << run.err;  // a call was refused
  for (std::size_t i : {0, 1}) {
    EXPECT_EQ(run.kind(i), "refused") << run.out;
    EXPECT_EQ(run.line(i), "The change to the board was not given as {base, token, edits}, so nothing was written.");
  }
  EXPECT_EQ(run.line(2)["ok"], true) << run.out;
  EXPECT_EQ(get_file(base / kHomeName + "/" + name), next);
}

// A history file grows by lines added at its end, each only over the size the page knows: a
// file of another size (another writer's, an append that failed) is left as it is, and the
// history kind's write takes a file whose first line is JSON whatever follows it.
TEST(StorageProcess, AnAppendAddsOnlyToTheCopyOfTheSizeItNames) {
  TempDir base;
  const std::string name = kIdA + ".vantrel.json.history";
  const std::string first = "{\"entries\":[]}\n", line = "{\"delta\":1}\n";
  ProberRun run =
      prober(base.path(), {"store_append", args_of({{"name", name}, {"text", line}, {"size", 0}}), "store_write_atomic",
                           args_of({{"name", name}, {"text", first}, {"kind", "history"}}), "store_append",
                           args_of({{"name", name}, {"text", line}, {"size", first.size()}}), "store_append",
                           args_of({{"name", name}, {"text", line}, {"size", first.size()}}), "store_write_atomic",
                           args_of({{"name", name}, {"text", first + "{\"torn"}, {"kind", "history"}})});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.line(0)["reason"], "disk-changed") << run.out;  // no file yet: nothing is made
  EXPECT_EQ(run.line(1)["ok"], true) << run.out;
  EXPECT_EQ(run.line(2)["ok"], true) << run.out;
  EXPECT_EQ(run.line(2)["size"], first.size() + line.size());
  EXPECT_EQ(run.line(3)["reason"], "disk-changed") << run.out;  // the file is longer than it says
  EXPECT_EQ(run.line(3)["size"], first.size() + line.size());
  EXPECT_EQ(run.line(4)["ok"], true) << run.out;  // a torn last line is the reader's to drop
  EXPECT_EQ(get_file(base / kHomeName + "/" + name), first + "{\"torn");
}

TEST(StorageProcess, NewerSchemaBesideItsRollbackIsRefusedAndBothKeepTheirBytes) {
  TempDir base;
  const std::string home = base / kHomeName;
  std::filesystem::create_directories(home);
  const std::string name = kIdA + ".vantrel.json";
  const std::string newer =
      "{\n  \"identity\": {\"schemaVersion\": 2, \"id\": \"" + kIdA + "\"},\n  \"later\": true\n}\n";
  const std::string previous = board(kIdA, "previous");
  put_file(home + "/" + name, newer);
  put_file(home + "/" + name + ".vantrel-rollback", previous);

  ProberRun run = prober(base.path(), {"store_read_reconciled", args_of({{"name", name}}), "store_write_atomic",
                                       args_of({{"name", name}, {"text", board(kIdA, "mine")}})});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  for (std::size_t i : {0u, 1u}) {
    json a = run.line(i);
    EXPECT_EQ(a["reason"], "unreconcilable");
    const std::string sentence = a["detail"]["sentence"];
    EXPECT_NE(sentence.find("(schema 2, this build reads 1)"), std::string::npos) << sentence;
  }
  EXPECT_EQ(get_file(home + "/" + name), newer);
  EXPECT_EQ(get_file(home + "/" + name + ".vantrel-rollback"), previous);
}

TEST(StorageProcess, RefusalsAndTheSweep) {
  TempDir base;
  ProberRun slash = prober(base.path(), {"store_read", args_of({{"name", "a/b"}})});
  EXPECT_NE(slash.exit_code, 0);
  EXPECT_EQ(slash.kind(0), "refused");
  EXPECT_EQ(slash.line(0), "the store name \"a/b\" names a folder, and store names are flat");

  ProberRun own = prober(base.path(), {"store_write", args_of({{"name", "runtime.lock"}, {"text", ""}})});
  EXPECT_EQ(own.line(0), "the store name \"runtime.lock\" is one of VanTrel's own files, not a store file");

  const std::string home = base / kHomeName;
  std::filesystem::create_directories(home);
  const long long hour = 3600 * 1000, minute = 60 * 1000;
  // Process 1 runs for as long as the machine does: its copies go only by their age.
  put_file(home + "/b.json.vantrel-tmp-1-0", "x");
  put_file(home + "/b.json.vantrel-tmp-1-1", "x");
  set_mtime_ago(home + "/b.json.vantrel-tmp-1-0", 12 * hour + minute / 2);
  set_mtime_ago(home + "/b.json.vantrel-tmp-1-1", 11 * hour + 59 * minute);
  ProberRun sweep = prober(base.path(), {"store_sweep_temps"});
  ASSERT_EQ(sweep.exit_code, 0) << sweep.out << sweep.err;
  EXPECT_EQ(sweep.line(0), json::array({"b.json.vantrel-tmp-1-0"}));
  EXPECT_TRUE(exists(home + "/b.json.vantrel-tmp-1-1"));
}

TEST(StorageProcess, StartUpSeedsTheStateFileOnceAndLeavesARefusedOneAlone) {
  TempDir base;
  const std::string home = base / kHomeName;
  ProberRun first = prober(base.path(), {"--startup"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::string log = get_file(home + "/shell.log").value_or("");
  EXPECT_NE(log.find(" step=state-load outcome=ok detail=first run\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" step=state-persist outcome=ok detail=seed\n"), std::string::npos) << log;
  const std::string seeded = get_file(home + "/vantrel-state.json").value_or("");
  EXPECT_EQ(json::parse(seeded)["schemaVersion"], 1);

  ProberRun second = prober(base.path(), {"--startup"});
  ASSERT_EQ(second.exit_code, 0);
  log = get_file(home + "/shell.log").value_or("");
  EXPECT_NE(log.find(" step=state-load outcome=ok detail=loaded\n"), std::string::npos) << log;
  EXPECT_NE(
      log.find(
          " step=state-persist outcome=ok detail=left untouched: the renderer owns this file after the first run\n"),
      std::string::npos);
  EXPECT_EQ(get_file(home + "/vantrel-state.json"), seeded);

  const std::string newer = "{\"schemaVersion\": 2, \"activeKey\": 5}\n";
  put_file(home + "/vantrel-state.json", newer);
  ProberRun third = prober(base.path(), {"--startup"});
  ASSERT_EQ(third.exit_code, 0);
  log = get_file(home + "/shell.log").value_or("");
  EXPECT_NE(
      log.find(" step=state-load outcome=degraded detail=VanTrel's saved settings were written by a newer version "
               "(schema 2, this build reads 1). They were left untouched and this session started fresh.\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" step=state-persist outcome=ok detail=left untouched: the on-disk state was refused at load\n"),
            std::string::npos);
  EXPECT_EQ(get_file(home + "/vantrel-state.json"), newer);
}

TEST(StorageProcess, OnlyThePathChosenInThePickerIsRead) {
  TempDir base, files;
  put_file(files / "chosen.vantrel.json", "{\"chosen\": true}");
  put_file(files / "other.vantrel.json", "{\"other\": true}");
  put_file(base / "dialogs.json", json::array({files / "chosen.vantrel.json"}).dump());
  ProberRun run =
      prober(base.path(),
             {"choose_board_to_open", "{}", "read_chosen_text", args_of({{"path", files / "other.vantrel.json"}}),
              "read_chosen_text", args_of({{"path", files / "chosen.vantrel.json"}})},
             {{"VANTREL_TEST_DIALOGS", base / "dialogs.json"}});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.line(0), files / "chosen.vantrel.json");
  EXPECT_EQ(run.kind(1), "refused");
  EXPECT_EQ(run.line(1), "That file was not the one chosen in the picker, so nothing was read.");
  EXPECT_EQ(run.line(2), "{\"chosen\": true}");

  // A path the page names without any dialog is refused as well, in a process of its own.
  ProberRun cold = prober(base.path(), {"read_chosen_text", args_of({{"path", files / "chosen.vantrel.json"}})});
  EXPECT_EQ(cold.line(0), "That file was not the one chosen in the picker, so nothing was read.");
}

TEST(StorageProcess, SaveCopiesGoOnlyWhereTheSaveDialogAnswered) {
  TempDir base, files;
  put_file(files / "precious.txt", "keep");
  put_file(base / "dialogs.json", json::array({files / "copy.txt"}).dump());
  ProberRun run = prober(base.path(),
                         {"save_bytes_copy", args_of({{"base64", "aGk="}, {"path", files / "precious.txt"}}),
                          "choose_save_path", args_of({{"suggestedName", "copy.txt"}, {"startDir", nullptr}}),
                          "save_bytes_copy", args_of({{"base64", "aGk="}, {"path", files / "copy.txt"}})},
                         {{"VANTREL_TEST_DIALOGS", base / "dialogs.json"}});
  EXPECT_EQ(run.line(0), "That location was not the one chosen in the save window, so nothing was written.");
  EXPECT_EQ(run.line(1), files / "copy.txt");
  EXPECT_EQ(run.line(2), json({{"path", files / "copy.txt"}, {"byteLength", 2}}));
  EXPECT_EQ(get_file(files / "precious.txt"), "keep");
  EXPECT_EQ(get_file(files / "copy.txt"), "hi");
}

// A copy or a bundle written through the save dialog, its process killed before each file step
// in turn: the next start leaves nothing but the chosen file (whole, or as it was) in its folder.
TEST(StorageProcess, ACopyOrBundleKilledMidWayLeavesNoWorkingCopyAfterTheNextStart) {
  const std::string board_text = board(kIdA, "bundled");
  const json entries = json::array({json{{"name", "manifest.json"}, {"text", "{\"bundleVersion\": 1}"}},
                                    json{{"name", "board.json"}, {"text", board_text}}});
  // [what, command, its arguments for the path]
  const std::vector<std::tuple<std::string, std::string, std::function<json(const std::string&)>>> cases = {
      {"bundle", "write_archive_copy",
       [&](const std::string& path) {
         return json{{"path", path}, {"entries", entries}};
       }},
      {"copy", "save_bytes_copy",
       [](const std::string& path) {
         return json{{"base64", "aGkgdGhlcmU="}, {"path", path}};
       }},
  };
  for (const auto& [what, command, args] : cases) {
    TempDir base, chosen;
    const std::string target = chosen / ("plan." + what);
    put_file(target, "the older file");
    put_file(base / "dialogs.json", json::array({target}).dump());
    const std::string home = base / kHomeName;
    int killed = 0, littered = 0;
    bool finished = false;
    std::set<std::string> seen;  // what the chosen file held after each round
    for (int at = 1; at < 200 && !finished; ++at) {
      ProberRun run = prober(
          base.path(),
          {"--startup", "choose_save_path", args_of({{"suggestedName", "plan"}}), command, args_of(args(target))},
          {{"VANTREL_TEST_DIALOGS", base / "dialogs.json"}, {"VANTREL_TEST_CRASH_AT", std::to_string(at)}});
      finished = run.signal == 0;
      if (finished)
        ASSERT_EQ(run.exit_code, 0) << what << ": " << run.out;
      else
        ++killed;
      for (const auto& n : names_in(chosen.path())) littered += n.find(".vantrel-tmp-") != std::string::npos;
      // The next start: the page's first sweep.
      ProberRun next = prober(base.path(), {"store_sweep_temps"});
      ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
      EXPECT_EQ(names_in(chosen.path()), std::vector<std::string>{"plan." + what})
          << what << ", killed before file step " << at;
      seen.insert(get_file(target).value_or(""));
      for (const auto& n : names_in(home))
        EXPECT_NE(n, "vantrel-outside-copies.txt") << what << ": the note outlived its writers";
    }
    EXPECT_TRUE(finished) << what;
    EXPECT_GE(killed, 5) << what;
    EXPECT_GE(littered, 1) << what << ": no crash fell while the working copy existed";
    // Every round left the older file or the whole new one, never a part of it.
    const std::string written = get_file(target).value_or("");
    EXPECT_NE(written, "the older file") << what;
    EXPECT_EQ(seen, (std::set<std::string>{"the older file", written})) << what;
  }
}

// The note of a live writer is kept; a note of an ended one whose folder cannot be read now is
// kept for the next start; links and other names beside the chosen file are never touched.
TEST(StorageProcess, TheOutsideCopiesNoteRemovesOnlyWorkingCopiesOfEndedWriters) {
  TempDir home, chosen;
  const std::string target = chosen / "a.vanbundle";
  const std::string left = target + ".vantrel-tmp-4242-7";
  put_file(left, "half");
  put_file(target + ".vantrel-tmp-4242-x", "not ours");
  put_file(target + ".vantrel-tmp-4343-1", "a live writer's");
  put_file(chosen / "other.vantrel-tmp-4242-1", "another file's");
  std::filesystem::create_symlink(chosen / "other.vantrel-tmp-4242-1", target + ".vantrel-tmp-4242-8");
  const std::string note = home / vantrel::kOutsideCopiesNoteName;
  put_file(note, json{{"target", target}, {"pid", 4242}}.dump() + "\nnot json\n" +
                     json{{"target", target}, {"pid", 4343}}.dump() + "\n" +
                     json{{"target", "relative/b.zip"}, {"pid", 4242}}.dump() + "\n" +
                     json{{"target", "/nowhere/at/all/c.zip"}, {"pid", 4242}}.dump() + "\n");
  auto removed = vantrel::sweep_outside_working_copies(home.path(), [](long pid) { return pid == 4343; });
  EXPECT_EQ(removed, std::vector<std::string>{left});
  EXPECT_EQ(names_in(chosen.path()),
            (std::vector<std::string>{"a.vanbundle.vantrel-tmp-4242-8", "a.vanbundle.vantrel-tmp-4242-x",
                                      "a.vanbundle.vantrel-tmp-4343-1", "other.vantrel-tmp-4242-1"}));
  const std::string live = json{{"target", target}, {"pid", 4343}}.dump() + "\n";
  EXPECT_EQ(get_file(note), live);
  // Its writer gone too, the next start removes the live writer's copy and the note with it.
  EXPECT_EQ(vantrel::sweep_outside_working_copies(home.path(), [](long) { return false; }),
            std::vector<std::string>{target + ".vantrel-tmp-4343-1"});
  EXPECT_FALSE(get_file(note).has_value());
  // A store listing never shows the note.
  put_file(note, "");
  EXPECT_TRUE(vantrel::list_store_names(home.path(), "").value().empty());
}

TEST(StorageProcess, ProjectsFolderChoice) {
  TempDir base, projects;
  const std::string usual = base / kHomeName;
  const std::string chosen_home = projects / kHomeName;
  put_file(base / "dialogs.json", json::array({projects.path()}).dump());

  ProberRun run = prober(base.path(),
                         {"store_root_report", "pick_store_root", "set_store_root",
                          args_of({{"base", "  " + projects.path() + "  "}}), "store_root_report", "store_home",
                          "store_write_atomic", args_of({{"name", "n.json"}, {"text", "{}"}, {"kind", "json"}})},
                         {{"VANTREL_TEST_DIALOGS", base / "dialogs.json"}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(
      run.line(0),
      json({{"live", usual}, {"next", usual}, {"restart_pending", false}, {"fallback", nullptr}, {"custom", false}}));
  EXPECT_EQ(run.line(1), projects.path());
  EXPECT_EQ(run.line(2), chosen_home);
  // Resolved afresh: the store folder is the new one at once.
  EXPECT_EQ(run.line(3), json({{"live", chosen_home},
                               {"next", chosen_home},
                               {"restart_pending", false},
                               {"fallback", nullptr},
                               {"custom", true}}));
  EXPECT_EQ(run.line(4), chosen_home);
  EXPECT_TRUE(exists(chosen_home + "/n.json"));
  EXPECT_EQ(get_file(usual + "/vantrel-root.txt"), projects.path());
  EXPECT_EQ(get_file(usual + "/vantrel-media-source.txt"), usual);

  // The chosen folder goes away: the usual folder is used, the choice stays, the report says why.
  std::filesystem::remove_all(projects.path());
  ProberRun gone = prober(base.path(), {"store_root_report"});
  json report = gone.line(0);
  EXPECT_EQ(report["live"], usual);
  EXPECT_EQ(report["next"], usual);
  EXPECT_EQ(report["custom"], true);
  EXPECT_EQ(report["fallback"],
            "Projects are set to " + projects.path() +
                ", which is not reachable right now, so Vantrel is using its usual folder instead. "
                "That folder is not on this machine, so it was not saved. The setting has been left "
                "alone \xe2\x80\x94 if that drive comes back, so will your choice.");

  ProberRun cleared = prober(base.path(), {"clear_store_root", "clear_store_root", "store_root_report"});
  EXPECT_EQ(cleared.line(0), usual);
  EXPECT_EQ(cleared.line(1), usual);
  EXPECT_EQ(cleared.line(2)["custom"], false);
  EXPECT_FALSE(exists(usual + "/vantrel-root.txt"));

  struct Case {
    std::string base, sentence;
  };
  const Case refusals[] = {
      {"//server/share",
       "Vantrel cannot keep its projects on a network or device path: an exclusive lock there can be held by two "
       "machines at once."},
      {"\\\\server\\share",
       "Vantrel cannot keep its projects on a network or device path: an exclusive lock there can be held by two "
       "machines at once."},
      {"relative/folder", "That is not a full path, so there is nothing to point at."},
      {base / "missing", "That folder is not on this machine, so it was not saved."},
  };
  for (const Case& c : refusals) {
    ProberRun r = prober(base.path(), {"set_store_root", args_of({{"base", c.base}})});
    EXPECT_EQ(r.line(0), c.sentence) << c.base;
  }
  EXPECT_FALSE(exists(usual + "/vantrel-root.txt"));

  ProberRun open = prober(base.path(), {"open_store_home"}, {{"VANTREL_TEST_DIALOGS", base / "dialogs.json"}});
  EXPECT_EQ(open.line(0), nullptr);
  EXPECT_NE(open.err.find(usual), std::string::npos) << open.err;
}

// The media store stays in the folder the app started in until the next start, so a second
// change of folder in one session still names that folder as where the media lie.
TEST(StorageProcess, MediaSourceNamesTheFolderTheSessionStartedIn) {
  TempDir base, first, second;
  const std::string usual = base / kHomeName;
  ProberRun run = prober(base.path(), {"--startup", "set_store_root", args_of({{"base", first.path()}}),
                                       "set_store_root", args_of({{"base", second.path()}}), "store_home"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("answer: " + json(second / kHomeName).dump()), std::string::npos) << run.out;
  EXPECT_EQ(get_file(usual + "/vantrel-media-source.txt"), usual);
  EXPECT_EQ(get_file(usual + "/vantrel-root.txt"), second.path());

  // Started in the second folder: going back to the usual one names the second as the source.
  ProberRun back =
      prober(base.path(), {"--startup", "set_store_root", args_of({{"base", first.path()}}), "clear_store_root"});
  ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
  EXPECT_EQ(get_file(usual + "/vantrel-media-source.txt"), second / kHomeName);
  EXPECT_FALSE(exists(usual + "/vantrel-root.txt"));
}

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every entry below `root` whose mode is not `folders` for a folder or `files` for a file.
std::vector<std::string> modes_other_than(const std::string& root, mode_t folders, mode_t files) {
  std::vector<std::string> out;
  std::error_code ec;
  if (mode_of(root) != folders) out.push_back(root);
  for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    const std::string p = e.path().string();
    if (e.is_symlink()) continue;
    const mode_t want = e.is_directory() ? folders : files;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode_of(p)));
    if (mode_of(p) != want) out.push_back(p + " is " + octal);
  }
  return out;
}

}  // namespace

// What the app keeps in its home is the user's alone: the home, the store and the media folders
// 0700 and every file 0600, also what an earlier start left open to others. A copy or bundle
// saved inside the home stays private; one saved elsewhere reads like the user's other files.
TEST(StorageProcess, TheHomeAndEverythingInItAreTheUsersAlone) {
  TempDir base, outside;
  const std::string home = base / kHomeName;
  const std::string old_blob_dir = home + "/media-v1/sha256/ab";
  std::filesystem::create_directories(old_blob_dir);
  put_file(home + "/" + kIdB + ".vantrel.json", board(kIdB, "older"));
  put_file(old_blob_dir + "/old.blob", "x");
  for (const std::string& d : {home, home + "/media-v1", home + "/media-v1/sha256", old_blob_dir})
    ::chmod(d.c_str(), 0755);
  for (const std::string& f : {home + "/" + kIdB + ".vantrel.json", old_blob_dir + "/old.blob"})
    ::chmod(f.c_str(), 0644);

  const json entries = json::array({json{{"name", "board.json"}, {"text", board(kIdA, "bundled")}}});
  const std::string png = "iVBORw0KGgoAAAAASUVORENSQyE=";  // a PNG signature and an end chunk
  put_file(base / "dialogs.json", json::array({home + "/inside.png", outside / "outside.png",
                                               home + "/inside.vanbundle", outside / "outside.vanbundle"})
                                      .dump());
  const ::mode_t mask = ::umask(027);  // the user's other files: 0640
  ProberRun run = prober(base.path(),
                         {"--startup",
                          "store_write_atomic",
                          args_of({{"name", kIdA + ".vantrel.json"}, {"text", board(kIdA, "new")}}),
                          "media_store_bytes",
                          args_of({{"base64", png}}),
                          "choose_save_path",
                          args_of({{"suggestedName", "inside.png"}}),
                          "save_bytes_copy",
                          args_of({{"base64", png}, {"path", home + "/inside.png"}}),
                          "choose_save_path",
                          args_of({{"suggestedName", "outside.png"}}),
                          "save_bytes_copy",
                          args_of({{"base64", png}, {"path", outside / "outside.png"}}),
                          "choose_save_path",
                          args_of({{"suggestedName", "inside.vanbundle"}}),
                          "write_archive_copy",
                          args_of({{"path", home + "/inside.vanbundle"}, {"entries", entries}}),
                          "choose_save_path",
                          args_of({{"suggestedName", "outside.vanbundle"}}),
                          "write_archive_copy",
                          args_of({{"path", outside / "outside.vanbundle"}, {"entries", entries}})},
                         {{"VANTREL_TEST_DIALOGS", base / "dialogs.json"}});
  ::umask(mask);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const std::string& made :
       {"/inside.png", "/inside.vanbundle", "/shell.log", "/runtime.lock", "/vantrel-state.json"})
    EXPECT_TRUE(std::filesystem::exists(home + made)) << made;
  EXPECT_TRUE(std::filesystem::exists(home + "/media-v1/metadata")) << "nothing was stored";
  // What lies below the home's first level is tightened on a thread of its own; the first level
  // is tightened before any command runs.
  EXPECT_EQ(mode_of(home + "/" + kIdB + ".vantrel.json"), 0600u);
  EXPECT_EQ(mode_of(home + "/media-v1"), 0700u);
  for (int i = 0; i < 200 && mode_of(old_blob_dir + "/old.blob") != 0600; ++i) ::usleep(25000);
  EXPECT_EQ(modes_other_than(home, 0700, 0600), std::vector<std::string>{});
  EXPECT_EQ(mode_of(outside / "outside.png"), 0640u);
  EXPECT_EQ(mode_of(outside / "outside.vanbundle"), 0640u);
}
