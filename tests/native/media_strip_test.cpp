/*
 * Builds tiny JPEG, PNG and WebP files byte by byte and compares what strip_image_metadata returns
 * with the same file built without its metadata. The helpers wrap payloads in each container's
 * framing, so an expected output carries its own correct lengths. An empty result means the input
 * is to be left as it is, either because there is nothing to remove or because it cannot be walked
 * to its end.
 */
#include "media/media_strip.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// The length is big-endian and counts its own two bytes but not the marker: a 16-byte payload
// gives 18, written 00 12.
std::string seg(int marker, const std::string& payload) {
  const std::size_t len = payload.size() + 2;
  std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
  return s + payload;
}
const std::string kSoi("\xFF\xD8", 2), kEoi("\xFF\xD9", 2);
// The explicit size keeps the bytes after the embedded zeros; a plain literal would end at the
// first one.
const std::string kExif = seg(0xE1, std::string("Exif\0\0GPS 51N 0W", 16));
const std::string kIcc = seg(0xE2, std::string("ICC_PROFILE\0\x01\x01profile", 21));
const std::string kMpf = seg(0xE2, std::string("MPF\0table", 9));
const std::string kApp0 = seg(0xE0, std::string("JFIF\0\x01\x01", 7));
const std::string kDqt = seg(0xDB, std::string(65, '\x01'));
const std::string kSos = seg(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
// Entropy-coded data with a stuffed FF, a restart marker and fill bytes before the end.
const std::string kScan = std::string("\x12\x34\xFF\x00\x56\xFF\xD0\x78\x9A", 9);

std::string jpeg(const std::string& segments, const std::string& tail = "") {
  return kSoi + segments + kSos + kScan + kEoi + tail;
}

// A PNG length counts only the data, not the type or the CRC. The CRC bytes here are fixed text,
// so the cases hold only while the walker does not verify checksums.
std::string chunk(const std::string& type, const std::string& data) {
  const std::size_t n = data.size();
  std::string s{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n)};
  return s + type + data + "CRC!";
}
const std::string kPngSig("\x89PNG\r\n\x1A\n", 8);

