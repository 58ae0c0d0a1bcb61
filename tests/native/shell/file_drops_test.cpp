#include "shell/file_drops.h"

#include <gtest/gtest.h>

using vantrel::shell::local_paths_of_uri_list;

// What a drag's address list names on this machine: only local files, decoded; anything else,
// and anything past the cap, is left out.
TEST(FileDrops, AnAddressListNamesOnlyLocalFiles) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///home/ana/plan.png\r\n", {"/home/ana/plan.png"}},
      {"file:///home/ana/a%20b.pdf\r\nfile://localhost/tmp/c.png", {"/home/ana/a b.pdf", "/tmp/c.png"}},
      {"# copied\r\n\r\n  file:///x/y.png  \r\n", {"/x/y.png"}},
      {"https://example.com/a.png\r\nfile://other-host/a.png\r\nfile:relative.png\r\n/etc/passwd", {}},
      {"file:///a\nhttps://x/b\nfile:///c", {"/a", "/c"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(local_paths_of_uri_list(c.list), c.paths) << c.list;
}

TEST(FileDrops, ALongListStopsAtItsCap) {
  std::string list;
  for (int i = 0; i < 100; ++i) list += "file:///f/" + std::to_string(i) + ".png\r\n";
  const auto paths = local_paths_of_uri_list(list, 5);
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths.back(), "/f/4.png");
}
