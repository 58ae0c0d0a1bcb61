// GTK dialogs and the file manager over D-Bus. Dialogs are modal and run a nested main loop,
// so they always run on the main thread.
#include "shell/desktop_gtk.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "platform/files.h"
#include "shell/main_thread.h"

namespace vantrel::shell {
namespace {

// Shows message boxes and file choosers, and asks the file manager to display files and folders.
// GtkDesktop's dialog methods hand their work to on_main, which blocks the caller until the main
// thread has run it; run_chooser serves the open, save and folder dialogs alike. Showing a file or
// folder stays on the calling thread and goes through a FileManagerMoves table, which keeps the
// order of fallbacks apart from the D-Bus and launch calls that system_moves supplies.
constexpr int kDbusTimeoutMs = 5000;

// Runs a dialog on the main thread and answers its result.
template <class T>
T on_main(const std::function<T()>& fn) {
  // Empty until the lambda has run, so T needs no default constructor. When T is itself an
  // optional, the outer one says the dialog ran and the inner one whether something was chosen.
  std::optional<T> result;
  run_on_main_and_wait([&] { result = fn(); });
  return std::move(*result);
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// does not.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // GLib makes URIs from absolute paths only, so a relative path ends up as an empty string, which
  // callers treat as failure.
  if (!uri) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

// The session bus, only when one is known: GIO would otherwise start a bus daemon of its own.
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as unset.
  const bool known = (address && *address) ||
                     (runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS));
  if (!known) return nullptr;
  // The caller owns one reference to the shared connection and must release it; the result is null
  // if connecting fails.
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// Blocks for up to kDbusTimeoutMs waiting for the reply. Only success matters, so the reply's
// content is not read.
bool file_manager_call(const char* method, const std::string& uri) {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  // The "^as" in the format below reads strings up to a null pointer, so the closing nullptr is
  // required.
  const gchar* uris[] = {uri.c_str(), nullptr};
  GError* error = nullptr;
  // The arguments are an array of URIs and a startup id. The call takes over the floating variant,
  // so only the reply needs releasing.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

bool launch_default_for_folder(const std::string& folder_uri) {
  const platform::UserUmask users;  // the file manager it starts makes the user's files
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &error);
  // Does nothing when no error was set, so success and failure share this line.
  g_clear_error(&error);
  return ok;
}

const FileManagerMoves& system_moves() {
  // Built once on first use; the lambdas capture nothing, so every caller can share the table.
  static const FileManagerMoves moves{
      [](const std::string& uri) { return file_manager_call("ShowItems", uri); },
      [](const std::string& uri) { return file_manager_call("ShowFolders", uri); },
      [](const std::string& uri) { return launch_default_for_folder(uri); },
  };
  return moves;
}

void add_filters(GtkFileChooser* chooser, const std::vector<platform::FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes ownership
  }
}

// Asks before a save replaces a file, in the words of GTK's own question.
bool may_replace(GtkWidget* parent, const std::string& path) {
  const std::string name = platform::file_name_of(path), folder = platform::file_name_of(platform::parent_of(path));
  // The chooser is the parent, so the question stands over it. The file name goes in as an
  // argument, so a '%' in it is shown as it is.
  GtkWidget* box =
      gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                             "A file named “%s” already exists.  Do you want to replace it?", name.c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(box), "The file already exists in “%s”.  Replacing it will overwrite its contents.",
      folder.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
  // Escape or closing the window gives another response code and so counts as a no.
  const bool yes = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(box);
  return yes;
}

// Returns the chosen path, or nullopt when the user cancels or closes the dialog or GTK has no
// file name to give.
std::optional<std::string> run_chooser(GtkFileChooserAction action, const char* accept,
                                       const platform::DialogRequest& req) {
  // The owner is cast without a check, so it must be null or point to a GtkWindow.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(req.title.c_str(), static_cast<GtkWindow*>(req.owner), action,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Return in the name or location field answers the dialog, as its button does.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The result is read as a file name, which remote locations may not have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // A start folder that no longer exists is passed over, and GTK picks where to begin.
  if (!req.start_dir.empty() && is_folder(req.start_dir))
    gtk_file_chooser_set_current_folder(chooser, req.start_dir.c_str());
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // GTK would ask about the name as typed; the name saved may carry the default extension, so
  // the question is asked here, about that name.
  if (saving && !req.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, req.suggested_name.c_str());
  add_filters(chooser, req.filters);
  std::optional<std::string> chosen;
  // gtk_dialog_run leaves the dialog alive, so it can run again. If the user accepts an existing
  // file and then declines to replace it, chosen is still empty and the same dialog returns with
  // its state kept; accepting a new name then ends the loop.
  while (!chosen && gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (!name) break;
    std::string path(name);
    g_free(name);
    if (saving) {
      path = platform::with_default_extension(path, req.default_extension);
      if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && !may_replace(dialog, path)) continue;
    }
    chosen = path;
  }
  // Cancel, a missing name and a finished choice all come through here, so the dialog is destroyed
  // exactly once.
  gtk_widget_destroy(dialog);
  return chosen;
}

