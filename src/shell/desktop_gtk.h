#pragma once
// The desktop facilities over GTK and the freedesktop file-manager interface: the error box,
// the open, save and folder dialogs, and showing a file or folder in the file manager.
#include <functional>
#include <string>

#include "platform/desktop.h"

namespace vantrel::shell {

// The GTK desktop; installed by the shell once GTK is up. Its methods run their dialogs on
// the main thread (a call from another thread waits for the main loop to run it).
platform::Desktop& gtk_desktop();

// The ways of showing something in the file manager, tried in order by show_item_in_folder.
// Each answers whether it worked.
struct FileManagerMoves {
  std::function<bool(const std::string& file_uri)> show_items;      // FileManager1.ShowItems
  std::function<bool(const std::string& folder_uri)> show_folders;  // FileManager1.ShowFolders
  std::function<bool(const std::string& folder_uri)> open_default;  // the folder's default handler
};

// Shows a file selected in its folder: ShowItems, else the folder through ShowFolders, else
// the folder through its default handler. The file itself is never opened or launched.
bool show_item_in_folder(const std::string& path, const FileManagerMoves& moves);
// Opens a folder: ShowFolders, else its default handler. Refuses anything but a folder.
bool open_folder_in_file_manager(const std::string& path, const FileManagerMoves& moves);

}  // namespace vantrel::shell
