/*
 * Checks, saves, clears and reports the user's choice of projects folder, and shows or opens
 * folders for it. The choice lives in a marker file that holds the base path; the store folder is
 * that base joined with the app identifier. Setting and clearing follow one order: note the media
 * folder in use, change the marker, then record the noted folder if the new store folder differs
 * from it. Reporting runs the same check as setting, so a saved choice that no longer passes is
 * reported as a fallback.
 */
#include "storage/store_root.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/text.h"
#include "host/runtime_home.h"
#include "platform/atomic.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/volume.h"
#include "storage/dialogs.h"

namespace vantrel {

using platform::files;

namespace {

std::string store_folder_of(const std::string& base) { return platform::join_path(base, kAppIdentifier); }

// The folder whose stored media this process reads and writes: the one it started in, where
// the media store stays until the next start, however often the choice changes meanwhile.
// Without a recorded start (no lock step ran) it is the store folder in force.
std::optional<std::string> media_folder_in_use() {
  if (std::optional<std::string> started = recorded_runtime_home()) return started;
  return current_store_root();
}

}  // namespace

Result<Unit, std::string> check_store_root_choice(const std::string& folder) {
  // Only this copy is changed, so that //host/share and a path with two leading backslashes meet
  // the same test; the later checks use the folder as given.
  std::string slashes = folder;
  for (char& c : slashes)
    if (c == '/') c = '\\';
  // Only a full path says which file system it is on; a relative one is refused next.
  const bool full = !folder.empty() && folder[0] == '/';
  if (slashes.rfind("\\\\", 0) == 0 || (full && platform::volume_kind(folder) == platform::VolumeKind::Remote))
    return err(
        std::string("Vantrel cannot keep its projects on a network or device path: an exclusive lock there can be held "
                    "by two machines at once."));
  // Empty input ends here too, since it has no leading slash.
  if (!full) return err(std::string("That is not a full path, so there is nothing to point at."));
  if (!platform::is_folder(folder)) return err(std::string("That folder is not on this machine, so it was not saved."));
  return Unit{};
}

std::optional<std::string> current_store_root() {
  auto home = resolve_runtime_home();
  if (!home.ok()) return std::nullopt;
  return home.value();
}

void record_media_source(const std::string& old_folder) {
  auto marker = media_source_marker_path();
  if (!marker.ok()) return;
  if (!platform::make_dirs(platform::parent_of(marker.value())).ok()) return;
  (void)write_file_replacing(marker.value(), old_folder);
}

Result<json, std::string> store_root_report() {
  auto usual = runtime_home_dir();
  if (!usual.ok()) return err(runtime_home_error_text(usual.error()));
  auto live = resolve_runtime_home();
  if (!live.ok()) return err(runtime_home_error_text(live.error()));
  json report = json::object();
  report["live"] = text::lossy_utf8(live.value());
  std::optional<std::string> chosen = read_projects_root_marker();
  if (!chosen) {
    report["next"] = text::lossy_utf8(usual.value());
    report["restart_pending"] = false;
    report["fallback"] = nullptr;
    report["custom"] = false;
    return report;
  }
  auto checked = check_store_root_choice(*chosen);
  // A choice that fails the check now counts as the usual folder for the next start; with a
  // passing one, /data/work gives /data/work plus the identifier.
  std::string next = checked.ok() ? store_folder_of(*chosen) : usual.value();
  report["next"] = text::lossy_utf8(next);
  report["restart_pending"] = !same_folder(live.value(), next);
  if (checked.ok())
    report["fallback"] = nullptr;
  else
    report["fallback"] = text::lossy_utf8(
        "Projects are set to " + *chosen +
        ", which is not reachable right now, so Vantrel is using its usual folder instead. " + checked.error() +
        " The setting has been left alone \xe2\x80\x94 if that drive comes back, so will your choice.");
  // Stays true during a fallback, because the marker is still there.
  report["custom"] = true;
  return report;
}

Result<std::string, std::string> set_store_root(const std::string& base) {
  const std::string chosen(text::trim(base));
  auto checked = check_store_root_choice(chosen);
  if (!checked.ok()) return err(checked.error());
  auto marker = projects_root_marker_path();
  if (!marker.ok()) return err(marker.error());
  auto folder = platform::make_dirs(platform::parent_of(marker.value()));
  if (!folder.ok()) return err("The setting could not be saved: " + folder.error().text + ".");
  // Taken before the marker is replaced: without a recorded start it is the folder in force, and
  // asking afterwards could name the new folder as the old one.
  std::optional<std::string> before = media_folder_in_use();
  // Replaced whole, never cut and rewritten: a torn marker would silently send the next start
  // to the usual folder, and the user's boards would seem to be gone.
  auto written = write_file_replacing(marker.value(), chosen);
  if (!written.ok()) return err("The setting could not be saved: " + written.error().text + ".");
  const std::string next = store_folder_of(chosen);
  // Reached only once the choice is saved, so a failed save leaves the media-source marker alone.
  // Choosing the folder already in use records nothing.
  if (before && !same_folder(*before, next)) record_media_source(*before);
  return text::lossy_utf8(next);
}

Result<std::string, std::string> clear_store_root() {
  auto marker = projects_root_marker_path();
  if (!marker.ok()) return err(marker.error());
  std::optional<std::string> before = media_folder_in_use();
  auto removed = files().remove(marker.value());
  // A marker that is already absent counts as cleared, so clearing twice succeeds; other removal
  // errors are refused.
  if (!removed.ok() && removed.error().code != ENOENT)
    return err("The setting could not be cleared: " + removed.error().text + ".");
  // Syncs the directory so the removal survives a crash; with nothing removed there is nothing to
  // sync.
  if (removed.ok()) (void)files().sync_dir(platform::parent_of(marker.value()));
  auto usual = runtime_home_dir();
  if (!usual.ok()) return err(runtime_home_error_text(usual.error()));
  if (before && !same_folder(*before, usual.value())) record_media_source(*before);
  return text::lossy_utf8(usual.value());
}

Result<std::optional<std::string>, std::string> pick_store_root(void* owner) {
  platform::DialogRequest req;
  req.title = kPickStoreRootTitle;
  req.start_dir = dialog_start_folder(std::nullopt);
  req.owner = owner;
  std::optional<std::string> chosen = platform::desktop().choose_folder(req);
  // A dialog closed without a choice is a success with no value, not a refusal. Nothing is saved
  // here in either case.
  if (!chosen) return std::optional<std::string>{};
  if (chosen->empty() || !platform::is_folder(*chosen))
    return err(std::string("That item is not a folder on this machine."));
  return std::optional<std::string>(text::lossy_utf8(*chosen));
}

Result<Unit, std::string> open_store_home() {
  auto home = resolve_runtime_home();
  if (!home.ok()) return err(runtime_home_error_text(home.error()));
  std::string folder = home.value();
  char resolved[PATH_MAX];
  // Symbolic links are resolved first; if that fails the path stays as it was and the folder test
  // below decides.
  if (::realpath(folder.c_str(), resolved) != nullptr) folder = resolved;
  if (!platform::is_folder(folder))
    return err(std::string("The save folder is not on this machine any more, so there was nothing to open."));
  if (folder.find('"') != std::string::npos)
    return err(std::string("That folder's name cannot be opened safely, so nothing was opened."));
  if (!platform::desktop().open_folder(folder))
    return err(std::string("The file manager could not be opened: no file manager answered the request"));
  return Unit{};
}

}  // namespace vantrel
