/*
 * Decides whether a folder holds the published voice package, and builds the manifest and receipt
 * texts that later checks read. The checks form a chain: the receipt gives the manifest's digest,
 * the manifest gives each file's size and digest, and the facts from `voice_package_data` fix what
 * receipt, manifest and notice may say. An untrusted check stops at names and sizes, while a
 * trusted one also hashes every declared file between two equal fingerprints. Two process-wide
 * slots save work, one for the last parsed manifest and one for the last verified folder; each has
 * its own mutex, which is not held while files are read.
 */
#include "voice/voice_package_verify.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/json_text.h"
#include "common/text.h"
#include "platform/atomic.h"
#include "voice/voice_package_data.h"

namespace vantrel {

namespace fs = platform;

namespace {

constexpr std::size_t kHashBlock = 262144;
constexpr std::uint64_t kReceiptMax = 16384;
// The fingerprint reads the manifest too, so this must not fall below `kManifestMax`.
constexpr std::uint64_t kFingerprintFileMax = 1 << 20;
constexpr const char* kManifestInvalid = "voice_package_manifest_invalid";
constexpr const char* kReceiptInvalid = "voice_package_receipt_invalid";
constexpr const char* kNoticeInvalid = "voice_package_notice_invalid";
constexpr const char* kMetadataInvalid = "voice_package_metadata_invalid";
constexpr const char* kUnsafeFile = "voice_package_unsafe_file";

// Files a manifest must list whatever the facts say. They are looked up in lower case, so spelling
// differences in case do not matter here.
constexpr std::array<const char*, 11> kRequiredPaths{"model.onnx",
                                                     "voices.bin",
                                                     "tokens.txt",
                                                     "LICENSE",
                                                     "README.md",
                                                     "espeak-ng-data/phondata",
                                                     "espeak-ng-data/phonindex",
                                                     "espeak-ng-data/phontab",
                                                     "dict/jieba.dict.utf8",
                                                     "lexicon-us-en.txt",
                                                     "lexicon-zh.txt"};

template <class T>
Err<std::string> fail(T code) {
  return err(std::string(code));
}

// The key is tested first because reading a missing key of a const JSON object is undefined.
// Negative and fractional numbers do not count as unsigned.
bool is_u64(const json& o, const char* key) { return o.contains(key) && o[key].is_number_unsigned(); }
bool is_text(const json& o, const char* key) { return o.contains(key) && o[key].is_string(); }

// Takes either case, so digests that pass here are compared without regard to case.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  // The cast is needed because `isxdigit` is undefined for a negative char.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Ordinary names separated by "/": no root, no drive, no "." or "..", no empty name, and no
// backslash, which some systems read as a separator.
bool is_plain_relative_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string_view::npos || p.find(':') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    const std::string_view name =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A trailing slash is caught here too: "dict/" gives "dict" and then an empty name.
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

constexpr std::uint64_t kManifestMax = 1 << 20;

// The manifest's shape and the rules every manifest keeps, then the facts in force.
VoiceResult<ModelFileManifest> parse_manifest(std::string_view text, const VoicePackageData& d) {
  auto parsed = parse_json(text, {64, true});
  if (!parsed.ok() || !parsed->is_object()) return fail(kManifestInvalid);
  const json& j = parsed.value();
  // Every type is checked before the values are taken out, because the JSON library throws when a
  // value has another type.
  if (!is_u64(j, "schemaVersion") || !is_text(j, "packageId") || !is_text(j, "sourceUrl") ||
      !is_u64(j, "archiveBytes") || !is_text(j, "archiveSha256") || !is_u64(j, "expandedBytes") ||
      !is_u64(j, "fileCount") || !j.contains("files") || !j["files"].is_array() ||
      j["schemaVersion"].get<std::uint64_t>() > UINT32_MAX)
    return fail(kManifestInvalid);
  ModelFileManifest m;
  // The range test above makes this narrowing exact. Without it 4294967297 would shrink to 1 and
  // pass as version 1.
  m.schemaVersion = static_cast<std::uint32_t>(j["schemaVersion"].get<std::uint64_t>());
  m.packageId = j["packageId"].get<std::string>();
  m.sourceUrl = j["sourceUrl"].get<std::string>();
  m.archiveBytes = j["archiveBytes"].get<std::uint64_t>();
  m.archiveSha256 = j["archiveSha256"].get<std::string>();
  m.expandedBytes = j["expandedBytes"].get<std::uint64_t>();
  m.fileCount = j["fileCount"].get<std::uint64_t>();
  for (const json& row : j["files"]) {
    if (!row.is_object() || !is_text(row, "relativePath") || !is_u64(row, "bytes") || !is_text(row, "sha256"))
      return fail(kManifestInvalid);
    m.files.push_back(
        {row["relativePath"].get<std::string>(), row["bytes"].get<std::uint64_t>(), row["sha256"].get<std::string>()});
  }
  // The file count has to agree three ways: with the rows listed, with the manifest's own number
  // and with the facts.
  if (m.schemaVersion != 1 || m.packageId != kVoicePackageId || m.sourceUrl != d.source_url ||
      m.archiveBytes != d.archive_bytes || m.archiveSha256.size() != 64 ||
      !text::ascii_iequals(m.archiveSha256, d.archive_sha256) || m.files.empty() || m.files.size() != m.fileCount ||
      m.fileCount != d.file_count || m.expandedBytes != d.expanded_bytes)
    return fail(kManifestInvalid);
  // Keyed by the lower-case path, so "LICENSE" and "license" are duplicates; on a disk that
  // ignores case they would be one file. The pointers lead into `m.files`, which must not grow
  // from here on.
  std::unordered_map<std::string, const ModelFileSpec*> by_folded;
  std::uint64_t sum = 0;
  for (const ModelFileSpec& f : m.files) {
    if (!is_plain_relative_path(f.relativePath) || !by_folded.emplace(text::ascii_lower(f.relativePath), &f).second ||
        !is_hex64(f.sha256) || f.bytes > UINT64_MAX - sum)
      return fail(kManifestInvalid);
    // The overflow test above keeps this from wrapping, so huge sizes cannot add up to the
    // expected total by accident.
    sum += f.bytes;
  }
  if (sum != m.expandedBytes) return fail(kManifestInvalid);
  for (const char* required : kRequiredPaths)
    if (!by_folded.count(text::ascii_lower(required))) return fail(kManifestInvalid);
  for (const auto& [folder, count] : d.folder_counts) {
    // The slash ends the folder name: "dict/" counts "dict/a" and "dict/b/c" but not "dict.txt".
    const std::string prefix = text::ascii_lower(folder) + "/";
    std::uint64_t n = 0;
    for (const auto& [path, file] : by_folded) n += path.rfind(prefix, 0) == 0 ? 1 : 0;
    if (n != count) return fail(kManifestInvalid);
  }
  // The lookup ignores case, but the path found must then match the pinned spelling exactly, along
  // with its size and digest.
  for (const PinnedFile& pin : d.pinned) {
    auto it = by_folded.find(text::ascii_lower(pin.relativePath));
    if (it == by_folded.end() || it->second->relativePath != pin.relativePath || it->second->bytes != pin.bytes ||
        !text::ascii_iequals(it->second->sha256, pin.sha256))
      return fail(kManifestInvalid);
  }
  return m;
}

// The last manifest parsed, by the digest of its text and the facts it was checked against.
struct ManifestCache {
  std::mutex mu;
  std::uint64_t generation = 0;
  std::string sha256;
  // Shared and const, so a caller's manifest stays valid after another one takes this place.
  std::shared_ptr<const ModelFileManifest> manifest;
};
ManifestCache& manifest_cache() {
  static ManifestCache c;
  return c;
}

// Holds one folder only; verifying another replaces it.
struct VerifiedSlot {
  std::mutex mu;
  std::optional<std::pair<std::string, std::string>> entry;  // folder, fingerprint
};
VerifiedSlot& verified_slot() {
  static VerifiedSlot s;
  return s;
}

// The folder as its names, so "/a/b", "/a//b" and "/a/b/" are one folder.
std::vector<std::string_view> path_names(std::string_view p) {
  // The results are views into `p`, so the caller's string must outlive them. Only separators are
  // evened out: "." and ".." stay as names.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t slash = p.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? p.size() : slash;
    if (end > start) out.push_back(p.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Little-endian in `bytes` bytes; the 16-byte times of the fingerprint are never negative, so
// their upper half is zero.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  // 258 in 8 bytes comes out as 2, 1 and six zeros. Past the eighth byte zeros are written
  // directly, since shifting a 64-bit value by 64 or more is undefined.
  for (int i = 0; i < bytes; ++i)
    out.push_back(i < 8 ? static_cast<char>(static_cast<unsigned char>(v >> (8 * i))) : '\0');
}

// Adds a file's name, length and content digest. The digest, unlike the size and times used for
// the package's own files, shows a change of content even when the stamp stays the same.
VoiceResult<Unit> append_small_file(std::string& buf, const std::string& folder, const char* name) {
  const std::string path = fs::join_path(folder, name);
  if (auto c = check_voice_package_file(path); !c.ok()) return err(std::move(c.error()));
  auto content = fs::files().read_file(path, kFingerprintFileMax);
  if (!content.ok()) return fail(kMetadataInvalid);
  Sha256 sha;
  sha.update(content->data(), content->size());
  buf.append(name);
  buf.push_back('\0');
  put_le(buf, content->size(), 8);
  buf.append(sha.hex());
  return Unit{};
}

// The fingerprint stays empty after an untrusted check, which has none to give.
VoicePackagePaths paths_of(const std::string& f, std::string fingerprint = {}) {
  VoicePackagePaths p;
  p.fingerprint = std::move(fingerprint);
  p.model = fs::join_path(f, "model.onnx");
  p.voices = fs::join_path(f, "voices.bin");
  p.tokens = fs::join_path(f, "tokens.txt");
  p.lexicon = text::lossy_utf8(fs::join_path(f, "lexicon-us-en.txt")) + "," +
              text::lossy_utf8(fs::join_path(f, "lexicon-zh.txt"));
  p.dataDir = fs::join_path(f, "espeak-ng-data");
  p.dictDir = fs::join_path(f, "dict");
  return p;
}

}  // namespace

VoiceResult<ModelFileManifest> parse_voice_package_manifest(std::string_view text) {
  return parse_manifest(text, voice_package_data());
}

std::string voice_package_manifest_text(std::vector<ModelFileSpec> files) {
  // Sorting makes the text, and so its digest, independent of the order in which the archive
  // listed its files.
  std::stable_sort(files.begin(), files.end(), [](const ModelFileSpec& a, const ModelFileSpec& b) {
    return text::ascii_lower(a.relativePath) < text::ascii_lower(b.relativePath);
  });
  const VoicePackageData& d = voice_package_data();
  std::uint64_t sum = 0;
  for (const ModelFileSpec& f : files) sum += f.bytes;
  json m;
  m["schemaVersion"] = 1;
  m["packageId"] = kVoicePackageId;
  m["sourceUrl"] = d.source_url;
  m["archiveBytes"] = d.archive_bytes;
  m["archiveSha256"] = text::ascii_lower(d.archive_sha256);
  // The total and the count come from the files given, not from the facts, so parsing the text can
  // reveal a difference. The archive's size and digest are copied from the facts and not measured
  // here.
  m["expandedBytes"] = sum;
  m["fileCount"] = files.size();
  json rows = json::array();
  for (const ModelFileSpec& f : files)
    rows.push_back({{"relativePath", f.relativePath}, {"bytes", f.bytes}, {"sha256", text::ascii_lower(f.sha256)}});
  m["files"] = std::move(rows);
  return m.dump(1);
}

VoiceResult<std::shared_ptr<const ModelFileManifest>> voice_package_manifest(const std::string& folder,
                                                                             const std::string& sha256) {
  const std::string path = fs::join_path(folder, kManifestFileName);
  auto s = check_voice_package_file(path);
  if (!s.ok()) return err(std::move(s.error()));
  if (s->size > kManifestMax) return fail(kManifestInvalid);
  auto content = fs::files().read_file(path, kManifestMax);
  if (!content.ok()) return fail(kManifestInvalid);
  Sha256 sha;
  sha.update(content->data(), content->size());
  // The file is read and its digest compared on every call, so a changed manifest is noticed even
  // when a parsed one is kept. The cache saves only the parsing.
  if (!text::ascii_iequals(sha.hex(), sha256)) return fail("voice_package_manifest_hash_mismatch");
  // Taken before the facts are used, so the result is never stored under a number newer than the
  // facts it was checked against.
  const std::uint64_t generation = voice_package_data_generation();
  ManifestCache& c = manifest_cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.manifest && c.generation == generation && c.sha256 == sha.hex()) return c.manifest;
  }
  auto parsed = parse_manifest(content.value(), voice_package_data());
  if (!parsed.ok()) return err(std::move(parsed.error()));
  auto kept = std::make_shared<const ModelFileManifest>(std::move(parsed.value()));
  // Parsing ran without the lock, so two threads may both have done it; the later one's result
  // stays in the slot, and each returns its own.
  std::lock_guard<std::mutex> lock(c.mu);
  c.generation = generation;
  c.sha256 = sha.hex();
  c.manifest = kept;
  return kept;
}

