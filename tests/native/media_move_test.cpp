/*
 * Moves stored media from an old projects folder into the app's home on a real file system and
 * checks which files arrive, what goes to stderr and whether the marker file is still there. Tests
 * start from a MoveScene, which lays out both folders and writes a marker naming the old one;
 * fill_old puts assets there and run_move does the move and returns its messages. The marker
 * carries the state between runs: it stays when a move fails and is gone once one finishes. Two
 * tests go through build_media_host instead, where the marker decides which folder the app serves.
 */
#include "media/media_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "host/runtime_home.h"
#include "media/media.h"
#include "storage_fixtures.h"
#include "test_support.h"

using namespace vantrel;

namespace {

// base has to stay the first member: members are initialised in declaration order, and the ones
// below are built from its value.
struct MoveScene {
  std::string base = vt::scratch_dir();
  vt::ScopedEnv lad{"LOCALAPPDATA", base};
  std::string home = base + "/com.orlemokestu.vantrel";
  std::string old_folder = base + "/old-projects";
  std::string marker = home + "/vantrel-media-source.txt";
  MoveScene() {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(old_folder);
    vt::write_text(marker, old_folder + "\n");
  }
  // Three stored assets in the old folder: 3 blobs and 3 records.
  std::vector<std::string> fill_old() {
    // The three texts must differ, because equal bytes share one blob; the totals of 6 and 8 files
    // in the tests rest on this.
    MediaHost old = open_media_root(old_folder);
    std::vector<std::string> refs;
    for (const char* text : {"%PDF-1 one", "%PDF-1 two", "%PDF-1 three"})
      refs.push_back(store_from_bytes(old, text, std::nullopt).value().asset_ref);
    return refs;
  }
};

std::string run_move(const MoveScene& s, const std::shared_ptr<MediaHost>& host = nullptr) {
  testing::internal::CaptureStderr();
  migrate_media_folder(s.old_folder, s.home, host);
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(MediaMove, CarriesEveryStoredFileAndRemovesTheMarker) {
  MoveScene s;
  // The link added next to the stored files is neither counted nor copied: the message says 6,
  // which is 3 blobs plus 3 records.
  std::vector<std::string> refs = s.fill_old();
  ::symlink("/etc/hostname", (s.old_folder + "/media-v1/a-link").c_str());
  EXPECT_EQ(run_move(s),
            "VanTrel carried 6 stored files to the new projects folder; the originals were left where they were.\n");
  EXPECT_FALSE(vt::exists(s.marker));
  EXPECT_FALSE(vt::exists(s.home + "/media-v1/a-link"));
  MediaHost moved = open_media_root(s.home);
  for (const std::string& ref : refs) EXPECT_TRUE(read_asset_bytes(moved, ref).ok());
  EXPECT_EQ(list_media_files(s.old_folder + "/media-v1").value().size(), 6u);  // the originals stay
}

TEST(MediaMove, AStoredFileTheDiskFailsToReadStopsTheMoveAndTheOldFolderKeepsServing) {
  using storage_test::Op;
  struct Case {
    Op op;
    int code;
  };
  for (const Case& c : {Case{Op::OpenRead, EACCES}, Case{Op::Read, EIO}}) {
    MoveScene s;
    std::vector<std::string> refs = s.fill_old();
    const std::string blob = asset_blob_path(s.old_folder + "/media-v1", refs[1]).value();
    // The fault lasts only as long as disk does, so the checks and the second move after the block
    // meet a working disk again.
    std::string said;
    {
      storage_test::RecordingFiles disk;
      disk.fail_if = [&](const storage_test::Call& call, std::size_t) -> std::optional<int> {
        return call.op == c.op && call.path == blob ? std::optional<int>(c.code) : std::nullopt;
      };
      said = run_move(s);
    }
    EXPECT_EQ(said,
              "VanTrel could not carry stored files to the new projects folder yet, so they are still being read "
              "from the old one: an asset could not be copied: " +
                  blob + ": " + platform::fs_error(c.code).text + ".\n")
        << storage_test::op_name(c.op);
    EXPECT_TRUE(vt::exists(s.marker));
    std::error_code ec;
    // rfind from position 0 can match only at the start of the name, so this is a prefix test.
    for (const auto& e : std::filesystem::recursive_directory_iterator(s.home, ec))
      EXPECT_NE(e.path().filename().string().rfind(".move-", 0), 0u) << "a working copy stayed: " << e.path();
    EXPECT_FALSE(vt::exists(asset_blob_path(s.home + "/media-v1", refs[1]).value()));
    MediaHost old = open_media_root(s.old_folder);
    for (const std::string& ref : refs) EXPECT_TRUE(read_asset_bytes(old, ref).ok());
    // The next start carries the rest.
    run_move(s);
    EXPECT_FALSE(vt::exists(s.marker));
    MediaHost moved = open_media_root(s.home);
    for (const std::string& ref : refs) EXPECT_TRUE(read_asset_bytes(moved, ref).ok());
  }
}

TEST(MediaMove, ADestinationWithFilesIsFilledWithWhatItLacksNeverReplaced) {
  MoveScene s;
  s.fill_old();
  MediaHost fresh = open_media_root(s.home);
  const std::string own = store_from_bytes(fresh, "%PDF-1 its own", std::nullopt).value().asset_ref;
  std::filesystem::create_directories(s.home + "/media-v1/sha256/zz/empty");
  std::filesystem::create_directories(s.home + "/media-v1.incoming/sha256");
  vt::write_text(s.home + "/media-v1.incoming/sha256/half", "half");
  EXPECT_EQ(run_move(s),
            "VanTrel carried 6 stored files to the new projects folder; the originals were left where they were.\n");
  EXPECT_FALSE(vt::exists(s.home + "/media-v1.incoming"));
  EXPECT_TRUE(read_asset_bytes(open_media_root(s.home), own).ok());
  // The 8 files are the 6 carried ones plus the blob and record of the folder's own asset; the
  // leftover half file is not among them.
  EXPECT_EQ(list_media_files(s.home + "/media-v1").value().size(), 8u);
  // A second run finds nothing missing.
  vt::write_text(s.marker, s.old_folder);
  EXPECT_EQ(run_move(s),
            "VanTrel carried 0 stored files to the new projects folder; the originals were left where they were.\n");
}

TEST(MediaMove, TheStartServesTheOldFolderWhileItMovesAndMirrorsNewStores) {
  MoveScene s;
  std::vector<std::string> refs = s.fill_old();
  vt::FakeApp app;
  testing::internal::CaptureStderr();
  build_media_host(app);
  auto host = app.state<MediaHost>();
  ASSERT_TRUE(host && host->ready);
  EXPECT_EQ(host->base, std::filesystem::canonical(s.old_folder).string());
  EXPECT_EQ(media_status(*host)["available"], true);
  // Wait for the thread to finish.
  for (int i = 0; i < 200 && vt::exists(s.marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above waits at most 200 times 20 ms, or 4 s. The capture has to end after it, because
  // the moving thread writes the message.
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(vt::exists(s.marker));
  EXPECT_NE(said.find("VanTrel carried 6 stored files"), std::string::npos) << said;
  // Stored after the move in this process: lands in both folders.
  const std::string late = store_from_bytes(*host, "%PDF-1 late", std::nullopt).value().asset_ref;
  EXPECT_TRUE(read_asset_bytes(open_media_root(s.home), late).ok());
}

TEST(MediaMove, AMarkerNamingTheHomeOrAnEmptyFolderIsDropped) {
  // Round 0 keeps the marker on the old folder, which is empty since fill_old is not called; round
  // 1 points it at the home itself. Neither round waits for a thread, so the marker must be gone
  // when build_media_host returns.
  for (int named_home = 0; named_home < 2; ++named_home) {
    MoveScene s;
    if (named_home) vt::write_text(s.marker, s.home);
    vt::FakeApp app;
    build_media_host(app);
    EXPECT_FALSE(vt::exists(s.marker));
    EXPECT_EQ(app.state<MediaHost>()->base, std::filesystem::canonical(s.home).string());
  }
}
