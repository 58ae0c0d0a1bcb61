#pragma once
// What a file's bytes are, decided from its first bytes only: programs and script-capable text
// are refused, anything else gets a media kind and the MIME type it is served with. A declared
// MIME type is only a claim that must agree with the content.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/media_error.h"

namespace vantrel {

enum class MediaKind { Image = 0, Video = 1, Pdf = 2, Audio = 3, Attachment = 4 };

// The five kinds with the largest blob of each and that limit as messages show it.
struct MediaKindRow {
  MediaKind kind;
  const char* name;
  std::uint64_t limit;
  std::uint64_t limit_mb;
};
const MediaKindRow& media_kind_row(MediaKind kind);
std::optional<MediaKind> parse_media_kind(std::string_view name);
const char* write_media_kind(MediaKind kind);

// Sniffing looks at no more than this many first bytes.
inline constexpr std::size_t kSniffHead = 65536;

struct SniffResult {
  enum class Is { Empty, Program, Script, Media };
  Is is = Is::Empty;
  std::string label;  // Script: e.g. "an HTML page"
  MediaKind kind = MediaKind::Attachment;
  std::string mime;
};
SniffResult sniff_media_signature(std::string_view head);

struct Classified {
  MediaKind kind;
  std::string mime;
};
// The kind and MIME to store, or the refusal. Only the first kSniffHead bytes are looked at.
MediaResult<Classified> classify_media_bytes(std::string_view head, const std::optional<std::string>& declared);

// The declaration as classification reads it (before ";", trimmed, lower case), or none when it
// does not have the form type/subtype.
std::optional<std::string> prepare_declared_mime(std::string_view declared);

}  // namespace vantrel
