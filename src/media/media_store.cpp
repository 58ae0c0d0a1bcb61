/*
 * Stores media under the SHA-256 of their bytes, with a small JSON record beside each blob, and
 * checks both again on reading. Every write runs through store_from_source: copy and hash into
 * staging, classify, rename to the blob path, write the record, then mirror if a mirror root is
 * set. Reads go from the record to the blob and compare length, hash and kind, though range reads
 * hash an asset only once per shared state. That state, reached through the host, holds the
 * staging counter, the set of verified references with its mutex, and the mirror root.
 */
#include "media/media_store.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "common/json_read.h"
#include "common/text.h"
#include "media/media_move.h"
#include "platform/atomic.h"
#include "platform/files.h"

namespace vantrel {

namespace fs = platform;

namespace {

constexpr std::size_t kChunk = 65536;
// The largest kind limit: a source longer than this is refused before its kind is known.
constexpr std::uint64_t kAbortCeiling = 536870912;

std::string ref_of(Sha256& hash) { return "sha256:" + hash.hex(); }

// Attributes with links followed: nothing when there is nothing there.
std::optional<fs::FileInfo> stat_followed(const std::string& path) {
  // Any failure counts as nothing there, not just an absent file; callers that go on to write
  // settle the matter through the rename.
  auto info = fs::files().stat_followed(path);
  if (!info.ok()) return std::nullopt;
  return info.value();
}

bool exists_followed(const std::string& path) { return stat_followed(path).has_value(); }

bool ensure_folder(const std::string& path) { return fs::make_dirs_flushed(path).ok(); }

// Opens a blob that was just found to be a plain file.
std::optional<fs::ReadHandle> open_blob(const std::string& path) {
  // Links are followed here because stat_followed, which callers use first, follows them too; both
  // then speak of the same file.
  auto opened = fs::open_for_reading(path, fs::FinalLink::Followed);
  if (!opened.ok()) return std::nullopt;
  return std::move(opened).value();
}

// The first two hex digits become a folder, so "ab12..." lands at sha256/ab/12....blob. That
// spreads the assets over at most 256 folders.
std::string hex_path(const std::string& root, const char* folder, const std::string& hex, const char* suffix) {
  return root + "/" + folder + "/" + hex.substr(0, 2) + "/" + hex.substr(2) + suffix;
}

MediaError metadata_invalid() { return media_error("media_metadata_invalid", media_text::kRecordUnreadable); }

// The record's fields when the text is one well-formed record; its checks against the
// question are made by the caller.
std::optional<AssetMetadata> parse_record(const std::string& text) {
  // The parsed object keeps one entry per name, so a repeated key would go unnoticed in its size.
  // Counting key events at depth 1 exposes it: five names with one repeated give size 5 but a
  // count of 6.
  std::size_t top_keys = 0;
  json::parser_callback_t count_keys = [&](int depth, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::key && depth == 1) ++top_keys;
    return true;
  };
  if (text.size() > 4096) return std::nullopt;
  // The last argument turns exceptions off; malformed text gives a discarded value, which the next
  // line rejects.
  json j = json::parse(text, count_keys, false);
  if (j.is_discarded() || !j.is_object() || j.size() != 5 || top_keys != 5) return std::nullopt;
  static const char* kMembers[] = {"schemaVersion", "assetRef", "byteLength", "kind", "mime"};
  for (const char* m : kMembers)
    if (!j.contains(m)) return std::nullopt;
  const json& v = j["schemaVersion"];
  const json& len = j["byteLength"];
  // Requiring an unsigned number rules out negatives and fractions. The upper bound guards the
  // cast to 32 bits below, where 4294967297 would otherwise turn into 1.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
  if (!len.is_number_unsigned() || !j["assetRef"].is_string() || !j["kind"].is_string() || !j["mime"].is_string())
    return std::nullopt;
  std::optional<MediaKind> kind = parse_media_kind(j["kind"].get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  return AssetMetadata{static_cast<std::uint32_t>(v.get<std::uint64_t>()), j["assetRef"].get<std::string>(),
                       len.get<std::uint64_t>(), *kind, j["mime"].get<std::string>()};
}

// Catches a well-formed record that sits under the wrong name, and a length outside 1 to the limit
// of its kind.
std::optional<MediaError> check_record(const AssetMetadata& m, std::string_view ref) {
  if (m.asset_ref != ref || m.byte_length < 1 || m.byte_length > media_kind_row(m.kind).limit) return integrity_error();
  return std::nullopt;
}

// Writes `bytes` to a new working file in `folder`, flushed and closed; its path, or nothing.
std::optional<std::string> write_working_file(const MediaHost& host, const std::string& folder,
                                              std::string_view bytes) {
  const std::string path = fs::join_path(folder, staging_file_name(host));
  auto h = fs::files().create_new(path);
  if (!h.ok()) return std::nullopt;
  // The flush is tried only after a complete write. The handle is closed either way, and a file
  // that failed is removed, so the caller gets either a finished file or nothing to clean up.
  bool ok = fs::files().write_all(h.value(), bytes.data(), bytes.size()).ok() && fs::files().sync(h.value()).ok();
  fs::files().close(h.value());
  if (!ok) {
    (void)fs::files().remove(path);
    return std::nullopt;
  }
  return path;
}

}  // namespace

MediaHost MediaHost::ready_at(std::string base_folder) {
  MediaHost h;
  h.ready = true;
  // Built before the next line moves base_folder away; the other way round the root would be made
  // from a moved-from string.
  h.root = fs::join_path(base_folder, "media-v1");
  h.base = std::move(base_folder);
  return h;
}

MediaHost MediaHost::unavailable(std::string code, std::string sentence) {
  MediaHost h;
  h.code = std::move(code);
  h.sentence = std::move(sentence);
  return h;
}

// An empty answer means ready; otherwise the caller gets the code and sentence that
// MediaHost::unavailable was given.
std::optional<MediaError> media_root_ready(const MediaHost& host) {
  if (host.ready) return std::nullopt;
  return media_error(host.code, host.sentence);
}

// write_asset_metadata compares this text byte for byte with the record on disk. If the format
// changes, an existing record with the same fields no longer counts as the same and storing that
// asset again ends in a conflict.
std::string asset_metadata_text(const AssetMetadata& m) { return asset_metadata_json(m).dump(); }

// These are exactly the five members parse_record demands. A sixth would make it reject the
// record, so the two must change together.
json asset_metadata_json(const AssetMetadata& m) {
  json j = json::object();
  j["schemaVersion"] = m.schema_version;
  j["assetRef"] = m.asset_ref;
  j["byteLength"] = m.byte_length;
  j["kind"] = write_media_kind(m.kind);
  j["mime"] = m.mime;
  return j;
}

MediaResult<std::string> parse_asset_ref(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  // 71 is the 7 characters of the prefix plus 64 hex digits. Upper case is refused, so an asset
  // has one spelling, and since only hex digits pass, the reference can add no slash or dot to a
  // path.
  const bool ok = text.size() == 71 && text.substr(0, 7) == kPrefix && text::is_lower_hex(text.substr(7));
  if (!ok) return err(media_error("media_asset_ref_invalid", media_text::kRefInvalid));
  return std::string(text.substr(7));
}

MediaResult<std::string> asset_blob_path(const std::string& root, std::string_view ref) {
  auto hex = parse_asset_ref(ref);
  if (!hex.ok()) return err(hex.error());
  return hex_path(root, "sha256", hex.value(), ".blob");
}

MediaResult<std::string> asset_metadata_path(const std::string& root, std::string_view ref) {
  auto hex = parse_asset_ref(ref);
  if (!hex.ok()) return err(hex.error());
  return hex_path(root, "metadata", hex.value(), ".v1.json");
}

std::string staging_file_name(const MediaHost& host) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is written as 0.
  const long long ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Two calls may see the same nanosecond; the counter still keeps their names apart within the
  // process, and the process id does so between processes.
  const std::uint64_t n = host.shared->staging_counter.fetch_add(1);
  return ".media-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" + std::to_string(n) + ".tmp";
}

