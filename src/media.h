#pragma once
// Media storage as the start-up and the window shell see it.
#include <string>
#include <utility>
#include <vector>

#include "app.h"

namespace vantrel {

inline constexpr const char* kMediaUnavailableCode = "media_storage_unavailable";

// The managed state of media storage: ready with its base folder ("media-v1" inside it), or
// unavailable with a code and a sentence that every media command answers.
struct MediaHost {
  bool ready = false;
  std::string base;      // ready: the folder holding "media-v1"
  std::string code;      // unavailable: e.g. "media_storage_unavailable"
  std::string sentence;  // unavailable: the sentence for the user

  static MediaHost ready_at(std::string base_folder);
  static MediaHost unavailable(std::string code, std::string sentence);
};

// Creates the folder and its "media-v1" when missing; unavailable when they cannot be made.
MediaHost open_media_root(const std::string& runtime_home);

// The answer of `media_status`: {schemaVersion 1, available, reason, storage "media-v1"}.
json media_status(const MediaHost& host);

// True when the folder holds at least one plain file at any depth; links are not followed.
// A missing or unreadable folder answers false.
bool folder_has_files(const std::string& folder);

// Deletes "vantrel-media-source.txt" from the default runtime home; failures are ignored.
void clear_media_source_marker();

struct AssetReply {
  int status = 404;
  std::string mime = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<unsigned char> body;
};

// The handler of the `vanasset` scheme: answers a page request for stored media.
// `range` is the request's Range header, empty when absent.
AssetReply serve_asset_request(AppHandle& app, const std::string& uri, const std::string& range);

}  // namespace vantrel
