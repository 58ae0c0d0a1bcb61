// Store names and the store commands' work over one folder.
#include "storage/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/runtime_home.h"
#include "storage/store_name.h"
#include "storage_fixtures.h"
#include "test_support.h"

using namespace vantrel;
using namespace storage_test;

// Drives the store's functions over temporary folders: the name check, plain read, write and
// remove, listing, snapshot, atomic replacement, reconciling reads, splices and the sweep of old
// working copies. Most tests lay files down, call one function, then compare both its answer and
// what is left in the folder, since a refusal that still changed a file would be a failure.
// RecordingFiles stands between the store and the disk where a test needs the order of file steps,
// a step that fails, or another program acting between two steps. A replacement sets the live copy
// aside under a rollback name, puts the new copy in place and removes the rollback; several tests
// interrupt that path and check which copy survives.
TEST(StoreNames, FirstFailingRuleDecides) {
  struct Case {
    std::string name;
    std::string refusal;  // empty: accepted
  };
  // Some rows break more than one rule and so pin the order: "../x" also holds a parent hop but is
  // refused for its slash, and ".." is refused as a directory hop before the "a..b" rule is
  // reached. The accented row expects the whole two-byte character in the sentence, not its first
  // byte. "vantrel-state.json" is accepted, so sharing a prefix with a reserved name is not enough
  // to be refused.
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef.vantrel.json", ""},
      {"b.vantrel.json.history", ""},
      {"vantrel-state.json", ""},
      {"A_b-c.9", ""},
      {"", "a store name cannot be empty"},
      {"a/b", "the store name \"a/b\" names a folder, and store names are flat"},
      {"../x", "the store name \"../x\" names a folder, and store names are flat"},
      {std::string(256, 'a'), "that store name is longer than a file name can be"},
      {std::string(kStoreNameMaxBytes + 1, 'a'), "that store name is longer than a file name can be"},
      {std::string(kStoreNameMaxBytes, 'a'), ""},
      {".", "a store name cannot be a directory hop"},
      {"..", "a store name cannot be a directory hop"},
      {"a..b", "the store name \"a..b\" contains a parent hop"},
      {"my board", "the store name \"my board\" carries ' ', which is not one of A-Z a-z 0-9 . - _"},
      {"a\\b", "the store name \"a\\\\b\" carries '\\\\', which is not one of A-Z a-z 0-9 . - _"},
      {"a\"b", "the store name \"a\\\"b\" carries '\"', which is not one of A-Z a-z 0-9 . - _"},
      {"it's", "the store name \"it's\" carries '\\'', which is not one of A-Z a-z 0-9 . - _"},
      {"tab\there", "the store name \"tab\\there\" carries '\\t', which is not one of A-Z a-z 0-9 . - _"},
      {"caf\xc3\xa9", "the store name \"caf\xc3\xa9\" carries '\xc3\xa9', which is not one of A-Z a-z 0-9 . - _"},
      {"runtime.lock", "the store name \"runtime.lock\" is one of VanTrel's own files, not a store file"},
      {"shell.log", "the store name \"shell.log\" is one of VanTrel's own files, not a store file"},
      {"shell.1.log", "the store name \"shell.1.log\" is one of VanTrel's own files, not a store file"},
      {"vantrel-root.txt", "the store name \"vantrel-root.txt\" is one of VanTrel's own files, not a store file"},
      {"vantrel-media-source.txt",
       "the store name \"vantrel-media-source.txt\" is one of VanTrel's own files, not a store file"},
      {"media-v1", "the store name \"media-v1\" is one of VanTrel's own files, not a store file"},
  };
  for (const Case& c : cases) {
    auto r = check_store_name(c.name);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.refusal) << c.name;
  }
}

TEST(StoreFiles, NameRefusalsNeverTouchTheDisk) {
  TempDir dir;
  put_file(dir / "runtime.lock", "");
  put_file(dir / "shell.log", "ts=1 step=x outcome=ok detail=\n");
  // Recording starts once both files exist, so the empty call list below speaks only of the five
  // store calls, and none of their refusals can come from a file that is not there.
  RecordingFiles rec;
  EXPECT_FALSE(read_store_file(dir.path(), "shell.log").ok());
  EXPECT_FALSE(write_store_file(dir.path(), "shell.log", "x").ok());
  EXPECT_FALSE(remove_store_file(dir.path(), "runtime.lock").ok());
  EXPECT_EQ(write_store_atomic(dir.path(), "vantrel-root.txt", "/elsewhere", std::nullopt)["ok"], false);
  // A refused name shares the reason "absent" with a file that does not exist; the detail sentence
  // is what tells the two apart, as a plain absence carries no detail.
  EXPECT_EQ(read_store_reconciled(dir.path(), "a/b", std::nullopt).dump(),
            "{\"ok\":false,\"reason\":\"absent\",\"detail\":{\"sentence\":\"the store name \\\"a/b\\\" names a folder, "
            "and store names are flat\"}}");
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(get_file(dir / "shell.log"), "ts=1 step=x outcome=ok detail=\n");
}

