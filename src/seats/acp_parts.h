#pragma once
// The parts of a message the page sends to an agent (text, or a stored picture named by its
// asset reference), turned into what travels to the agent: texts and pictures as Base64, with
// a note in place of any picture that cannot go. One routine for the resident seats and the
// ACP seat, and the one reader of pictures out of the media store that both hand it.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

using json = nlohmann::ordered_json;
struct MediaHost;

// Pictures travel only in these types, and only up to this size (inclusive).
inline constexpr const char* kAgentPictureTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};
inline constexpr std::uint64_t kAgentPictureMaxBytes = 3500000;

struct StoredPicture {
  std::string mime;
  std::string bytes;
};
// Reads a stored file by its asset reference; nothing when it cannot (the reason is dropped).
using PictureReader = std::function<std::optional<StoredPicture>(const std::string& asset_ref)>;

// What the store's record says of a file, before any byte of it is read.
struct PictureRecord {
  std::string mime;
  std::uint64_t size = 0;
};
using PictureLookup = std::function<std::optional<PictureRecord>(const std::string& asset_ref)>;

// The most Base64 the pictures of one message may carry together.
inline constexpr std::uint64_t kPromptBase64Budget = 24ull * 1024 * 1024;

struct PromptPart {
  enum class Kind { Text, Picture };
  Kind kind = Kind::Text;
  std::string text;    // Text
  std::string mime;    // Picture
  std::string base64;  // Picture: standard Base64 of the bytes
};

// One or no item per part, in part order; never fails. `parts` is the page's list (anything
// that is not a list gives nothing). With a `lookup`, a picture its record already refuses is
// never read. Once the pictures' Base64 would pass `base64_budget`, no further picture is
// attached.
std::vector<PromptPart> attach_picture_parts(const json& parts, const PictureReader& reader,
                                             const PictureLookup& lookup = {},
                                             std::uint64_t base64_budget = kPromptBase64Budget);

// The whole stored file and its MIME type through `read_asset_bytes`; nothing without a media
// host or when the read fails.
std::optional<StoredPicture> read_attached_asset(const MediaHost* host, const std::string& asset_ref);

// The store's record of a file through its metadata; nothing without a media host or a record.
std::optional<PictureRecord> look_up_attached_asset(const MediaHost* host, const std::string& asset_ref);

// "{whole}.{tenth} MB" of a byte count, the tenth cut, not rounded (4,260,000 is "4.2 MB").
std::string megabytes_text(std::uint64_t bytes);

}  // namespace vantrel
