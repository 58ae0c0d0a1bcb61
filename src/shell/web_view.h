#pragma once
// The web view of the window "main": its web context (page storage, schemes), the bridge,
// and the policies that keep the page on its own origin.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "host/app_context.h"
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

// Whether `dri_folder` holds a render node ("renderD128" and on) the engine could paint with.
bool has_render_node(const std::string& dri_folder);

// Chooses how the web engine paints, before the toolkit starts: without a render node its
// buffer-sharing path paints in software through copies that cost a big board its frame rate
// (a drag after Fit at 20,000 cards ran at 97 ms a frame at the 95th, against 42 through
// shared memory), so it is turned off then. A choice already in the environment is kept.
void choose_painting_path();

// Builds the web view, wired to `app` (bridge, page-alive tracking). It loads nothing yet.
WebKitWebView* build_web_view(ShellApp& app, WebViewSetup setup);

// The address of a page file on the app scheme ("index.html" -> "vantrel://app/index.html").
std::string app_url(const std::string& page);

}  // namespace vantrel::shell