TEST(StoreFiles, PlainReadWriteRemove) {
  TempDir dir;
  const std::string folder = dir / "home";
  // The folder itself does not exist yet. That is a successful read with no text, not an error,
  // and the first write below creates the folder.
  EXPECT_FALSE(read_store_file(folder, "b.json").value());
  ASSERT_TRUE(write_store_file(folder, "b.json.vantrel-savelock", "lock").ok());
  ASSERT_TRUE(write_store_file(folder, "b.json.vantrel-savelock", "ok").ok());  // cut to zero first
  // If the second write had not truncated the file, "ok" would cover only the first half of "lock"
  // and the read would give "okck".
  EXPECT_EQ(read_store_file(folder, "b.json.vantrel-savelock").value(), std::optional<std::string>("ok"));
  ASSERT_TRUE(remove_store_file(folder, "b.json.vantrel-savelock").ok());
  ASSERT_TRUE(remove_store_file(folder, "b.json.vantrel-savelock").ok());  // missing is no error
  EXPECT_FALSE(exists(folder + "/b.json.vantrel-savelock"));

  // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it, so the file
  // cannot be decoded.
  put_file(folder + "/latin.json", "caf\xe9");
  EXPECT_EQ(read_store_file(folder, "latin.json").error(),
            folder + "/latin.json is not text VanTrel can read, so it was left untouched.");
}

TEST(StoreFiles, LinksAndSpecialFilesAreNeverFollowed) {
  TempDir dir, outside;
  put_file(outside / "secret", "outside the store");
  ASSERT_EQ(::symlink((outside / "secret").c_str(), (dir / "link.json").c_str()), 0);
  // Opening a FIFO in the ordinary way blocks until the other end is opened, and nobody opens it
  // here, so the store has to refuse it without waiting or this test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0644), 0);

  auto read = read_store_file(dir.path(), "link.json");
  ASSERT_FALSE(read.ok());
  // rfind with position 0 is a starts-with test; the system's own error text after the colon is
  // left open.
  EXPECT_EQ(read.error().rfind("VanTrel could not read " + (dir / "link.json") + ": ", 0), 0u);
  EXPECT_FALSE(write_store_file(dir.path(), "link.json", "overwritten").ok());
  EXPECT_EQ(get_file(outside / "secret"), "outside the store");
  EXPECT_FALSE(read_store_file(dir.path(), "pipe.json").ok());
  EXPECT_FALSE(write_store_file(dir.path(), "pipe.json", "x").ok());

  // A replacement moves the link itself aside; the file it pointed at is never written.
  auto atomic = write_store_atomic(dir.path(), "link.json", "{}", std::string("json"));
  EXPECT_EQ(get_file(outside / "secret"), "outside the store");
  EXPECT_TRUE(atomic["ok"].get<bool>()) << atomic.dump();
  // The FIFO is still in the folder, yet only the file that the replacement left at link.json is
  // listed.
  EXPECT_EQ(list_store_names(dir.path(), "").value(), std::vector<std::string>{"link.json"});
}

TEST(StoreFiles, ListingTakesPlainFilesByPrefixSorted) {
  TempDir dir;
  const std::string b = "0123456789abcdef0123456789abcdef.vantrel.json";
  put_file(dir / b, "{}");
  put_file(dir / (b + ".history"), "{}");
  put_file(dir / "a.vantrel.json", "{}");
  put_file(dir / "shell.log", "");
  // This directory matches the prefix used below, so its absence from the list shows that the file
  // type is checked and not just the name.
  std::filesystem::create_directory(dir / (b + ".d"));
  EXPECT_EQ(list_store_names(dir.path(), b).value(), (std::vector<std::string>{b, b + ".history"}));
  // The order is by byte value: '0' sorts before 'a', and a name sorts before a longer one that
  // starts with it. shell.log is left out although an empty prefix matches it.
  EXPECT_EQ(list_store_names(dir.path(), "").value(), (std::vector<std::string>{b, b + ".history", "a.vantrel.json"}));
  EXPECT_TRUE(list_store_names(dir / "missing", "").value().empty());
}

