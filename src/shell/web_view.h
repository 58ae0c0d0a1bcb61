#pragma once
// The web view of the window "main": its web context (page storage, schemes), the bridge,
// and the policies that keep the page on its own origin.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "app_context.h"
#include "shell/navigation.h"
#include "shell/page_source.h"
#include "shell/shell_app.h"

namespace vantrel::shell {

struct WebViewSetup {
  PageSource pages;
  std::string csp;
  // The folder page storage (local storage, caches) lives in; none keeps it in memory only.
  std::optional<std::string> storage_dir;
  // Where audio and video load stored media from; empty when there is no loopback media port.
  std::string stream_base;
  // The call port's base (bridge.h); empty when there is none.
  std::string call_base;
};

// Builds the web view, wired to `app` (bridge, page-alive tracking). It loads nothing yet.
WebKitWebView* build_web_view(ShellApp& app, WebViewSetup setup);

// The address of a page file on the app scheme ("index.html" -> "vantrel://app/index.html").
std::string app_url(const std::string& page);

}  // namespace vantrel::shell
