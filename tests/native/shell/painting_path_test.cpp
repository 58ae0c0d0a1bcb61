/*
 * Checks that has_render_node answers true once a folder holds an entry named renderD128, and
 * false while it is empty, missing or holds just card0 and by-path.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/web_view.h"

namespace {

namespace fs = std::filesystem;

TEST(PaintingPath, ARenderNodeIsFoundOnlyByItsName) {
  char tmpl[] = "/tmp/vantrel-dri-XXXXXX";
  const fs::path dri = ::mkdtemp(tmpl);
  const struct {
    const char* name;
    bool render;
  } cases[] = {{nullptr, false}, {"card0", false}, {"by-path", false}, {"renderD128", true}};
  // The entries pile up from case to case, so renderD128 is finally found beside the two others.
  for (const auto& c : cases) {
    if (c.name) std::ofstream(dri / c.name).put('x');
    EXPECT_EQ(vantrel::shell::has_render_node(dri.string()), c.render) << (c.name ? c.name : "an empty folder");
  }
  EXPECT_FALSE(vantrel::shell::has_render_node((dri / "missing").string()));
  fs::remove_all(dri);
}

}  // namespace