TEST(StoreFiles, SnapshotKeepsHistoryAndRollbackButNotChatLogs) {
  TempDir dir;
  put_file(dir / "b.vantrel.json", "{\"a\":1}");
  put_file(dir / "b.vantrel.json.history", "[]");
  put_file(dir / "b.vantrel.json.vantrel-rollback", "{}");
  put_file(dir / "b.vantrel.json.chatlog-20250101", "hi");
  // Undecodable text costs only its own row: the snapshot still succeeds and the name is missing
  // from the result.
  put_file(dir / "latin.json", "caf\xe9");
  set_mtime_ago(dir / "b.vantrel.json", 0);
  auto written = snapshot_store(dir.path());
  ASSERT_TRUE(written.ok());
  // A row is name, text, a number and the content token, in that order; the checks below read the
  // columns by position.
  const json rows = written.value();
  std::vector<std::string> names;
  for (const auto& r : rows) {
    names.push_back(r[0]);
    EXPECT_TRUE(r[2].is_number());
    // each row carries the content token of its text, as the page would work it out
    EXPECT_EQ(r[3], content_token(r[1].get<std::string>()));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"b.vantrel.json", "b.vantrel.json.history", "b.vantrel.json.vantrel-rollback"}));
  EXPECT_EQ(rows[0][1], "{\"a\":1}");
  // The token is the SHA-256 of the text in hex followed by its length in bytes, and {"a":1} is
  // seven bytes long.
  EXPECT_EQ(rows[0][3], "sha256:015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862:bytes:7");

  // texts that need escaping come back exactly; an empty folder is an empty list
  const std::string awkward = "{\n  \"t\": \"a \\\"quote\\\" \u00e9 \t \\\\ \xe2\x80\xa8\"\n}\n";
  // The raw tab inside the quoted value makes this text invalid JSON, so the snapshot must carry
  // texts as they are without parsing them. The last three bytes before the closing quote are
  // U+2028, a line separator.
  put_file(dir / "q.vantrel.json", awkward);
  const json again = snapshot_store(dir.path()).value();
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[3][0], "q.vantrel.json");
  EXPECT_EQ(again[3][1].get<std::string>(), awkward);
  TempDir empty;
  EXPECT_EQ(snapshot_store(empty.path()).value(), json::array());
}

TEST(StoreAtomic, OutcomesCarryReasonSurvivorAndSentence) {
  TempDir dir;
  const std::string good = board(kIdA, "v1");
  auto written = write_store_atomic(dir.path(), "b.vantrel.json", good, std::nullopt);
  EXPECT_EQ(written.dump(), "{\"ok\":true,\"survivor\":\"b.vantrel.json\"}");

  // A refused name has no reason of its own: it is reported as temp-write-failed with the name
  // rule's sentence as its message, and the survivor is "none" even though b.vantrel.json is in
  // the folder.
  auto refused = write_store_atomic(dir.path(), "a b", good, std::nullopt);
  EXPECT_EQ(
      refused.dump(),
      "{\"ok\":false,\"reason\":\"temp-write-failed\",\"message\":\"the store name \\\"a b\\\" carries ' ', which is "
      "not one of A-Z a-z 0-9 . - _\",\"survivor\":\"none\"}");

  {
    RecordingFiles rec;
    rec.fail_if = [&](const Call& c, std::size_t) -> std::optional<int> {
      // Matching on the source path fails only the move of the working copy. Setting the live copy
      // aside and putting it back start from other names and go through, which is why the survivor
      // is the live name again.
      if (c.op == Op::Rename && c.path.find(".vantrel-tmp-") != std::string::npos) return EXDEV;
      return std::nullopt;
    };
    auto failed = write_store_atomic(dir.path(), "b.vantrel.json", board(kIdA, "v2"), std::nullopt);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["reason"], "promote-failed");
    EXPECT_EQ(failed["message"], "Invalid cross-device link");
    EXPECT_EQ(failed["survivor"], "b.vantrel.json");
    // the page says the reason and that the board is intact; the sentence naming the files is
    // the log's, not the screen's
    EXPECT_FALSE(failed.contains("note")) << failed.dump();
  }
  {
    // The working copy was set aside, the new copy failed to land, and putting back failed too.
    RecordingFiles rec;
    rec.fail_if = [&](const Call& c, std::size_t) -> std::optional<int> {
      // Matching on the destination fails two moves, the new copy going in and the previous one
      // coming back, because both end at the live name. Setting aside ends at the rollback name
      // and succeeds, so only the rollback copy is left.
      if (c.op == Op::Rename && c.to == dir / "b.vantrel.json") return EIO;
      return std::nullopt;
    };
    auto failed = write_store_atomic(dir.path(), "b.vantrel.json", board(kIdA, "v2"), std::nullopt);
    EXPECT_EQ(failed["survivor"], "b.vantrel.json.vantrel-rollback");
    // where the previous board is left is the person's to act on: the note names it
    EXPECT_EQ(failed["note"], "VanTrel could not put the new copy in place for " + (dir / "b.vantrel.json") +
                                  ": Input/output error. The previous board is at " + (dir / "b.vantrel.json") +
                                  ".vantrel-rollback because putting it back failed. Rename it to recover.");
  }
  // And the next read settles it: the rollback copy is the board.
  auto read = read_store_reconciled(dir.path(), "b.vantrel.json", std::nullopt);
  EXPECT_EQ(read["ok"], true);
  EXPECT_EQ(read["text"], good);
  // "restored-rollback" is the outcome when no live copy exists; when a live copy is there but
  // fails its verifier, the outcome is "promoted-rollback" instead.
  EXPECT_EQ(read["reconciled"], "restored-rollback");
}

