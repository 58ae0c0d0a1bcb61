#pragma once
// The projects folder the user chose: the marker "vantrel-root.txt" in the default runtime
// home names a base folder, and the store folder becomes that base joined with the app's
// identifier. Changing it never moves, renames or deletes anything in the old folder; the
// marker "vantrel-media-source.txt" tells the next start where stored media still lie.
#include <optional>
#include <string>

#include "common/json_text.h"
#include "common/result.h"

namespace vantrel {

inline constexpr const char* kPickStoreRootTitle = "Where should projects be saved?";

// The choice check: ok, or the refusal sentence.
Result<Unit, std::string> check_store_root_choice(const std::string& folder);

// The store folder in force, or nothing when it cannot be resolved.
std::optional<std::string> current_store_root();
// Writes the old store folder into the media-source marker; every failure is ignored.
void record_media_source(const std::string& old_folder);

// The commands' bodies: their answer, or the refusal sentence.
Result<json, std::string> store_root_report();
Result<std::string, std::string> set_store_root(const std::string& base);
Result<std::string, std::string> clear_store_root();
Result<std::optional<std::string>, std::string> pick_store_root(void* owner);
Result<Unit, std::string> open_store_home();

}  // namespace vantrel
