#pragma once
// The media host as the start-up, the command table and the window shell see it: building it
// (with a pending move of stored media), the media commands and the `vanasset` scheme.
#include <string>
#include <utility>
#include <vector>

#include "host/answer.h"
#include "host/app.h"
#include "media/media_store.h"

namespace vantrel {

inline constexpr const char* kMediaUnavailableCode = "media_storage_unavailable";

// Creates the store folder and its "media-v1" when missing and makes both canonical; off with
// media_storage_unavailable when they cannot be made.
MediaHost open_media_root(const std::string& store_folder);

// The start-up's part: resolves the runtime home, settles a pending move of stored media and
// registers the host, whichever way it turned out.
void build_media_host(AppHandle& app);

// The answer of `media_status`: {schemaVersion 1, available, reason, storage "media-v1"}.
json media_status(const MediaHost& host);

// True when the folder holds at least one plain file at any depth; links are not followed.
// A missing or unreadable folder answers false.
bool folder_has_files(const std::string& folder);

// Deletes "vantrel-media-source.txt" from the default runtime home; failures are ignored.
void clear_media_source_marker();

struct AssetReply {
  int status = 404;
  std::string mime;  // the Content-Type; empty: none
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<unsigned char> body;
};

// The origin allowed to read stored media through the scheme.
inline constexpr const char* kAssetOrigin = "vantrel://app";

// The `vanasset` handler: vanasset://localhost/<64 hex>, GET only, one byte range per answer.
// `range` is the Range header's value, empty when absent. Blocks on file reads.
AssetReply serve_asset_request(AppHandle& app, const std::string& method, const std::string& uri,
                               const std::string& range);
// The answer for one asset; `range` nothing when absent.
AssetReply serve_asset_range(const MediaHost* host, const std::string& asset_ref,
                             const std::optional<std::string>& range);

namespace media_commands {
void media_asset_info(AppHandle& app, const json& args, Resolver resolve);
void media_hydrate_asset(AppHandle& app, const json& args, Resolver resolve);
void media_store_bytes(AppHandle& app, json args, Resolver resolve);
void media_store_path(AppHandle& app, const json& args, Resolver resolve);
void media_store_url(AppHandle& app, const json& args, Resolver resolve);
}  // namespace media_commands

}  // namespace vantrel