std::string sha256_ref_of(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

MediaResult<AssetMetadata> read_asset_metadata(const std::string& root, std::string_view ref) {
  auto path = asset_metadata_path(root, ref);
  if (!path.ok()) return err(path.error());
  auto text = fs::files().read_file(path.value(), 4096);
  if (!text.ok()) {
    // A record too long to be one is there but unreadable as a record.
    if (text.error().code == EFBIG) return err(metadata_invalid());
    // Every other read failure, not only an absent record, is reported as the asset being
    // unavailable.
    return err(asset_unavailable_error());
  }
  std::optional<AssetMetadata> m = parse_record(text.value());
  if (!m) return err(metadata_invalid());
  if (auto bad = check_record(*m, ref)) return err(*bad);
  return *m;
}

// Leaves the record as it is when the same text is already there, refuses when a different valid
// record is, and replaces one that cannot be read. The caller must have the blob in place and
// verified first, because a damaged record is overwritten on the strength of that.
MediaResult<Unit> write_asset_metadata(const MediaHost& host, const AssetMetadata& record) {
  const std::string text = asset_metadata_text(record);
  auto path = asset_metadata_path(host.root, record.asset_ref);
  if (!path.ok()) return err(media_error("media_metadata_invalid", media_text::kRecordUnwritable));
  const std::string folder = fs::parent_of(path.value());
  if (folder.empty() || !ensure_folder(folder)) return err(storage_error());

  // What is at the record path: nothing, the same record, another valid record, or damage.
  enum class There { Nothing, Same, Other, Damaged };
  const auto look = [&]() {
    auto existing = fs::files().read_file(path.value(), 4096);
    // Only ENOENT means the place is free. A file that is too long or cannot be read counts as
    // damaged.
    if (!existing.ok()) return existing.error().code == ENOENT ? There::Nothing : There::Damaged;
    if (existing.value() == text) return There::Same;
    std::optional<AssetMetadata> other = parse_record(existing.value());
    return other && !check_record(*other, record.asset_ref) ? There::Other : There::Damaged;
  };
  There there = look();
  if (there == There::Same) return Unit{};
  // The same bytes can be classified differently: text stored first as text/plain and later
  // declared text/csv has one reference but two records, and the first one stands.
  if (there == There::Other) return err(media_error("media_metadata_conflict", media_text::kConflict));

  // Written into the record's own folder, so the rename stays on one file system and one folder
  // flush covers it.
  std::optional<std::string> working = write_working_file(host, folder, text);
  if (!working) return err(storage_error());
  MediaResult<Unit> outcome = Unit{};
  if (there == There::Nothing) {
    // Never replaces a record another writer put there meanwhile: that one is compared instead.
    auto renamed = fs::files().rename_noreplace(*working, path.value());
    if (!renamed.ok()) {
      // Only EEXIST calls for a second look. Any other error maps to Nothing, which the chain
      // below turns into a storage error, as it does when the rival record has vanished again.
      There now = renamed.error().code == EEXIST ? look() : There::Nothing;
      if (now == There::Same) {
        outcome = Unit{};
      } else if (now == There::Other) {
        outcome = err(media_error("media_metadata_conflict", media_text::kConflict));
      } else if (now == There::Damaged) {
        // Not an error yet: it hands the case to the replacing rename below.
        there = There::Damaged;
      } else {
        outcome = err(storage_error());
      }
    }
  }
  if (there == There::Damaged) {
    // A record that cannot be read would keep its asset unreadable for good; the blob was just
    // verified against this reference, so the new record takes its place.
    if (!fs::files().rename(*working, path.value()).ok()) outcome = err(storage_error());
  }
  // The new name is durable only once its folder is flushed, so success is not reported before
  // that.
  if (outcome.ok() && !fs::files().sync_dir(folder).ok()) outcome = err(storage_error());
  (void)fs::files().remove(*working);
  return outcome;
}

// Reads the whole blob and answers its first kSniffHead bytes, so a caller can classify the
// content without opening the file again.
MediaResult<std::string> verify_blob_file(const std::string& path, std::string_view ref, std::uint64_t length) {
  std::optional<fs::FileInfo> st = stat_followed(path);
  if (!st) return err(asset_unavailable_error());
  // Type and size are compared first, which spares hashing a file that cannot match.
  if (st->type != fs::FileType::Regular || st->size == 0 || st->size != length) return err(integrity_error());
  std::optional<fs::ReadHandle> in = open_blob(path);
  if (!in) return err(asset_unavailable_error());
  Sha256 hash;
  std::string head;
  std::uint64_t total = 0;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    auto n = in->read(buf.get(), kChunk);
    if (!n.ok()) return err(asset_unavailable_error());
    if (n.value() == 0) break;
    if (head.size() < kSniffHead) head.append(buf.get(), std::min<std::size_t>(n.value(), kSniffHead - head.size()));
    hash.update(buf.get(), n.value());
    total += n.value();
    // Stops as soon as the file proves longer than expected, as when it grows while being read.
    if (total > length) return err(integrity_error());
  }
  if (total != length || ref_of(hash) != ref) return err(integrity_error());
  return head;
}

