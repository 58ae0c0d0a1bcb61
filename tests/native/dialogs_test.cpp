// File dialogs, reveal, the chosen paths, and copies to places the user picked.
#include "storage/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>

#include "common/base64.h"
#include "common/text.h"
#include "platform/desktop.h"
#include "storage/app_state.h"
#include "storage/save_copy.h"
#include "storage/store.h"
#include "storage_fixtures.h"

using namespace vantrel;
using namespace storage_test;

namespace {

// Answers dialogs from a queue and remembers what it was asked.
class FakeDesktop final : public platform::Desktop {
 public:
  // The front is the next answer, whichever kind of dialog asks; nullopt stands for a dialog the
  // user closed.
  std::deque<std::optional<std::string>> answers;
  std::vector<platform::DialogRequest> requests;
  std::vector<std::string> shown, opened;
  // What show_item and open_folder return. The path is recorded either way, so a failed attempt
  // still counts in shown or opened.
  bool file_manager_works = true;

  // Constructing the fake installs it for the whole process, and destroying it leaves no desktop
  // set rather than the one before it. Two fakes must therefore not overlap in one test.
  FakeDesktop() { platform::set_desktop(this); }
  ~FakeDesktop() override { platform::set_desktop(nullptr); }

  void error_box(const std::string&, const std::string&) override {}
  std::optional<std::string> open_file(const platform::DialogRequest& r) override { return next(r); }
  std::optional<std::string> save_file(const platform::DialogRequest& r) override { return next(r); }
  std::optional<std::string> choose_folder(const platform::DialogRequest& r) override { return next(r); }
  bool show_item(const std::string& path) override {
    shown.push_back(path);
    return file_manager_works;
  }
  bool open_folder(const std::string& path) override {
    opened.push_back(path);
    return file_manager_works;
  }

