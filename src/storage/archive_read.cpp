/*
 * Reads stored-only zip bundles from disk and hands back their manifest and board text, or
 * restores their listed media into the store. The two entry points, one for the head and one for
 * the assets, share a path: check the chosen path, open and vet the whole central directory, parse
 * the manifest, then find the board entry. Later steps lean on that vetting, so a ZipIndex has to
 * come from the opening step before its entries are read. Entry bytes are located through their
 * own local header and checked against the directory's checksum before they are used. Failures
 * travel upward as one finished sentence.
 */
#include "storage/archive_read.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/json_read.h"
#include "common/text.h"
#include "platform/files.h"
#include "storage/archive.h"
#include "storage/dialogs.h"

namespace vantrel {

namespace {

// These values are what get32 yields from the little-endian bytes in the file: 50 4b 03 04 reads
// as 0x04034b50.
constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift; a plain int would overflow when the top
  // byte is 0x80 or more.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string os_error(int code) { return platform::fs_error(code).text; }

// Reads exactly `size` bytes at `at`: true, or false with the system's words (a file that ends
// first reads as an input/output error).
bool read_exactly(const ZipIndex& zip, std::uint64_t at, char* out, std::size_t size, std::string& error) {
  auto got = zip.file.fill_at(at, out, size);
  if (got.ok() && got.value() == size) return true;
  error = got.ok() ? os_error(EIO) : got.error().text;
  return false;
}

// Quotes an entry or manifest name for an error sentence; the lossy conversion lets even a name
// that is not valid UTF-8 be shown.
std::string in_quotes(const std::string& name) { return "\"" + text::lossy_utf8(name) + "\""; }

bool is_device_stem(std::string_view part) {
  // Windows reserves device names whatever extension follows, so only the part before the first
  // dot counts: "con.txt" gives "con", then "CON", and is refused. "COM1" to "COM9" match, while
  // "COM0" and the five-letter "COM10" do not.
  std::string stem(part.substr(0, part.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

}  // namespace

// Null when no entry has the name. The pointer leads into `entries`, so it holds only while that
// vector is alive and unchanged.
const ZipEntry* ZipIndex::find(const std::string& name) const {
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : &entries[it->second];
}

bool is_safe_bundle_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  std::string_view rest = name;
  while (!rest.empty()) {
    auto d = text::decode_one(rest);
    // A negative code point marks bytes that do not decode. A colon could name a drive or an
    // alternate stream and a backslash separates folders on Windows, so both are refused on every
    // platform.
    if (d.cp < 0 || d.cp == ':' || d.cp == '\\' || text::is_control(static_cast<char32_t>(d.cp))) return false;
    rest.remove_prefix(d.len);
  }
  std::size_t start = 0;
  // Checks each part between slashes by itself: "a/b" tests "a" at 0 and "b" at 2, then start is 4
  // and the loop ends. "a//b" fails on its empty part and "a/../b" on its dots.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    // Windows drops trailing dots and spaces, so "a." and "a" would land on the same file there.
    if (part.back() == '.' || part.back() == ' ') return false;
    if (is_device_stem(part)) return false;
    start = end + 1;
  }
  return true;
}

bool is_plain_file_entry(std::uint32_t attributes) {
  // The upper 16 bits hold a Unix mode whose top four bits are the file type: 8 is a regular file,
  // 4 a folder, 10 a link. Mode 0100644 gives 0x81A40000, hence 8. Zero means no Unix type was
  // recorded, and then only the DOS folder bit 0x10 decides.
  const std::uint32_t type = attributes >> 28;
  if (type == 0) return (attributes & 0x10) == 0;
  return type == 8 && (attributes & 0x10) == 0;
}

Result<ZipIndex, std::string> open_bundle_zip(const std::string& path) {
  const std::string trimmed(text::trim(path));
  ZipIndex zip;
  // The user picked this path (perhaps a link to the bundle); a pipe or device would never end,
  // so the open does not block and only a regular file is read.
  auto opened = platform::open_for_reading(trimmed, platform::FinalLink::Followed);
  if (!opened.ok()) return err("That bundle could not be opened: " + opened.error().text);
  zip.file = std::move(opened).value();
  // Type and length are asked of the open handle rather than the path, so they describe the very
  // file that is read afterwards.
  auto info = zip.file.info();
  if (!info.ok()) return err("That bundle could not be measured: " + info.error().text);
  if (info->type != platform::FileType::Regular)
    return err(std::string("That bundle could not be opened: it is not a regular file"));
  zip.length = info->size;
  // The end record alone takes 22 bytes. This check also keeps `tail_size - 22` below from
  // wrapping around.
  if (zip.length <= 21) return err(std::string("That file is too short to be a zip."));

  const std::uint64_t tail_size = std::min<std::uint64_t>(zip.length, kZipTailBytes);
  std::string tail(tail_size, '\0');
  std::string error;
  if (!read_exactly(zip, zip.length - tail_size, tail.data(), tail_size, error))
    return err("That bundle could not be read: " + error);
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  std::optional<std::size_t> end;
  // Searches backwards for the last signature, since an archive comment of up to 65535 bytes may
  // follow the end record. The first position tried is tail_size - 22, the last that leaves room
  // for a whole record; a 22-byte file tries only position 0.
  for (std::size_t at = tail_size - 22 + 1; at-- > 0;)
    if (get32(t + at) == kEndSig) {
      end = at;
      break;
    }
  if (!end) return err(std::string("That file has no zip end-of-directory record."));
  const std::uint16_t count = get16(t + *end + 10);
  const std::uint32_t dir_size = get32(t + *end + 12);
  const std::uint32_t dir_offset = get32(t + *end + 16);
  // Zip64 archives put all ones in these fields and keep the real values elsewhere. Testing for
  // that first gives the user the true reason instead of a message about damage.
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFFu)
    return err(std::string("That zip uses the zip64 format, which this reader does not write or read."));
  // Tested before the directory buffer is allocated, because the size is whatever the file claims.
  if (dir_size > kMaxZipDirectoryBytes)
    return err(
        std::string("That bundle's list of files is far larger than any bundle this app writes, so nothing was read."));
  // Widened to 64 bits before adding, so two large 32-bit values cannot wrap to a small sum and
  // pass.
  if (std::uint64_t(dir_offset) + dir_size > zip.length)
    return err(std::string("That zip central directory is damaged."));

