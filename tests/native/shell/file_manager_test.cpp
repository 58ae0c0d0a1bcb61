// Showing a file in the file manager: the order of the ways tried, and that the file itself is
// never handed to anything that would open it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/desktop_gtk.h"

namespace vantrel::shell {
namespace {

// Stands in for the three ways of showing a folder. A call is logged before its flag is answered,
// so `calls` keeps the order of attempts, failed ones included; with the flags left as they are,
// each way fails.
struct Recorder {
  std::vector<std::string> calls;
  bool items_ok = false, folders_ok = false, default_ok = false;
  // The lambdas hold `this`, so the recorder has to outlive the moves made from it and must not be
  // relocated meanwhile.
  FileManagerMoves moves() {
    return {[this](const std::string& uri) {
              calls.push_back("items " + uri);
              return items_ok;
            },
            [this](const std::string& uri) {
              calls.push_back("folders " + uri);
              return folders_ok;
            },
            [this](const std::string& uri) {
              calls.push_back("default " + uri);
              return default_ok;
            }};
  }
};

// Gives each test its own small folder tree. The space in "my boards" makes a path differ from its
// URI, so a missing percent-encoding shows up.
class FileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-fm-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable array, and `dir_` is
    // copied from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(
        std::system(("mkdir -p '" + dir_ + "/my boards' && touch '" + dir_ + "/my boards/plan.vantrel.json'").c_str()),
        0);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FileManager, ShowItemTriesShowItemsThenTheFolderNeverTheFile) {
  const std::string file = dir_ + "/my boards/plan.vantrel.json";
  const std::string file_uri = "file://" + dir_ + "/my%20boards/plan.vantrel.json";
  const std::string folder_uri = "file://" + dir_ + "/my%20boards";

  Recorder first_works;
  first_works.items_ok = true;
  EXPECT_TRUE(show_item_in_folder(file, first_works.moves()));
  EXPECT_EQ(first_works.calls, std::vector<std::string>{"items " + file_uri});

  Recorder folders_work;
  folders_work.folders_ok = true;
  EXPECT_TRUE(show_item_in_folder(file, folders_work.moves()));
  EXPECT_EQ(folders_work.calls, (std::vector<std::string>{"items " + file_uri, "folders " + folder_uri}));

  Recorder only_default;
  only_default.default_ok = true;
  EXPECT_TRUE(show_item_in_folder(file, only_default.moves()));
  // The first way is given the file, the two later ones its parent folder: a default opener that
  // got the file would open it.
  EXPECT_EQ(only_default.calls,
            (std::vector<std::string>{"items " + file_uri, "folders " + folder_uri, "default " + folder_uri}));

  Recorder nothing;
  EXPECT_FALSE(show_item_in_folder(file, nothing.moves()));
  EXPECT_EQ(nothing.calls.size(), 3u);
}

TEST_F(FileManager, OpenFolderRefusesAnythingButAFolder) {
  Recorder r;
  // This way would accept whatever reaches it, so the two refusals below must come from the check
  // of the path itself.
  r.default_ok = true;
  EXPECT_FALSE(open_folder_in_file_manager(dir_ + "/my boards/plan.vantrel.json", r.moves()));
  EXPECT_FALSE(open_folder_in_file_manager(dir_ + "/gone", r.moves()));
  EXPECT_TRUE(r.calls.empty()) << "a file is never handed to a launcher";
  EXPECT_TRUE(open_folder_in_file_manager(dir_ + "/my boards", r.moves()));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"folders file://" + dir_ + "/my%20boards",
                                               "default file://" + dir_ + "/my%20boards"}));
}

}  // namespace
}  // namespace vantrel::shell
