#pragma once
// The web context's own URI schemes: the app scheme that serves the page files, and
// `vanasset`, through which the page streams stored media.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/page_source.h"
#include "shell/shell_app.h"

namespace vantrel::shell {

// The app scheme and the page's origin on it. Page storage is kept per origin, so these
// never change.
inline constexpr const char* kAppScheme = "vantrel";
inline constexpr const char* kAppOrigin = "vantrel://app";
inline constexpr const char* kMediaScheme = "vanasset";

// Registers both schemes on `context`, secure and CORS-enabled (module scripts, a secure
// context for crypto.subtle and the clipboard, and media from the page need that). Every
// app-scheme answer carries `csp` as its Content-Security-Policy header.
void register_schemes(WebKitWebContext* context, ShellApp& app, PageSource pages, std::string csp);

}  // namespace vantrel::shell