  std::string dir(dir_size, '\0');
  if (!read_exactly(zip, dir_offset, dir.data(), dir_size, error))
    return err("That bundle could not be read: " + error);
  const auto* d = reinterpret_cast<const unsigned char*>(dir.data());
  std::size_t at = 0;
  zip.entries.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    // The fixed 46 bytes must fit before any field is read, and the name must fit as well before
    // it is copied.
    if (at + 46 > dir.size() || get32(d + at) != kCentralSig)
      return err(std::string("That zip central directory is damaged."));
    const std::size_t name_len = get16(d + at + 28);
    if (at + 46 + name_len > dir.size()) return err(std::string("That zip central directory is damaged."));
    ZipEntry e;
    e.method = get16(d + at + 10);
    e.crc = get32(d + at + 16);
    e.size = get32(d + at + 24);
    e.attributes = get32(d + at + 38);
    e.local_offset = get32(d + at + 42);
    e.name.assign(dir.data() + at + 46, name_len);
    if (!text::is_valid_utf8(e.name))
      return err(std::string("That bundle carries a file name that is not text, so nothing was read."));
    // Steps over the name, the extra field and the comment to the next record. Lengths that
    // overshoot the directory are caught by the bound check at the top of the next round.
    at += 46 + name_len + get16(d + at + 30) + get16(d + at + 32);
    zip.entries.push_back(std::move(e));
  }