TEST(StoreAtomic, TheLongestAcceptedNameCanBeReplacedAndRecovered) {
  // Each copy beside the file (working, rollback, rejected) must fit the file-name limit too.
  TempDir dir;
  // The five bytes of ".json" bring this name to exactly kStoreNameMaxBytes, the longest the check
  // accepts.
  const std::string name = std::string(kStoreNameMaxBytes - 5, 'b') + ".json";
  ASSERT_TRUE(check_store_name(name).ok());
  EXPECT_EQ(write_store_atomic(dir.path(), name, board(kIdA, "v1"), std::nullopt)["ok"], true);
  EXPECT_EQ(write_store_atomic(dir.path(), name, board(kIdA, "v2"), std::nullopt)["ok"], true);
  // A torn live copy beside a valid rollback copy: the live one is moved to its rejected name.
  put_file(dir / (name + ".vantrel-rollback"), board(kIdA, "v2"));
  put_file(dir / name, "{torn");
  auto read = read_store_reconciled(dir.path(), name, std::nullopt);
  EXPECT_EQ(read["reconciled"], "promoted-rollback") << read.dump();
  // The longest rejected name the counter can make still fits.
  const std::string longest_rejected = name + ".vantrel-rejected-" + std::string(16, 'f') + "-" + std::string(20, '9');
  // The suffix is 18 + 16 + 1 + 20 = 55 bytes, so a name may take at most 200 of the 255. Raising
  // kStoreNameMaxBytes above that, or lengthening the suffix, breaks recovery for the longest
  // names.
  EXPECT_LE(longest_rejected.size(), 255u);
  // Creating the file has the real file system confirm the limit as well as the arithmetic.
  put_file(dir / longest_rejected, "x");
  EXPECT_EQ(get_file(dir / longest_rejected), "x");
}

TEST(StoreAtomic, KindChoosesTheVerifierExactly) {
  TempDir dir;
  const std::string state_ok = "{\"schemaVersion\": 1}";
  struct Case {
    std::optional<std::string> kind;
    bool promotes_rollback;  // the live copy fails this kind's verifier
  };
  // A live copy that is a fine state file but no board, beside a rollback copy valid for both.
  const Case cases[] = {{std::string("state"), false},
                        {std::string("State"), true},
                        {std::nullopt, true},
                        {std::string("json"), false},
                        {std::string("board"), true}};
  // An unknown kind is not an error. "State" with a capital ends like no kind at all and like
  // "board", so the match is case-sensitive and whatever is not recognised is held to the board
  // rules, which this live copy fails for want of an identity.
  for (const Case& c : cases) {
    // A reconciling read can move or remove files, so each row starts from an emptied folder.
    for (const auto& n : names_in(dir.path())) std::filesystem::remove(dir / n);
    put_file(dir / "s.json", state_ok);
    put_file(dir / "s.json.vantrel-rollback",
             "{\"schemaVersion\": 1, \"identity\": {\"schemaVersion\": 1, \"id\": \"" + kIdA + "\"}}");
    auto read = read_store_reconciled(dir.path(), "s.json", c.kind);
    EXPECT_EQ(read["reconciled"], c.promotes_rollback ? "promoted-rollback" : "kept-live")
        << (c.kind ? *c.kind : "none");
  }
}

TEST(StoreAtomic, NewerSchemaBesideRollbackStopsAndKeepsBoth) {
  TempDir dir;
  const std::string newer = "{\"identity\": {\"schemaVersion\": 2, \"id\": \"" + kIdA + "\"}}";
  put_file(dir / "b.vantrel.json", newer);
  put_file(dir / "b.vantrel.json.vantrel-rollback", board(kIdA));
  auto write = write_store_atomic(dir.path(), "b.vantrel.json", board(kIdA, "mine"), std::nullopt);
  // The write has to settle the leftover rollback copy before it may start. It cannot judge a
  // board of schema 2, so it stops there and "mine" never reaches the live name.
  EXPECT_EQ(write["reason"], "unreconcilable");
  EXPECT_EQ(write["survivor"], "b.vantrel.json");
  EXPECT_EQ(write["detail"]["action"], "stopped");
  EXPECT_NE(write["detail"]["sentence"].get<std::string>().find("(schema 2, this build reads 1)"), std::string::npos);
  auto read = read_store_reconciled(dir.path(), "b.vantrel.json", std::nullopt);
  EXPECT_EQ(read["reason"], "unreconcilable");
  // Checked after both a write and a read, so neither of them may promote the rollback copy over
  // the newer board or discard it.
  EXPECT_EQ(get_file(dir / "b.vantrel.json"), newer);
  EXPECT_EQ(get_file(dir / "b.vantrel.json.vantrel-rollback"), board(kIdA));
}

