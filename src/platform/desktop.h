#pragma once
// The desktop's own facilities: message boxes, the file and folder dialogs, and showing a
// file in the file manager. The window shell installs the GTK implementation at start-up;
// test builds can install a scripted one; without either, dialogs answer "closed" and
// message boxes only go to standard error.
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform {

struct FileFilter {
  std::string name;                   // "Vantrel board"
  std::vector<std::string> patterns;  // "*.vantrel.json"
};

struct DialogRequest {
  std::string title;
  std::string start_dir;       // empty: the dialog's own choice
  std::string suggested_name;  // save dialogs only
  std::vector<FileFilter> filters;
  void* owner = nullptr;  // a GtkWindow*, or null for no owner
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Modal error box with the given caption and text; returns when dismissed.
  virtual void error_box(const std::string& caption, const std::string& text) = 0;
  // Answers the chosen path, or nothing when the dialog was closed without a choice.
  virtual std::optional<std::string> open_file(const DialogRequest& req) = 0;
  virtual std::optional<std::string> save_file(const DialogRequest& req) = 0;
  virtual std::optional<std::string> choose_folder(const DialogRequest& req) = 0;
  // Shows the file selected in the file manager; false when that could not be done.
  virtual bool show_item(const std::string& path) = 0;
  // Opens a folder in the file manager (never a file); false when that could not be done.
  virtual bool open_folder(const std::string& path) = 0;
};

Desktop& desktop();
void set_desktop(Desktop* d);  // nullptr restores the headless default

}  // namespace vantrel::platform