// Any failure to examine the path counts as a missing file, whatever the cause. The stamp returned
// lets callers check size and times without asking again.
VoiceResult<fs::FileStamp> check_voice_package_file(const std::string& path) {
  auto s = fs::files().stamp(path);
  if (!s.ok()) return fail("voice_package_file_missing");
  if (s->type != fs::FileType::Regular) return fail(kUnsafeFile);
  return s.value();
}

// Answers the manifest digest, which the caller passes to `voice_package_manifest` as the next
// link in the chain.
VoiceResult<std::string> read_install_receipt(const std::string& folder) {
  const std::string path = fs::join_path(folder, kInstallReceiptName);
  auto s = check_voice_package_file(path);
  if (!s.ok()) return err(std::move(s.error()));
  if (s->size > kReceiptMax) return fail(kReceiptInvalid);
  auto text = fs::files().read_file(path, kReceiptMax);
  if (!text.ok()) return fail(kReceiptInvalid);
  auto parsed = parse_json(text.value(), {8, true});
  if (!parsed.ok() || !parsed->is_object()) return fail(kReceiptInvalid);
  const json& r = parsed.value();
  if (!is_u64(r, "schemaVersion") || !is_text(r, "packageId") || !is_u64(r, "archiveBytes") ||
      !is_text(r, "archiveSha256") || !is_text(r, "fileManifestSha256") || !is_u64(r, "installedAtMs") ||
      !is_text(r, "source") || r["schemaVersion"].get<std::uint64_t>() > UINT32_MAX)
    return fail(kReceiptInvalid);
  const VoicePackageData& d = voice_package_data();
  // The receipt's version is separate from the manifest's, which is 1. The install time only has
  // to be an unsigned number; its value is not judged.
  if (r["schemaVersion"].get<std::uint64_t>() != 2 || r["packageId"].get<std::string>() != kVoicePackageId ||
      r["archiveBytes"].get<std::uint64_t>() != d.archive_bytes ||
      !text::ascii_iequals(r["archiveSha256"].get<std::string>(), d.archive_sha256) ||
      !is_hex64(r["fileManifestSha256"].get<std::string>()) || r["source"].get<std::string>() != "download")
    return fail(kReceiptInvalid);
  return r["fileManifestSha256"].get<std::string>();
}

