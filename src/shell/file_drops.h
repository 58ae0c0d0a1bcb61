#pragma once
// Files dragged from a file manager onto the window. The web engine hands the page such a drop
// as a list of file:// addresses it keeps to itself, never as files, so the window reads the
// list from the drag and tells the page which files landed where ("files_dropped").
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "host/app.h"

namespace vantrel::shell {

// The local paths a text/uri-list names: file:// addresses on this machine only, decoded; blank
// lines, comments and any other address are skipped. At most `cap` paths.
std::vector<std::string> local_paths_of_uri_list(const std::string& list, std::size_t cap = 64);

// Watches the view's drags; a drop that carries local files emits "files_dropped"
// {paths, x, y} (page pixels) before the page gets the drop event itself.
void watch_file_drops(WebKitWebView* view, AppHandle& app);

}  // namespace vantrel::shell
