/*
 * Takes a downloaded archive to an installed package in one pass that ends in a folder swap.
 * libarchive pulls compressed bytes through `read_source`; the loop in `unpack_voice_archive`
 * hands each header to `unpack_entry`, which passes file data on to `write_entry_file`, and
 * `Unpacked` carries the running counts between entries. The resulting file records become the
 * manifest text, and the receipt holds that text's digest, so the manifest must be final before
 * the receipt is made. `unpack_and_promote_voice_package` then reads everything back from disk and
 * hashes the tree before `promote` touches the installed folder.
 */
#include "voice/voice_package_unpack.h"

// libarchive's: our own headers are reached by quoted includes only.
#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <vector>

#include "common/text.h"
#include "host/log.h"
#include "platform/atomic.h"
#include "platform/files.h"
#include "voice/kokoro.h"
#include "voice/voice_package_data.h"
#include "voice/voice_package_install.h"
#include "voice/voice_package_verify.h"

namespace vantrel {

namespace fs = platform;

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr const char* kArchiveInvalid = "voice_package_archive_invalid";
constexpr const char* kArchiveUnsafe = "voice_package_archive_unsafe";
constexpr const char* kStorageFailed = "voice_package_storage_failed";
constexpr const char* kPromotionBusy = "voice_package_promotion_busy";

// The archive read through the file seam, never through a link.
struct ArchiveSource {
  platform::ReadHandle file;
  // `read_source` hands libarchive a pointer into this block, so it must stay in place until the
  // next read call.
  std::vector<char> block = std::vector<char>(kReadBlock);
};

// The callback that libarchive asks for more compressed bytes. A count of 0 tells it the input has
// ended, and -1 that reading failed.
la_ssize_t read_source(struct archive*, void* data, const void** out) {
  auto* src = static_cast<ArchiveSource*>(data);
  auto n = src->file.read(src->block.data(), src->block.size());
  if (!n.ok()) return -1;
  *out = src->block.data();
  return static_cast<la_ssize_t>(n.value());
}

// Frees the libarchive handle on every return path. It is declared after the `ArchiveSource` in
// `unpack_voice_archive`, so it is destroyed first, while the source its callback uses still
// exists.
struct ArchiveReader {
  struct archive* a = archive_read_new();
  ~ArchiveReader() {
    if (a) archive_read_free(a);
  }
};

// A file being written; removed unless it was finished.
class EntryFile {
 public:
  explicit EntryFile(fs::FileHandle h) : h_(h) {}
  ~EntryFile() {
    if (h_ >= 0) fs::files().close(h_);
  }
  // A copy would give one handle two owners, and both would close it.
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;
  bool write(const void* data, std::size_t n) { return fs::files().write_all(h_, data, n).ok(); }
  bool finish() {
    // The flush result is kept and the handle closed either way; -1 then stops the destructor from
    // closing it a second time.
    const bool ok = fs::files().sync(h_).ok();
    fs::files().close(h_);
    h_ = -1;
    return ok;
  }

 private:
  fs::FileHandle h_;
};

// Makes `rel` (plain names, already checked) and its parents inside `into`.
bool make_inside(const std::string& into, const std::string& rel) {
  std::string at = into;
  std::size_t start = 0;
  while (start < rel.size()) {
    // For "a/b" the first round makes `into`/a and moves `start` to 2; the second finds no slash,
    // takes 3 as the end and makes `into`/a/b.
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    at = fs::join_path(at, rel.substr(start, slash - start));
    auto info = fs::files().stat(at);
    if (!info.ok()) {
      if (!fs::files().make_dir(at).ok()) return false;
    } else if (info->type != fs::FileType::Directory) {
      return false;
    }
    start = slash + 1;
  }
  return true;
}

std::string describe(std::string_view rule, std::string_view name) {
  return std::string(rule) + ": " + std::string(name.substr(0, 200));
}

// libarchive gives a null text when it has recorded no error, and a null cannot go into a string.
std::string archive_error_or(struct archive* a, const char* otherwise) {
  const char* text = archive_error_string(a);
  return text ? text : otherwise;
}

// Why the unpacking stopped: its code, and the detail for the log.
struct Refusal {
  // Points at string constants, so the bare pointer stays valid for as long as the refusal is
  // passed around.
  const char* code;
  std::string detail;
};

}  // namespace

// Splits the name at "/" and rebuilds it from the parts that count. With the top folder "top",
// "top/./a//b" gives "a/b", "top/" gives an empty path and "top/../x" gives nothing.
std::optional<std::string> voice_archive_entry_path(std::string_view name, std::string_view top) {
  // A backslash or a colon can act as a separator or a drive mark on some systems, and a zero byte
  // would cut the path short in a C call.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") names.push_back(part);
    start = slash + 1;
  }
  // The last test looks at the raw name, so "./top/a" is refused even though its parts alone would
  // pass.
  if (names.empty() || names.front() != top || name.substr(0, top.size()) != top) return std::nullopt;
  std::string rel;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (i > 1) rel.push_back('/');
    rel.append(names[i]);
  }
  return rel;
}

