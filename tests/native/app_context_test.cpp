/*
 * Pins the identity, window and policy values the app is built with, so changing one means
 * changing it here too. A single context is built, and all checks read from it.
 */
#include "host/app_context.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(AppContext, IdentityWindowAndPolicy) {
  AppContext c = build_app_context();
  EXPECT_EQ(c.product_name, "Vantrel");
  EXPECT_EQ(c.version, "1.1.0");
  EXPECT_EQ(c.identifier, "com.orlemokestu.vantrel");
  EXPECT_EQ(c.identifier.size(), 23u);
  EXPECT_EQ(c.package_name, "vantrel");
  EXPECT_EQ(c.description, "Vantrel - a visual planning board");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.page, "index.html");
  EXPECT_EQ(c.main_window.title, "Vantrel");
  EXPECT_EQ(c.main_window.width, 1360);
  EXPECT_EQ(c.main_window.height, 880);
  EXPECT_EQ(c.main_window.min_width, 960);
  EXPECT_EQ(c.main_window.min_height, 640);
  const std::string& csp = c.content_security_policy;
  // The exact length also covers the parts of the policy that the list below does not spell out.
  EXPECT_EQ(csp.size(), 388u);
  // The directives in their order.
  std::size_t at = 0;
  for (const char* d :
       {"default-src 'self';", "connect-src 'self' ipc: http://ipc.localhost", "style-src 'self' 'unsafe-inline';",
        "script-src 'self';", "img-src 'self' data: blob: https: vanasset:;",
        "media-src 'self' data: blob: https: vanasset: http://vanasset.localhost;", "object-src 'self' blob:;",
        "frame-src 'self' blob: ", "; form-action 'none'"}) {
    // Each search starts where the last directive was found, so one that has moved ahead of its
    // predecessor is not found.
    std::size_t found = csp.find(d, at);
    ASSERT_NE(found, std::string::npos) << d;
    at = found;
  }
  // The style prefix is 17 characters long, so the first 'unsafe-inline' must come directly after
  // it.
  EXPECT_EQ(csp.find("'unsafe-inline'"), csp.find("style-src 'self' ") + 17);  // only styles may be inline
  EXPECT_TRUE(csp.ends_with("; form-action 'none'"));
  EXPECT_EQ(c.window_icon_rgba.size(), 1024u);
}