  // Content rules run only after the whole directory has parsed, so one bad entry anywhere refuses
  // the bundle before a caller sees any of it.
  std::uint64_t total = 0;
  for (const ZipEntry& e : zip.entries) {
    if (!is_safe_bundle_name(e.name))
      return err(in_quotes(e.name) + " is not a name a bundle may carry, so nothing was read.");
    if (!is_plain_file_entry(e.attributes))
      return err(in_quotes(e.name) + " is a folder or a link rather than a file, so nothing was read.");
    if (e.method != 0) return err(in_quotes(e.name) + " is compressed, and this reader only reads stored entries.");
    if (__builtin_add_overflow(total, e.size, &total))
      return err(std::string("That zip central directory is damaged."));
  }
  // Stored entries that do not overlap cannot add up to more than the file. Two entries of 600
  // bytes in a 1000-byte file each fit alone, but their total of 1200 is refused; this bounds how
  // much a restore can write.
  if (total > zip.length)
    return err("That bundle says it holds " + std::to_string(total) + " bytes of files inside a file of " +
               std::to_string(zip.length) + " bytes, so it is damaged.");
  build_name_table(zip);
  return zip;
}

void build_name_table(ZipIndex& zip) {
  zip.by_name.clear();
  // Going upwards and overwriting is what lets the later duplicate win: names a, b, a give a → 2
  // and b → 1. Indexes rather than pointers are kept, and the table must be rebuilt if `entries`
  // changes.
  for (std::size_t i = 0; i < zip.entries.size(); ++i) zip.by_name[zip.entries[i].name] = i;
}

Result<std::uint64_t, std::string> locate_entry_data(const ZipIndex& zip, const ZipEntry& entry) {
  const std::string no_header = in_quotes(entry.name) + " has no local header where the directory says it is.";
  if (entry.local_offset + 30 > zip.length) return err(no_header);
  unsigned char h[30];
  std::string error;
  if (!read_exactly(zip, entry.local_offset, reinterpret_cast<char*>(h), 30, error))
    return err(in_quotes(entry.name) + " could not be read out of the bundle: " + error);
  if (get32(h) != kLocalSig) return err(no_header);
  // The name and extra lengths come from the local header, as its extra field may differ in length
  // from the directory's. With an offset of 100, a 10-byte name and no extra field, the data
  // starts at 140.
  const std::uint64_t start = entry.local_offset + 30 + get16(h + 26) + get16(h + 28);
  if (start + entry.size > zip.length) return err(in_quotes(entry.name) + " is truncated inside the zip.");
  return start;
}

Result<std::string, std::string> read_bundle_entry(const ZipIndex& zip, const ZipEntry& entry, std::uint64_t cap) {
  // Refused by the listed size before the buffer of that size is allocated.
  if (entry.size > cap)
    return err(in_quotes(entry.name) + " is too large to be the JSON a bundle carries, so nothing was read.");
  auto start = locate_entry_data(zip, entry);
  if (!start.ok()) return err(start.error());
  std::string bytes(entry.size, '\0');
  std::string error;
  // A short read and a failed one alike: the entry's bytes are not all there.
  if (!read_exactly(zip, start.value(), bytes.data(), bytes.size(), error))
    return err(in_quotes(entry.name) + " is truncated inside the zip.");
  if (crc32_of(bytes.data(), bytes.size()) != entry.crc)
    return err(in_quotes(entry.name) + " failed its zip checksum, so the file is damaged.");
  if (!text::is_valid_utf8(bytes)) return err(in_quotes(entry.name) + " is not text, so the bundle is damaged.");
  return bytes;
}

