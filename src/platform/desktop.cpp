/*
 * Hands out the desktop in force and works out the folders and names that file dialogs use.
 * desktop() asks for the scripted desktop first in test builds, then takes the pointer set_desktop
 * stored, and else falls back to a static headless object, so a caller has a desktop before one is
 * installed. The stored pointer is borrowed: nothing here deletes it, so an installed desktop must
 * outlive its use.
 */
#include "platform/desktop.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "platform/files.h"

namespace vantrel::platform {

namespace {

// Without a display: dialogs are closed, boxes go to standard error, nothing is shown.
class HeadlessDesktop final : public Desktop {
 public:
  void error_box(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "%s (message box, no display):\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
  }
  std::optional<std::string> open_file(const DialogRequest&) override { return std::nullopt; }
  std::optional<std::string> save_file(const DialogRequest&) override { return std::nullopt; }
  std::optional<std::string> choose_folder(const DialogRequest&) override { return std::nullopt; }
  bool show_item(const std::string&) override { return false; }
  bool open_folder(const std::string&) override { return false; }
};

HeadlessDesktop g_headless;
std::atomic<Desktop*> g_current{nullptr};

}  // namespace

Desktop& headless_desktop() { return g_headless; }

std::string first_folder_or_top(const std::vector<std::string>& candidates) {
  for (const std::string& dir : candidates)
    if (!dir.empty() && is_folder(dir)) return dir;
  return "/";
}

std::string usual_documents_folder() {
  // GLib reads the user's folder settings (user-dirs.dirs) once; a documents folder the user
  // named but never made does not count.
  std::vector<std::string> candidates;
  for (const char* dir : {g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir()})
    if (dir) candidates.emplace_back(dir);
  return first_folder_or_top(candidates);
}

std::string with_default_extension(const std::string& path, const std::string& extension) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  // The search for a dot starts at the second character: with "json", ".plan" becomes
  // ".plan.json", while "plan." counts as having an extension and stays. Dots in folder names
  // don't matter, as only the part after the last slash is searched.
  if (extension.empty() || name.empty() || name.find('.', 1) != std::string_view::npos) return path;
  return path + "." + extension;
}

Desktop& desktop() {
#ifdef VANTREL_TEST_BUILD
  if (Desktop* scripted = scripted_desktop_from_env()) return *scripted;
#endif
  Desktop* d = g_current.load(std::memory_order_acquire);
  return d ? *d : g_headless;
}

// Pairs with the acquire load in desktop(), so a thread that sees the pointer also sees the
// finished object.
void set_desktop(Desktop* d) { g_current.store(d, std::memory_order_release); }

}  // namespace vantrel::platform
