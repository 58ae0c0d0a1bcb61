/*
 * Pins down two decisions about web addresses: whether the view may request one at all, and what
 * becomes of a new window that a page asks for. Each test runs a table through one function and
 * names the address when a row fails. The first table sets accepted addresses beside close
 * look-alikes. The second also varies how the request arose, since one and the same address can go
 * to the browser or open nothing.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

using namespace vantrel::shell;

TEST(Navigation, OnlyTheAppsOwnDocumentsAndThePlayersEmbedsAreEverRequested) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"vantrel://app/index.html", true},
      {"vantrel://app/src/print-frame.html?x", true},
      {"blob:vantrel://app/0b8f6d52-1c1e-4f6e-9d1a-2f4f7a0c9e11", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?rel=0", true},
      {"https://player.vimeo.com/video/76979871?autopause=0", true},
      // Everything a document, a script, a form or a drop could aim anywhere else.
      {"http://127.0.0.1:8080/x", false},
      {"http://127.0.0.1:8080/x?leak=board", false},
      {"https://example.com/", false},
      {"https://www.youtube-nocookie.com/", false},
      {"https://www.youtube-nocookie.com.example.com/embed/x", false},
      {"https://player.vimeo.com/", false},
      {"http://www.youtube-nocookie.com/embed/x", false},
      {"vantrel://apps/index.html", false},
      {"vantrel://app", false},
      {"blob:https://example.com/0b8f", false},
      {"blob:null/0b8f", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"about:config", false},
      {"file:///etc/passwd", false},
      {"vanasset://localhost/"
       "0000000000000000000000000000000000000000000000000000000000000000",
       false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_navigate(c.uri), c.allowed) << c.uri;
}

TEST(Navigation, OnlyThePagesOwnOpenForAClickReachesTheBrowser) {
  struct Case {
    const char* uri;
    bool link_clicked, user_gesture;
    NewWindow verdict;
  };
  // An http or https address goes outside only with `link_clicked` false and `user_gesture` true;
  // changing either one turns the verdict into Nothing.
  const Case cases[] = {
      {"about:blank", false, true, NewWindow::FileWindow},
      {"blob:vantrel://app/0b8f", false, true, NewWindow::FileWindow},
      {"https://example.com/clip.mp4", false, true, NewWindow::Outside},
      {"http://example.com/page", false, true, NewWindow::Outside},
      // A link inside a document the page shows (a PDF's /URI) opens nothing, nor does a window
      // nobody clicked for.
      {"https://example.com/", true, true, NewWindow::Nothing},
      {"http://127.0.0.1:9/x", true, true, NewWindow::Nothing},
      {"https://example.com/", false, false, NewWindow::Nothing},
      {"file:///etc/passwd", false, true, NewWindow::Nothing},
      {"mailto:a@example.com", false, true, NewWindow::Nothing},
      {"data:text/html,x", false, true, NewWindow::Nothing},
  };
  // The verdicts are compared as ints so that a mismatch prints two plain numbers.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(decide_new_window(c.uri, c.link_clicked, c.user_gesture)), static_cast<int>(c.verdict))
        << c.uri << " link " << c.link_clicked << " gesture " << c.user_gesture;
}