namespace {

// What copying a source into the staging file found: the bytes' name by their hash, their head
// (to tell their kind by) and their count.
struct Copied {
  std::string ref;
  std::string head;
  std::uint64_t total = 0;
};

MediaResult<Copied> copy_to_staging(fs::FileHandle handle, const ByteSource& source) {
  Sha256 hash;
  Copied copied;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    // The source answers the number of bytes it put in the buffer, 0 at the end and a negative
    // number on failure.
    long n = source(buf.get(), kChunk);
    if (n < 0) return err(source_read_failed_error());
    if (n == 0) break;
    copied.total += static_cast<std::uint64_t>(n);
    // The kind is not known yet, so the largest limit, that of video, applies and is named in the
    // message. Exactly 536870912 bytes pass; one more is refused.
    if (copied.total > kAbortCeiling) return err(asset_too_large_error("video", copied.total, 512));
    if (copied.head.size() < kSniffHead)
      copied.head.append(buf.get(), std::min<std::size_t>(n, kSniffHead - copied.head.size()));
    hash.update(buf.get(), static_cast<std::size_t>(n));
    if (!fs::files().write_all(handle, buf.get(), static_cast<std::size_t>(n)).ok()) return err(storage_error());
  }
  copied.ref = ref_of(hash);
  return copied;
}