namespace {

// Only what the package is: tar in bzip2. Nothing else is even tried.
std::optional<Refusal> open_archive(struct archive* a, ArchiveSource& source) {
  archive_read_support_filter_bzip2(a);
  archive_read_support_format_tar(a);
  // The open and close callbacks are null because the source is already open and its own handle
  // closes it.
  if (archive_read_open(a, &source, nullptr, &read_source, nullptr) != ARCHIVE_OK)
    return Refusal{kArchiveInvalid, archive_error_or(a, "unreadable")};
  return std::nullopt;
}

// What the unpacking has taken in so far, held to the limits.
struct Unpacked {
  std::vector<ModelFileSpec> files;
  // `entries` counts folders as well as files. `total` never passes `max_bytes`, which keeps the
  // subtraction in `unpack_entry` from wrapping.
  std::uint64_t entries = 0, total = 0;
};

// Copies the current entry's data into the new file at `path` inside `into`: exactly the
// declared size, nothing at another offset.
Result<ModelFileSpec, Refusal> write_entry_file(struct archive* a, const std::string& into, const std::string& path,
                                                const std::string& rel, std::uint64_t declared, std::string_view name) {
  // A second entry for the same path stops here rather than overwriting the first.
  auto created = fs::files().create_new(fs::join_path(into, path));
  if (!created.ok()) return err(Refusal{kArchiveUnsafe, describe("a file that is already there", name)});
  EntryFile out(created.value());
  Sha256 sha;
  std::uint64_t written = 0;
  for (;;) {
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // The data belongs to libarchive and is good only until the next call, so each block is
    // written and hashed before the loop goes round.
    const int step = archive_read_data_block(a, &buf, &size, &offset);
    if (step == ARCHIVE_EOF) break;
    if (step != ARCHIVE_OK) return err(Refusal{kArchiveInvalid, describe(archive_error_or(a, "a damaged file"), name)});
    // No holes and never past the declared size: what lands is exactly what was judged.
    if (offset < 0 || static_cast<std::uint64_t>(offset) != written || size > declared - written)
      return err(Refusal{kArchiveUnsafe, describe("a file larger than it declared", name)});
    if (size == 0) continue;
    if (!out.write(buf, size)) return err(Refusal{kStorageFailed, describe("a file could not be written", name)});
    sha.update(buf, size);
    // `written` never exceeds `declared`, so `declared - written` cannot wrap: with 10 declared
    // and 6 written, a block of 4 is the largest accepted.
    written += size;
  }
  if (written != declared) return err(Refusal{kArchiveInvalid, describe("a file shorter than it declared", name)});
  if (!out.finish()) return err(Refusal{kStorageFailed, describe("a file could not be flushed", name)});
  // The digest is of the bytes as they were handed over for writing. The later hashed tree check
  // compares it with what the disk gives back.
  return ModelFileSpec{rel, written, sha.hex()};
}

// One entry, judged before anything of it lands: a folder is made, a file written and counted.
std::optional<Refusal> unpack_entry(struct archive* a, struct archive_entry* e, const std::string& into,
                                    const UnpackLimits& limits, Unpacked& got) {
  const char* raw = archive_entry_pathname(e);
  const std::string_view name = raw ? raw : "";
  const auto refused = [&](const char* code, std::string_view rule) { return Refusal{code, describe(rule, name)}; };
  // libarchive can answer null for a name it cannot convert. The detail leaves the name out, since
  // it may not be text fit for the log.
  if (!raw || !text::is_valid_utf8(name)) return Refusal{kArchiveInvalid, "a name that is not text"};
  // Counted before the entry is sorted into file or folder, so folders use up the allowance too:
  // with a limit of 2048, entry 2049 is refused.
  if (++got.entries > limits.max_entries) return refused(kArchiveUnsafe, "more entries than a package has");
  std::optional<std::string> rel = voice_archive_entry_path(name, limits.top);
  if (!rel) return refused(kArchiveUnsafe, "a name outside the package folder");
  const mode_t type = archive_entry_filetype(e);
  // The link fields are asked as well as the type, because a hard link in a tar archive can carry
  // a regular file's type.
  if (archive_entry_hardlink(e) || archive_entry_symlink(e) || (type != AE_IFREG && type != AE_IFDIR))
    return refused(kArchiveUnsafe, "an entry that is not a file or a folder");
  if (type == AE_IFDIR) {
    if (archive_entry_size(e) != 0) return refused(kArchiveUnsafe, "a folder with content");
    // The top folder's own entry has an empty `rel`, so no slash is added for it.
    if (!make_inside(into, limits.top + (rel->empty() ? "" : "/" + *rel)))
      return refused(kStorageFailed, "a folder could not be made");
    return std::nullopt;
  }
  if (rel->empty()) return refused(kArchiveUnsafe, "the package folder as a file");
  // The sign is checked before the cast below, which would turn -1 into a huge size. Sparse files
  // are refused because their data skips offsets, and the writer accepts no gaps.
  if (!archive_entry_size_is_set(e) || archive_entry_size(e) < 0 || archive_entry_sparse_count(e) > 0)
    return refused(kArchiveUnsafe, "a file without a plain size");
  const std::uint64_t declared = static_cast<std::uint64_t>(archive_entry_size(e));
  if (got.files.size() + 1 > limits.max_files) return refused(kArchiveUnsafe, "one file too many");
  // Subtracting from the limit avoids a sum that could wrap. With a limit of 100 and 60 taken, 40
  // more bytes pass and 41 are refused.
  if (declared > limits.max_bytes - got.total) return refused(kArchiveUnsafe, "more bytes than the package unpacks to");
  const std::string path = limits.top + "/" + *rel;
  // An archive may list a file before its folder, or never list the folder, so the parents are
  // made here as well.
  if (!make_inside(into, fs::parent_of(path))) return refused(kStorageFailed, "a folder could not be made");
  auto file = write_entry_file(a, into, path, *rel, declared, name);
  if (!file.ok()) return std::move(file).error();
  got.total += file->bytes;
  got.files.push_back(std::move(file).value());
  return std::nullopt;
}

}  // namespace

