#pragma once
// Where the window's frames may go. A navigation is decided before its request leaves, so a
// refused one sends nothing: a link clicked inside a PDF, `location.href`, a form post or a
// dropped address never reaches another machine, or a program on this one.
#include <string>

namespace vantrel::shell {

// Whether `uri` is a file of the app ("vantrel://app/...").
bool is_app_url(const std::string& uri);
// An object address the page itself made ("blob:vantrel://app/...").
bool is_own_object_url(const std::string& uri);

// A navigation of the page or of any frame in it (WebKit does not say which) goes ahead only to
// the app's own files and object addresses, an empty or inline document, or the embed address
// of one of the two video players the page frames; nothing else is ever requested.
bool may_navigate(const std::string& uri);

// What becomes of a request for a new window.
enum class NewWindow {
  FileWindow,  // a stored file the page opens: a window of the app's own (an object address)
  Outside,     // a web address the page opened for the person's click: their own browser
  Nothing,
};
// `link_clicked`: the request comes from a link in a document (a PDF's, a player's) rather than
// from the page's own script; `user_gesture`: it came with the person's click.
NewWindow decide_new_window(const std::string& uri, bool link_clicked, bool user_gesture);

}  // namespace vantrel::shell