VoiceResult<Unit> check_voice_package_notice(const std::string& folder) {
  const std::string path = fs::join_path(folder, kNoticeFileName);
  const std::string& notice = voice_package_data().notice_text;
  auto s = check_voice_package_file(path);
  if (!s.ok()) return err(std::move(s.error()));
  // Comparing sizes first rejects most differing notices without reading them; the full text is
  // compared after that.
  if (s->size != notice.size()) return fail(kNoticeInvalid);
  auto text = fs::files().read_file(path, notice.size());
  if (!text.ok() || text.value() != notice) return fail(kNoticeInvalid);
  return Unit{};
}

// Condenses the state of the package into one digest without reading the large files: their sizes
// and times go in, and only the three small files are read. The records follow the order of
// `files`, so another order gives another fingerprint.
VoiceResult<std::string> voice_package_fingerprint(const std::string& folder, const std::vector<ModelFileSpec>& files) {
  std::string buf;
  // Only an estimate. Each record takes 41 bytes plus its path, so paths of up to 55 bytes fit.
  buf.reserve(96 * files.size());
  for (const ModelFileSpec& f : files) {
    auto s = check_voice_package_file(fs::join_path(folder, f.relativePath));
    if (!s.ok()) return err(std::move(s.error()));
    if (s->size != f.bytes) return fail("voice_package_size_mismatch");
    // A negative time would be written with a zero upper half and no longer be the number it was,
    // so it is refused.
    if (s->mtime_ns < 0 || s->birth_ns < 0) return fail(kMetadataInvalid);
    buf.append(f.relativePath);
    // The zero byte ends the path and the numbers have fixed widths, so two different lists cannot
    // run together into the same bytes.
    buf.push_back('\0');
    put_le(buf, s->size, 8);
    put_le(buf, static_cast<std::uint64_t>(s->mtime_ns), 16);
    put_le(buf, static_cast<std::uint64_t>(s->birth_ns), 16);
  }
  for (const char* name : {kInstallReceiptName, kNoticeFileName, kManifestFileName})
    if (auto added = append_small_file(buf, folder, name); !added.ok()) return err(std::move(added.error()));
  Sha256 sha;
  sha.update(buf.data(), buf.size());
  return sha.hex();
}

