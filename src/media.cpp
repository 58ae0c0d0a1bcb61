/*
 * Opens the media folder under a runtime home and reports the outcome as a MediaHost value, which
 * media_status turns into JSON. The two factories fill either the base folder or the code and
 * sentence, so the ready flag decides which members carry meaning. The marker and folder helpers
 * work on the disk directly and take no host. Asset requests are answered with a fixed 404.
 */
#include "media.h"

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "runtime_home.h"

namespace vantrel {

namespace fs = platform;

MediaHost MediaHost::ready_at(std::string base_folder) { return MediaHost{true, std::move(base_folder), "", ""}; }

MediaHost MediaHost::unavailable(std::string code, std::string sentence) {
  return MediaHost{false, "", std::move(code), std::move(sentence)};
}

namespace {

bool ensure_folder(const std::string& path) {
  auto made = fs::files().make_dir(path);
  if (made.ok()) return true;
  // EEXIST is also what a plain file of that name gives, so the stat below confirms that a
  // directory stands there.
  if (made.error().code != EEXIST) return false;
  auto info = fs::files().stat(path);
  return info.ok() && info->type == fs::FileType::Directory;
}

}  // namespace

MediaHost open_media_root(const std::string& runtime_home) {
  // The runtime home comes first because "media-v1" is made inside it, and && stops at the first
  // failure.
  if (ensure_folder(runtime_home) && ensure_folder(fs::join_path(runtime_home, "media-v1")))
    return MediaHost::ready_at(runtime_home);
  return MediaHost::unavailable(kMediaUnavailableCode,
                                "VanTrel could not write to its own media folder. Check that the disk is not full and "
                                "that the app data folder is writable.");
}

json media_status(const MediaHost& host) {
  json s = json::object();
  s["schemaVersion"] = 1;
  s["available"] = host.ready;
  s["reason"] = host.ready ? "" : host.sentence;
  s["storage"] = "media-v1";
  return s;
}

bool folder_has_files(const std::string& folder) {
  // An explicit stack: a deep tree cannot exhaust the thread's stack.
  std::vector<std::string> todo{folder};
  while (!todo.empty()) {
    std::string dir = std::move(todo.back());
    todo.pop_back();
    auto entries = fs::files().list_dir(dir);
    if (!entries.ok()) continue;
    for (const fs::DirEntry& e : entries.value()) {
      if (e.type == fs::FileType::Regular) return true;
      if (e.type == fs::FileType::Directory) todo.push_back(fs::join_path(dir, e.name));
    }
  }
  return false;
}

void clear_media_source_marker() {
  auto path = media_source_marker_path();
  if (path.ok()) (void)fs::files().remove(path.value());
}

AssetReply serve_asset_request(AppHandle&, const std::string&, const std::string&) {
  AssetReply r;
  r.status = 404;
  r.mime = "text/plain";
  const std::string body = "not found";
  r.body.assign(body.begin(), body.end());
  return r;
}

}  // namespace vantrel
