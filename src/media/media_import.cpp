/*
 * Brings media into the store from bytes in memory, from base64 text or from a path on this
 * machine. Every route ends in fenced_store, which checks the board fence around the write.
 * Pictures small enough for kMediaStripCeiling have their metadata stripped first where that can
 * be done; other media goes in as it came. The path route reads and classifies the head of the
 * file, then either buffers a whole picture or gives the open handle to store_from_file, so a long
 * clip is not gathered in memory here.
 */
#include "media/media_import.h"

#include "common/base64.h"
#include "common/text.h"
#include "media/media_strip.h"
#include "platform/volume.h"

namespace vantrel {

namespace {

constexpr std::size_t kHead = 65536;

MediaError path_invalid() {
  return media_error("media_source_path_invalid",
                     "That file was named in a way this app will not follow, so nothing was stored.");
}
MediaError path_relative() {
  return media_error(
      "media_source_path_relative",
      "That file was named by a path that is not a full one, so nothing was stored. Give the whole path, "
      "starting at /.");
}
MediaError path_not_local() {
  return media_error("media_source_path_not_local",
                     "That path is not a plain file on this machine's own drives, so nothing was stored.");
}
MediaError unreadable() {
  return media_error("media_source_unreadable", "That file could not be opened for reading, so nothing was stored.");
}
MediaError not_displayable(const char* from) {
  return media_error(
      "media_source_not_displayable",
      std::string("That file is not a picture, a clip, a PDF or audio, and only those can be put on a board "
                  "from ") +
          from + ".");
}

// Matches `top` itself or something below it, by whole components: "/dev" and "/dev/sda" match,
// "/devices" does not.
bool under(const std::string& path, const char* top) {
  const std::string t(top);
  return path == t || (path.size() > t.size() && path.compare(0, t.size(), t) == 0 && path[t.size()] == '/');
}

// Network shares and FUSE mounts (which may be anything, a network share included) are not this
// machine's own drives, nor are the kernel's own views. A path that cannot be examined is left
// to the open to decide.
bool on_local_drive(const std::string& path) {
  if (under(path, "/proc") || under(path, "/sys") || under(path, "/dev")) return false;
  const platform::VolumeKind kind = platform::volume_kind(path);
  return kind != platform::VolumeKind::Remote && kind != platform::VolumeKind::System;
}

// Compares whole components, so "/a/../b" and a trailing "/.." are caught, while names such as
// "a..b" or "..." pass.
bool has_dotdot_component(const std::string& path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0 && end - at == 2) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

// No real size is passed in. 536870913 is one byte over 512 MiB, so after rounding up the sentence
// reads 513 MB against a limit of 512.
MediaError base64_too_large_error() { return asset_too_large_error("video", 536870913, 512); }

// The lambda captures by reference, which holds because fenced_store calls the writer before it
// returns. `prepared` must stay valid for that long.
MediaResult<StoredAsset> import_fenced_bytes(const MediaHost& host, const std::optional<BoardFenceRequest>& fence,
                                             std::string_view prepared, const std::optional<std::string>& declared) {
  return fenced_store(host, fence, [&] { return store_from_bytes(host, prepared, declared); });
}

MediaResult<StoredAsset> import_media_bytes(const MediaHost& host, std::string bytes,
                                            const std::optional<std::string>& declared,
                                            const std::optional<BoardFenceRequest>& fence) {
  // fenced_store asks this again, but asking now spares the sniffing and stripping when nothing
  // can be stored.
  if (auto off = media_root_ready(host)) return err(*off);
  const SniffResult sniffed = sniff_media_signature(std::string_view(bytes).substr(0, kHead));
  if (sniffed.is == SniffResult::Is::Media && sniffed.kind == MediaKind::Image) {
    if (bytes.size() <= kMediaStripCeiling) {
      // An empty answer from the stripper leaves the picture's bytes as they were, and they are
      // still stored.
      if (std::optional<std::string> stripped = strip_image_metadata(bytes)) bytes = std::move(*stripped);
    } else {
      log_strip_over_ceiling(bytes.size());
    }
  }
  return import_fenced_bytes(host, fence, bytes, declared);
}

MediaResult<StoredAsset> store_base64_bytes(const MediaHost* host, Base64Arg base64,
                                            const std::optional<std::string>& declared,
                                            const std::optional<BoardFenceRequest>& fence) {
  if (base64.is_text) text::trim_in_place(base64.data);
  // Decoded within its own buffer, so a large file is not held as text and as bytes at once. This
  // comes before the host test, so broken base64 is reported even when the host is not ready.
  if (base64.is_text && !decode_base64_in_place(base64.data))
    return err(
        media_error("media_encoding_invalid",
                    "That file's bytes did not survive the trip into the app, so nothing was stored. Try adding it "
                    "again."));
  if (!host) return err(media_host_not_ready_error());
  return import_media_bytes(*host, std::move(base64.data), declared, fence);
}

// Appends to what `buffer` already holds, so the caller must have put there exactly what it has
// read from the handle so far. Whole leaves the entire file in `buffer`, OverCap only the head it
// came with; after Failed the contents are partial and not to be used.
CappedRead read_source_capped(platform::ReadHandle& file, std::string& buffer) {
  const std::size_t head = buffer.size();
  std::string chunk(kHead, '\0');
  while (buffer.size() < kSourceCap) {
    // The last read is shortened to the room left, so the buffer cannot pass kSourceCap.
    auto n = file.read(chunk.data(), std::min<std::size_t>(kHead, kSourceCap - buffer.size()));
    if (!n.ok()) return CappedRead::Failed;
    if (n.value() == 0) break;
    buffer.append(chunk.data(), n.value());
  }
  // Judged on the bytes really read, because a file can grow after its size was taken.
  if (buffer.size() > kMediaStripCeiling) {
    buffer.resize(head);
    buffer.shrink_to_fit();
    return CappedRead::OverCap;
  }
  return CappedRead::Whole;
}

MediaResult<StoredAsset> import_media_path(const MediaHost* host, const std::string& path,
                                           const std::optional<std::string>& declared,
                                           const std::optional<BoardFenceRequest>& fence) {
  if (!host) return err(media_host_not_ready_error());
  if (auto off = media_root_ready(*host)) return err(*off);
  // System calls end a path at its first zero byte, so a name containing one would be checked as
  // one path and opened as another.
  if (path.empty() || path.find('\0') != std::string::npos) return err(path_invalid());
  if (path[0] != '/') return err(path_relative());
  // Must come before the drive test, which goes by the start of the name: "/home/../proc/x" does
  // not begin with "/proc".
  if (has_dotdot_component(path)) return err(path_invalid());
  if (!on_local_drive(path)) return err(path_not_local());
  // The open never blocks, so a FIFO or a device cannot hold the task; only a plain file goes on.
  auto opened = platform::open_for_reading(path, platform::FinalLink::Followed);
  if (!opened.ok()) return err(unreadable());
  platform::ReadHandle& in = opened.value();
  // Asked of the open handle, so type and size belong to the file that was opened even if the path
  // has since come to name another.
  auto info = in.info();
  if (!info.ok() || info->type != platform::FileType::Regular) return err(unreadable());

  std::string buffer(kHead, '\0');
  auto got = in.fill(buffer.data(), kHead);
  if (!got.ok()) return err(unreadable());
  // A file shorter than kHead fills only part of the buffer; the zero padding must not be
  // classified or stored.
  buffer.resize(got.value());
  auto classified = classify_media_bytes(buffer, declared);
  if (!classified.ok()) return err(classified.error());
  if (classified->kind == MediaKind::Attachment) return err(not_displayable("a path"));
  const std::uint64_t size = info->size;

  // Going by the recorded size first avoids buffering a picture already known to be too large to
  // strip.
  if (classified->kind == MediaKind::Image && size <= kMediaStripCeiling) {
    switch (read_source_capped(in, buffer)) {
      case CappedRead::Failed: return err(unreadable());
      case CappedRead::OverCap: log_strip_over_ceiling(size > kMediaStripCeiling ? size : kSourceCap); break;
      case CappedRead::Whole:
        // A picture that cannot be walked is not refused: it is logged and stored unstripped by
        // the call at the end.
        if (is_walkable_picture(buffer)) {
          std::optional<std::string> stripped = strip_image_metadata(buffer);
          return import_fenced_bytes(*host, fence, stripped ? *stripped : buffer, declared);
        }
        log_strip_unwalkable(buffer.size());
        break;
    }
  } else if (classified->kind == MediaKind::Image) {
    log_strip_over_ceiling(size);
  }
  // Reached by media other than pictures, and by pictures over the ceiling or not walkable.
  // `buffer` then holds the head, or the whole file in the unwalkable case.
  return fenced_store(*host, fence, [&] { return store_from_file(*host, buffer, in, declared); });
}

}  // namespace vantrel