 private:
  // The request is recorded before the queue is looked at, so requests also holds dialogs that
  // found no answer left. An empty queue acts like a closed dialog instead of failing.
  std::optional<std::string> next(const platform::DialogRequest& r) {
    requests.push_back(r);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// The paths picked in dialogs are kept process-wide. Clearing them at both ends of a test keeps an
// earlier pick from allowing a read or write that should be refused, and leaves nothing for the
// next test.
struct ChosenPathsReset {
  ChosenPathsReset() { forget_chosen_paths_for_tests(); }
  ~ChosenPathsReset() { forget_chosen_paths_for_tests(); }
};

}  // namespace

TEST(SaveDialog, CleansTheSuggestedName) {
  struct Case {
    std::string suggested, cleaned, extension;
  };
  // Spaces and dots are stripped from both ends, while inner dots and letter case stay: " .
  // report.PDF . " becomes "report.PDF". Only the extension is lower-cased, to "pdf". ".bashrc"
  // loses its leading dot and so has no extension, and a name with nothing left becomes
  // "attachment".
  const Case cases[] = {
      {"???", "attachment", ""},
      {"..", "attachment", ""},
      {" . ", "attachment", ""},
      {" . report.PDF . ", "report.PDF", "pdf"},
      {".bashrc", "bashrc", ""},
      {"notes.tx~", "notes.tx~", ""},
      {"a<b>c:d\"e/f\\g|h?i*j.txt", "abcdefghij.txt", "txt"},
      {"tab\there\x7f\xc2\x85.md", "tabhere.md", "md"},  // C0, DEL and C1 controls dropped
      {"plan.v2.json", "plan.v2.json", "json"},
      {"caf\xc3\xa9.d\xc3\xa9", "caf\xc3\xa9.d\xc3\xa9", ""},
      {std::string(300, 'x'), std::string(200, 'x'), ""},
  };
  for (const Case& c : cases) {
    std::string cleaned = clean_suggested_name(c.suggested);
    EXPECT_EQ(cleaned, c.cleaned) << c.suggested;
    // The extension is taken from the cleaned name, not the suggested one. One with odd
    // characters, such as "tx~", counts as none although the name itself keeps it.
    EXPECT_EQ(usable_extension(cleaned), c.extension) << c.suggested;
  }
  // 200 characters, not 200 bytes.
  std::string wide;
  // Each character here takes two bytes, so the 300 make 600 bytes and the first 200 make the 400
  // expected below. A cut by bytes would stop after 100 characters.
  for (int i = 0; i < 300; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(clean_suggested_name(wide), wide.substr(0, 400));
}

TEST(SaveDialog, OffersTheExtensionFilterFirstAndStartsOnlyInAFolder) {
  TempDir dir;
  put_file(dir / "file.txt", "x");
  auto req = save_dialog_request(" . report.PDF . ", dir.path(), nullptr);
  EXPECT_EQ(req.title, "Save a copy");
  EXPECT_EQ(req.suggested_name, "report.PDF");
  ASSERT_EQ(req.filters.size(), 2u);
  EXPECT_EQ(req.filters[0].name, "PDF file");
  // The pattern uses the lower-cased extension even though the suggested name keeps its capitals.
  EXPECT_EQ(req.filters[0].patterns, std::vector<std::string>{"*.pdf"});
  EXPECT_EQ(req.filters[1].name, "All files");
  EXPECT_EQ(req.start_dir, dir.path());
  // White space around the last folder is trimmed before it is tested, so a padded path still
  // counts as a folder.
  EXPECT_EQ(save_dialog_request("x", "  " + dir.path() + "\n", nullptr).start_dir, dir.path());
  // Without a usable last folder: the documents folder, else home; never the working folder.
  const std::string usual = platform::usual_documents_folder();
  ASSERT_FALSE(usual.empty());
  EXPECT_TRUE(platform::is_folder(usual));
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // This comparison needs the test to run from somewhere other than the usual documents folder.
  EXPECT_NE(usual, std::string(here));
  // Four last folders that cannot be used: a path to a file, a path that does not exist, a blank
  // one and none at all. The save and open dialogs must fall back alike.
  for (const std::optional<std::string>& start :
       {std::optional<std::string>(dir / "file.txt"), std::optional<std::string>(dir / "gone"),
        std::optional<std::string>("  "), std::optional<std::string>()}) {
    EXPECT_EQ(save_dialog_request("x", start, nullptr).start_dir, usual) << start.value_or("(none)");
    EXPECT_EQ(open_dialog_request(start, nullptr).start_dir, usual) << start.value_or("(none)");
  }
  EXPECT_EQ(save_dialog_request("???", std::nullopt, nullptr).filters.size(), 1u);

  auto open = open_dialog_request(std::nullopt, nullptr);
  EXPECT_EQ(open.title, "Open a board");
  ASSERT_EQ(open.filters.size(), 2u);
  EXPECT_EQ(open.filters[0].name, "Vantrel boards and bundles");
  EXPECT_EQ(open.filters[0].patterns, (std::vector<std::string>{"*.vanbundle", "*.json"}));
}

TEST(SaveDialog, WithNoDocumentsNorHomeTheDialogStartsAtTheTopNeverInTheWorkingFolder) {
  TempDir dir;
  put_file(dir / "file.txt", "x");
  struct Case {
    std::vector<std::string> candidates;
    std::string start;
  };
  // The first candidate that is an existing folder wins. A missing path, a plain file and an empty
  // string are passed over, and "/" is the answer when the list runs out or is empty.
  const Case cases[] = {
      {{dir / "Documents", dir.path()}, dir.path()},
      {{dir / "Documents", dir / "gone"}, "/"},
      {{dir / "file.txt", ""}, "/"},
      {{}, "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::first_folder_or_top(c.candidates), c.start) << c.start;
}

TEST(SaveDialog, TheLastFolderIsKeptFromTheStateAsWrittenAndReadFromNoFile) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string kept = dir.path();
  // Changes just the folder in an otherwise valid state, so a difference in what is remembered
  // comes from that field. Passing nullptr writes a JSON null, which means no folder.
  auto state_with = [](const json& folder) {
    json s = seed_state();
    s["exportFolder"] = folder;
    return s.dump(2) + "\n";
  };
  // The remembered folder outlives a test, so it is cleared first to start from a known value.
  remember_dialog_folder(std::nullopt);
  EXPECT_EQ(remembered_dialog_folder(), std::nullopt);
  remember_dialog_folder(kept);  // as the state loaded at start-up said
  EXPECT_EQ(remembered_dialog_folder(), kept);

  // The page's atomic write of the state keeps its folder; the file gone from the disk after it
  // changes nothing, as nothing is read when a dialog opens.
  const std::string next = dir / "home";
  // The new folder is the store's own home, which differs from the one remembered so far. It still
  // exists after the state file is removed, and it has to, since the dialog request below accepts
  // existing folders only.
  ASSERT_TRUE(write_store_atomic(home, kStateFileName, state_with(next), std::string("state"), std::nullopt)["ok"]);
  EXPECT_EQ(remembered_dialog_folder(), next);
  ASSERT_TRUE(remove_store_file(home, kStateFileName).ok());
  EXPECT_EQ(remembered_dialog_folder(), next);
  EXPECT_EQ(save_dialog_request("x", remembered_dialog_folder(), nullptr).start_dir, next);

  // Other files carry no folder, and a state that does not read keeps the one there was.
  ASSERT_TRUE(write_store_atomic(home, "b.json", state_with(kept), std::string("json"), std::nullopt)["ok"]);
  // The text written to b.json is a full state naming the other folder, so it is the file's name
  // that decides whether a folder is taken from it.
  EXPECT_EQ(remembered_dialog_folder(), next);
  (void)write_store_atomic(home, kStateFileName, "{", std::string("state"), std::nullopt);
  // Whether the write of the broken JSON succeeded does not matter here; what counts is that it
  // did not clear or change the folder.
  EXPECT_EQ(remembered_dialog_folder(), next);

  // A plain write of the state says so too, a folder forgotten included.
  ASSERT_TRUE(write_store_file(home, kStateFileName, state_with(nullptr)).ok());
  // A null folder in a state that does read clears the remembered one, unlike the unreadable state
  // above, which left it alone.
  EXPECT_EQ(remembered_dialog_folder(), std::nullopt);
}

TEST(SaveDialog, ANameTypedWithoutAnExtensionIsSavedWithTheUsableOne) {
  struct Case {
    std::string suggested, typed, saved;
  };
  // The extension added comes from the suggested name and is lower-cased, so "Board.PDF" turns
  // "/d/report" into "/d/report.pdf". It is added only when the last part of the typed path has no
  // extension of its own.
  const Case cases[] = {
      {"Board.PDF", "/d/report", "/d/report.pdf"},
      {"board.svg", "/d/report.png", "/d/report.png"},  // an extension of the user's own stays
      {"board.svg", "/d/report.v2", "/d/report.v2"},
      {"board.svg", "/d/.hidden", "/d/.hidden.svg"},  // a leading dot is no extension
      {"board.svg", "  /d/report  ", "/d/report.svg"},
      {"board.svg", "/d.x/report", "/d.x/report.svg"},  // a dot in a folder is not the name's
      {"notes", "/d/report", "/d/report"},              // no usable extension: nothing added
      {"notes.tx~", "/d/report", "/d/report"},
  };
  ChosenPathsReset reset;
  FakeDesktop desktop;
  for (const Case& c : cases) {
    // Assigning replaces the whole queue, so each round has exactly one answer and nothing carries
    // over from the case before.
    desktop.answers = {c.typed};
    auto chosen = choose_save_path(c.suggested, std::nullopt, nullptr);
    ASSERT_TRUE(chosen.ok()) << c.suggested;
    // Trimmed on this side because an answer may keep the spaces it was typed with; the case with
    // padding checks where the extension lands, not the padding.
    EXPECT_EQ(text::trim(chosen.value().value_or("")), c.saved) << c.suggested << " " << c.typed;
    // The desktop is told the same extension in the request: "pdf" for "Board.PDF", and an empty
    // one for "notes".
    EXPECT_EQ(desktop.requests.back().default_extension, usable_extension(clean_suggested_name(c.suggested)));
  }
  // The copy goes to the name with its extension, which is the place the dialog answered.
  TempDir dir;
  desktop.answers = {dir / "report"};
  // The path registered for writing is the completed one, so the save below must name
  // "report.svg". "aGk=" decodes to "hi", and no file may appear under the bare name that was
  // typed.
  ASSERT_EQ(choose_save_path("Board.svg", std::nullopt, nullptr).value(), dir / "report.svg");
  EXPECT_TRUE(save_bytes_copy({"aGk="}, dir / "report.svg").ok());
  EXPECT_EQ(get_file(dir / "report.svg"), "hi");
  EXPECT_FALSE(get_file(dir / "report"));
}

TEST(ChosenPaths, OnlyWhatTheOpenDialogAnsweredIsReadable) {
  ChosenPathsReset reset;
  TempDir dir;
  put_file(dir / "Board.json", "{\"a\": 1}");
  put_file(dir / "other.json", "secret");
  FakeDesktop desktop;
  // Three dialogs in order: a path padded with spaces, a closed window and a blank answer. Blank
  // must end up the same as closed, as a success holding no path.
  desktop.answers = {"  " + (dir / "Board.json") + "  ", std::nullopt, "   "};

  auto chosen = choose_board_to_open(std::nullopt, nullptr);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen.value(), "  " + (dir / "Board.json") + "  ");      // answered unchanged
  EXPECT_FALSE(choose_board_to_open(std::nullopt, nullptr).value());  // closed
  EXPECT_FALSE(choose_board_to_open(std::nullopt, nullptr).value());  // blank

  EXPECT_EQ(read_chosen_text(dir / "Board.json").value(), "{\"a\": 1}");
  // Both the remembered answer and the path asked for are compared without their outer white
  // space, so different padding on the two sides still matches.
  EXPECT_EQ(read_chosen_text("\t" + (dir / "Board.json") + " ").value(), "{\"a\": 1}");
  const std::string refused = "That file was not the one chosen in the picker, so nothing was read.";
  EXPECT_EQ(read_chosen_text(dir / "board.json").error(), refused);  // letter case matters
  EXPECT_EQ(read_chosen_text(dir / "other.json").error(), refused);
  // For a folder /tmp/abc this spells /tmp/abc/../abc/Board.json. It reaches the chosen file, yet
  // it is refused, because the match is on the path as written and not on the file it leads to.
  EXPECT_EQ(read_chosen_text(dir / "../" + dir.path().substr(dir.path().rfind('/') + 1) + "/Board.json").error(),
            refused);
  // A path the save dialog answered is a place to write, not a file to read.
  desktop.answers = {dir / "other.json"};
  // Picks for saving and for opening are kept apart, so this successful choice must not widen what
  // can be read.
  ASSERT_TRUE(choose_save_path("other.json", std::nullopt, nullptr).ok());
  EXPECT_EQ(read_chosen_text(dir / "other.json").error(), refused);
}

TEST(ChosenText, ReadsOnlyRegularTextFilesWithinTheCap) {
  ChosenPathsReset reset;
  TempDir dir;
  // A lone 0xE9 byte is not valid UTF-8, which is what makes the file count as not text. The byte
  // order mark in the next file is valid UTF-8 and comes back as part of the text.
  put_file(dir / "latin.json", "caf\xe9");
  put_file(dir / "bom.json", "\xef\xbb\xbf{}");
  put_file(dir / "target.json", "{}");
  ASSERT_EQ(::symlink((dir / "target.json").c_str(), (dir / "link.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0644), 0);
  { std::ofstream big(dir / "big.json"); }
  // Growing the file by truncate sets its size without writing the data. It is one byte over the
  // cap: 268435456 + 1 gives the 268435457 in the message below.
  ASSERT_EQ(::truncate((dir / "big.json").c_str(), static_cast<off_t>(kMaxChosenBoardBytes) + 1), 0);
  FakeDesktop desktop;
  // All six are picked through the dialog first, so the refusals below are about the files
  // themselves and not about a path that was never chosen. "gone.json" is never created, and
  // picking it still succeeds; the failure comes when it is read.
  for (const char* n : {"latin.json", "bom.json", "link.json", "pipe.json", "big.json", "gone.json"}) {
    desktop.answers.push_back(dir / n);
    ASSERT_TRUE(choose_board_to_open(std::nullopt, nullptr).ok());
  }
  EXPECT_EQ(read_chosen_text(dir / "latin.json").error(), "That file is not text, so it is not a board.");
  EXPECT_EQ(read_chosen_text(dir / "bom.json").value(), "\xef\xbb\xbf{}");
  // Reading follows a chosen link to its target, whereas writing a chosen copy replaces the link
  // itself.
  EXPECT_EQ(read_chosen_text(dir / "link.json").value(), "{}");
  // A FIFO would report no size and never end: refused at once, not read.
  EXPECT_EQ(read_chosen_text(dir / "pipe.json").error(),
            "That board file could not be opened: it is not a regular file");
  EXPECT_EQ(read_chosen_text(dir / "big.json").error(),
            "That file is 268435457 bytes, which is nothing like the size of a board, so it was not read.");
  EXPECT_EQ(read_chosen_text(dir / "gone.json").error(),
            "That board file could not be opened: No such file or directory");
}

TEST(ChosenCopies, WriteOnlyWhereTheSaveDialogAnswered) {
  ChosenPathsReset reset;
  TempDir dir;
  put_file(dir / "elsewhere.txt", "keep me");
  FakeDesktop desktop;
  desktop.answers = {" " + (dir / "copy.txt") + " "};
  ASSERT_TRUE(choose_save_path("copy.txt", std::nullopt, nullptr).ok());

  // The answer and the path given here carry different padding, and the Base64 has white space
  // around it. All of it is trimmed, and the receipt names the bare path. byteLength counts the
  // decoded bytes, 5 for "hello", not the 8 characters sent.
  auto receipt = save_bytes_copy({"\n aGVsbG8= \t"}, " " + (dir / "copy.txt") + "\n");
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt.value().dump(), "{\"path\":\"" + (dir / "copy.txt") + "\",\"byteLength\":5}");
  EXPECT_EQ(get_file(dir / "copy.txt"), "hello");

  // Bytes that came as they are (a call frame's) are written as they are: never trimmed or
  // decoded as Base64.
  const std::string raw = std::string(" \0\xff aGk= \n", 11);
  desktop.answers = {dir / "raw.bin"};
  ASSERT_TRUE(choose_save_path("raw.bin", std::nullopt, nullptr).ok());
  // The false marks the bytes as raw; where it is left out, as in the call above, the text is
  // taken as Base64.
  receipt = save_bytes_copy({raw, false}, dir / "raw.bin");
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(get_file(dir / "raw.bin"), raw);

  const std::string refused = "That location was not the one chosen in the save window, so nothing was written.";
  // The Base64 is valid and the target exists, so the location is the one reason left to refuse. A
  // blank path has a message of its own, as the last of these three calls shows.
  EXPECT_EQ(save_bytes_copy({"aGVsbG8="}, dir / "elsewhere.txt").error(), refused);
  EXPECT_EQ(write_chosen_copy(dir / "new.txt", "x").error(), refused);
  EXPECT_EQ(write_chosen_copy("  ", "x").error(), "No location was chosen, so nothing was written.");
  EXPECT_EQ(get_file(dir / "elsewhere.txt"), "keep me");
  EXPECT_FALSE(exists(dir / "new.txt"));
}

// The save window can answer a pipe or a folder; the copy never puts a file in its place. A
// link is replaced by the copy, and what it pointed at stays as it was.
TEST(ChosenCopies, OnlyAFileOrALinkIsReplaced) {
  ChosenPathsReset reset;
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "folder");
  put_file(dir / "target.txt", "pointed at");
  ASSERT_EQ(::symlink((dir / "target.txt").c_str(), (dir / "link.txt").c_str()), 0);
  FakeDesktop desktop;
  // The choices add up: all three are made before the first write, and each is still accepted
  // afterwards.
  for (const char* n : {"pipe", "folder", "link.txt"}) {
    desktop.answers.push_back(dir / n);
    ASSERT_TRUE(choose_save_path(n, std::nullopt, nullptr).ok());
  }
  for (const char* n : {"pipe", "folder"})
    EXPECT_EQ(write_chosen_copy(dir / n, "copy").error(), "The copy could not be written: it is not a regular file")
        << n;
  struct stat st {};
  // lstat looks at the entry itself without opening it, so a regular file put in the pipe's place
  // would be noticed and nothing can block on the pipe.
  ASSERT_EQ(::lstat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));

  ASSERT_TRUE(write_chosen_copy(dir / "link.txt", "copy").ok());
  EXPECT_EQ(get_file(dir / "link.txt"), "copy");
  EXPECT_EQ(get_file(dir / "target.txt"), "pointed at");
  // The exact listing also shows that neither the refused writes nor the good one left a working
  // file behind.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "link.txt", "pipe", "target.txt"}));
}

// A copy that fails at any step leaves the file it was replacing exactly as it was, and no
// working copy behind.
TEST(ChosenCopies, AFailedCopyNeverDamagesTheFileItReplaces) {
  ChosenPathsReset reset;
  TempDir dir;
  put_file(dir / "report.pdf", "the old report");
  FakeDesktop desktop;
  desktop.answers = {dir / "report.pdf"};
  ASSERT_TRUE(choose_save_path("report.pdf", std::nullopt, nullptr).ok());
  std::vector<Call> script;
  {
    // A first, successful write records the steps a copy takes. It writes the text already there,
    // so the file still holds "the old report" when the failing runs start. The recorder is gone
    // before the loop makes its own.
    RecordingFiles rec;
    ASSERT_TRUE(write_chosen_copy(dir / "report.pdf", "the old report").ok());
    script = rec.calls;
  }
  int failed = 0;
  // One run per recorded step, with just that step failing. A run makes the same calls up to the
  // failure, so an index in the script points at the same step in the new run.
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i].op == Op::Close || script[i].op == Op::SyncDir) continue;
    RecordingFiles rec;
    rec.fail_if = [&](const Call&, std::size_t index) -> std::optional<int> {
      if (index == i) return ENOSPC;
      return std::nullopt;
    };
    // The new content differs from the old in text and length, so even a partly written copy in
    // place of the report would fail the comparison below.
    auto r = write_chosen_copy(dir / "report.pdf", std::string(100000, 'n'));
    ASSERT_FALSE(r.ok()) << op_name(script[i].op);
    EXPECT_EQ(r.error(), "The copy could not be written: No space left on device");
    EXPECT_EQ(get_file(dir / "report.pdf"), "the old report") << op_name(script[i].op);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.pdf"});
    ++failed;
  }
  // Keeps the test from passing without testing: had the recorder seen few or no calls, the loop
  // would have had little to check.
  EXPECT_GE(failed, 4);  // create, write, flush, rename
}

