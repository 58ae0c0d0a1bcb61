#pragma once
// Removes where and when a picture was taken (EXIF, XMP, IPTC, comments, text chunks) from JPEG,
// PNG and WebP by walking their container structure and copying everything else byte for byte.
// Pixels are never decoded. Anything not understood comes back unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Pictures above this size are stored with their metadata in place.
inline constexpr std::uint64_t kMediaStripCeiling = 67108864;

// Nothing when the input stays as it is, else the new bytes (never longer than the input).
std::optional<std::string> strip_image_metadata(std::string_view bytes);
bool is_walkable_picture(std::string_view bytes);
bool is_webp_container(std::string_view bytes);

// The shell-log details of the two records, step "media.metadata_strip", outcome degraded.
std::string strip_over_ceiling_text(std::uint64_t byte_count);
std::string strip_unwalkable_text(std::uint64_t byte_count);
void log_strip_over_ceiling(std::uint64_t byte_count);
void log_strip_unwalkable(std::uint64_t byte_count);

}  // namespace vantrel
