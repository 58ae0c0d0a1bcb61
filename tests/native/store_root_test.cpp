// The projects-folder choice: its check, the folder browser's answer, and opening the store
// folder in the file manager.
#include "storage/store_root.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/desktop.h"
#include "platform/volume.h"
#include "test_support.h"

using namespace vantrel;

namespace {

const std::string kNetwork =
    "Vantrel cannot keep its projects on a network or device path: an exclusive lock there can be held by two machines "
    "at once.";
const std::string kNotFull = "That is not a full path, so there is nothing to point at.";
const std::string kMissing = "That folder is not on this machine, so it was not saved.";

// Answers the folder browser from a queue and records what the file manager was asked.
class FolderDesktop final : public platform::Desktop {
 public:
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> opened;
  FolderDesktop() { platform::set_desktop(this); }
  ~FolderDesktop() override { platform::set_desktop(nullptr); }
  void error_box(const std::string&, const std::string&) override {}
  std::optional<std::string> open_file(const platform::DialogRequest&) override { return std::nullopt; }
  std::optional<std::string> save_file(const platform::DialogRequest&) override { return std::nullopt; }
  std::optional<std::string> choose_folder(const platform::DialogRequest& r) override {
    titles.push_back(r.title);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  bool show_item(const std::string&) override { return false; }
  bool open_folder(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
  std::vector<std::string> titles;
};

std::string checked(const std::string& folder) {
  auto r = check_store_root_choice(folder);
  return r.ok() ? std::string() : r.error();
}

}  // namespace

TEST(StoreRootChoice, RulesInOrder) {
  const std::string dir = vt::scratch_dir();
  platform::set_volume_probe([](const std::string&) { return platform::VolumeKind::Local; });
  EXPECT_EQ(checked(dir), "");
  EXPECT_EQ(checked("//server/share"), kNetwork);
  EXPECT_EQ(checked("\\\\server\\share"), kNetwork);
  EXPECT_EQ(checked(""), kNotFull);
  EXPECT_EQ(checked("relative/folder"), kNotFull);
  EXPECT_EQ(checked(dir + "/missing"), kMissing);

  // On a network mount a full path is refused as one; a relative path names no mount at all
  // (whatever the working folder happens to be on), so it is refused as not full.
  platform::set_volume_probe([](const std::string&) { return platform::VolumeKind::Remote; });
  EXPECT_EQ(checked(dir), kNetwork);
  EXPECT_EQ(checked("relative/folder"), kNotFull);
  platform::set_volume_probe(nullptr);
}

TEST(StoreRootChoice, TheBrowserAnswersAFolderOrNothing) {
  const std::string dir = vt::scratch_dir();
  vt::write_text(dir + "/file.txt", "x");
  FolderDesktop desktop;
  desktop.answers = {dir, std::nullopt, dir + "/file.txt", dir + "/gone"};
  EXPECT_EQ(pick_store_root(nullptr).value(), std::optional<std::string>(dir));
  EXPECT_EQ(pick_store_root(nullptr).value(), std::nullopt);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(pick_store_root(nullptr).error(), "That item is not a folder on this machine.");
  EXPECT_EQ(desktop.titles.front(), "Where should projects be saved?");
}

TEST(StoreRootChoice, AFolderWithAQuoteInItsNameIsNeverOpened) {
  const std::string base = vt::scratch_dir() + "/say \"hi\"";
  std::filesystem::create_directories(base);
  vt::ScopedEnv env("LOCALAPPDATA", base);
  FolderDesktop desktop;
  EXPECT_EQ(open_store_home().error(), "That folder's name cannot be opened safely, so nothing was opened.");
  EXPECT_TRUE(desktop.opened.empty());
}