TEST(StoreAtomic, ReadOutcomes) {
  TempDir dir;
  EXPECT_EQ(read_store_reconciled(dir.path(), "b.json", std::nullopt).dump(), "{\"ok\":false,\"reason\":\"absent\"}");
  put_file(dir / "b.json", "caf\xe9");
  auto latin = read_store_reconciled(dir.path(), "b.json", std::nullopt);
  // Bytes that are not valid text share the reason "not-json"; the sentence in the detail says
  // what was really wrong.
  EXPECT_EQ(latin["reason"], "not-json");
  EXPECT_EQ(latin["detail"]["sentence"], (dir / "b.json") + " is not text VanTrel can read, so it was left untouched.");
  put_file(dir / "b.json", board(kIdA));
  auto read = read_store_reconciled(dir.path(), "b.json", std::nullopt);
  // Without a rollback copy beside the file there is nothing to decide. "kept-live" is the answer
  // when there was one and the live copy won.
  EXPECT_EQ(read["reconciled"], "nothing-to-do");
  EXPECT_GT(read["modified"].get<std::int64_t>(), 0);
}

TEST(StoreSweep, TakesWorkingCopiesTwelveHoursOldOnly) {
  TempDir dir;
  const long long hour = 3600 * 1000;
  put_file(dir / "b.json.vantrel-tmp-1-0", "x");
  put_file(dir / "b.json.vantrel-tmp-1-1", "x");
  put_file(dir / "b.json.vantrel-rollback", "x");
  put_file(dir / "b.json.vantrel-rejected-0123456789abcdef", "x");
  put_file(dir / "page.vantrel-tmp-abc", "x");
  std::filesystem::create_directory(dir / "d.vantrel-tmp-2-0");
  // The same instant sets the file times and is passed to the sweep, so the boundary rows are
  // exact however long the test takes.
  const std::int64_t now_ms = wall_ms();
  // Exactly twelve hours, 43,200,000 ms, is already old enough; the next file is one minute short
  // of it and stays.
  set_mtime_ms(dir / "b.json.vantrel-tmp-1-0", now_ms - (12 * hour));
  set_mtime_ms(dir / "b.json.vantrel-tmp-1-1", now_ms - (12 * hour - 60 * 1000));
  // Rollback and rejected copies are far past the limit and still stay, since a rollback copy can
  // be the only good copy of a board after a failed replacement.
  set_mtime_ms(dir / "b.json.vantrel-rollback", now_ms - (100 * hour));
  set_mtime_ms(dir / "b.json.vantrel-rejected-0123456789abcdef", now_ms - (100 * hour));
  set_mtime_ms(dir / "page.vantrel-tmp-abc", now_ms - (13 * hour));
  // Old enough, and its name carries the working-copy marker, but it is a directory, so the sweep
  // leaves it.
  set_mtime_ms(dir / "d.vantrel-tmp-2-0", now_ms - (13 * hour));
  auto swept = sweep_store_temps(dir.path(), now_ms);
  EXPECT_EQ(swept, (std::vector<std::string>{"b.json.vantrel-tmp-1-0", "page.vantrel-tmp-abc"}));
  EXPECT_TRUE(exists(dir / "b.json.vantrel-tmp-1-1"));
  EXPECT_TRUE(exists(dir / "b.json.vantrel-rollback"));
  EXPECT_TRUE(exists(dir / "d.vantrel-tmp-2-0"));
  EXPECT_TRUE(sweep_store_temps(dir / "missing", now_ms).empty());
}

