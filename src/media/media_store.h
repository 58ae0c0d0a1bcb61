#pragma once
// The content-addressed media store "media-v1": every stored file (blob) is named by the
// SHA-256 of its bytes, with a small compact JSON record beside it. Bytes enter only through the
// store write (staging file, fsync, rename, fsync of the folder) and leave only after they were
// checked against their name and record.
//
//   media-v1/sha256/ab/<62 hex>.blob        the stored bytes
//   media-v1/metadata/ab/<62 hex>.v1.json   {"schemaVersion":1,"assetRef":...,"byteLength":...,"kind":...,"mime":...}
//   media-v1/staging/.media-{pid}-{ns}-{n}.tmp   a blob being written
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "media/media_error.h"
#include "media/media_sniff.h"
#include "platform/files.h"

namespace vantrel {

// The board a fence is compared with (never filled in this build).
struct OpenBoard {
  std::string path;
  std::string board_id;
  std::uint64_t epoch = 0;
};

// What every user of a ready store shares, for the life of the process.
struct MediaShared {
  std::atomic<std::uint64_t> staging_counter{0};
  std::mutex verified_mu;
  std::unordered_set<std::string> verified;  // references fully re-checked by a range read
  std::mutex slot_mu;
  std::optional<OpenBoard> open_board;
  // Set once a move of stored media has copied everything: new stores are copied there too.
  std::atomic<std::string*> mirror_root{nullptr};
};

// The media state of the process: a ready store, or the error that turned media off.
struct MediaHost {
  bool ready = false;
  std::string base;      // ready: the store folder holding "media-v1"
  std::string root;      // ready: the media folder, canonical
  std::string code;      // off: the error's code
  std::string sentence;  // off: the error's sentence
  std::shared_ptr<MediaShared> shared = std::make_shared<MediaShared>();

  static MediaHost ready_at(std::string base_folder);
  static MediaHost unavailable(std::string code, std::string sentence);
};

// Nothing when ready, else a copy of the error that turned media off.
std::optional<MediaError> media_root_ready(const MediaHost& host);

struct AssetMetadata {
  std::uint32_t schema_version = 1;
  std::string asset_ref;
  std::uint64_t byte_length = 0;
  MediaKind kind = MediaKind::Attachment;
  std::string mime;
};
std::string asset_metadata_text(const AssetMetadata& m);  // compact, members in order
json asset_metadata_json(const AssetMetadata& m);

// The 64 hex digits of "sha256:<64 lower-case hex>", or media_asset_ref_invalid.
MediaResult<std::string> parse_asset_ref(std::string_view text);
MediaResult<std::string> asset_blob_path(const std::string& root, std::string_view ref);
MediaResult<std::string> asset_metadata_path(const std::string& root, std::string_view ref);
std::string staging_file_name(const MediaHost& host);
std::string sha256_ref_of(std::string_view bytes);  // "sha256:" + hex

MediaResult<AssetMetadata> read_asset_metadata(const std::string& root, std::string_view ref);
MediaResult<Unit> write_asset_metadata(const MediaHost& host, const AssetMetadata& record);

// A source of bytes: fills up to `cap` bytes and answers how many, 0 at the end, -1 on failure.
using ByteSource = std::function<long(char* buf, std::size_t cap)>;

struct WriteResult {
  std::string asset_ref;
  std::string mime;
  std::uint64_t byte_length = 0;
  MediaKind kind = MediaKind::Attachment;
  bool deduplicated = false;
};

// The store write with its source; the three writers only differ in what they read.
MediaResult<WriteResult> store_from_source(const MediaHost& host, const ByteSource& source,
                                           const std::optional<std::string>& declared);
MediaResult<WriteResult> store_from_bytes(const MediaHost& host, std::string_view bytes,
                                          const std::optional<std::string>& declared);
// `prefix` holds the file's first bytes, already read; the rest is read from `file` after them.
MediaResult<WriteResult> store_from_file(const MediaHost& host, std::string_view prefix, platform::ReadHandle& file,
                                         const std::optional<std::string>& declared);

// The blob's head when it hashes to `ref` and is `length` bytes long.
MediaResult<std::string> verify_blob_file(const std::string& path, std::string_view ref, std::uint64_t length);

struct WholeRead {
  std::string asset_ref;
  std::string mime;
  std::string bytes;
  MediaKind kind;
};
MediaResult<WholeRead> read_asset_bytes(const MediaHost& host, std::string_view ref);

inline constexpr std::uint64_t kRangeCap = 1024000;
struct RangeRead {
  std::string bytes;
  std::string mime;
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
};
MediaResult<RangeRead> read_asset_range(const MediaHost& host, std::string_view ref, std::uint64_t offset,
                                        std::uint64_t length);

// The record, after checking that its blob exists (not re-hashed): the cheap check.
MediaResult<AssetMetadata> read_asset_info(const MediaHost& host, std::string_view ref);

}  // namespace vantrel
