#include <gtest/gtest.h>
#include <sys/stat.h>

#include "media.h"
#include "runtime_home.h"
#include "test_support.h"

using namespace vantrel;

TEST(Media, OpenMediaRootMakesTheFolderOrIsUnavailable) {
  std::string home = vt::scratch_dir() + "/home";
  MediaHost ready = open_media_root(home);
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(ready.base, home);
  EXPECT_TRUE(vt::is_dir(home + "/media-v1"));
  EXPECT_TRUE(open_media_root(home).ready);  // already there

  std::string blocked = vt::scratch_dir();
  vt::write_text(blocked + "/media-v1", "a file in the way");
  MediaHost off = open_media_root(blocked);
  EXPECT_FALSE(off.ready);
  EXPECT_EQ(off.code, "media_storage_unavailable");
  EXPECT_EQ(off.sentence,
            "VanTrel could not write to its own media folder. Check that the disk is not full and that the app data "
            "folder is writable.");
  EXPECT_EQ(media_status(off).dump(),
            R"({"schemaVersion":1,"available":false,"reason":"VanTrel could not write to its own media folder. Check that the disk is not full and that the app data folder is writable.","storage":"media-v1"})");
}

TEST(Media, FolderHasFilesLooksAtEveryDepthButNotThroughLinks) {
  std::string root = vt::scratch_dir();
  EXPECT_FALSE(folder_has_files(root + "/missing"));
  EXPECT_FALSE(folder_has_files(root));
  ::mkdir((root + "/a").c_str(), 0755);
  ::mkdir((root + "/a/b").c_str(), 0755);
  EXPECT_FALSE(folder_has_files(root));
  std::string elsewhere = vt::scratch_dir();
  vt::write_text(elsewhere + "/f", "x");
  ::symlink((elsewhere + "/f").c_str(), (root + "/a/link-to-file").c_str());
  ::symlink(elsewhere.c_str(), (root + "/a/link-to-dir").c_str());
  EXPECT_FALSE(folder_has_files(root));
  vt::write_text(root + "/a/b/deep.bin", "x");
  EXPECT_TRUE(folder_has_files(root));
}

TEST(Media, ClearMarkerDeletesOnlyTheMarker) {
  std::string base = vt::scratch_dir();
  vt::ScopedEnv lad("LOCALAPPDATA", base);
  std::string home = base + "/com.orlemokestu.vantrel";
  ::mkdir(home.c_str(), 0755);
  vt::write_text(home + "/vantrel-media-source.txt", "/old");
  vt::write_text(home + "/vantrel-root.txt", "/projects");
  clear_media_source_marker();
  EXPECT_FALSE(vt::exists(home + "/vantrel-media-source.txt"));
  EXPECT_TRUE(vt::exists(home + "/vantrel-root.txt"));
  clear_media_source_marker();  // a missing marker is no failure
}

TEST(Media, AssetRequestsAreNotFoundForNow) {
  vt::FakeApp app;
  AssetReply r = serve_asset_request(app, "vanasset://localhost/sha256:00", "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.mime, "text/plain");
}