TEST(StoreSweep, WorkingCopiesOfEndedWritersGoAtOnce) {
  TempDir dir;
  const long self = static_cast<long>(::getpid());
  const std::string own = "b.json.vantrel-tmp-" + std::to_string(self) + "-0";
  // These files are all fresh, so age cannot remove any of them; only the process id read from the
  // name can. In "vantrel-tmp-4242-0" that id is 4242, while "w1-3-1700" and "x1-2" do not begin
  // with a number and are left to the age rule.
  for (const std::string name : {"b.json.vantrel-tmp-4242-0", "b.json.vantrel-tmp-4343-5", "page.vantrel-tmp-w1-3-1700",
                                 "b.json.vantrel-tmp-x1-2"})
    put_file(dir / name, "x");
  put_file(dir / own, "x");
  put_file(dir / "b.json.vantrel-rollback", "x");
  // 4242 has ended, 4343 runs; this process's own copies belong to a write under way.
  auto alive = [](long pid) { return pid != 4242 && pid != static_cast<long>(::getpid()); };
  auto swept = sweep_store_temps(dir.path(), wall_ms(), alive);
  EXPECT_EQ(swept, (std::vector<std::string>{"b.json.vantrel-tmp-4242-0"}));
  for (const std::string name : {"b.json.vantrel-tmp-4343-5", "page.vantrel-tmp-w1-3-1700", "b.json.vantrel-tmp-x1-2",
                                 "b.json.vantrel-rollback"})
    EXPECT_TRUE(exists(dir / name)) << name;
  // The probe above answers false for this process too, so the file stays because its id is the
  // sweep's own and not because the probe called it alive.
  EXPECT_TRUE(exists(dir / own));
  EXPECT_TRUE(process_alive(self));
}

// Compare-and-replace: the write lands only over a copy the page knows, judged on the file as
// it is at write time; a file that is not there is created new, never moved over a newcomer.
TEST(StoreAtomic, ExpectedCopyIsTheOnlyOneReplaced) {
  const std::string name = "b.vantrel.json";
  const std::string mine = board(kIdA, "mine"), theirs = board(kIdA, "theirs"), next = board(kIdA, "next");
  struct Case {
    const char* label;
    std::optional<std::string> on_disk;
    // Content tokens of the copies this write may replace. An empty list is not "no check": it
    // means the name must still be free.
    std::vector<std::string> expect;
    bool lands;
  };
  // A file that has vanished does not block the write: the last row names a known copy, finds
  // nothing on disk and still lands.
  const Case cases[] = {
      {"the known copy", mine, {content_token(mine)}, true},
      {"one of the known copies", mine, {content_token(next), content_token(mine)}, true},
      {"another copy", theirs, {content_token(mine)}, false},
      {"a fresh location that is free", std::nullopt, {}, true},
      {"a fresh location that is taken", theirs, {}, false},
      {"a file deleted while open", std::nullopt, {content_token(mine)}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.on_disk) put_file(dir / name, *c.on_disk);
    json out = write_store_atomic(dir.path(), name, next, std::nullopt, c.expect);
    EXPECT_EQ(out["ok"], c.lands) << c.label << ": " << out.dump();
    if (c.lands) {
      EXPECT_EQ(get_file(dir / name), next) << c.label;
    } else {
      EXPECT_EQ(out["reason"], "disk-changed") << c.label;
      // Every row that does not land has a file on disk, so the optional can be read here. The
      // answer hands back that file's text and token, which lets the caller see what it collided
      // with.
      EXPECT_EQ(out["token"], content_token(*c.on_disk)) << c.label;
      EXPECT_EQ(out["text"], *c.on_disk) << c.label;
      EXPECT_EQ(get_file(dir / name), c.on_disk) << c.label;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name}) << c.label << ": nothing left beside it";
  }
  // This is the well-known SHA-256 test value for "abc", so the token is held to the standard hash
  // and not only to itself.
  EXPECT_EQ(content_token("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad:bytes:3");
}

TEST(StoreAtomic, ACopyChangedDuringTheWriteIsNotReplaced) {
  const std::string name = "b.vantrel.json";
  const std::string mine = board(kIdA, "mine"), theirs = board(kIdA, "theirs"), next = board(kIdA, "next");
  struct Case {
    const char* label;
    bool existed;
    Op op;  // the file step before which another program puts its copy in place
  };
  const Case cases[] = {
      {"replaced before the previous copy is set aside", true, Op::Rename},
      {"created before the new copy is put in place", false, Op::RenameNoReplace},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / name;
    if (c.existed) put_file(path, mine);
    RecordingFiles rec;
    bool done = false;
    rec.fail_if = [&](const Call& call, std::size_t) -> std::optional<int> {
      // Setting the previous copy aside is recognised by its source, creating the new one by its
      // destination; in both cases the matched name is the live one.
      const bool target = c.op == Op::Rename ? call.path == path : call.to == path;
      if (!done && call.op == c.op && target) {
        done = true;
        // The other program's text is completed under a side name and renamed in, so the store
        // meets a whole new file and never a half-written one.
        put_file(path + ".elsewhere", theirs);
        std::filesystem::rename(path + ".elsewhere", path);
      }
      // No step is made to fail. The real rename runs right after the swap, so in the first row it
      // is the other program's copy that gets set aside.
      return std::nullopt;
    };
    json out = write_store_atomic(dir.path(), name, next, std::nullopt, std::vector<std::string>{content_token(mine)});
    EXPECT_TRUE(done) << c.label;
    EXPECT_EQ(out["reason"], "disk-changed") << c.label << ": " << out.dump();
    EXPECT_EQ(out["text"], theirs) << c.label;
    // In the first row this means the store looked again at what it had set aside, found it was
    // not the expected copy and put it back. In the second row the no-replace rename found the
    // name taken.
    EXPECT_EQ(get_file(path), theirs) << c.label;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name}) << c.label;
  }
}

