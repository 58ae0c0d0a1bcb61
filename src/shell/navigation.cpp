#include "shell/navigation.h"

#include <string_view>

#include "shell/schemes.h"

namespace vantrel::shell {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The embed addresses the page builds for the two video players, and their origins in the
// frame sources of the content policy; a player frame may move within its own embed path.
constexpr std::string_view kPlayerEmbeds[] = {"https://www.youtube-nocookie.com/embed/",
                                              "https://player.vimeo.com/video/"};

bool is_web_address(std::string_view uri) { return starts_with(uri, "https://") || starts_with(uri, "http://"); }

}  // namespace

bool is_app_url(const std::string& uri) { return starts_with(uri, std::string(kAppOrigin) + "/"); }

bool is_own_object_url(const std::string& uri) { return starts_with(uri, std::string("blob:") + kAppOrigin + "/"); }

bool may_navigate(const std::string& uri) {
  if (is_app_url(uri) || is_own_object_url(uri) || uri == "about:blank" || uri == "about:srcdoc") return true;
  for (std::string_view embed : kPlayerEmbeds)
    if (starts_with(uri, embed)) return true;
  return false;
}

NewWindow decide_new_window(const std::string& uri, bool link_clicked, bool user_gesture) {
  // The page opens a stored file's window blank, inside the person's click, and then shows the
  // file's object address in it.
  if (is_own_object_url(uri) || uri == "about:blank") return NewWindow::FileWindow;
  // Only the page's own "open outside" reaches the browser: a link inside a document the page
  // shows (a PDF's) opens nothing, nor does a window nobody clicked for.
  if (is_web_address(uri) && !link_clicked && user_gesture) return NewWindow::Outside;
  return NewWindow::Nothing;
}

}  // namespace vantrel::shell
