#pragma once
// Reading a bundle the user picked in the open dialog, in parts and never whole: the end record,
// the whole central directory (checked entry by entry), then only the two text entries the page
// needs; and restoring the media entries the manifest lists into the media store, one bounded
// piece at a time. Every hostile archive is refused with one sentence before anything is stored.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_text.h"
#include "common/result.h"
#include "media/media_store.h"
#include "platform/files.h"

namespace vantrel {

inline constexpr std::uint64_t kZipTailBytes = 65557;             // 22 + the longest comment
inline constexpr std::uint64_t kMaxZipDirectoryBytes = 8388608;   // 8 MiB
inline constexpr std::uint64_t kMaxManifestBytes = 33554432;      // 32 MiB
inline constexpr std::uint64_t kMaxBundleBoardBytes = 268435456;  // 256 MiB
inline constexpr std::size_t kRestorePiece = 65536;
inline constexpr int kManifestDepth = 64;

inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kBoardName = "board.json";

struct ZipEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::uint32_t crc = 0;
  std::uint32_t attributes = 0;
  std::uint16_t method = 0;
};

// The open archive while one command runs; closes its file when it goes.
struct ZipIndex {
  platform::ReadHandle file;
  std::uint64_t length = 0;
  std::vector<ZipEntry> entries;
  std::unordered_map<std::string, std::size_t> by_name;  // the later entry of a name wins

  const ZipEntry* find(const std::string& name) const;
};

// True when a bundle may carry an entry of this name: no way out of its folder, no device name.
bool is_safe_bundle_name(std::string_view name);
// True when the external attributes describe a plain file (not a folder or link).
bool is_plain_file_entry(std::uint32_t attributes);

Result<ZipIndex, std::string> open_bundle_zip(const std::string& path);
void build_name_table(ZipIndex& zip);

struct BundleManifest {
  std::string text;
  json value;
};
Result<BundleManifest, std::string> read_bundle_manifest(const ZipIndex& zip);
Result<const ZipEntry*, std::string> find_bundle_board_entry(const ZipIndex& zip, const json& manifest);
// Where the entry's bytes start in the file.
Result<std::uint64_t, std::string> locate_entry_data(const ZipIndex& zip, const ZipEntry& entry);
// The entry's whole text, checked against its checksum, at most `cap` bytes.
Result<std::string, std::string> read_bundle_entry(const ZipIndex& zip, const ZipEntry& entry, std::uint64_t cap);

// {path, manifest, board} of a bundle the open dialog answered.
Result<json, std::string> read_bundle_head(const std::string& path);
// {path, restored, failed}; `media` is null while media storage has not been registered.
Result<json, std::string> restore_bundle_assets(const MediaHost* media, const std::string& path);

}  // namespace vantrel
