#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "test_support.h"

using namespace vantrel::platform;

namespace {
// Removed with every other scratch folder when the test process ends.
std::string temp_dir() { return vt::scratch_dir(); }
}  // namespace

TEST(Files, ReadFileRefusesFifoAndLinksAndCapsSize) {
  std::string dir = temp_dir();
  std::string fifo = join_path(dir, "pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto r = files().read_file(fifo, 4096);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EINVAL);

  std::string plain = join_path(dir, "plain");
  std::ofstream(plain) << "hello";
  ASSERT_EQ(symlink(plain.c_str(), join_path(dir, "link").c_str()), 0);
  EXPECT_FALSE(files().read_file(join_path(dir, "link"), 4096).ok());
  EXPECT_EQ(files().read_file(plain, 5).value(), "hello");
  auto big = files().read_file(plain, 4);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().code, EFBIG);
}

TEST(Files, MakeDirsCreatesChainAndRenameNoReplaceRefuses) {
  std::string dir = temp_dir();
  std::string deep = join_path(dir, "a/b/c");
  ASSERT_TRUE(make_dirs(deep).ok());
  EXPECT_EQ(files().stat(deep)->type, FileType::Directory);
  std::string f1 = join_path(dir, "one"), f2 = join_path(dir, "two");
  std::ofstream(f1) << "1";
  std::ofstream(f2) << "2";
  auto r = files().rename_noreplace(f1, f2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(files().read_file(f2, 10).value(), "2");
}

TEST(Paths, ParentAndName) {
  struct Case { const char* path; const char* parent; const char* name; };
  for (const Case& c : {Case{"/a/b.json", "/a", "b.json"}, Case{"/b", "/", "b"}, Case{"b", "", "b"}, Case{"/", "", ""}}) {
    EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
  }
}

TEST(Files, MakeDirsPassesThroughALinkedAncestor) {
  std::string dir = temp_dir();
  ASSERT_TRUE(make_dirs(join_path(dir, "real")).ok());
  ASSERT_EQ(symlink(join_path(dir, "real").c_str(), join_path(dir, "alias").c_str()), 0);
  ASSERT_TRUE(make_dirs(join_path(dir, "alias/x/y")).ok());
  EXPECT_EQ(files().stat(join_path(dir, "real/x/y"))->type, FileType::Directory);
}
