#pragma once
// Stored (uncompressed) zip archives of named texts and stored media files, written to a place
// the save dialog answered: the bundle of a board, and plain archives of attachments. The writer
// knows nothing of bundles; the page decides what goes in.
//
// Layout: per entry a 30-byte local header, the name and the data; then one 46-byte central
// record plus name per entry; then the 22-byte end record. Version 20, no flags, method 0,
// time 0, date 1 January 1980, no extra fields, comments, descriptors or zip64.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json_text.h"
#include "common/result.h"
#include "media/media_store.h"

namespace vantrel {

// Zip's CRC-32 (reflected 0xEDB88320, start all ones, result inverted), fed in pieces.
class Crc32 {
 public:
  void update(const void* data, std::size_t size);
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};
std::uint32_t crc32_of(const void* data, std::size_t size);

inline constexpr std::size_t kArchivePiece = 1024000;     // one read of a stored file
inline constexpr std::size_t kArchiveBufferBytes = 8192;  // every write goes through this
inline constexpr std::size_t kMaxArchiveEntries = 65535;
inline constexpr std::size_t kMaxArchiveNameBytes = 65535;
inline constexpr std::uint64_t kArchiveSizeLimit = 4294967296ull;

// Writes the archive of `entries` (a list of {name, assetRef, text}) to `path`; `media` is null
// while media storage has not been registered. Answers the receipt {path, byteLength, entries,
// missing} or a sentence. The chosen file is replaced only by the final rename of a complete,
// flushed working copy.
Result<json, std::string> write_archive_copy(const MediaHost* media, const std::string& path, const json& entries);

}  // namespace vantrel
