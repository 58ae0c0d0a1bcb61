#pragma once
// The system's open and save dialogs for the page, showing a file in the file manager, and
// the paths the user picked: commands that read a file the page names read only a path the
// open dialog answered (`ChosenPaths`), and commands that write a copy write only to a path
// the save dialog answered, so the page can never make the native side read or overwrite an
// arbitrary file.
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/desktop.h"

namespace vantrel {

// The suggested name of a save dialog, cleaned; "attachment" when nothing is left.
std::string clean_suggested_name(const std::string& name);
// The usable extension of a cleaned name, lower case; empty when there is none.
std::string usable_extension(const std::string& cleaned_name);
// The last folder used, as the application state ("exportFolder") last said it in this
// process: kept in memory from the state loaded at start-up and from each state the page
// writes, so a dialog opening on the window's thread reads no file. Nothing when none said one.
std::optional<std::string> remembered_dialog_folder();
// Keeps the folder the state loaded at start-up names.
void remember_dialog_folder(const std::optional<std::string>& folder);
// Keeps the folder a state text just written names; a text that does not read changes nothing.
void remember_dialog_folder_of_state(const std::string& state_text);
// Where a file dialog opens: `wanted` (the last folder used) when it names a folder, else the
// user's documents folder, else their home, else the top of the file system; never the folder
// the app was started from.
std::string dialog_start_folder(const std::optional<std::string>& wanted);
// The dialogs' request; `owner` is the main window or null.
platform::DialogRequest save_dialog_request(const std::string& suggested_name,
                                            const std::optional<std::string>& start_dir, void* owner);
platform::DialogRequest open_dialog_request(const std::optional<std::string>& start_dir, void* owner);

// The commands' bodies: the chosen path as answered (null when cancelled), or a sentence.
Result<std::optional<std::string>, std::string> choose_save_path(const std::string& suggested_name,
                                                                 const std::optional<std::string>& start_dir,
                                                                 void* owner);
Result<std::optional<std::string>, std::string> choose_board_to_open(const std::optional<std::string>& start_dir,
                                                                     void* owner);
Result<Unit, std::string> reveal_in_folder(const std::string& path);

// The trimmed path when the open dialog answered it in this process, else the sentence
// "That file was not the one chosen in the picker, so nothing was read.".
Result<std::string, std::string> check_chosen_path(const std::string& path);
// The trimmed path when the save dialog answered it in this process, else the sentence
// "That location was not the one chosen in the save window, so nothing was written.".
Result<std::string, std::string> check_chosen_save_path(const std::string& path);

// Tests only: forget every chosen path.
void forget_chosen_paths_for_tests();

}  // namespace vantrel