std::string le(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// RIFF pads odd data with a zero that the size field leaves out: "gps" is stored with size 3 but
// takes four bytes after its header.
std::string webp_chunk(const std::string& id, const std::string& data) {
  return id + le(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
// The RIFF size covers the "WEBP" tag and the chunks, but not the eight bytes before it, hence the
// 4.
std::string webp(const std::string& chunks) {
  return "RIFF" + le(static_cast<std::uint32_t>(chunks.size() + 4)) + "WEBP" + chunks;
}

}  // namespace

TEST(MediaStrip, JpegLosesWhereItWasTakenAndKeepsThePicture) {
  const std::string kept = kApp0 + kIcc + kDqt;
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::string mpo_tail = jpeg(kExif);
  // ICC and MPF both use marker E2, so the start of the payload has to decide which of them stays.
  const Case cases[] = {
      {jpeg(kApp0 + kExif + kDqt), jpeg(kApp0 + kDqt)},
      {jpeg(kApp0 + kIcc + kMpf + kDqt), jpeg(kApp0 + kIcc + kDqt)},
      {jpeg(kApp0 + seg(0xFE, "a comment") + seg(0xED, "Photoshop 3.0") + kIcc + kDqt), jpeg(kApp0 + kIcc + kDqt)},
      {jpeg(kept), std::nullopt},          // nothing to remove: unchanged
      {jpeg(kept, mpo_tail), jpeg(kept)},  // the MPO's second picture goes with its GPS
      {jpeg(kApp0 + kExif, "\0\0"), jpeg(kApp0)},
      {kSoi + kApp0 + kExif.substr(0, 8), std::nullopt},  // truncated segment: unchanged
      {kSoi + kApp0 + kExif, std::nullopt},               // no scan at all: unchanged
      {std::string("\xFF\xD8", 2), std::nullopt},
      {kSoi + "\x00\x01" + kExif, std::nullopt},
  };
  for (const Case& c : cases) {
    auto out = strip_image_metadata(c.in);
    // Comparing presence first makes a missing or unexpected result a failure without
    // dereferencing an empty optional.
    EXPECT_EQ(out.has_value(), c.out.has_value());
    if (out && c.out) {
      EXPECT_EQ(*out, *c.out);
    }
  }
}

TEST(MediaStrip, PngLosesTextChunksAndBytesAfterTheEnd) {
  const std::string ihdr = chunk("IHDR", std::string(13, '\x01')), idat = chunk("IDAT", "pixels"),
                    iend = chunk("IEND", "");
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {kPngSig + ihdr + chunk("tEXt", "GPS\0here") + idat + iend, kPngSig + ihdr + idat + iend},
      {kPngSig + ihdr + chunk("eXIf", "exif") + chunk("iTXt", "x") + chunk("zTXt", "y") + chunk("tIME", "t") + idat +
           iend,
       kPngSig + ihdr + idat + iend},
      {kPngSig + ihdr + idat + iend + std::string(10, 'z'), kPngSig + ihdr + idat + iend},
      {kPngSig + ihdr + idat + iend, std::nullopt},
      {kPngSig + ihdr + chunk("tEXt", "x") + idat, std::nullopt},  // no IEND
      {kPngSig + ihdr + chunk("tEXt", "x").substr(0, 9), std::nullopt},
  };
  for (const Case& c : cases) {
    auto out = strip_image_metadata(c.in);
    EXPECT_EQ(out.has_value(), c.out.has_value());
    if (out && c.out) {
      EXPECT_EQ(*out, *c.out);
    }
  }
}

TEST(MediaStrip, WebpLosesExifAndXmpAndMendsFlagsAndSize) {
  const std::string vp8 = webp_chunk("VP8 ", "frame");
  // A VP8X payload is ten bytes with the flags first. Bit 08 announces EXIF and bit 04 announces
  // XMP, so 0C claims both.
  const auto vp8x = [](char flags) { return webp_chunk("VP8X", std::string(1, flags) + std::string(9, '\0')); };
  auto both = strip_image_metadata(webp(vp8x('\x0C') + vp8 + webp_chunk("EXIF", "gps") + webp_chunk("XMP ", "xmp")));
  ASSERT_TRUE(both);
  // The comparison also covers the RIFF size, which has to shrink from 60 to 36 when the two
  // 12-byte chunks go.
  EXPECT_EQ(*both, webp(vp8x('\0') + vp8));
  auto exif = strip_image_metadata(webp(vp8x('\x0C') + vp8 + webp_chunk("EXIF", "gps")));
  ASSERT_TRUE(exif);
  // Only the flag of a chunk kind that was removed is cleared, so 0C becomes 04.
  EXPECT_EQ(*exif, webp(vp8x('\x04') + vp8));
  EXPECT_FALSE(strip_image_metadata(webp(vp8x('\0') + vp8)));
  // One byte past the declared RIFF size is enough to leave the file alone, even though it holds
  // an EXIF chunk.
  std::string off_by_one = webp(vp8x('\x08') + vp8 + webp_chunk("EXIF", "gps")) + "x";
  EXPECT_FALSE(strip_image_metadata(off_by_one));
}

TEST(MediaStrip, OtherContainersAreNotWalked) {
  EXPECT_FALSE(strip_image_metadata("GIF89a...."));
  EXPECT_FALSE(is_walkable_picture("GIF89a...."));
  EXPECT_FALSE(is_walkable_picture("BM...."));
  // The leading signature is enough here, though the same two bytes give the stripper nothing to
  // return.
  EXPECT_TRUE(is_walkable_picture(kSoi));
  EXPECT_TRUE(is_walkable_picture(webp("")));
}

TEST(MediaStrip, TheTwoLogTextsAreExact) {
  // Sizes round up to whole megabytes: 67108865 is one byte over 64 MB and reads as 65, and a
  // single byte reads as 1.
  EXPECT_EQ(strip_over_ceiling_text(67108865),
            "a picture of 65 MB is over the 64 MB strip ceiling, so its metadata was left in place");
  EXPECT_EQ(strip_unwalkable_text(1),
            "a picture of 1 MB is in a container this build cannot walk (HEIC, AVIF, GIF or BMP),              so its "
            "metadata was left in place");
}
