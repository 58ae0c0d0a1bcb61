#include "storage/archive.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text.h"
#include "host/runtime_home.h"
#include "platform/atomic.h"
#include "platform/files.h"
#include "storage/dialogs.h"

namespace vantrel {

using platform::files;
using platform::FileType;

namespace {

// Slicing by eight: the bundle benchmark holds this against sha256sum of the same bytes.
const std::array<std::array<std::uint32_t, 256>, 8>& crc_tables() {
  static const auto tables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
      for (int s = 1; s < 8; ++s) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
    return t;
  }();
  return tables;
}

}  // namespace

void Crc32::update(const void* data, std::size_t size) {
  const auto& t = crc_tables();
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = state_;
  while (size >= 8) {
    std::uint32_t lo =
        c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^
        t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  state_ = c;
}

std::uint32_t crc32_of(const void* data, std::size_t size) {
  Crc32 crc;
  crc.update(data, size);
  return crc.value();
}

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr std::uint16_t kVersion = 20, kDosDate = 0x0021;

struct Planned {
  std::string name;                   // trimmed, UTF-8
  std::optional<std::string> ref;     // a stored file
  const std::string* text = nullptr;  // else the text, unchanged
  std::uint64_t length = 0;
};

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string local_header(const Planned& e, std::uint32_t crc) {
  std::string h;
  put32(h, kLocalSig);
  put16(h, kVersion);
  put16(h, 0);  // flags
  put16(h, 0);  // stored
  put16(h, 0);  // time
  put16(h, kDosDate);
  put32(h, crc);
  put32(h, static_cast<std::uint32_t>(e.length));
  put32(h, static_cast<std::uint32_t>(e.length));
  put16(h, static_cast<std::uint32_t>(e.name.size()));
  put16(h, 0);  // extra
  return h + e.name;
}

void append_central(std::string& dir, const Planned& e, std::uint32_t crc, std::uint64_t offset) {
  put32(dir, kCentralSig);
  put16(dir, kVersion);  // made by
  put16(dir, kVersion);  // needed
  put16(dir, 0);
  put16(dir, 0);
  put16(dir, 0);
  put16(dir, kDosDate);
  put32(dir, crc);
  put32(dir, static_cast<std::uint32_t>(e.length));
  put32(dir, static_cast<std::uint32_t>(e.length));
  put16(dir, static_cast<std::uint32_t>(e.name.size()));
  put16(dir, 0);  // extra
  put16(dir, 0);  // comment
  put16(dir, 0);  // disk
  put16(dir, 0);  // internal attributes
  put32(dir, 0);  // external attributes
  put32(dir, static_cast<std::uint32_t>(offset));
  dir += e.name;
}

std::string end_record(std::size_t count, std::uint64_t dir_size, std::uint64_t dir_offset) {
  std::string r;
  put32(r, kEndSig);
  put16(r, 0);
  put16(r, 0);
  put16(r, static_cast<std::uint32_t>(count));
  put16(r, static_cast<std::uint32_t>(count));
  put32(r, static_cast<std::uint32_t>(dir_size));
  put32(r, static_cast<std::uint32_t>(dir_offset));
  put16(r, 0);
  return r;
}

// Headers, names and texts are gathered in one 8 KiB buffer before they reach the file.
class BufferedOut {
 public:
  explicit BufferedOut(platform::FileHandle h) : h_(h) {}
  Result<Unit, platform::FsError> write(const char* data, std::size_t size) {
    // A piece at least as large as the buffer goes straight to the file once the buffer is
    // empty, as a buffered writer does: copying it through 8 KiB at a time only adds calls.
    if (size >= buf_.size()) {
      auto r = flush();
      if (!r.ok()) return r;
      return files().write_all(h_, data, size);
    }
    while (size > 0) {
      std::size_t n = std::min(size, buf_.size() - used_);
      std::memcpy(buf_.data() + used_, data, n);
      used_ += n;
      data += n;
      size -= n;
      if (used_ == buf_.size()) {
        auto r = flush();
        if (!r.ok()) return r;
      }
    }
    return Unit{};
  }
  Result<Unit, platform::FsError> write(const std::string& s) { return write(s.data(), s.size()); }
  Result<Unit, platform::FsError> flush() {
    if (used_ == 0) return Unit{};
    auto r = files().write_all(h_, buf_.data(), used_);
    used_ = 0;
    return r;
  }

 private:
  platform::FileHandle h_;
  std::array<char, kArchiveBufferBytes> buf_{};
  std::size_t used_ = 0;
};

const std::string* text_member(const json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Reads a stored file from 0 to its recorded size in pieces, handing each piece to `take`.
// Answers the sentence of the first failure, or "" when a read came back empty early.
template <class Take>
Result<Unit, std::optional<std::string>> each_piece(const MediaHost& media, const std::string& ref, std::uint64_t size,
                                                    std::uint64_t& done, Take take) {
  done = 0;
  while (done < size) {
    auto piece = read_asset_range(media, ref, done, kArchivePiece);
    if (!piece.ok()) return err(std::optional<std::string>(piece.error().sentence));
    if (piece->bytes.empty()) return err(std::optional<std::string>());
    auto taken = take(piece->bytes);
    if (!taken.ok()) return err(std::optional<std::string>(taken.error()));
    done += piece->bytes.size();
  }
  return Unit{};
}

// What an archive will hold: its entries in order, the stored files that were not found, and
// a size estimate taken before anything is written.
struct ArchivePlan {
  std::vector<Planned> entries;
  json missing = json::array();
  std::uint64_t estimate = 0;
};

Result<ArchivePlan, std::string> plan_archive(const MediaHost& media, const json& entries) {
  ArchivePlan plan;
  for (const json& entry : entries) {
    const std::string* name = text_member(entry, "name");
    Planned p;
    p.name = name ? std::string(text::trim(*name)) : std::string();
    if (p.name.empty()) return err(std::string("An archive entry with no name cannot be written."));
    if (p.name.size() > kMaxArchiveNameBytes) return err(std::string("An archive entry name is too long to record."));
    if (const std::string* ref = text_member(entry, "assetRef")) {
      std::string trimmed(text::trim(*ref));
      auto info = read_asset_info(media, trimmed);
      if (!info.ok()) {
        plan.missing.push_back(text::lossy_utf8(trimmed));
        continue;
      }
      p.length = info->byte_length;
      p.ref = std::move(trimmed);
    } else {
      p.text = text_member(entry, "text");
      if (p.text == nullptr) return err(std::string("An archive entry carried neither a file nor any text."));
      p.length = p.text->size();
    }
    plan.estimate += 76 + 2 * p.name.size() + p.length;
    plan.entries.push_back(std::move(p));
  }
  if (plan.entries.empty())
    return err(std::string("None of those files are on this machine, so there was nothing to write."));
  if (plan.entries.size() > kMaxArchiveEntries)
    return err(
        std::string("That board has more files than this format can hold in one archive, so nothing was written."));
  if (plan.estimate + 22 >= kArchiveSizeLimit)
    return err("That archive would be " + one_decimal(static_cast<double>(plan.estimate) / 1073741824.0) +
               " GB and this format stops at 4 GB, so nothing was written.");
  return plan;
}

// The checksum of a stored file, read through once before its header is written.
Result<std::uint32_t, std::string> stored_file_crc(const MediaHost& media, const Planned& e) {
  Crc32 first;
  std::uint64_t done = 0;
  auto read = each_piece(media, *e.ref, e.length, done, [&](const std::string& piece) -> Result<Unit, std::string> {
    first.update(piece.data(), piece.size());
    return Unit{};
  });
  if (!read.ok())
    return err(read.error() ? *read.error()
                            : "That file stopped returning bytes " + std::to_string(done) + " of " +
                                  std::to_string(e.length) + " of the way through, so nothing was written.");
  return first.value();
}

// Writes one entry (its local header, then its bytes) at `offset`, and adds its record to the
// central directory. The sentence of a failure abandons the archive.
Result<Unit, std::string> write_entry(const MediaHost& media, BufferedOut& out, const Planned& e, std::uint64_t offset,
                                      std::string& directory) {
  std::uint32_t crc = 0;
  if (e.ref) {
    auto first = stored_file_crc(media, e);
    if (!first.ok()) return err(first.error());
    crc = first.value();
  } else {
    crc = crc32_of(e.text->data(), e.text->size());
  }
  append_central(directory, e, crc, offset);
  auto head = out.write(local_header(e, crc));
  if (!head.ok()) return err("The archive could not be written: " + head.error().text);
  if (!e.ref) {
    auto w = out.write(*e.text);
    if (!w.ok()) return err("The archive could not be written: " + w.error().text);
    return Unit{};
  }
  // The header already carries the first pass's checksum: the bytes written must match it,
  // or a file that changed between the passes would make an archive no reader accepts.
  Crc32 second;
  std::uint64_t done = 0;
  auto copied = each_piece(media, *e.ref, e.length, done, [&](const std::string& piece) -> Result<Unit, std::string> {
    second.update(piece.data(), piece.size());
    auto w = out.write(piece.data(), piece.size());
    if (!w.ok()) return err("The archive could not be written: " + w.error().text);
    return Unit{};
  });
  if (!copied.ok())
    return err(copied.error()
                   ? *copied.error()
                   : std::string("That file stopped returning bytes partway through, so the archive was abandoned."));
  if (second.value() != crc)
    return err(std::string("That file changed while it was being written, so the archive was abandoned."));
  return Unit{};
}

// Writes every entry, the central directory and its end record; answers the archive's length.
Result<std::uint64_t, std::string> write_archive_body(const MediaHost& media, BufferedOut& out,
                                                      const std::vector<Planned>& entries) {
  std::string directory;
  std::uint64_t offset = 0;
  for (const Planned& e : entries) {
    auto written = write_entry(media, out, e, offset, directory);
    if (!written.ok()) return err(written.error());
    offset += 30 + e.name.size() + e.length;
  }
  auto tail = out.write(directory);
  if (tail.ok()) tail = out.write(end_record(entries.size(), directory.size(), offset));
  if (!tail.ok()) return err("The archive could not be written: " + tail.error().text);
  auto finished = out.flush();
  if (!finished.ok()) return err("The archive could not be finished: " + finished.error().text);
  return offset + directory.size() + 22;
}

}  // namespace

Result<json, std::string> write_archive_copy(const MediaHost* media, const std::string& path, const json& entries) {
  if (media == nullptr) return err(std::string(media_text::kHostNotReady));
  std::string target(text::trim(path));
  if (target.empty()) return err(std::string("No location was chosen, so nothing was written."));
  // The page names the path; only one the save dialog answered in this session is written.
  auto chosen = check_chosen_save_path(target);
  if (!chosen.ok()) return err(chosen.error());
  if (!entries.is_array() || entries.empty())
    return err(std::string("An archive with no entries is not a file anything can open."));
  auto planned = plan_archive(*media, entries);
  if (!planned.ok()) return err(planned.error());
  ArchivePlan& plan = planned.value();

  // A rename puts a plain file in place of what is there: never of a folder, pipe or device.
  auto there = files().stat(target);
  if (there.ok() && (there->type == FileType::Directory || there->type == FileType::Other))
    return err(std::string("The archive could not be started: it is not a regular file"));
  // A fresh working copy, made exclusively and never through a link: a name planted beside the
  // chosen file cannot redirect the write.
  auto created = create_working_copy(target, sharing_for_copy(target));
  if (!created.ok()) return err("The archive could not be started: " + created.error().text);
  const WorkingCopy working = created.value();
  bool open = true;
  auto abandon = [&](std::string sentence) -> Result<json, std::string> {
    if (open) files().close(working.handle);
    open = false;
    (void)files().remove(working.path);
    return err(std::move(sentence));
  };

  BufferedOut out(working.handle);
  auto length = write_archive_body(*media, out, plan.entries);
  if (!length.ok()) return abandon(length.error());
  auto synced = files().sync(working.handle);
  if (!synced.ok()) return abandon("The archive could not be flushed to disk: " + synced.error().text);
  files().close(working.handle);
  open = false;
  auto placed = files().rename(working.path, target);
  if (!placed.ok()) return abandon("The archive could not be put in place: " + placed.error().text);
  // The rename is what makes the archive the chosen file's content: flush the folder too.
  auto folder = files().sync_dir(platform::parent_of(target));
  if (!folder.ok()) return err("The archive could not be flushed to disk: " + folder.error().text);

  json receipt = json::object();
  receipt["path"] = text::lossy_utf8(target);
  receipt["byteLength"] = length.value();
  receipt["entries"] = plan.entries.size();
  receipt["missing"] = std::move(plan.missing);
  return receipt;
}

}  // namespace vantrel