enum class Landed { Renamed, AlreadyThere };

// Promotes the staging file: the blob appears only by rename of a flushed file, never replacing
// a good one.
MediaResult<Landed> promote_to_blob(const std::string& staging, const std::string& blob, const std::string& ref,
                                    std::uint64_t total) {
  // Hashes the existing blob in full, so storing a known asset again costs a complete read of it.
  const auto existing_is_good = [&] { return verify_blob_file(blob, ref, total).ok(); };
  if (exists_followed(blob)) {
    // A blob that fails the check falls through to the replacing rename at the end, as does a
    // damaged one that turned up during the first rename.
    if (existing_is_good()) return Landed::AlreadyThere;
  } else {
    auto moved = fs::files().rename_noreplace(staging, blob);
    if (moved.ok()) return Landed::Renamed;
    if (moved.error().code != EEXIST) return err(storage_error());
    if (existing_is_good()) return Landed::AlreadyThere;
  }
  // A damaged blob under this name would block the asset for good; these bytes hash to the
  // name, so they replace it.
  if (!fs::files().rename(staging, blob).ok()) return err(storage_error());
  return Landed::Renamed;
}

}  // namespace

// The staging file is filled and hashed before anything appears under a final name, so a refusal
// or failure up to the rename leaves the stored assets as they were.
MediaResult<WriteResult> store_from_source(const MediaHost& host, const ByteSource& source,
                                           const std::optional<std::string>& declared) {
  const std::string staging_folder = fs::join_path(host.root, "staging");
  if (!ensure_folder(staging_folder)) return err(storage_error());
  const std::string staging = fs::join_path(staging_folder, staging_file_name(host));
  auto created = fs::files().create_new(staging);
  if (!created.ok()) return err(storage_error());
  // Optional so that Cleanup can tell an open handle from one already closed.
  std::optional<fs::FileHandle> handle = created.value();
  bool promoted = false;
  // Whatever happens, no staging file stays behind.
  struct Cleanup {
    // The members are references, so the destructor sees the values at the time of leaving. The
    // three variables are declared before it and thus outlive it.
    std::optional<fs::FileHandle>& handle;
    const std::string& path;
    bool& promoted;
    ~Cleanup() {
      if (handle) fs::files().close(*handle);
      if (!promoted) (void)fs::files().remove(path);
    }
  } cleanup{handle, staging, promoted};

  auto copied = copy_to_staging(*handle, source);
  if (!copied.ok()) return err(std::move(copied).error());
  auto classified = classify_media_bytes(copied->head, declared);
  if (!classified.ok()) return err(classified.error());
  const MediaKindRow& row = media_kind_row(classified->kind);
  // The ceiling during the copy was that of video; here the limit of the actual kind applies. A
  // 100 MB PNG gets through the copy but is refused against 64.
  if (copied->total > row.limit) return err(asset_too_large_error(row.name, copied->total, row.limit_mb));
  // Flushed before the rename, so the blob's name cannot come to stand for bytes that a crash has
  // lost.
  if (!fs::files().sync(*handle).ok()) return err(storage_error());
  fs::files().close(*handle);
  // Without this reset Cleanup would close the handle a second time.
  handle.reset();

  WriteResult result{copied->ref, classified->mime, copied->total, classified->kind, false};
  auto blob = asset_blob_path(host.root, result.asset_ref);
  if (!blob.ok()) return err(storage_error());
  const std::string blob_folder = fs::parent_of(blob.value());
  if (blob_folder.empty() || !ensure_folder(blob_folder)) return err(storage_error());
  auto landed = promote_to_blob(staging, blob.value(), result.asset_ref, result.byte_length);
  if (!landed.ok()) return err(std::move(landed).error());
  result.deduplicated = landed.value() == Landed::AlreadyThere;
  if (landed.value() == Landed::Renamed) {
    // Set before the folder flush can fail: the staging name is already gone, so Cleanup has
    // nothing to remove. When the blob was already there it stays false, and the spare copy is
    // deleted.
    promoted = true;
    if (!fs::files().sync_dir(blob_folder).ok()) return err(storage_error());
  }
  // The record follows the blob, so it never names one that was not stored. If this step fails the
  // blob stays, and storing the same bytes again finds it and retries the record.
  auto recorded =
      write_asset_metadata(host, AssetMetadata{1, result.asset_ref, result.byte_length, result.kind, result.mime});
  if (!recorded.ok()) return err(recorded.error());
  // Read only now, with blob and record in place; the last copy pass of the move relies on this
  // order. Mirroring returns nothing, so its failure does not fail the store.
  if (const std::string* mirror = host.shared->mirror_root.load())
    mirror_stored_asset(host.root, *mirror, result.asset_ref);
  return result;
}