Result<BundleManifest, std::string> read_bundle_manifest(const ZipIndex& zip) {
  const ZipEntry* entry = zip.find(kManifestName);
  if (entry == nullptr) return err(std::string("That file has no bundle manifest, so it is not a bundle."));
  auto text = read_bundle_entry(zip, *entry, kMaxManifestBytes);
  if (!text.ok()) return err(text.error());
  // Up to 32 MiB of outside text: nesting is capped so the parser cannot exhaust the stack.
  auto value = parse_json_capped(text.value(), kManifestDepth);
  if (!value) return err(std::string("That bundle manifest is not JSON, so the bundle is damaged."));
  if (!value->is_object()) return err(std::string("That file is not a Vantrel bundle."));
  auto format = value->find("format");
  if (format == value->end() || !format->is_string() || format->get_ref<const std::string&>() != "vantrel-bundle")
    return err(std::string("That file is not a Vantrel bundle."));
  // The original text is kept beside the parsed value, so the page can be given the manifest
  // exactly as it was stored.
  return BundleManifest{std::move(text).value(), std::move(*value)};
}

Result<const ZipEntry*, std::string> find_bundle_board_entry(const ZipIndex& zip, const json& manifest) {
  // The default name stands when "board" is absent, is not a string or is blank after trimming.
  std::string name = kBoardName;
  auto board = manifest.find("board");
  if (board != manifest.end() && board->is_string()) {
    std::string trimmed(text::trim(board->get_ref<const std::string&>()));
    if (!trimmed.empty()) name = trimmed;
  }
  if (name.find('/') != std::string::npos)
    return err("That bundle's manifest points at " + in_quotes(name) +
               " for its board, which is a file inside the bundle rather than a board, so nothing was read.");
  const ZipEntry* entry = zip.find(name);
  if (entry == nullptr) return err(std::string("That bundle carries no board, so there is nothing to read."));
  return entry;
}

Result<json, std::string> read_bundle_head(const std::string& path) {
  auto chosen = check_chosen_path(path);
  if (!chosen.ok()) return err(chosen.error());
  auto zip = open_bundle_zip(chosen.value());
  if (!zip.ok()) return err(zip.error());
  auto manifest = read_bundle_manifest(zip.value());
  if (!manifest.ok()) return err(manifest.error());
  auto board_entry = find_bundle_board_entry(zip.value(), manifest->value);
  if (!board_entry.ok()) return err(board_entry.error());
  auto board = read_bundle_entry(zip.value(), *board_entry.value(), kMaxBundleBoardBytes);
  if (!board.ok()) return err(board.error());
  json head = json::object();
  head["path"] = text::lossy_utf8(chosen.value());
  // Moved out only now that the board lookup, which used the parsed manifest, is done.
  head["manifest"] = std::move(manifest->text);
  head["board"] = std::move(board).value();
  return head;
}

namespace {

// Checks one listed entry's bytes against its checksum, then streams exactly its size into the
// store. Answers the store's record or the sentence of the failure.
Result<WriteResult, std::string> restore_entry(const MediaHost& media, const ZipIndex& zip, const ZipEntry& entry,
                                               const std::optional<std::string>& declared) {
  auto start = locate_entry_data(zip, entry);
  if (!start.ok()) return err(start.error());
  std::string piece(kRestorePiece, '\0');
  Crc32 crc;
  std::uint64_t done = 0;
  // A first pass reads the whole entry just for its checksum, so a damaged one is refused before
  // the store receives a byte. Memory stays at one piece whatever the size. A short read simply
  // advances `done` by what arrived, and an entry of size 0 skips the loop and passes only with
  // checksum 0.
  while (done < entry.size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRestorePiece, entry.size - done));
    auto got = zip.file.fill_at(start.value() + done, piece.data(), want);
    if (!got.ok()) return err(in_quotes(entry.name) + " could not be read out of the bundle: " + got.error().text);
    if (got.value() == 0) return err(in_quotes(entry.name) + " is truncated inside the zip.");
    crc.update(piece.data(), got.value());
    done += got.value();
  }
  if (crc.value() != entry.crc) return err(in_quotes(entry.name) + " failed its zip checksum, so the file is damaged.");
  if (auto off = media_root_ready(media)) return err(off->sentence);

  std::uint64_t fed = 0;
  const std::uint64_t base = start.value(), size = entry.size;
  // Feeds the second pass. It answers 0 only once all `size` bytes have been handed over; a file
  // that ends early answers -1, so it cannot look like a normal end. `fed` and `zip` are held by
  // reference, so the source must not outlive this call.
  ByteSource source = [&zip, base, size, &fed](char* buf, std::size_t cap) -> long {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, size - fed));
    if (want == 0) return 0;
    auto got = zip.file.fill_at(base + fed, buf, want);
    if (!got.ok() || got.value() == 0) return -1;
    fed += got.value();
    return static_cast<long>(got.value());
  };
  auto stored = store_from_source(media, source, declared);
  if (!stored.ok()) return err(stored.error().sentence);
  // Compares what the store counted with the listed size, so a partial copy is not reported as
  // restored.
  if (stored->byte_length != entry.size)
    return err(in_quotes(entry.name) + " stored " + std::to_string(stored->byte_length) +
               " bytes where the bundle says " + std::to_string(entry.size) + ".");
  return std::move(stored).value();
}

}  // namespace

