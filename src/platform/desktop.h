#pragma once
// The desktop's own facilities: message boxes, the file and folder dialogs, and showing a
// file in the file manager. The window shell installs the GTK implementation at start-up;
// test builds can install a scripted one; without either, dialogs answer "closed" and
// message boxes only go to standard error.
#include <memory>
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
  // Save dialogs only: lower case, without the dot; added to a name typed without any
  // extension, and the question before replacing a file asks about the name with it.
  std::string default_extension;
  std::vector<FileFilter> filters;
  void* owner = nullptr;  // a GtkWindow*, or null for no owner
};

// Where a file dialog opens when there is no last folder: the user's documents folder (the
// XDG one) when it exists, else their home, else the top of the file system. Never empty: a
// dialog given no folder opens in the one the app was started from.
std::string usual_documents_folder();
// The first of `candidates` that is a folder, else "/".
std::string first_folder_or_top(const std::vector<std::string>& candidates);

// `path` with "." and `extension` added when its file name has no extension of its own (no
// "." after its first character); unchanged otherwise, or when `extension` is empty.
std::string with_default_extension(const std::string& path, const std::string& extension);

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

// The desktop in force. In test builds a scripted desktop named by the environment variable
// VANTREL_TEST_DIALOGS takes precedence over whatever was installed.
Desktop& desktop();
void set_desktop(Desktop* d);  // nullptr restores the headless default
Desktop& headless_desktop();

#ifdef VANTREL_TEST_BUILD
// A desktop that answers each dialog with the next scripted answer (a path, or nothing for a
// closed dialog; closed once the script is used up), dismisses error boxes at once and writes
// what every box and file-manager request showed to standard error, each line starting with
// kScriptedPrefix.
inline constexpr const char* kScriptedPrefix = "[test dialog] ";
std::unique_ptr<Desktop> make_scripted_desktop(std::vector<std::optional<std::string>> answers);
// The scripted desktop read from the JSON list in the file VANTREL_TEST_DIALOGS names, made on
// first use; null when the variable is not set.
Desktop* scripted_desktop_from_env();
#endif

}  // namespace vantrel::platform