MediaResult<WriteResult> store_from_bytes(const MediaHost& host, std::string_view bytes,
                                          const std::optional<std::string>& declared) {
  std::size_t at = 0;
  return store_from_source(
      host,
      [&](char* buf, std::size_t cap) -> long {
        // Once everything is handed out n is 0, which the copy loop takes as the end. Empty input
        // ends at once and is refused by the classification.
        const std::size_t n = std::min(cap, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, buf);
        at += n;
        return static_cast<long>(n);
      },
      declared);
}

MediaResult<WriteResult> store_from_file(const MediaHost& host, std::string_view prefix, fs::ReadHandle& file,
                                         const std::optional<std::string>& declared) {
  std::size_t at = 0;
  // The prefix stands for the file's first bytes, so reading resumes right after it. A prefix of
  // 100000 bytes goes out as 65536 and 34464, then the file is read from offset 100000.
  std::uint64_t offset = prefix.size();
  return store_from_source(
      host,
      [&](char* buf, std::size_t cap) -> long {
        if (at < prefix.size()) {
          const std::size_t n = std::min(cap, prefix.size() - at);
          std::copy_n(prefix.data() + at, n, buf);
          at += n;
          return static_cast<long>(n);
        }
        auto n = file.fill_at(offset, buf, cap);
        if (!n.ok()) return -1;
        offset += n.value();
        return static_cast<long>(n.value());
      },
      declared);
}

