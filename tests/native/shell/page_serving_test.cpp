// The app scheme's pure half: which file a request names, which bytes and type it gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/mime.h"
#include "shell/page_files.h"
#include "shell/page_source.h"

namespace vantrel::shell {
namespace {

// The answer is the decoded path: "%20" comes back as a space and "%C3%A9" as the two UTF-8 bytes
// C3 A9.
TEST(PagePath, AcceptsPlainPathsAndReadsRootAsIndex) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/src/main.js", "/src/main.js"},
      {"/styles/a%20b.css", "/styles/a b.css"},
      {"/src/%C3%A9t%C3%A9.js", "/src/\xC3\xA9t\xC3\xA9.js"},
  };
  for (const auto& c : cases) {
    const auto got = page_path_of(c.in);
    // Ends the test on a refusal, since reading `*got` from an empty optional is undefined.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(PagePath, RefusesPathsThatCouldLeaveTheRootOrNameNoFile) {
  // Dots and backslashes also come escaped here: "%2e%2e" turns into ".." and "%5c" into a
  // backslash only by decoding, so a check of the raw text alone would miss them. "%", "%4" and
  // "%zz" are not whole escapes.
  for (const char* in : {"", "index.html", "/..", "/../etc/passwd", "/src/../index.html", "/src/./main.js",
                         "/%2e%2e/secret", "/src/%2E%2E/x", "//index.html", "/src//main.js", "/src/", "/a\\b", "/a%5cb",
                         "/a%00b", "/bad%", "/bad%4", "/bad%zz"}) {
    EXPECT_FALSE(page_path_of(in).has_value()) << in;
  }
}

TEST(Mime, TypesByExtensionInAnyCase) {
  // The extension belongs to the last path segment, so "/dir.js/file" has none. A missing, an
  // empty and an unknown extension share the octet-stream type.
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/src/a.js", "text/javascript"},
      {"/src/a.mjs", "text/javascript"},
      {"/SRC/A.JS", "text/javascript"},
      {"/styles/b.css", "text/css"},
      {"/data.json", "application/json"},
      {"/icons/i.svg", "image/svg+xml"},
      {"/t/p.png", "image/png"},
      {"/t/p.jpeg", "image/jpeg"},
      {"/s/tone.mp3", "audio/mpeg"},
      {"/s/tone.wav", "audio/wav"},
      {"/s/tone.ogg", "audio/ogg"},
      {"/s/tone.m4a", "audio/mp4"},
      {"/w/x.wasm", "application/wasm"},
      {"/f/a.woff2", "font/woff2"},
      {"/f/a.woff", "font/woff"},
      {"/f/a.ttf", "font/ttf"},
      {"/f/a.otf", "font/otf"},
      {"/README", "application/octet-stream"},
      {"/a.", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(PageSource, EmbeddedFilesAnswerTheirExactBytes) {
  const PageSource source = PageSource::embedded();
  const auto files = page_files();
  // Without this, an empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(files.empty());
  for (const PageFile& f : files) {
    const auto body = source.find(std::string(f.path));
    ASSERT_TRUE(body.has_value()) << f.path;
    EXPECT_EQ(body->size, f.size);
    // Compares addresses, not contents: a copy holding the same bytes would fail.
    EXPECT_EQ(body->data, f.data) << "served straight from the executable";
  }
  // The page's entry is embedded byte for byte as it lies in the tree.
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/dist-app/index.html", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto index = source.find("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(index->data), index->size), disk);
  EXPECT_FALSE(source.find("/no-such-file.js").has_value());
  // One letter short of an embedded path, so a lookup by prefix would wrongly find it.
  EXPECT_FALSE(source.find("/index.htm").has_value());
}

TEST(PageSource, FolderServesRegularFilesOnly) {
  char tmpl[] = "/tmp/vantrel-page-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The shell's printf turns \0 into a NUL, so the file holds three bytes: a, NUL, b.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/src' && printf 'a\\0b' > '" + dir +
                         "/src/x.bin' && ln -s /etc/hostname '" + dir + "/link.txt'")
                            .c_str()),
            0);
  // The root is passed with a trailing slash while the requested paths begin with one, so joining
  // them has to cope with both.
  const PageSource source = PageSource::from_folder(dir + "/");
  const auto body = source.find("/src/x.bin");
  ASSERT_TRUE(body.has_value());
  // Both strings are built with an explicit length, because a NUL would otherwise end them after
  // the first letter.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->data), body->size), std::string("a\0b", 3));
  EXPECT_FALSE(source.find("/src").has_value()) << "a folder is not a file";
  EXPECT_FALSE(source.find("/link.txt").has_value()) << "a link out of the folder is not followed";
  EXPECT_FALSE(source.find("/missing.js").has_value());
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace vantrel::shell