// Holds no state. The lambdas can capture arguments by reference because on_main does not return
// before they have run.
class GtkDesktop final : public platform::Desktop {
 public:
  void error_box(const std::string& caption, const std::string& text) override {
    // The bool carries no meaning; on_main stores a result, and an optional cannot hold void.
    on_main<bool>([&] {
      GtkWidget* box =
          gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
      // GTK 3 message boxes show no image of their own; the error icon goes beside the text.
      GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
      // The message area's parent is the horizontal box that holds the text, which is where an
      // icon can sit beside it.
      GtkWidget* row = gtk_widget_get_parent(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box)));
      gtk_widget_set_valign(icon, GTK_ALIGN_START);
      gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
      // pack_start put the icon after the text; position 0 moves it in front.
      gtk_box_reorder_child(GTK_BOX(row), icon, 0);
      // Running the dialog shows the window but not children added later, so the icon needs its
      // own show.
      gtk_widget_show(icon);
      gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
      gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);  // in front of everything, as a start failure should be
      gtk_window_present(GTK_WINDOW(box));
      gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
      return true;
    });
  }
  std::optional<std::string> open_file(const platform::DialogRequest& req) override {
    return on_main<std::optional<std::string>>([&] { return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", req); });
  }
  std::optional<std::string> save_file(const platform::DialogRequest& req) override {
    return on_main<std::optional<std::string>>([&] { return run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", req); });
  }
  std::optional<std::string> choose_folder(const platform::DialogRequest& req) override {
    return on_main<std::optional<std::string>>(
        [&] { return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", req); });
  }
  // Runs on the calling thread: with two D-Bus calls of 5000 ms each, it can wait about ten
  // seconds before the default handler is tried.
  bool show_item(const std::string& path) override { return show_item_in_folder(path, system_moves()); }
  bool open_folder(const std::string& path) override { return open_folder_in_file_manager(path, system_moves()); }
};

}  // namespace

platform::Desktop& gtk_desktop() {
  static GtkDesktop desktop;
  return desktop;
}

bool show_item_in_folder(const std::string& path, const FileManagerMoves& moves) {
  const std::string uri = file_uri(path);
  const std::string folder = platform::parent_of(path);
  // Without a URI or a parent folder no move is tried at all.
  if (uri.empty() || folder.empty()) return false;
  if (moves.show_items(uri)) return true;
  const std::string folder_uri = file_uri(folder);
  // Checked only after ShowItems has failed. The file itself is not checked, so its folder can
  // still be shown when the file is gone.
  if (folder_uri.empty() || !is_folder(folder)) return false;
  return moves.show_folders(folder_uri) || moves.open_default(folder_uri);
}

bool open_folder_in_file_manager(const std::string& path, const FileManagerMoves& moves) {
  // Comes first because the default handler would open a file in whatever application is set for
  // it.
  if (!is_folder(path)) return false;
  const std::string uri = file_uri(path);
  if (uri.empty()) return false;
  // The default handler is started only if ShowFolders reports failure, so a success does not open
  // a second window.
  return moves.show_folders(uri) || moves.open_default(uri);
}

}  // namespace vantrel::shell
