// Crash-safe replacement and recovery: the protocol, recovery of every interrupted state, a
// failure injected at every step, and simulated power loss between any two steps.
#include "platform/atomic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "storage/board_identity.h"
#include "storage_fixtures.h"

using namespace vantrel;
using namespace storage_test;

namespace {

// Both texts carry the same identity and differ only in the second argument, so the tests can tell
// old from new by comparing whole texts while both still pass verify_board_text.
const std::string kOld = board(kIdA, "old");
const std::string kNew = board(kIdA, "new");

// What a later read finds: the text, "absent", or the failure's sentence.
std::string read_back(const std::string& path) {
  // The null file layer goes in first so that this read is not judged through a recording, failing
  // or power-losing layer that a test was using.
  platform::set_files(nullptr);
  // Reading also settles an interrupted write, so this call may rename or delete files in the
  // folder. The loops below therefore lay the starting state out again before each run instead of
  // reusing the folder.
  auto r = read_with_recovery(path, verify_board_text);
  if (r.ok()) return r->text;
  if (std::holds_alternative<ReadAbsent>(r.error())) return "absent";
  return "failed: " + describe_read_failure(r.error(), "board");
}

// Looks for the marker anywhere in a name, so a working copy of whichever target file counts,
// while rollback and rejected copies do not.
bool has_working_copy(const std::string& folder) {
  for (const auto& n : names_in(folder))
    if (n.find(".vantrel-tmp") != std::string::npos) return true;
  return false;
}

// The starting states a replacement may meet.
struct Start {
  const char* label;
  // An empty optional means the file is not created at all, which differs from an empty file.
  std::optional<std::string> file, rollback;
  // Written in the terms read_back answers with, so a start with no content at all expects the
  // word "absent" rather than an empty string.
  std::string expect_old;  // what counts as the previous content
};
// The order matters: PowerLossDuringRecoveryKeepsAProvenCopy picks entries 3 and 4 by index. When
// both files exist and the live one verifies, the live one is the previous content, so "older"
// must never come back. When the live one is torn, the rollback copy takes that role.
const Start kStarts[] = {
    {"no file", std::nullopt, std::nullopt, "absent"},
    {"a file", kOld, std::nullopt, kOld},
    {"a file beside a stale rollback copy", kOld, board(kIdA, "older"), kOld},
    {"only a rollback copy", std::nullopt, kOld, kOld},
    {"a torn file beside its rollback copy", std::string("{\"identity\": {\"sche"), kOld, kOld},
};

void lay_out(const TempDir& dir, const Start& start) {
  // The folder is emptied completely, since an earlier run may have left a rollback or rejected
  // copy that would turn this start into a different one.
  for (const auto& n : names_in(dir.path())) std::filesystem::remove_all(dir / n);
  if (start.file) put_file(dir / "b.json", *start.file);
  if (start.rollback) put_file(dir / "b.json.vantrel-rollback", *start.rollback);
}

}  // namespace

TEST(AtomicReplace, ReplacesTheFileAndLeavesNoOtherCopy) {
  TempDir dir;
  put_file(dir / "b.json", kOld);
  RecordingFiles rec;
  auto r = replace_file_atomically(dir / "b.json", kNew, verify_board_text);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->leftover_rollback);
  EXPECT_EQ(get_file(dir / "b.json"), kNew);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"b.json"});

  // The working copy is flushed before the first rename, and the folder after the promotion.
  std::size_t first_rename = 0, working_sync = 0, folder_sync = 0, promote = 0;
  // Only the first rename is kept, by the guard on first_rename, while the other three variables
  // end on their last match. The promotion is recognised by its target being b.json itself.
  for (std::size_t i = 0; i < rec.calls.size(); ++i) {
    const Call& c = rec.calls[i];
    if (c.op == Op::Rename && !first_rename) first_rename = i;
    if (c.op == Op::Sync && c.path.find(".vantrel-tmp-") != std::string::npos) working_sync = i;
    if (c.op == Op::Rename && c.to == dir / "b.json") promote = i;
    if (c.op == Op::SyncDir && c.path == dir.path()) folder_sync = i;
  }
  // Both checks also fail when the later event never happened: its index stays 0, and no unsigned
  // index is below 0. A run without a rename, or without a folder flush, therefore cannot pass.
  EXPECT_LT(working_sync, first_rename);
  EXPECT_GT(folder_sync, promote);
  EXPECT_EQ(rec.count(Op::Sync), 2u);  // the working copy, then the promoted file
  EXPECT_EQ(rec.count(Op::SyncDir), 1u);
}

