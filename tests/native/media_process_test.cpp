// The media store through the real dispatcher in fresh processes: the prober started as the app
// starts, killed before chosen file steps, and the store checked after each crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "common/base64.h"
#include "media/media.h"
#include "media/media_move.h"
#include "platform/files.h"
#include "platform/step_files.h"
#include "test_support.h"

using namespace vantrel;

namespace {

const std::string kProber = std::string(VANTREL_BINARY_DIR) + "/tools/prober";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "\0\0\0\0IENDCRC!";

// exit_code stays -1 when the child is ended by a signal instead of exiting.
struct ProbeRun {
  int exit_code = -1;
  std::vector<std::string> lines;
};

// Runs the prober once in a child process and collects its output. The child sends stdout to a
// file in base and sets its own environment, so the test process keeps its variables unchanged;
// the parent waits for the exit before it reads the file. A crash_at of 0 means no crash, and a
// positive number is passed on in VANTREL_TEST_CRASH_AT.
ProbeRun prober(const std::string& base, const std::vector<std::string>& args, long crash_at = 0,
                const std::string& dialogs = "") {
  const std::string out_path = base + "/.out";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::setenv("LOCALAPPDATA", base.c_str(), 1);
    if (!dialogs.empty()) ::setenv("VANTREL_TEST_DIALOGS", dialogs.c_str(), 1);
    if (crash_at > 0)
      ::setenv("VANTREL_TEST_CRASH_AT", std::to_string(crash_at).c_str(), 1);
    else
      ::unsetenv("VANTREL_TEST_CRASH_AT");
    std::vector<char*> argv{const_cast<char*>(kProber.c_str()), const_cast<char*>("--startup")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer at the end of the list. It returns only on failure, and the child
    // then leaves with 127 instead of going on as a second copy of the test.
    argv.push_back(nullptr);
    ::execv(kProber.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProbeRun r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  std::istringstream in(vt::read_text(out_path));
  // Lines starting with "step " are dropped so that the index given to answer counts only the
  // other lines.
  for (std::string l; std::getline(in, l);)
    if (l.rfind("step ", 0) != 0) r.lines.push_back(l);
  return r;
}

// Parses what follows the first ": " of line n, counted from 0. A missing line gives a null value,
// and text that is not JSON a discarded one, because exceptions are turned off in the parse call.
json answer(const ProbeRun& r, std::size_t n) {
  if (n >= r.lines.size()) return json();
  const std::string& l = r.lines[n];
  return json::parse(l.substr(l.find(": ") + 2), nullptr, false);
}

// Every blob hashes to its name, every record is whole and names its blob, and nothing that is
// not finished carries a final name.
std::string store_problems(const std::string& root) {
  std::string problems;
  std::error_code ec;
  // With an error code the iterator does not throw on a missing root; the loop then runs zero
  // times and the store counts as whole, which suits a kill before the first folder was made.
  for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name[0] == '.') continue;  // a working file
    const std::string rel = e.path().string().substr(root.size() + 1);
    const std::string prefix = e.path().parent_path().filename().string();
    if (rel.rfind("sha256/", 0) == 0) {
      // The reference is put back together from the path: sha256/ab/cdef.blob (shortened) gives ab
      // from the folder and cdef after cutting the 5 characters of .blob. Records lose 8, the
      // length of .v1.json.
      const std::string ref = "sha256:" + prefix + name.substr(0, name.size() - 5);
      if (sha256_ref_of(vt::read_text(e.path().string())) != ref) problems += "blob " + rel + " ";
    } else if (rel.rfind("metadata/", 0) == 0) {
      const std::string ref = "sha256:" + prefix + name.substr(0, name.size() - 8);
      if (!read_asset_metadata(root, ref).ok()) problems += "record " + rel + " ";
    } else {
      problems += "stray " + rel + " ";
    }
  }
  return problems;
}

}  // namespace

TEST(MediaProcess, APictureStoredTwiceIsOneBlobNamedByItsHash) {
  const std::string base = vt::scratch_dir();
  const std::string args = json{{"base64", encode_base64(kPng)}}.dump();
  ProbeRun r = prober(base, {"media_status", "media_store_bytes", args, "media_store_bytes", args});
  ASSERT_EQ(r.exit_code, 0) << r.lines.size();
  EXPECT_EQ(answer(r, 0)["available"], true);
  const std::string ref = answer(r, 1)["assetRef"];
  EXPECT_EQ(ref, sha256_ref_of(kPng));
  EXPECT_EQ(answer(r, 1)["deduplicated"], false);
  EXPECT_EQ(answer(r, 2)["deduplicated"], true);
  EXPECT_EQ(answer(r, 2)["assetRef"], ref);
  const std::string root = base + "/com.orlemokestu.vantrel/media-v1";
  const std::string blob = asset_blob_path(root, ref).value();
  std::string bytes = vt::read_text(blob);
  // Index 3 is the G of the PNG signature. The length stays the same, but the blob no longer
  // hashes to its name.
  bytes[3] = 'X';
  vt::write_text(blob, bytes);
  ProbeRun flipped = prober(base, {"media_hydrate_asset", json{{"assetRef", ref}}.dump()});
  EXPECT_EQ(flipped.exit_code, 2);
  EXPECT_EQ(answer(flipped, 0)["code"], "media_asset_integrity_failed");
}

