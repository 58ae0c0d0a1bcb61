#pragma once
// Carrying stored media to a new projects folder. The process keeps serving from the old
// folder while a thread copies every file the new "media-v1" does not hold yet (never replacing
// one, each flushed and renamed into place), checks the copy, and only then removes the marker.
// Media stored meanwhile are mirrored into the new folder by the store itself, so nothing
// stored during the move stays behind. The originals are never touched.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "media/media_store.h"

namespace vantrel {

struct MediaFileEntry {
  std::string path;  // relative to the listed folder
  std::uint64_t size = 0;
};

// Every plain file at any depth, links and the "staging" folder left out, sorted by path.
Result<std::vector<MediaFileEntry>, std::string> list_media_files(const std::string& root);

// Copies every file of `source` that `destination` lacks; the number copied, or a sentence.
Result<std::uint64_t, std::string> copy_media_tree(const std::string& source, const std::string& destination);

// The whole move (old store folder → new store folder), reported on standard error. `host` is
// the host serving the old folder: once the copy is complete it mirrors new stores.
void migrate_media_folder(const std::string& old_folder, const std::string& new_folder,
                          const std::shared_ptr<MediaHost>& host);
// Runs migrate_media_folder on its own thread; false when the thread could not be started.
bool start_media_move(const std::string& old_folder, const std::string& new_folder, std::shared_ptr<MediaHost> host);

// Copies one stored asset (blob, then record) into another media folder when missing there.
void mirror_stored_asset(const std::string& from_root, const std::string& to_root, const std::string& asset_ref);

}  // namespace vantrel