// Nothing is undone on a refusal: files already written stay under `into`, so the caller should
// give it a folder it can throw away.
VoiceResult<std::vector<ModelFileSpec>> unpack_voice_archive(const std::string& archive, const std::string& into,
                                                             const UnpackLimits& limits,
                                                             const std::function<bool()>& cancelled, std::string* why) {
  const auto refuse = [&](Refusal refusal) -> VoiceResult<std::vector<ModelFileSpec>> {
    if (why) *why = std::move(refusal.detail);
    return err(std::string(refusal.code));
  };
  auto opened = fs::open_for_reading(archive, fs::FinalLink::Refused);
  if (!opened.ok()) return refuse({"voice_package_file_missing", "the archive could not be opened"});
  if (!fs::make_dirs(into).ok()) return refuse({kStorageFailed, "the folder to unpack into could not be made"});
  ArchiveSource source{std::move(opened.value())};
  ArchiveReader r;
  if (!r.a) return refuse({kStorageFailed, "no memory for the archive reader"});
  if (auto failed = open_archive(r.a, source)) return refuse(std::move(*failed));
  Unpacked got;
  for (;;) {
    // Asked between entries only, so a cancel during a large file takes effect once that file is
    // finished.
    if (cancelled && cancelled()) return refuse({"voice_package_cancelled", "cancelled"});
    struct archive_entry* e = nullptr;
    const int next = archive_read_next_header(r.a, &e);
    if (next == ARCHIVE_EOF) break;
    // Anything but a clean header stops the unpacking, libarchive's warnings included.
    if (next != ARCHIVE_OK) return refuse({kArchiveInvalid, archive_error_or(r.a, "a damaged entry")});
    if (auto failed = unpack_entry(r.a, e, into, limits, got)) return refuse(std::move(*failed));
  }
  // The explicit move matters: a member of a local object would otherwise be copied on return.
  return std::move(got.files);
}

