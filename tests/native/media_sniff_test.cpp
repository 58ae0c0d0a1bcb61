/*
 * Feeds short file heads to the type detection and compares the answers with tables of expected
 * results. sniff_media_signature judges the bytes alone and yields empty, program, script or media
 * with a MIME type; classify_media_bytes also takes a declared type and returns either the type to
 * store or an error with a code and a sentence. One loop walks each table, so a new case is a new
 * row.
 */
#include "media/media_sniff.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {
// Takes ints because braces forbid narrowing, and a value such as 0xFF does not fit a signed char;
// the cast below keeps its low 8 bits. Zero bytes are kept too, where a plain literal turned into
// a string would end at the first one.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}
const std::string kPng = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + std::string(8, '\0');
}  // namespace

TEST(MediaSniff, SignaturesDecideKindAndMime) {
  struct Case {
    std::string head;
    SniffResult::Is is;
    const char* mime;
  };
  // Rows with zero bytes inside the head give std::string an explicit length: 4 size bytes, ftyp
  // and a 4-byte brand make 12. Literals are split after \x18 and \x7F because a hex escape
  // swallows every hex digit that follows, and f and E are such digits. For WebM heads, A_OPUS
  // alone means audio, while V_VP9 beside it, or no codec name at all, gives video.
  const Case cases[] = {
      {"", SniffResult::Is::Empty, ""},
      {"MZ\x90", SniffResult::Is::Program, ""},
      {"\x7F"
       "ELF....",
       SniffResult::Is::Program, ""},
      {"#!/bin/sh\n", SniffResult::Is::Program, ""},
      {bytes({0xCA, 0xFE, 0xBA, 0xBE}), SniffResult::Is::Program, ""},
      {"   <HTML><body>", SniffResult::Is::Script, ""},
      {"\xEF\xBB\xBF<html>", SniffResult::Is::Media, "application/octet-stream"},  // a BOM is no white space
      {kPng, SniffResult::Is::Media, "image/png"},
      {"x", SniffResult::Is::Media, "application/octet-stream"},
      {bytes({0xFF, 0xD8, 0xFF, 0xE0}), SniffResult::Is::Media, "image/jpeg"},
      {"GIF89a......", SniffResult::Is::Media, "image/gif"},
      {"BM", SniffResult::Is::Media, "image/bmp"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), SniffResult::Is::Media, "image/webp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), SniffResult::Is::Media, "audio/wav"},
      {std::string("RIFF\x10\0\0\0AVI LIST", 16), SniffResult::Is::Media, "application/octet-stream"},
      {"%PDF-1.7", SniffResult::Is::Media, "application/pdf"},
      {bytes({0x1A, 0x45, 0xDF, 0xA3}) + "....A_OPUS", SniffResult::Is::Media, "audio/webm"},
      {bytes({0x1A, 0x45, 0xDF, 0xA3}) + "....A_OPUS..V_VP9", SniffResult::Is::Media, "video/webm"},
      {bytes({0x1A, 0x45, 0xDF, 0xA3}) + "........", SniffResult::Is::Media, "video/webm"},
      {"OggS....theora", SniffResult::Is::Media, "video/ogg"},
      {"OggS....OpusHead", SniffResult::Is::Media, "audio/ogg"},
      {std::string("\0\0\0\x18"
                   "ftypqt  ",
                   12),
       SniffResult::Is::Media, "video/quicktime"},
      {std::string("\0\0\0\x18"
                   "ftypM4A ",
                   12),
       SniffResult::Is::Media, "audio/mp4"},
      {std::string("\0\0\0\x18"
                   "ftypheic",
                   12),
       SniffResult::Is::Media, "image/heic"},
      {std::string("\0\0\0\x18"
                   "ftypavif",
                   12),
       SniffResult::Is::Media, "image/avif"},
      {std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       SniffResult::Is::Media, "video/mp4"},
      {std::string("\0\0\0\x18"
                   "ftypis",
                   10),
       SniffResult::Is::Media, "video/mp4"},  // too short for a brand
      {"fLaC\0\0\0\"", SniffResult::Is::Media, "audio/flac"},
      {"ID3\x04", SniffResult::Is::Media, "audio/mpeg"},
      {bytes({0xFF, 0xF3}), SniffResult::Is::Media, "audio/mpeg"},
      {bytes({0xFF, 0xFE, 'a', 0}), SniffResult::Is::Media, "application/octet-stream"},  // UTF-16 text, no frame
      {"plain words", SniffResult::Is::Media, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SniffResult r = sniff_media_signature(c.head);
    EXPECT_EQ(static_cast<int>(r.is), static_cast<int>(c.is)) << c.head;
    // The mime field is left blank in the rows for other results and is not compared there.
    if (c.is == SniffResult::Is::Media) {
      EXPECT_EQ(r.mime, c.mime) << c.head;
    }
  }
  EXPECT_EQ(sniff_media_signature("   <HTML>").label, "an HTML page");
  EXPECT_EQ(sniff_media_signature("<svg xmlns=").label, "an SVG document");
}

TEST(MediaSniff, CodecSearchStaysInsideTheHead) {
  // 4 signature bytes, 65526 dots and the 6 characters of A_OPUS make exactly 65536 bytes, so the
  // codec name ends on the last byte of the head. One byte less leaves A_OPU, which no longer
  // counts, and the answer falls back to video/webm.
  std::string mkv = bytes({0x1A, 0x45, 0xDF, 0xA3}) + std::string(65536 - 4 - 6, '.') + "A_OPUS";
  EXPECT_EQ(sniff_media_signature(mkv).mime, "audio/webm");
  EXPECT_EQ(sniff_media_signature(mkv.substr(0, mkv.size() - 1)).mime, "video/webm");
}

TEST(MediaSniff, DeclarationsAreClaimsCheckedAgainstContent) {
  // An empty code means the row expects success, and the last field is then the MIME type;
  // otherwise it is the whole error sentence.
  struct Case {
    std::string head;
    std::optional<std::string> declared;
    const char* code;  // "" when stored
    const char* mime_or_sentence;
  };
  // The rows also fix the order of the checks: empty content declared as text/html is refused as
  // active content, not as empty, and a program declared as image/png is refused as a program. On
  // success the detected type wins over the declared one, but unrecognised bytes such as "words"
  // take on text/plain. Tolerance can be one-sided: QuickTime content may be declared video/mp4,
  // while MP4 content declared video/quicktime is a mismatch.
  const Case cases[] = {
      {kPng, "image/png; charset=x", "", "image/png"},
      {kPng, "IMAGE/JPEG", "media_mime_signature_mismatch",
       "That file says it is image/jpeg, but its contents are image/png. VanTrel goes by the contents."},
      {kPng, std::string(200, 'a'), "", "image/png"},
      {kPng, "image/x-png", "", "image/png"},
      {kPng, "binary/octet-stream", "", "image/png"},
      {"words", "text/plain", "", "text/plain"},
      {"words", "video/mp4", "media_mime_signature_mismatch",
       "That file says it is video/mp4, but its contents are not. VanTrel goes by the contents."},
      {"", "text/html", "media_active_content_rejected",
       "That file is a document that can run script, and a board never stores one."},
      {"", std::nullopt, "media_asset_empty", "That file has no bytes in it, so there is nothing to store."},
      {"#!x", "image/png", "media_active_content_rejected",
       "That file is a program, and Vantrel does not store programs, whatever they are named."},
      {"<svg>", std::nullopt, "media_active_content_rejected",
       "That file is an SVG document, which can run script, so a board never stores one."},
      {std::string("\0\0\0\x18"
                   "ftypqt  ",
                   12),
       "video/mp4", "", "video/quicktime"},
      {std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       "video/quicktime", "media_mime_signature_mismatch",
       "That file says it is video/quicktime, but its contents are video/mp4. VanTrel goes by the contents."},
      {std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       "audio/x-m4a", "", "video/mp4"},
      {bytes({0x1A, 0x45, 0xDF, 0xA3}) + "A_OPUS", "video/x-matroska", "", "audio/webm"},
      {"OggS....", "application/ogg", "", "audio/ogg"},
      {"ID3", "audio/mp3", "", "audio/mpeg"},
      {"x", "application/javascript", "media_active_content_rejected",
       "That file is a document that can run script, and a board never stores one."},
  };
  for (const Case& c : cases) {
    auto r = classify_media_bytes(c.head, c.declared);
    if (*c.code == '\0') {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a success.
      ASSERT_TRUE(r.ok()) << c.head << " " << r.error().code;
      EXPECT_EQ(r->mime, c.mime_or_sentence);
    } else {
      ASSERT_FALSE(r.ok()) << c.head;
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().sentence, c.mime_or_sentence);
    }
  }
}