// A board whose title is `title` and which carries enough other text for edits to lie apart.
std::string long_board(const std::string& title, int rev) {
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "card " + std::to_string(i) + " \u00fc; ";
  return "{\n  \"identity\": {\"schemaVersion\": 1, \"id\": \"" + kIdA + "\"},\n  \"rev\": " + std::to_string(rev) +
         ",\n  \"filler\": \"" + filler + "\",\n  \"title\": \"" + title + "\"\n}\n";
}

// A save that sends only what changed: the file is made from the copy on disk and written as a
// whole text would be, byte for byte; any doubt about that copy writes nothing and says so.
TEST(StoreAtomic, ASpliceMakesTheTextFromTheCopyOnDiskOrWritesNothing) {
  const std::string name = "b.vantrel.json";
  const std::string mine = long_board("mine", 1), next = long_board("n\u00e9xt \xf0\x9f\x98\x80", 2);
  const std::string theirs = long_board("theirs", 7);
  // mine -> next: the revision, and the title far below it
  const std::uint64_t rev_at = mine.find("\"rev\": 1") + 7, title_at = mine.find("mine");
  // The inserted bytes of all edits run together in edit order. Here "2" is one byte and the new
  // title ten (n, two for the accented e, x, t, a space, four for the emoji), so the edits claim 1
  // and 10 of the 11.
  const std::string inserted = std::string("2") + "n\u00e9xt \xf0\x9f\x98\x80";
  // An edit is a byte offset into the old text, the number of bytes removed there and the number
  // taken from the inserted bytes. The second one replaces the four bytes of "mine" with ten.
  const std::vector<SpliceEdit> edits = {{rev_at, 1, 1}, {title_at, 4, inserted.size() - 1}};
  const Splice good{content_token(mine), content_token(next), edits};
  // Applies the edits by hand first, so that a refusal further down cannot be blamed on wrong
  // offsets in the fixture.
  ASSERT_EQ(next, mine.substr(0, rev_at) + "2" + mine.substr(rev_at + 1, title_at - rev_at - 1) + inserted.substr(1) +
                      mine.substr(title_at + 4));
  struct Case {
    const char* label;
    std::optional<std::string> on_disk;
    Splice splice;
    std::string inserted;
    std::vector<std::string> expect;
    const char* reason;  // nullptr: it lands
  };
  auto with = [&](auto change) {
    Splice s = good;
    change(s);
    return s;
  };
  // The splice's base is judged before the list of replaceable copies: "another copy on disk"
  // would fail both checks and reports splice-refused. "no file" is refused as well, although a
  // whole-text write with the same expectation would create the file, because a splice has nothing
  // to be applied to.
  const Case cases[] = {
      {"the copy it was made to", mine, good, inserted, {content_token(mine)}, nullptr},
      {"another copy on disk", theirs, good, inserted, {content_token(mine)}, "splice-refused"},
      {"no file", std::nullopt, good, inserted, {content_token(mine)}, "splice-refused"},
      {"a result that is not the text named",
       mine,
       good,
       "3" + inserted.substr(1),
       {content_token(mine)},
       "splice-refused"},
      {"edits out of order",
       mine,
       with([](Splice& s) { std::swap(s.edits[0], s.edits[1]); }),
       inserted,
       {content_token(mine)},
       "splice-refused"},
      {"an edit past the end",
       mine,
       with([&](Splice& s) { s.edits[1].at = mine.size(); }),
       inserted,
       {content_token(mine)},
       "splice-refused"},
      {"inserted bytes left over", mine, good, inserted + "x", {content_token(mine)}, "splice-refused"},
      {"more inserted than given", mine, good, inserted.substr(0, 3), {content_token(mine)}, "splice-refused"},
      {"too many edits",
       mine,
       with([](Splice& s) {
         s.edits.assign(kMaxSpliceEdits + 1, SpliceEdit{0, 0, 0});
       }),
       "",
       {content_token(mine)},
       "splice-refused"},
      // the change is right, but the copy on disk is not one this write may replace
      {"a copy the write may not replace", mine, good, inserted, {content_token(theirs)}, "disk-changed"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.on_disk) put_file(dir / name, *c.on_disk);
    json out = write_store_splice(dir.path(), name, c.inserted, c.splice, std::nullopt, c.expect);
    if (!c.reason) {
      EXPECT_EQ(out["ok"], true) << c.label << ": " << out.dump();
      // byte for byte what writing the whole text leaves
      TempDir whole;
      // The comparison folder starts from the same old copy and receives the full text, so both
      // ways of saving are compared on equal ground.
      put_file(whole / name, mine);
      ASSERT_EQ(write_store_atomic(whole.path(), name, next, std::nullopt, c.expect)["ok"], true);
      EXPECT_EQ(get_file(dir / name), get_file(whole / name)) << c.label;
      EXPECT_EQ(get_file(dir / name), next) << c.label;
    } else {
      EXPECT_EQ(out["ok"], false) << c.label;
      EXPECT_EQ(out["reason"], c.reason) << c.label << ": " << out.dump();
      EXPECT_EQ(out["survivor"], name) << c.label;
      if (std::string(c.reason) == "splice-refused") {
        EXPECT_FALSE(out["message"].get<std::string>().empty()) << c.label;
      }
      if (c.on_disk) {
        EXPECT_EQ(get_file(dir / name), *c.on_disk) << c.label << ": nothing written";
      } else {
        EXPECT_TRUE(names_in(dir.path()).empty()) << c.label << ": nothing written";
      }
    }
    if (c.on_disk) {
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name}) << c.label << ": nothing beside it";
    }
  }
}