TEST(MediaProcess, KilledBeforeAnyFileStepOfAStoreTheStoreStaysWhole) {
  const std::string pdf = "%PDF-1.4\n" + std::string(60000, 'd');
  const std::string args = json{{"base64", encode_base64(pdf)}}.dump();
  const std::string ref = sha256_ref_of(pdf);
  bool finished = false;
  // Each round kills the prober before file step number at, in a new folder. The loop ends with
  // the first run that exits with 0, which means it had fewer steps than at; the bound of 40 only
  // has to be larger than the number of steps.
  for (long at = 1; at < 40 && !finished; ++at) {
    const std::string base = vt::scratch_dir();
    const std::string root = base + "/com.orlemokestu.vantrel/media-v1";
    ProbeRun crashed = prober(base, {"media_store_bytes", args}, at);
    finished = crashed.exit_code == 0;
    EXPECT_EQ(store_problems(root), "") << "crash at " << at;
    ProbeRun next = prober(base, {"media_store_bytes", args, "media_hydrate_asset", json{{"assetRef", ref}}.dump()});
    EXPECT_EQ(next.exit_code, 0) << "after a crash at " << at;
    EXPECT_EQ(answer(next, 0)["assetRef"], ref) << at;
  }
  EXPECT_TRUE(finished) << "every step was tried";
}

TEST(MediaProcess, KilledBeforeAnyFileStepOfAMoveEitherStoreServesEveryAsset) {
  bool finished = false;
  for (long at = 1; at < 200 && !finished; ++at) {
    const std::string base = vt::scratch_dir();
    const std::string home = base + "/home", old_folder = base + "/old";
    std::vector<std::string> refs;
    {
      MediaHost old = open_media_root(old_folder);
      for (const char* text : {"%PDF-1 one", "%PDF-1 two", "%PDF-1 three"})
        refs.push_back(store_from_bytes(old, text, std::nullopt).value().asset_ref);
      std::filesystem::create_directories(home);
    }
    vt::ScopedEnv lad("LOCALAPPDATA", base);
    const std::string marker_home = base + "/com.orlemokestu.vantrel";
    std::filesystem::create_directories(marker_home);
    vt::write_text(marker_home + "/vantrel-media-source.txt", old_folder);
    pid_t pid = ::fork();
    if (pid == 0) {
      // The replacement file layer is installed only in the child, so the parent's own file work
      // is not cut short. _exit ends the child without returning into the test runner: 9 stands
      // for a kill, 0 for a finished move.
      static platform::StepFiles kill_at(at, [] { ::_exit(9); });
      platform::set_files(&kill_at);
      ::dup2(::open("/dev/null", O_WRONLY), 2);
      migrate_media_folder(old_folder, home, nullptr);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_EQ(store_problems(home + "/media-v1"), "") << "crash at " << at;
    EXPECT_EQ(store_problems(old_folder + "/media-v1"), "") << "crash at " << at;
    // A marker that is still there sends the reader to the old folder; without it the home must
    // already hold every asset. So the marker may go only after the last file is in place.
    const bool marker = vt::exists(marker_home + "/vantrel-media-source.txt");
    // Where the next start reads from serves every asset; the next move then finishes.
    MediaHost serving = open_media_root(marker ? old_folder : home);
    for (const std::string& ref : refs) EXPECT_TRUE(read_asset_bytes(serving, ref).ok()) << "crash at " << at;
    testing::internal::CaptureStderr();
    // This second move runs even when the first one had finished, so repeating a complete move
    // must do no harm.
    migrate_media_folder(old_folder, home, nullptr);
    testing::internal::GetCapturedStderr();
    MediaHost moved = open_media_root(home);
    for (const std::string& ref : refs) EXPECT_TRUE(read_asset_bytes(moved, ref).ok()) << "after a crash at " << at;
  }
  EXPECT_TRUE(finished);
}

TEST(MediaProcess, ASavedCopyOfAStoredAssetIsMadeOnlyFromCheckedBytes) {
  const std::string base = vt::scratch_dir();
  const std::string pdf = "%PDF-1.4 a document";
  const std::string ref = sha256_ref_of(pdf);
  const std::string script = base + "/dialogs.json";
  vt::write_text(script, json::array({base + "/copy.pdf", base + "/second.pdf"}).dump());
  const std::string store = json{{"base64", encode_base64(pdf)}}.dump();
  const std::string choose = json{{"suggestedName", "a.pdf"}}.dump();
  ProbeRun first = prober(base,
                          {"media_store_bytes", store, "choose_save_path", choose, "save_asset_copy",
                           json{{"assetRef", ref}, {"path", base + "/copy.pdf"}}.dump()},
                          0, script);
  ASSERT_EQ(first.exit_code, 0) << (first.lines.empty() ? "" : first.lines.back());
  EXPECT_EQ(vt::read_text(base + "/copy.pdf"), pdf);
  const std::string blob = asset_blob_path(base + "/com.orlemokestu.vantrel/media-v1", ref).value();
  // The new text is 19 characters long like the original, so a length check would not notice the
  // change.
  vt::write_text(blob, "%PDF-1.4 a documenX");
  vt::write_text(script, json::array({base + "/second.pdf"}).dump());
  ProbeRun second = prober(
      base,
      {"choose_save_path", choose, "save_asset_copy", json{{"assetRef", ref}, {"path", base + "/second.pdf"}}.dump()},
      0, script);
  // Index 1 is the answer to save_asset_copy, the second command. The refusal comes back as a
  // plain sentence, and the target path has to stay absent rather than hold part of a file.
  EXPECT_EQ(answer(second, 1),
            "The stored file no longer matches the fingerprint it was saved under, so it has been "
            "treated as damaged rather than shown.");
  EXPECT_FALSE(vt::exists(base + "/second.pdf"));
}