MediaResult<WholeRead> read_asset_bytes(const MediaHost& host, std::string_view ref) {
  if (auto off = media_root_ready(host)) return err(*off);
  auto record = read_asset_metadata(host.root, ref);
  if (!record.ok()) return err(record.error());
  auto blob = asset_blob_path(host.root, ref);
  if (!blob.ok()) return err(blob.error());
  std::optional<fs::FileInfo> st = stat_followed(blob.value());
  if (!st) return err(asset_unavailable_error());
  const std::uint64_t limit = media_kind_row(record->kind).limit;
  // Checked before memory is reserved, so a blob larger than its kind allows is refused without
  // being loaded.
  if (st->type != fs::FileType::Regular || st->size == 0 || st->size > limit) return err(integrity_error());
  std::optional<fs::ReadHandle> in = open_blob(blob.value());
  if (!in) return err(asset_unavailable_error());
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st->size));
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    auto n = in->read(buf.get(), kChunk);
    if (!n.ok()) return err(asset_unavailable_error());
    if (n.value() == 0) break;
    bytes.append(buf.get(), n.value());
    if (bytes.size() > limit) return err(integrity_error());
  }
  if (bytes.size() != record->byte_length || sha256_ref_of(bytes) != record->asset_ref) return err(integrity_error());
  // The recorded type plays the part of the declaration, so a record whose type does not agree
  // with the bytes is refused.
  auto classified = classify_media_bytes(std::string_view(bytes).substr(0, kSniffHead), record->mime);
  if (!classified.ok()) return err(classified.error());
  // A record can name a fitting type but the wrong kind, such as image/png with kind video;
  // classification accepts the type, and this comparison catches the kind.
  if (classified->kind != record->kind) return err(integrity_error());
  return WholeRead{record->asset_ref, record->mime, std::move(bytes), record->kind};
}

MediaResult<RangeRead> read_asset_range(const MediaHost& host, std::string_view ref, std::uint64_t offset,
                                        std::uint64_t length) {
  if (auto off = media_root_ready(host)) return err(*off);
  auto record = read_asset_metadata(host.root, ref);
  if (!record.ok()) return err(record.error());
  auto blob = asset_blob_path(host.root, ref);
  if (!blob.ok()) return err(blob.error());
  bool known = false;
  {
    // The lock covers only the lookup, not the hashing below, so one long check does not hold up
    // other readers. Two threads may then verify the same asset at once, with the same outcome.
    std::lock_guard<std::mutex> lock(host.shared->verified_mu);
    known = host.shared->verified.count(record->asset_ref) > 0;
  }
  if (known) {
    // A reference verified earlier is not hashed again; only type and size are compared, which
    // keeps the many small range reads of one large video cheap.
    std::optional<fs::FileInfo> st = stat_followed(blob.value());
    if (!st) return err(asset_unavailable_error());
    if (st->type != fs::FileType::Regular || st->size != record->byte_length) return err(integrity_error());
  } else {
    auto head = verify_blob_file(blob.value(), record->asset_ref, record->byte_length);
    if (!head.ok()) return err(head.error());
    auto classified = classify_media_bytes(head.value(), record->mime);
    if (!classified.ok()) return err(classified.error());
    if (classified->kind != record->kind) return err(integrity_error());
    std::lock_guard<std::mutex> lock(host.shared->verified_mu);
    // Entered only after hash, type and kind have all passed, so a failed check is repeated on the
    // next read.
    host.shared->verified.insert(record->asset_ref);
  }
  // This test must stay ahead of the subtraction below, which would wrap around for an offset past
  // the end.
  if (offset >= record->byte_length || length == 0)
    return err(media_error("media_range_not_satisfiable", media_text::kRangePastEnd));
  // With 1000 bytes stored, offset 900 and length 500, at most the 100 bytes that remain are read.
  // kRangeCap bounds the buffer however much is asked for.
  const std::uint64_t n = std::min({record->byte_length - offset, length, kRangeCap});
  std::optional<fs::ReadHandle> in = open_blob(blob.value());
  if (!in) return err(asset_unavailable_error());
  std::string bytes(static_cast<std::size_t>(n), '\0');
  auto got = in->fill_at(offset, bytes.data(), bytes.size());
  if (!got.ok()) return err(asset_unavailable_error());
  // Fewer bytes than the record promises means the blob shrank after the check above.
  if (got.value() < n) return err(integrity_error());
  return RangeRead{std::move(bytes), record->mime, offset, record->byte_length};
}

// Answers from the record and only confirms that a plain file stands at the blob path; neither its
// size nor its hash is compared, so success does not prove that the bytes are intact.
MediaResult<AssetMetadata> read_asset_info(const MediaHost& host, std::string_view ref) {
  if (auto off = media_root_ready(host)) return err(*off);
  auto record = read_asset_metadata(host.root, ref);
  if (!record.ok()) return err(record.error());
  auto blob = asset_blob_path(host.root, ref);
  if (!blob.ok()) return err(blob.error());
  std::optional<fs::FileInfo> st = stat_followed(blob.value());
  if (!st || st->type != fs::FileType::Regular) return err(asset_unavailable_error());
  return record.value();
}

}  // namespace vantrel