TEST(StoreFiles, PlainWriteFailuresNameTheStep) {
  TempDir dir;
  struct Case {
    Op op;
    std::string sentence;
  };
  // The rows follow the steps of a plain write: make the folder, open, write, sync. Opening and
  // writing share one sentence, while a failed sync says the file could not be made durable.
  const Case cases[] = {
      {Op::MakeDir, "VanTrel could not prepare " + (dir / "sub") + ": Read-only file system."},
      {Op::CreateOrTruncate,
       "VanTrel could not write " + (dir / "sub/b.json.vantrel-savelock") + ": Read-only file system."},
      {Op::WriteAll, "VanTrel could not write " + (dir / "sub/b.json.vantrel-savelock") + ": Read-only file system."},
      {Op::Sync,
       "VanTrel could not make " + (dir / "sub/b.json.vantrel-savelock") + " durable: Read-only file system."},
  };
  for (const Case& c : cases) {
    // Each row starts without the folder, so making it is a step that really runs and can be
    // failed.
    std::filesystem::remove_all(dir / "sub");
    RecordingFiles rec;
    rec.fail_if = [&](const Call& call, std::size_t) -> std::optional<int> {
      if (call.op == c.op) return EROFS;
      return std::nullopt;
    };
    auto r = write_store_file(dir / "sub", "b.json.vantrel-savelock", "lock");
    ASSERT_FALSE(r.ok()) << op_name(c.op);
    EXPECT_EQ(r.error(), c.sentence);
  }
}

// A store folder made for the first time (a first start, a new projects folder) is flushed into
// its base before the first board is written into it, or a power loss could take the folder
// and the board with it.
TEST(StoreFiles, ANewStoreFolderIsFlushedIntoItsBase) {
  TempDir base;
  // The runtime home is resolved under this base, so the folder is made new and its parent is the
  // directory whose flush is looked for.
  vt::ScopedEnv env("LOCALAPPDATA", base.path());
  RecordingFiles rec;
  auto home = resolve_runtime_home();
  ASSERT_TRUE(home.ok());
  EXPECT_EQ(write_store_atomic(home.value(), "b.json", board(kIdA), std::nullopt)["ok"], true);
  // SIZE_MAX stands for "not seen yet", and only the first match of each step is kept.
  std::size_t made = SIZE_MAX, flushed = SIZE_MAX, first_write = SIZE_MAX;
  for (std::size_t i = 0; i < rec.calls.size(); ++i) {
    const Call& c = rec.calls[i];
    if (c.op == Op::MakeDir && c.path == home.value() && made == SIZE_MAX) made = i;
    // A flush of the base counts only once the folder has been made; an earlier one would not have
    // covered the new entry.
    if (c.op == Op::SyncDir && c.path == base.path() && made != SIZE_MAX && flushed == SIZE_MAX) flushed = i;
    if (c.op == Op::CreateNew && first_write == SIZE_MAX) first_write = i;
  }
  ASSERT_NE(made, SIZE_MAX);
  // A flush that never happened is still SIZE_MAX, which is less than no index, so a missing flush
  // fails here just as a late one does.
  EXPECT_LT(flushed, first_write);
}
