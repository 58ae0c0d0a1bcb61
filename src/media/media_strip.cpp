/*
 * Strips metadata from JPEG, PNG and WebP bytes held in memory. strip_image_metadata picks a
 * walker by the leading bytes; the walker goes from segment to segment or chunk to chunk, copies
 * what stays into a new string and skips the rest. An empty optional tells the caller to keep its
 * input, and covers both nothing to remove and a structure that did not parse, so half-built
 * output is never returned. The walkers rely on the signature check having been made first.
 * Separate helpers word and log the cases where a picture keeps its metadata.
 */
#include "media/media_strip.h"

#include <cstring>

#include "host/log.h"
#include "media/media_error.h"

namespace vantrel {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

// Neither this reader nor le32 checks bounds: the caller must have made sure that four bytes exist
// at `at`.
std::uint32_t be32(std::string_view s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t le32(std::string_view s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
unsigned char byte_at(std::string_view s, std::size_t at) { return static_cast<unsigned char>(s[at]); }

// The position just past the entropy-coded data that starts at `at`: the first FF that begins
// a marker other than a restart (FF 00 is data, FF FF is fill). The end of the input when none.
std::size_t skip_scan(std::string_view in, std::size_t at) {
  const std::size_t n = in.size();
  while (at < n) {
    const void* found = std::memchr(in.data() + at, 0xFF, n - at);
    if (!found) return n;
    std::size_t ff = static_cast<const char*>(found) - in.data();
    std::size_t next = ff + 1;
    while (next < n && byte_at(in, next) == 0xFF) ++next;
    // A run of FF that reaches the end names no marker, so it is kept as scan data.
    if (next >= n) return n;
    const unsigned char m = byte_at(in, next);
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
      at = next + 1;
      continue;
    }
    // The first FF of the run is returned, not the marker byte, so fill stays with the next
    // segment: for FF FF D9 at 100 the answer is 100.
    return ff;
  }
  return n;
}

std::optional<std::string> strip_jpeg(std::string_view in) {
  const std::size_t n = in.size();
  if (n == 2) return std::nullopt;
  std::string out;
  out.reserve(n);
  out.append(in.substr(0, 2));
  std::size_t pos = 2;
  bool removed = false;
  bool scanned = false;
  while (pos < n) {
    // Remembers the first FF, so that fill bytes are copied or dropped together with their
    // segment.
    const std::size_t start = pos;
    if (byte_at(in, pos) != 0xFF) return std::nullopt;
    while (pos < n && byte_at(in, pos) == 0xFF) ++pos;
    if (pos >= n) return std::nullopt;
    const unsigned char marker = byte_at(in, pos);
    if (marker == 0x00 || marker == 0xD8) return std::nullopt;
    // These markers stand alone. Reading a length here would take the bytes of the next segment
    // for one.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      out.append(in.substr(start, pos + 1 - start));
      pos += 1;
      continue;
    }
    if (marker == 0xD9) {
      // The main picture ends here. Whatever follows (an MPO's further pictures, with their own
      // EXIF and GPS) is not the picture and goes.
      out.append(in.substr(start, pos + 1 - start));
      if (pos + 1 < n) removed = true;
      return removed ? std::optional<std::string>(std::move(out)) : std::nullopt;
    }
    if (pos + 3 > n) return std::nullopt;
    // The length counts its own two bytes but not the marker: a length of 16 leaves 14 payload
    // bytes and puts the end at pos + 17.
    const std::size_t length = (std::size_t(byte_at(in, pos + 1)) << 8) | byte_at(in, pos + 2);
    if (length < 2 || pos + 1 + length > n) return std::nullopt;
    const std::size_t end = pos + 1 + length;
    const std::string_view payload = in.substr(pos + 3, length - 2);
    bool drop = marker == 0xE1 || marker == 0xED || marker == 0xFE;
    // APP2 stays only when it holds a colour profile, since losing that would change how the
    // picture looks. 14 is the two length bytes plus the 12-byte identifier, whose final NUL is
    // why the size is spelled out.
    if (marker == 0xE2) drop = !(length >= 14 && payload.substr(0, 12) == std::string_view("ICC_PROFILE\0", 12));
    if (drop) {
      removed = true;
      pos = end;
      continue;
    }
    out.append(in.substr(start, end - start));
    pos = end;
    // Scan data has no length of its own, so skip_scan finds its end. The loop then carries on,
    // because a progressive picture has further tables and scans.
    if (marker == 0xDA) {
      scanned = true;
      const std::size_t scan_end = skip_scan(in, pos);
      out.append(in.substr(pos, scan_end - pos));
      pos = scan_end;
    }
  }
  // The data ran out inside a scan without an end of image: kept as it was, less what was removed.
  if (scanned && removed) return out;
  // Nothing was removed, or the segments ran out before any scan; either way the input stands.
  return std::nullopt;
}

bool png_removed_type(std::string_view type) {
  return type == "eXIf" || type == "tEXt" || type == "iTXt" || type == "zTXt" || type == "tIME";
}

std::optional<std::string> strip_png(std::string_view in) {
  const std::size_t n = in.size();
  std::string out;
  out.reserve(n);
  out.append(kPngSignature);
  std::size_t pos = 8;
  bool removed = false;
  while (n - pos >= 8) {
    // The length field counts only the data; 12 adds length, type and CRC, so 13 data bytes span
    // 25. The sum is 64-bit so that a huge length cannot wrap past the check below. Chunks are
    // copied whole, which keeps their CRCs valid.
    const std::uint64_t span = std::uint64_t(be32(in, pos)) + 12;
    if (span > n - pos) return std::nullopt;
    const std::string_view type = in.substr(pos + 4, 4);
    if (png_removed_type(type)) {
      removed = true;
    } else {
      out.append(in.substr(pos, span));
    }
    pos += span;
    if (type == "IEND") {
      // Bytes after IEND are not copied, so their presence alone makes the output differ from the
      // input.
      if (removed || pos < n) return out;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> strip_webp(std::string_view in) {
  const std::size_t n = in.size();
  // The RIFF size leaves out its own eight-byte header. A file with bytes missing or appended is
  // left as it is.
  if (std::uint64_t(le32(in, 4)) + 8 != n) return std::nullopt;
  std::string out;
  out.reserve(n);
  out.append(in.substr(0, 12));
  std::size_t pos = 12;
  unsigned char clear = 0;
  std::optional<std::size_t> flags_at;
  while (n - pos >= 8) {
    const std::string_view id = in.substr(pos, 4);
    const std::uint64_t size = le32(in, pos + 4);
    // Chunks are padded to an even size and the pad byte is not counted: a size of 5 spans 14
    // bytes.
    const std::uint64_t span = 8 + size + (size & 1);
    if (span > n - pos) return std::nullopt;
    if (id == "EXIF") {
      clear |= 0x08;
    } else if (id == "XMP ") {
      clear |= 0x04;
    } else {
      // Notes where the flags byte lands in the output, not the input, as earlier chunks may have
      // been dropped. With VP8X first, that is 12 + 8 = 20.
      if (id == "VP8X" && size > 0) flags_at = out.size() + 8;
      out.append(in.substr(pos, span));
    }
    pos += span;
    if (pos == n) {
      if (clear == 0) return std::nullopt;
      // VP8X announces EXIF and XMP by flag bits. They are cleared only now because those chunks
      // usually come after VP8X.
      if (flags_at) out[*flags_at] = static_cast<char>(static_cast<unsigned char>(out[*flags_at]) & ~clear);
      const std::uint64_t riff = out.size() - 8;
      if (riff > 0xFFFFFFFFull) return std::nullopt;
      // The RIFF size is rewritten in little-endian order for the shorter file: 1000 output bytes
      // store 992, as E0 03 00 00.
      for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
      return out;
    }
  }
  return std::nullopt;
}

bool is_jpeg(std::string_view b) { return b.size() >= 2 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8; }
bool is_png(std::string_view b) { return b.size() >= 8 && b.substr(0, 8) == kPngSignature; }

}  // namespace

bool is_webp_container(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

bool is_walkable_picture(std::string_view b) { return is_jpeg(b) || is_png(b) || is_webp_container(b); }

std::optional<std::string> strip_image_metadata(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  if (is_jpeg(bytes)) return strip_jpeg(bytes);
  if (is_png(bytes)) return strip_png(bytes);
  if (is_webp_container(bytes)) return strip_webp(bytes);
  return std::nullopt;
}

std::string strip_over_ceiling_text(std::uint64_t byte_count) {
  // The 64 MB in the wording is fixed text and has to follow kMediaStripCeiling if that changes.
  return "a picture of " + std::to_string(mib_rounded_up(byte_count)) +
         " MB is over the 64 MB strip ceiling, so its metadata was left in place";
}

std::string strip_unwalkable_text(std::uint64_t byte_count) {
  return "a picture of " + std::to_string(mib_rounded_up(byte_count)) +
         " MB is in a container this build cannot walk (HEIC, AVIF, GIF or BMP),              so its metadata was left "
         "in place";
}

void log_strip_over_ceiling(std::uint64_t byte_count) {
  write_log_record("media.metadata_strip", LogOutcome::Degraded, strip_over_ceiling_text(byte_count));
}

void log_strip_unwalkable(std::uint64_t byte_count) {
  write_log_record("media.metadata_strip", LogOutcome::Degraded, strip_unwalkable_text(byte_count));
}

}  // namespace vantrel