TEST(CopyBytes, Base64IsStrict) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // "QQ==" is 010000 010000: eight bits make "A" and the four left over are zero. "QR==" ends in
  // 010001, leaving 0001, so it is refused although its first eight bits are the same. "QUJ="
  // fails likewise, with 01 left over where "QUI=" has 00.
  const Case cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"QQ", std::nullopt},    // padding missing
      {"QR==", std::nullopt},  // bits that carry no data are not zero
      {"QUJ=", std::nullopt},
      {"QU\nJD", std::nullopt},  // a line break inside
      {"QU JD", std::nullopt},
      {"QQ=A", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ==QUJD", std::nullopt},  // padding only at the very end
      {"-_==", std::nullopt},      // not the URL alphabet
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64_strict(c.text), c.bytes) << c.text;
  std::string all;
  // 7919 is odd, so the products run through all 256 byte values. The length leaves one byte over
  // after groups of three, so the encoded text ends in two padding signs.
  for (int i = 0; i < 100000; ++i) all += static_cast<char>(i * 7919 % 256);
  EXPECT_EQ(decode_base64_strict(encode_base64(all)), all);
  // No dialog answered "/nowhere", yet the message is about the bytes: they are decoded before the
  // location is checked.
  EXPECT_EQ(save_bytes_copy({"QU\nJD"}, "/nowhere").error(),
            "That file's bytes did not survive the trip out of the board, so nothing was written.");
}