// Reads in blocks, so a large model file is never held in memory whole. Nothing is returned when
// opening or any read fails, so a partial digest cannot be mistaken for a full one.
std::optional<std::string> hash_file_sha256(const std::string& path) {
  auto h = fs::open_for_reading(path, fs::FinalLink::Refused);
  if (!h.ok()) return std::nullopt;
  Sha256 sha;
  std::vector<char> block(kHashBlock);
  for (;;) {
    auto n = h->read(block.data(), block.size());
    if (!n.ok()) return std::nullopt;
    if (n.value() == 0) break;
    sha.update(block.data(), n.value());
  }
  return sha.hex();
}

// Works in two directions: first each declared file must be on disk with the right size, then each
// file on disk must be declared. Without `hash`, changed content of equal length passes.
VoiceResult<Unit> verify_voice_package_tree(const std::string& folder, const std::vector<ModelFileSpec>& files,
                                            bool hash) {
  // The walk below examines only what is inside the folder, so the folder itself is checked here.
  if (auto plain = require_plain_directory(folder); !plain.ok()) return plain;
  std::unordered_set<std::string> declared;
  for (const ModelFileSpec& f : files) declared.insert(f.relativePath);
  for (const ModelFileSpec& f : files) {
    const std::string path = fs::join_path(folder, f.relativePath);
    auto s = check_voice_package_file(path);
    if (!s.ok()) return err(std::move(s.error()));
    if (s->size != f.bytes) return fail("voice_package_size_mismatch");
    if (!hash) continue;
    std::optional<std::string> digest = hash_file_sha256(path);
    if (!digest) return fail("voice_package_hash_failed");
    if (!text::ascii_iequals(*digest, f.sha256)) return fail("voice_package_hash_mismatch");
  }
  // Every file in the tree must be declared, by its exact name; a link or anything but a file
  // or a folder is refused wherever it is.
  std::vector<std::string> stack{""};
  // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
  // empty string stands for the folder itself.
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    auto entries = fs::files().list_dir(rel.empty() ? folder : fs::join_path(folder, rel));
    if (!entries.ok()) return fail("voice_package_storage_failed");
    for (const fs::DirEntry& e : entries.value()) {
      const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      // No manifest path may contain a backslash, so such a name is refused at once, for folders
      // as well.
      if (e.name.find('\\') != std::string::npos) return fail(kUnsafeFile);
      if (e.type == fs::FileType::Directory) {
        // Folders are entered but not matched against the manifest, so an empty one passes.
        stack.push_back(child);
        continue;
      }
      if (e.type != fs::FileType::Regular) return fail(kUnsafeFile);
      // The package's own three files are exempt only at the top; the same name further down must
      // be declared.
      if (rel.empty() && (e.name == kInstallReceiptName || e.name == kNoticeFileName || e.name == kManifestFileName))
        continue;
      if (!declared.count(text::lossy_utf8(child))) return fail("voice_package_undeclared_file");
    }
  }
  return Unit{};
}

