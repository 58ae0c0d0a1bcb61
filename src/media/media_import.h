#pragma once
// Imports into the media store from bytes the page holds (Base64) and from local files named by
// their full path: pictures are stripped of their metadata first, and every store runs inside
// the board fence.
#include <cstdint>
#include <optional>
#include <string>

#include "host/answer.h"
#include "media/media_fence.h"

namespace vantrel {

// A `base64` text this long or longer is refused before it is decoded.
inline constexpr std::size_t kBase64MaxChars = 715827901;
// The most `read_source_capped` ever holds in memory.
inline constexpr std::uint64_t kSourceCap = 67108865;

// The refusal of a Base64 text at or above kBase64MaxChars (a 513 MB video against 512 MB).
MediaError base64_too_large_error();

MediaResult<StoredAsset> import_media_bytes(const MediaHost& host, std::string bytes,
                                            const std::optional<std::string>& declared,
                                            const std::optional<BoardFenceRequest>& fence);
MediaResult<StoredAsset> import_fenced_bytes(const MediaHost& host, const std::optional<BoardFenceRequest>& fence,
                                             std::string_view prepared, const std::optional<std::string>& declared);
// Decodes strict Base64 (white space around it trimmed) in the text's own buffer, then
// import_media_bytes; bytes that came as they are go straight on.
MediaResult<StoredAsset> store_base64_bytes(const MediaHost* host, Base64Arg base64,
                                            const std::optional<std::string>& declared,
                                            const std::optional<BoardFenceRequest>& fence);
MediaResult<StoredAsset> import_media_path(const MediaHost* host, const std::string& path,
                                           const std::optional<std::string>& declared,
                                           const std::optional<BoardFenceRequest>& fence);

enum class CappedRead { Whole, OverCap, Failed };
// Appends the rest of the file to `buffer` (which holds the head), at most kSourceCap bytes in
// all. Over the cap the buffer is cut back to the head.
CappedRead read_source_capped(platform::ReadHandle& file, std::string& buffer);

}  // namespace vantrel