// One entry's failure becomes a row in `failed` and the rest carry on; only trouble with the path,
// the media host, the zip, the manifest or the board ends the whole command.
Result<json, std::string> restore_bundle_assets(const MediaHost* media, const std::string& path) {
  auto chosen = check_chosen_path(path);
  if (!chosen.ok()) return err(chosen.error());
  if (media == nullptr) return err(std::string(media_text::kHostNotReady));
  auto zip = open_bundle_zip(chosen.value());
  if (!zip.ok()) return err(zip.error());
  auto manifest = read_bundle_manifest(zip.value());
  if (!manifest.ok()) return err(manifest.error());
  auto board_entry = find_bundle_board_entry(zip.value(), manifest->value);
  if (!board_entry.ok()) return err(board_entry.error());

  // Listed paths and the media type each declares (the last row of a path decides).
  std::unordered_map<std::string, std::optional<std::string>> listed;
  auto assets = manifest->value.find("assets");
  if (assets != manifest->value.end() && assets->is_array())
    for (const json& row : *assets) {
      if (!row.is_object()) continue;
      auto p = row.find("path");
      if (p == row.end() || !p->is_string()) continue;
      auto mime = row.find("mime");
      listed[p->get<std::string>()] =
          mime != row.end() && mime->is_string() ? std::optional<std::string>(mime->get<std::string>()) : std::nullopt;
    }

  json restored = json::array(), failed = json::array();
  const ZipIndex& z = zip.value();
  const std::string& board_name = board_entry.value()->name;
  for (std::size_t i = 0; i < z.entries.size(); ++i) {
    const ZipEntry& entry = z.entries[i];
    if (entry.name == kManifestName || entry.name == board_name) continue;
    // Of several entries with one name, only the one the name table points to is restored, so a
    // listed path gives at most one row.
    if (z.by_name.at(entry.name) != i) continue;
    auto wanted = listed.find(entry.name);
    // Entries the manifest does not list are passed over without a row, as are listed paths that
    // have no entry in the zip.
    if (wanted == listed.end()) continue;
    auto result = restore_entry(*media, z, entry, wanted->second);
    json row = json::object();
    // Entry names were checked as UTF-8 when the zip was opened, so this one goes in unconverted,
    // unlike the path and the reason.
    row["name"] = entry.name;
    if (result.ok()) {
      row["assetRef"] = result->asset_ref;
      row["byteLength"] = result->byte_length;
      restored.push_back(std::move(row));
    } else {
      row["reason"] = text::lossy_utf8(result.error());
      failed.push_back(std::move(row));
    }
  }
  json report = json::object();
  report["path"] = text::lossy_utf8(chosen.value());
  report["restored"] = std::move(restored);
  report["failed"] = std::move(failed);
  return report;
}

}  // namespace vantrel