void clear_voice_package_verification() {
  // With the slot empty, the next trusted check has to hash everything again.
  std::lock_guard<std::mutex> lock(verified_slot().mu);
  verified_slot().entry.reset();
}

VoiceResult<VoicePackagePaths> verify_installed_voice_package(const std::string& folder, bool trusted) {
  auto receipt = read_install_receipt(folder);
  if (!receipt.ok()) return err(std::move(receipt.error()));
  if (auto n = check_voice_package_notice(folder); !n.ok()) return err(std::move(n.error()));
  auto manifest = voice_package_manifest(folder, receipt.value());
  if (!manifest.ok()) return err(std::move(manifest.error()));
  const std::vector<ModelFileSpec>& files = manifest.value()->files;
  // The untrusted check neither reads nor fills the verified slot, so it cannot make a later
  // trusted check skip the hashing.
  if (!trusted) {
    if (auto t = verify_voice_package_tree(folder, files, false); !t.ok()) return err(std::move(t.error()));
    return paths_of(folder);
  }
  auto fp1 = voice_package_fingerprint(folder, files);
  if (!fp1.ok()) return err(std::move(fp1.error()));
  {
    std::lock_guard<std::mutex> lock(verified_slot().mu);
    const auto& entry = verified_slot().entry;
    // Both must match: the fingerprint shows that nothing it covers has changed, and the folder
    // that the result belongs to this copy.
    if (entry && entry->second == fp1.value() && path_names(entry->first) == path_names(folder))
      return paths_of(folder, fp1.value());
  }
  if (auto t = verify_voice_package_tree(folder, files, true); !t.ok()) return err(std::move(t.error()));
  // Taken again because hashing takes time. A file whose size or times changed meanwhile makes the
  // two differ, and the result is not remembered.
  auto fp2 = voice_package_fingerprint(folder, files);
  if (!fp2.ok()) return err(std::move(fp2.error()));
  if (fp2.value() != fp1.value()) return fail("voice_package_changed_during_verification");
  {
    std::lock_guard<std::mutex> lock(verified_slot().mu);
    // Replaces whatever was there. The lock was free during the hashing, so two threads may both
    // have verified, and the last one is kept.
    verified_slot().entry.emplace(folder, fp1.value());
  }
  return paths_of(folder, fp1.value());
}

VoiceResult<VoicePackagePaths> verify_voice_package_at(const std::string& voices, bool trusted) {
  return verify_installed_voice_package(fs::join_path(voices, kVoicePackageFolder), trusted);
}

// Has to produce what `read_install_receipt` accepts: version 2, the facts in force, the source
// "download" and a digest of 64 hex digits. The digest is not checked here, so a bad one shows
// only on reading back.
std::string install_receipt_text(std::uint64_t installed_at_ms, const std::string& manifest_sha256) {
  const VoicePackageData& d = voice_package_data();
  json r;
  r["schemaVersion"] = 2;
  r["packageId"] = kVoicePackageId;
  r["archiveBytes"] = d.archive_bytes;
  r["archiveSha256"] = text::ascii_lower(d.archive_sha256);
  r["fileManifestSha256"] = text::ascii_lower(manifest_sha256);
  r["installedAtMs"] = installed_at_ms;
  r["source"] = "download";
  return r.dump(2);
}

}  // namespace vantrel