namespace {

// The staged files' entries reach the disk before the folder is published.
VoiceResult<Unit> promote(const std::string& staged) {
  // The remembered verification is dropped first, because the folder it describes is about to be
  // replaced.
  clear_voice_package_verification();
  unload_speech_engine();
  auto voices = voice_package_dir();
  if (!voices.ok()) return err(std::move(voices.error()));
  const std::string target = fs::join_path(voices.value(), kVoicePackageFolder);
  const std::string parent = fs::parent_of(target);
  if (parent.empty()) return err(std::string("voice_package_invalid_destination"));
  // The rollback name sits in the same folder as the target, so moving the old package aside is a
  // plain rename and copies nothing.
  const std::string rollback = fs::join_path(parent, kVoicePackageRollback);
  const auto exists = [](const std::string& p) { return fs::files().stat_followed(p).ok(); };
  (void)fs::files().sync_dir(staged);
  // The rollback name has to be free before the current package can be moved to it.
  if (exists(rollback) && !fs::files().delete_tree(rollback).ok()) return err(std::string(kPromotionBusy));
  // A first install has no target, so no rollback is made and the later steps find none.
  if (exists(target)) {
    if (!fs::files().rename(target, rollback).ok()) return err(std::string(kPromotionBusy));
    (void)fs::files().sync_dir(parent);
  }
  // If the new folder cannot take the name, the old one is moved back before the failure is
  // reported.
  if (!fs::files().rename(staged, target).ok()) {
    if (exists(rollback)) (void)fs::files().rename(rollback, target);
    (void)fs::files().sync_dir(parent);
    return err(std::string("voice_package_promotion_failed"));
  }
  (void)fs::files().sync_dir(parent);
  // The old package goes only once the new one has its name. A failure here is reported as busy
  // although the new package is already in place.
  if (exists(rollback) && !fs::files().delete_tree(rollback).ok()) return err(std::string(kPromotionBusy));
  // Passing true hashes the package at its final path and remembers the fingerprint, so later
  // trusted checks can skip the hashing while nothing changes.
  auto proven = verify_voice_package_at(voices.value(), true);
  if (!proven.ok()) return err(std::move(proven.error()));
  return Unit{};
}

// The notice and the receipt: written beside their names and renamed over them in one step.
VoiceResult<Unit> write_package_file(const std::string& path, const std::string& bytes) {
  if (fs::parent_of(path).empty()) return err(std::string("voice_package_invalid_destination"));
  if (!write_file_replacing(path, bytes).ok()) return err(std::string(kStorageFailed));
  return Unit{};
}

}  // namespace

VoiceResult<Unit> unpack_and_promote_voice_package(VoicePackageJob& job, const std::string& work,
                                                   const std::string& archive) {
  if (auto v = verify_voice_package_archive(archive); !v.ok()) return v;
  if (auto c = check_install_cancelled(job); !c.ok()) return c;
  const std::string extract = fs::join_path(work, "extract");
  if (!fs::make_dirs(extract).ok()) return err(std::string(kStorageFailed));
  const VoicePackageData& facts = voice_package_data();
  std::string why;
  // The published file count and size serve here as upper limits; that they are met exactly is
  // checked when the manifest is parsed. The entry limit keeps its default of 2048.
  auto unpacked = unpack_voice_archive(
      archive, extract, {kVoiceArchiveTop, facts.file_count, facts.expanded_bytes},
      [&job] { return job.cancel.load(); }, &why);
  if (!unpacked.ok()) {
    // The detail goes only to the log; the caller gets the bare code.
    write_log_record("voice.package.unpack", LogOutcome::Degraded, unpacked.error() + ": " + why);
    return err(std::move(unpacked.error()));
  }
  if (auto c = check_install_cancelled(job); !c.ok()) return c;
  const std::string staged = fs::join_path(extract, kVoiceArchiveTop);
  // The manifest of what the archive held, checked against the published facts; the archive's
  // digest already pinned every byte of it.
  const std::string manifest_text = voice_package_manifest_text(std::move(unpacked.value()));
  // The text just built goes through the parser that installed manifests go through, so one set of
  // rules covers both.
  auto manifest = parse_voice_package_manifest(manifest_text);
  if (!manifest.ok()) {
    write_log_record("voice.package.unpack", LogOutcome::Degraded,
                     manifest.error() + ": the unpacked files differ from the published facts");
    return err(std::move(manifest.error()));
  }
  const std::vector<ModelFileSpec>& files = manifest.value().files;
  // Sizes and names only: the digests were taken moments ago while writing, and the full hash
  // comes after the last file is added.
  if (auto t = verify_voice_package_tree(staged, files, false); !t.ok()) return t;
  if (auto n = write_package_file(fs::join_path(staged, kNoticeFileName), facts.notice_text); !n.ok()) return n;
  // Exactly the text that was parsed is written, because the receipt below holds the digest of
  // these bytes.
  if (auto m = write_package_file(fs::join_path(staged, kManifestFileName), manifest_text); !m.ok()) return m;
  if (auto r = write_package_file(fs::join_path(staged, kInstallReceiptName),
                                  install_receipt_text(unix_now_ms(), sha256_hex(manifest_text)));
      !r.ok())
    return r;
  // From here on everything is read back from the disk, in the order
  // `verify_installed_voice_package` uses: receipt, manifest digest, notice, tree.
  auto receipt = read_install_receipt(staged);
  if (!receipt.ok()) return err(std::move(receipt.error()));
  auto kept = voice_package_manifest(staged, receipt.value());
  if (!kept.ok()) return err(std::move(kept.error()));
  if (auto n = check_voice_package_notice(staged); !n.ok()) return n;
  if (auto t = verify_voice_package_tree(staged, kept.value()->files, true); !t.ok()) return t;
  // The last point where a cancel counts; once the swap has begun it runs to its end.
  if (auto c = check_install_cancelled(job); !c.ok()) return c;
  return promote(staged);
}

}  // namespace vantrel