TEST(AtomicReplace, FirstWriteMakesNoRollbackCopyAndCreatesMissingFolders) {
  TempDir dir;
  RecordingFiles rec;
  auto r = replace_file_atomically(dir / "x/y/b.json", kNew, verify_board_text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(get_file(dir / "x/y/b.json"), kNew);
  // With no live file there is nothing to set aside, so a call whose target names a rollback copy
  // would mean a step ran that had no file to work on.
  for (const auto& c : rec.calls) EXPECT_EQ(c.to.find("rollback"), std::string::npos);
  // Each new folder's entry is flushed in its parent, so the file does not vanish with it.
  std::vector<std::string> synced;
  for (const auto& c : rec.calls)
    if (c.op == Op::SyncDir) synced.push_back(c.path);
  // The order runs from the inner folder outwards and then to the file: x holds the new entry y,
  // the temporary folder holds the new entry x, and x/y holds the entry of b.json, which can be
  // flushed only after the promotion.
  EXPECT_EQ(synced, (std::vector<std::string>{dir / "x", dir.path(), dir / "x/y"}));
}

TEST(AtomicReplace, FailedFlushOfANewFileDeletesItAndNothingSurvives) {
  TempDir dir;
  RecordingFiles rec;
  rec.fail_if = [&](const Call& c, std::size_t) -> std::optional<int> {
    // Matches only the flush under the final name. The working copy is flushed under its own name
    // and succeeds, so the failure strikes after the promotion, when b.json already exists but is
    // not proven durable.
    if (c.op == Op::Sync && c.path == dir / "b.json") return EIO;
    return std::nullopt;
  };
  auto r = replace_file_atomically(dir / "b.json", kNew, verify_board_text);
  ASSERT_FALSE(r.ok());
  const auto& f = std::get<StepFailure>(r.error());
  EXPECT_EQ(f.step, WriteStep::ProveDurable);
  // There was no earlier file to put back, so once the unproven one is deleted nothing is left,
  // and the sentence below has no path to offer for recovery.
  EXPECT_EQ(f.survivor.kind, Survivor::Kind::None);
  EXPECT_EQ(f.error, "could not make " + (dir / "b.json") + " durable: Input/output error");
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_EQ(describe_write_failure(r.error(), "board"),
            "VanTrel wrote the new copy but could not prove it was durable for " + (dir / "b.json") +
                ": could not make " + (dir / "b.json") +
                " durable: Input/output error. Nothing was written and no copy was destroyed.");
}

TEST(AtomicReplace, TakenWorkingCopyNamesAreSkipped) {
  // A crashed earlier run whose process id came round again left working copies under the
  // names this run is about to use; the write must not stop at them.
  TempDir dir;
  put_file(dir / "b.json", kOld);
  std::string used;
  {
    RecordingFiles rec;
    // Writing the old text over itself changes nothing in the content; it is done only to learn
    // which working copy name this process used last.
    ASSERT_TRUE(replace_file_atomically(dir / "b.json", kOld, verify_board_text).ok());
    for (const auto& c : rec.calls)
      if (c.op == Op::CreateNew) used = c.path;
  }
  // The name ends in a dash and a counter. A name ending in "-41" gives a stem up to and including
  // that dash and the counter 41.
  const std::string stem = used.substr(0, used.find_last_of('-') + 1);
  const long counter = std::stol(used.substr(used.find_last_of('-') + 1));
  // Occupies the next twenty names, 42 to 61 if the last was 41, so the next write meets twenty
  // taken names before a free one. The number planted has to stay below kWorkingCopyNameTries, or
  // the write would give up instead of skipping them.
  for (long k = counter + 1; k <= counter + 20; ++k) put_file(stem + std::to_string(k), "left by a crash");
  auto r = replace_file_atomically(dir / "b.json", kNew, verify_board_text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(get_file(dir / "b.json"), kNew);
  // One of the planted names is sampled to show that a taken name is passed over, not overwritten.
  EXPECT_EQ(get_file(stem + std::to_string(counter + 7)), "left by a crash");
  // Twenty planted copies and b.json make 21, so the write's own working copy and rollback copy
  // must both be gone.
  EXPECT_EQ(names_in(dir.path()).size(), 21u);
}

TEST(AtomicReplace, GivesUpOnlyAfterEveryWorkingCopyNameIsTaken) {
  TempDir dir;
  put_file(dir / "b.json", kOld);
  RecordingFiles rec;
  rec.fail_if = [](const Call& c, std::size_t) -> std::optional<int> {
    // EEXIST is how the system reports that a name is taken, so answering it to each create
    // exhausts the names without planting files.
    if (c.op == Op::CreateNew) return EEXIST;
    return std::nullopt;
  };
  auto r = replace_file_atomically(dir / "b.json", kNew, verify_board_text);
  ASSERT_FALSE(r.ok());
  const auto& f = std::get<StepFailure>(r.error());
  EXPECT_EQ(f.step, WriteStep::CreateWorkingCopy);
  // The live file has not been moved when the working copy is created, so it is still the
  // surviving copy and stays readable under its own name.
  EXPECT_EQ(f.survivor.kind, Survivor::Kind::Live);
  EXPECT_EQ(rec.count(Op::CreateNew), static_cast<std::size_t>(kWorkingCopyNameTries));
  EXPECT_EQ(get_file(dir / "b.json"), kOld);
}

TEST(AtomicReplace, AFolderInTheFilesPlaceIsNeverMovedAside) {
  TempDir dir;
  std::filesystem::create_directory(dir / "b.json");
  // The inner file makes a wrongly moved or deleted folder visible: its text must still be
  // reachable under the same path afterwards.
  put_file(dir / "b.json/inner", "x");
  auto r = replace_file_atomically(dir / "b.json", kNew, verify_board_text);
  ASSERT_FALSE(r.ok());
  // Setting the old file aside comes after the new text was written to a working copy, so this
  // failure has to clean that copy up as well, which the last check confirms.
  EXPECT_EQ(std::get<StepFailure>(r.error()).step, WriteStep::SetAside);
  EXPECT_EQ(get_file(dir / "b.json/inner"), "x");
  EXPECT_FALSE(has_working_copy(dir.path()));
}

TEST(AtomicReplace, PathsWithoutAFolderOrATextNameAreRefused) {
  // The first path has no slash and so names no folder. The second has one, but the bytes 0xff and
  // 0xfe never occur in UTF-8. Both get the same refusal.
  for (std::string path : {std::string("b.json"), std::string("/tmp/\xff\xfe.json")}) {
    auto r = replace_file_atomically(path, kNew, verify_board_text);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(describe_write_failure(r.error(), "board"),
              path + " has no folder to write into, so nothing was read or changed.");
  }
}

// Every step of a replacement, from every starting state, made to fail in turn: the failure is
// reported, the working copy is gone, and a later read finds exactly the previous content.
// A failure after the promotion was proven (deleting the rollback copy) still succeeds.
TEST(AtomicReplace, AFailureAtAnyStepKeepsThePreviousContent) {
  TempDir dir;
  for (const Start& start : kStarts) {
    lay_out(dir, start);
    // A clean run records the full list of calls. A later run from the same start makes the same
    // calls up to the injected failure, so index i in this list names the call that will fail.
    std::vector<Call> script;
    {
      RecordingFiles rec;
      ASSERT_TRUE(replace_file_atomically(dir / "b.json", kNew, verify_board_text).ok()) << start.label;
      script = rec.calls;
    }
    for (std::size_t i = 0; i < script.size(); ++i) {
      // Close calls get no injected failure, but they stay in the list and keep their place in the
      // numbering, so the other indices still match.
      if (script[i].op == Op::Close) continue;
      lay_out(dir, start);
      // Starts as a placeholder success, only so that the result outlives the recorder's scope;
      // the assignment inside the block always replaces it.
      Result<WriteSuccess, WriteFailure> r = WriteSuccess{};
      {
        RecordingFiles rec;
        rec.fail_if = [&](const Call&, std::size_t index) -> std::optional<int> {
          // Only this one call fails. The calls made afterwards to undo the replacement go
          // through, so the test covers single failures, not a disk that stays full.
          if (index == i) return ENOSPC;
          return std::nullopt;
        };
        r = replace_file_atomically(dir / "b.json", kNew, verify_board_text);
      }
      std::string where = std::string(start.label) + ", failing call " + std::to_string(i) + " (" +
                          op_name(script[i].op) + " " + script[i].path + ")";
      std::string found = read_back(dir / "b.json");
      if (r.ok()) {
        EXPECT_EQ(found, kNew) << where;
      } else {
        EXPECT_EQ(found, start.expect_old) << where << "\n" << describe_write_failure(r.error(), "board");
      }
      EXPECT_FALSE(has_working_copy(dir.path())) << where;
    }
  }
}

// Power lost between any two steps, with any prefix of the unflushed folder changes kept: the
// next read finds exactly the old bytes or exactly the new ones, and the new ones whenever the
// replacement had answered success.
TEST(AtomicReplace, PowerLossBetweenAnyTwoStepsKeepsOldOrNew) {
  TempDir dir;
  for (const Start& start : kStarts) {
    lay_out(dir, start);
    std::size_t total = 0;
    {
      RecordingFiles rec;
      ASSERT_TRUE(replace_file_atomically(dir / "b.json", kNew, verify_board_text).ok());
      // The count of calls bounds the crash points. With 10 calls the loop runs from 0, where
      // power fails before the first call, to 10, where all of them were made.
      total = rec.calls.size();
    }
    for (std::size_t crash = 0; crash <= total; ++crash) {
      lay_out(dir, start);
      std::size_t pending = 0;
      bool succeeded = false;
      {
        PowerLossFiles disk(dir.path(), crash);
        // A first run at this crash point only measures: whether success was answered, and how
        // many folder changes were still unflushed.
        succeeded = replace_file_atomically(dir / "b.json", kNew, verify_board_text).ok();
        pending = disk.pending_changes();
      }
      // Each prefix length needs a fresh run, since losing power spends the simulated disk. With 2
      // pending changes the run is repeated for 0, 1 and 2 kept.
      for (std::size_t keep = 0; keep <= pending; ++keep) {
        lay_out(dir, start);
        std::string found;
        {
          PowerLossFiles disk(dir.path(), crash);
          (void)replace_file_atomically(dir / "b.json", kNew, verify_board_text);
          disk.power_loss(keep);
        }
        found = read_back(dir / "b.json");
        std::string where = std::string(start.label) + ", power lost after call " + std::to_string(crash) +
                            " keeping " + std::to_string(keep) + " of " + std::to_string(pending) + " folder changes";
        // Once success was answered the old text is no longer acceptable, however few folder
        // changes are kept. Before that either text will do, but never a torn file, a failure
        // sentence or, where an old file existed, "absent".
        if (succeeded)
          EXPECT_EQ(found, kNew) << where;
        else
          EXPECT_TRUE(found == kNew || found == start.expect_old) << where << "\nfound: " << found;
      }
    }
  }
}

// Replacements of different files in one folder at the same time, as the page's saves of a
// board and its history file overlap with the copies and the seed: every file ends with its
// last bytes, and no working copy or rollback copy is left or taken by another writer.
TEST(AtomicReplace, WritesToDifferentFilesAtOnceStayApart) {
  TempDir dir;
  constexpr int kWriters = 8, kRounds = 40;
  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop variable changes while the threads
    // run. Each thread writes only to its own element of failures, so the vector needs no lock as
    // long as it is not resized.
    writers.emplace_back([&, w] {
      const std::string path = dir / ("b" + std::to_string(w) + ".json");
      // A writer stops at its first failure, so the message checked after the join is the original
      // one and not a later consequence.
      for (int round = 0; round < kRounds && failures[w].empty(); ++round) {
        auto r = replace_file_atomically(path, board(kIdA, std::to_string(w) + "-" + std::to_string(round)),
                                         verify_board_text);
        if (!r.ok()) failures[w] = describe_write_failure(r.error(), "board");
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(failures[w], "") << "writer " << w;
    // Rounds count from 0, so writer 3 must end with the text "3-39".
    EXPECT_EQ(get_file(dir / ("b" + std::to_string(w) + ".json")),
              board(kIdA, std::to_string(w) + "-" + std::to_string(kRounds - 1)));
  }
  EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kWriters));
}

// Recovery interrupted by power loss in its turn still finds old or new.
TEST(AtomicRecovery, PowerLossDuringRecoveryKeepsAProvenCopy) {
  TempDir dir;
  // The first two states have only the rollback copy to rely on. The third is a replacement
  // stopped after the promotion, where both copies verify and either may be found.
  const Start interrupted[] = {kStarts[3], kStarts[4], {"a new file beside its rollback copy", kNew, kOld, kOld}};
  for (const Start& start : interrupted) {
    lay_out(dir, start);
    std::size_t total = 0;
    {
      RecordingFiles rec;
      ASSERT_TRUE(recover_interrupted_write(dir / "b.json", verify_board_text).ok());
      total = rec.calls.size();
    }
    for (std::size_t crash = 0; crash <= total; ++crash) {
      // The prefix length runs over a fixed 0 to 4 instead of being measured by a first run, so a
      // recovery that makes more than four folder changes would need a wider range here.
      for (std::size_t keep = 0; keep <= 4; ++keep) {
        lay_out(dir, start);
        {
          PowerLossFiles disk(dir.path(), crash);
          (void)recover_interrupted_write(dir / "b.json", verify_board_text);
          disk.power_loss(keep);
        }
        std::string found = read_back(dir / "b.json");
        EXPECT_TRUE(found == kNew || found == kOld)
            << start.label << " crash " << crash << " keep " << keep << ": " << found;
      }
    }
  }
}

TEST(AtomicRecovery, SettlesEachInterruptedState) {
  TempDir dir;
  const std::string torn = "{\"identity\": {\"sche";
  struct Case {
    const char* label;
    std::optional<std::string> file, rollback;
    ReconcileAction action;
    std::string after;
    std::vector<std::string> names_after;
  };
  // A rejected copy's name is derived from a hash of its own bytes, so the test can work it out
  // before the recovery runs.
  const std::string rejected = "b.json.vantrel-rejected-" + sha256_hex16(torn);
  // Only the last case leaves a second file: the torn text is kept under its rejected name while
  // the rollback copy becomes b.json. In the other cases the rollback copy is either absent,
  // renamed into place or deleted.
  const Case cases[] = {
      {"nothing beside the file", kOld, std::nullopt, ReconcileAction::NothingToDo, kOld, {"b.json"}},
      {"only a rollback copy", std::nullopt, kOld, ReconcileAction::RestoredRollback, kOld, {"b.json"}},
      {"a valid file beside its rollback copy", kNew, kOld, ReconcileAction::KeptLive, kNew, {"b.json"}},
      {"a torn file beside a valid rollback copy",
       torn,
       kOld,
       ReconcileAction::PromotedRollback,
       kOld,
       {"b.json", rejected}},
  };
  for (const Case& c : cases) {
    // lay_out reads only the two file fields, so the previous content may stay empty here.
    lay_out(dir, {c.label, c.file, c.rollback, ""});
    auto r = recover_interrupted_write(dir / "b.json", verify_board_text);
    ASSERT_TRUE(r.ok()) << c.label;
    EXPECT_EQ(r->action, c.action) << c.label;
    EXPECT_EQ(get_file(dir / "b.json"), c.after) << c.label;
    EXPECT_EQ(names_in(dir.path()), c.names_after) << c.label;
  }
  EXPECT_EQ(get_file(dir / rejected), torn);
}

TEST(AtomicRecovery, ARollbackFolderIsNotARollbackCopy) {
  TempDir dir;
  // The live text does not verify, so a folder mistaken for a rollback copy would lead to a
  // restore or a stop. NothingToDo shows that the name alone does not make it one.
  put_file(dir / "b.json", "not json at all");
  std::filesystem::create_directory(dir / "b.json.vantrel-rollback");
  auto r = recover_interrupted_write(dir / "b.json", verify_board_text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->action, ReconcileAction::NothingToDo);
}

TEST(AtomicRecovery, RejectedCopiesOfTheSameBytesGetNumberedNames) {
  TempDir dir;
  const std::string torn = "torn";
  const std::string stem = "b.json.vantrel-rejected-" + sha256_hex16(torn);
  for (int round = 0; round < 3; ++round) {
    put_file(dir / "b.json", torn);
    put_file(dir / "b.json.vantrel-rollback", kOld);
    auto r = recover_interrupted_write(dir / "b.json", verify_board_text);
    ASSERT_TRUE(r.ok());
    // Equal bytes give an equal hash, so the second and third rejected copies would land on the
    // first one's name. They get "-1" and "-2" instead, and no earlier copy is overwritten.
    std::string expected = stem + (round == 0 ? "" : "-" + std::to_string(round));
    EXPECT_EQ(r->rejected_path, dir / expected);
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b.json", stem, stem + "-1", stem + "-2"}));
}

TEST(AtomicRecovery, ARollbackCopyThatCannotBeDeletedDoesNotStopTheRead) {
  TempDir dir;
  put_file(dir / "b.json", kNew);
  put_file(dir / "b.json.vantrel-rollback", kOld);
  RecordingFiles rec;
  rec.fail_if = [](const Call& c, std::size_t) -> std::optional<int> {
    // The live file verifies, so removing the rollback copy is only tidying up. Its failure must
    // not cost the reader a good text.
    if (c.op == Op::Remove) return EACCES;
    return std::nullopt;
  };
  auto r = read_with_recovery(dir / "b.json", verify_board_text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->action, ReconcileAction::KeptLive);
  EXPECT_EQ(r->text, kNew);
}

// The stops keep both copies byte for byte and name what was found.
TEST(AtomicRecovery, StopsKeepBothCopiesUntouched) {
  TempDir dir;
  // The extra field would be malformed under schema 1. It shows that the version is judged first
  // and that a newer file is never called damaged.
  const std::string newer = "{\"identity\": {\"schemaVersion\": 2, \"id\": \"x\", \"extra\": 1}}";
  struct Case {
    std::string file, rollback;
    Verifier verify;
    std::string sentence;
  };
  const std::string live = dir / "b.json", rb = dir / "b.json.vantrel-rollback";
  const Case cases[] = {
      {newer, kOld, verify_board_text,
       "the promoted copy was written by a newer version of VanTrel (schema 2, this build reads 1). Nothing was "
       "changed "
       "and both files were kept: " +
           live + " and " + rb + "."},
      {"torn", newer, verify_board_text,
       "the rollback copy was written by a newer version of VanTrel (schema 2, this build reads 1). Nothing was "
       "changed "
       "and both files were kept: " +
           live + " and " + rb + "."},
      {"[1,", "{", verify_json_text,
       "That file was left half-replaced by an interruption and neither copy could be verified, so both were kept and "
       "nothing was changed: " +
           live + " (not JSON: "},
  };
  for (const Case& c : cases) {
    // The folder is not cleared between cases, so the final count of two also depends on the
    // previous stop having left nothing extra.
    put_file(live, c.file);
    put_file(rb, c.rollback);
    // A replacement settles any interrupted write before its own first step, so a stop there also
    // keeps the new text off the disk.
    auto r = replace_file_atomically(live, kNew, c.verify);
    ASSERT_FALSE(r.ok());
    std::string sentence = describe_write_failure(r.error(), "board");
    if (sentence.find("neither copy") == std::string::npos) {
      EXPECT_EQ(sentence, c.sentence);
    } else {
      // The reader's own words are its business; the frame and both paths are ours.
      EXPECT_EQ(sentence.rfind(c.sentence, 0), 0u) << sentence;
      EXPECT_NE(sentence.find(") and " + rb + " (not JSON: "), std::string::npos) << sentence;
    }
    EXPECT_EQ(get_file(live), c.file);
    EXPECT_EQ(get_file(rb), c.rollback);
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
  }
}

TEST(AtomicRead, ReportsAbsenceTextAndTime) {
  TempDir dir;
  auto absent = read_with_recovery(dir / "b.json", verify_board_text);
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(std::holds_alternative<ReadAbsent>(absent.error()));
  EXPECT_EQ(describe_read_failure(absent.error(), "board"), "");

  // The byte 0xe9 opens a three-byte sequence in UTF-8, and the text ends right after it, so this
  // is not valid text.
  put_file(dir / "b.json", "caf\xe9");
  auto latin = read_with_recovery(dir / "b.json", verify_board_text);
  ASSERT_FALSE(latin.ok());
  EXPECT_EQ(describe_read_failure(latin.error(), "board"),
            (dir / "b.json") + " is not text VanTrel can read, so it was left untouched.");
  EXPECT_EQ(get_file(dir / "b.json"), "caf\xe9");

  put_file(dir / "b.json", kOld);
  set_mtime_ago(dir / "b.json", 5000);
  auto read = read_with_recovery(dir / "b.json", verify_board_text);
  ASSERT_TRUE(read.ok());
  // The time is in milliseconds. The tolerance of 3000 covers time() counting whole seconds and
  // the moment that passes between setting the time and checking it.
  EXPECT_NEAR(static_cast<double>(read->modified), static_cast<double>(time(nullptr)) * 1000 - 5000, 3000);

  // A time that cannot be read is 0, not a failure.
  RecordingFiles rec;
  rec.fail_if = [&](const Call& c, std::size_t) -> std::optional<int> {
    if (c.op == Op::Stat && c.path == dir / "b.json") return EACCES;
    return std::nullopt;
  };
  auto untimed = read_with_recovery(dir / "b.json", verify_board_text);
  ASSERT_TRUE(untimed.ok());
  EXPECT_EQ(untimed->modified, 0);
}

TEST(AtomicVerdicts, JsonVerifierFindsNewerSchemasOnly) {
  struct Case {
    const char* text;
    FileVerdict::Kind kind;
    std::int64_t found;
  };
  // The number decides, not its spelling: 7.0 counts as 7, while 2.5 and the string "2" are not
  // versions at all. Values of 1 or less are not newer, and a schemaVersion outside identity is
  // ignored.
  const Case cases[] = {
      {"{\"identity\": {\"schemaVersion\": 2}}", FileVerdict::Kind::Newer, 2},
      {"{\"identity\": {\"schemaVersion\": 7.0}}", FileVerdict::Kind::Newer, 7},
      {"{\"identity\": {\"schemaVersion\": 1}}", FileVerdict::Kind::Ok, 0},
      {"{\"identity\": {\"schemaVersion\": -3}}", FileVerdict::Kind::Ok, 0},
      {"{\"identity\": {\"schemaVersion\": 2.5}}", FileVerdict::Kind::Ok, 0},
      {"{\"identity\": {\"schemaVersion\": \"2\"}}", FileVerdict::Kind::Ok, 0},
      {"{\"schemaVersion\": 2}", FileVerdict::Kind::Ok, 0},
      {"[]", FileVerdict::Kind::Ok, 0},
      {"{", FileVerdict::Kind::Bad, 0},
  };
  for (const Case& c : cases) {
    FileVerdict v = verify_json_text(c.text);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    if (c.kind == FileVerdict::Kind::Newer) {
      EXPECT_EQ(v.found, c.found) << c.text;
    }
    if (c.kind == FileVerdict::Kind::Bad) {
      EXPECT_EQ(v.reason.rfind("not JSON: ", 0), 0u) << v.reason;
    }
  }
}

TEST(AtomicVerifiers, JsonLinesJudgeEveryLine) {
  struct Case {
    const char* text;
    FileVerdict::Kind kind;
    const char* reason;
  };
  // Blank lines and an empty file are accepted, and a last line without a newline is still judged,
  // which is how a cut-off append is noticed. Two objects on one line are refused.
  const Case cases[] = {
      {"", FileVerdict::Kind::Ok, ""},
      {"{\"kind\":\"session\"}\n{\"kind\":\"turn\"}\n", FileVerdict::Kind::Ok, ""},
      {"{\"a\":1}\n\n{\"b\":2}", FileVerdict::Kind::Ok, ""},
      {"{\"a\":1}\n{\"b\":", FileVerdict::Kind::Bad, "line 2 is not JSON: "},
      {"{\"a\":1}{\"b\":2}\n", FileVerdict::Kind::Bad, "line 1 is not JSON: "},
  };
  for (const Case& c : cases) {
    FileVerdict v = verify_json_lines_text(c.text);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    // This is a prefix check, and an empty reason is a prefix of everything, so the accepted cases
    // assert only the kind.
    EXPECT_EQ(v.reason.rfind(c.reason, 0), 0u) << v.reason;
  }
}

TEST(AtomicSentences, WriteFailuresNameTheStepAndTheSurvivor) {
  const std::string p = "/s/b.json";
  struct Case {
    WriteStep step;
    Survivor survivor;
    std::string sentence;
  };
  const Case cases[] = {
      {WriteStep::CreateWorkingCopy,
       {Survivor::Kind::Live, p},
       "VanTrel could not create its working copy for /s/b.json: No space left on device. The previous board is intact "
       "at /s/b.json."},
      {WriteStep::Promote,
       {Survivor::Kind::Rollback, p + ".vantrel-rollback"},
       "VanTrel could not put the new copy in place for /s/b.json: No space left on device. The previous board is at "
       "/s/b.json.vantrel-rollback because putting it back failed. Rename it to recover."},
      {WriteStep::PrepareFolder,
       {Survivor::Kind::None, {}},
       "VanTrel could not prepare the folder for /s/b.json: No space left on device. Nothing was written and no copy "
       "was destroyed."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe_write_failure(StepFailure{c.step, p, "No space left on device", c.survivor}, "board"),
              c.sentence);
  const char* reasons[] = {"temp-write-failed",     "temp-write-failed", "temp-write-failed",    "temp-not-durable",
                           "rollback-write-failed", "promote-failed",    "promotion-not-durable"};
  // The cast ties this table to the numeric order of WriteStep from 0 to 6; a step inserted in the
  // middle shifts each later reason. The first three steps share one reason.
  for (int s = 0; s < 7; ++s) EXPECT_STREQ(write_step_reason(static_cast<WriteStep>(s)), reasons[s]);
  EXPECT_EQ(
      describe_recovery_failure(RecoveryStepFailed{"inspect the rollback copy", "/s/r", "Permission denied"}),
      "VanTrel could not inspect the rollback copy at /s/r while finishing an interrupted write: Permission denied. "
      "Nothing was deleted.");
}
