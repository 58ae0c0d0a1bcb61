/*
 * Checks the file helpers against a real file system, each test in a scratch folder of its own.
 * The cases centre on what stands at a path: plain file, folder, link or FIFO, and whether a link
 * is followed or refused. Failures are compared by errno value, since that is what tells one
 * refusal from another. Reads are also checked for their size cap, their position and what they
 * give at the end of a file.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "test_support.h"

using namespace vantrel::platform;

namespace {
// Removed with every other scratch folder when the test process ends.
std::string temp_dir() { return vt::scratch_dir(); }
}  // namespace

TEST(Files, ReadFileRefusesFifoAndLinksAndCapsSize) {
  std::string dir = temp_dir();
  std::string fifo = join_path(dir, "pipe");
  // Opening a FIFO to read normally waits for a writer, and there is none here, so a reader that
  // did not guard against it would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto r = files().read_file(fifo, 4096);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EINVAL);

  std::string plain = join_path(dir, "plain");
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read.
  std::ofstream(plain) << "hello";
  ASSERT_EQ(symlink(plain.c_str(), join_path(dir, "link").c_str()), 0);
  EXPECT_FALSE(files().read_file(join_path(dir, "link"), 4096).ok());
  // The cap is inclusive: five bytes pass with a cap of 5. With a cap of 4 the read fails and does
  // not return a shortened text.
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
  // The refused rename must also leave the target's content as it was.
  EXPECT_EQ(files().read_file(f2, 10).value(), "2");
}

// The parent of "/b" stays "/", while a bare name has an empty parent. The root itself has neither
// parent nor name.
TEST(Paths, ParentAndName) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
  };
  for (const Case& c :
       {Case{"/a/b.json", "/a", "b.json"}, Case{"/b", "/", "b"}, Case{"b", "", "b"}, Case{"/", "", ""}}) {
    EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
  }
}

TEST(Files, MakeDirsPassesThroughALinkedAncestor) {
  std::string dir = temp_dir();
  ASSERT_TRUE(make_dirs(join_path(dir, "real")).ok());
  ASSERT_EQ(symlink(join_path(dir, "real").c_str(), join_path(dir, "alias").c_str()), 0);
  ASSERT_TRUE(make_dirs(join_path(dir, "alias/x/y")).ok());
  // The folders made through the link are found under its target, so a link in the middle of the
  // path was followed.
  EXPECT_EQ(files().stat(join_path(dir, "real/x/y"))->type, FileType::Directory);
}

TEST(Files, ReadHandlesNeverBlockAndFollowALinkOnlyWhenAsked) {
  std::string dir = temp_dir();
  std::string plain = join_path(dir, "plain");
  std::ofstream(plain) << "0123456789";
  ASSERT_EQ(symlink(plain.c_str(), join_path(dir, "link").c_str()), 0);
  std::string fifo = join_path(dir, "pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  auto refused = open_for_reading(join_path(dir, "link"), FinalLink::Refused);
  ASSERT_FALSE(refused.ok());
  // A refused link has its own error, which separates it from a missing file.
  EXPECT_EQ(refused.error().code, ELOOP);
  auto followed = open_for_reading(join_path(dir, "link"), FinalLink::Followed);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->info()->type, FileType::Regular);
  // Ten is the size of the file behind the link, so the handle describes the target and not the
  // link.
  EXPECT_EQ(followed->info()->size, 10u);

  // A FIFO with no writer opens at once and shows what it is, so callers refuse it unread.
  auto pipe = open_for_reading(fifo, FinalLink::Refused);
  ASSERT_TRUE(pipe.ok());
  // The type comes from the open handle, so it describes what was really opened even if the path
  // changes later.
  EXPECT_EQ(pipe->info()->type, FileType::Other);

  auto missing = open_for_reading(join_path(dir, "none"), FinalLink::Followed);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(files().stat_followed(join_path(dir, "link"))->type, FileType::Regular);
  // The plain stat describes the link itself, and the followed one above describes what it points
  // to.
  EXPECT_EQ(files().stat(join_path(dir, "link"))->type, FileType::Link);
}

TEST(Files, ReadHandlesReadInPiecesAtThePositionOrAtAnOffset) {
  std::string dir = temp_dir();
  std::string plain = join_path(dir, "plain");
  std::ofstream(plain) << "0123456789";
  auto h = open_for_reading(plain, FinalLink::Refused);
  ASSERT_TRUE(h.ok());
  char buf[16] = {};
  // Leaves the position at 4, where the next plain read goes on.
  EXPECT_EQ(h->fill(buf, 4).value(), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // A read at an offset leaves the position where it was.
  EXPECT_EQ(h->fill_at(7, buf, 16).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  // Asks for 16 bytes and gets the six from position 4 to the end. Had the read at offset 7 moved
  // the position, fewer would be left.
  EXPECT_EQ(h->fill(buf, 16).value(), 6u);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(h->read(buf, 16).value(), 0u);
  // An offset equal to the file's size reads as the end of the file, not as an error.
  EXPECT_EQ(h->fill_at(10, buf, 16).value(), 0u);
}

TEST(Files, FlushedFolderChainsAreMadeOnceAndNeverThroughALink) {
  std::string dir = temp_dir();
  ASSERT_TRUE(make_dirs_flushed(join_path(dir, "a/b/c")).ok());
  EXPECT_TRUE(is_folder(join_path(dir, "a/b/c")));
  // Folders that already exist count as success, so the call can be repeated.
  EXPECT_TRUE(make_dirs_flushed(join_path(dir, "a/b")).ok());

  ASSERT_EQ(symlink(join_path(dir, "a").c_str(), join_path(dir, "alias").c_str()), 0);
  // Unlike make_dirs, this one refuses a link on the way, even one that leads to a folder.
  auto through = make_dirs_flushed(join_path(dir, "alias/d"));
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().code, ENOTDIR);
  // The refusal comes before anything is made behind the link.
  EXPECT_FALSE(is_folder(join_path(dir, "a/d")));
  std::ofstream(join_path(dir, "file")) << "x";
  // A plain file in the chain gets the same error as a link.
  EXPECT_EQ(make_dirs_flushed(join_path(dir, "file/e")).error().code, ENOTDIR);
  // A link to a folder is a folder to one who follows it.
  EXPECT_TRUE(is_folder(join_path(dir, "alias")));
  EXPECT_FALSE(is_folder(join_path(dir, "file")));
}