TEST(Reveal, ShowsOnlyExistingRegularFiles) {
  TempDir dir;
  put_file(dir / "a.log", "x");
  put_file(dir / "say \"hi\".txt", "x");
  ASSERT_EQ(::symlink((dir / "a.log").c_str(), (dir / "link").c_str()), 0);
  FakeDesktop desktop;
  EXPECT_TRUE(reveal_in_folder(dir / "link").ok());
  ASSERT_EQ(desktop.shown.size(), 1u);
  char real[PATH_MAX];
  // The link is resolved before the desktop is called, so the path shown is the target's. realpath
  // is used for the expected value too, as the scratch folder itself may be reached through a
  // link.
  ASSERT_NE(::realpath((dir / "a.log").c_str(), real), nullptr);
  EXPECT_EQ(desktop.shown[0], real);
  EXPECT_EQ(reveal_in_folder(dir.path()).error(), "That path is not a file, so there was nothing to show.");
  EXPECT_EQ(reveal_in_folder(dir / "gone").error(),
            "That file is not on this machine any more, so there was nothing to show.");
  // The file exists and is regular; the double quotes in its name are what gets it refused.
  EXPECT_EQ(reveal_in_folder(dir / "say \"hi\".txt").error(),
            "That file's name cannot be shown safely, so nothing was opened.");
  desktop.file_manager_works = false;
  // rfind from position 0 yields 0 only when the error starts with this text, so the reason after
  // the colon is left open.
  EXPECT_EQ(reveal_in_folder(dir / "a.log").error().rfind("The file manager could not be opened: ", 0), 0u);
  // Just the link and "a.log" reached the desktop. The folder, the missing file and the quoted
  // name were turned down before it was called, while the failed attempt was still recorded.
  EXPECT_EQ(desktop.shown.size(), 2u);
}

TEST(Dialogs, WithoutADesktopTheWindowsSayTheyCouldNotOpen) {
  ChosenPathsReset reset;
  // With no desktop the choice must be an error, not a success without a path, which is how a
  // window closed by the user is reported. The caller can then tell the two apart.
  platform::set_desktop(nullptr);
  EXPECT_EQ(choose_save_path("a.txt", std::nullopt, nullptr).error(),
            "The Save a copy window could not be opened (there is no desktop session to show it on), so nothing was "
            "written.");
  EXPECT_EQ(choose_board_to_open(std::nullopt, nullptr).error(),
            "The Open a board window could not be opened (there is no desktop session to show it on), so nothing was "
            "read.");
}
