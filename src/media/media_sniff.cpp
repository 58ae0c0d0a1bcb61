/*
 * Tells what a file is from its first bytes and weighs the declared MIME type against that.
 * classify_media_bytes is the way in: it tidies the declaration, refuses script-capable types by
 * name, then has sniff_media_signature test the bytes for programs, script text and known media in
 * that order. Bytes that match nothing become an attachment, the one kind whose declared type is
 * kept. Everything works on constant tables and the arguments, so calls share no changing state.
 */
#include "media/media_sniff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/text.h"

namespace vantrel {

namespace {

// The rows stand in the order of the MediaKind values, because media_kind_row uses the value as an
// index. Each limit is its megabyte figure times 1048576, as in 64 * 1048576 = 67108864; change
// both together.
constexpr std::array<MediaKindRow, 5> kKinds{{
    {MediaKind::Image, "image", 67108864, 64},
    {MediaKind::Video, "video", 536870912, 512},
    {MediaKind::Pdf, "pdf", 134217728, 128},
    {MediaKind::Audio, "audio", 268435456, 256},
    {MediaKind::Attachment, "attachment", 134217728, 128},
}};

// One literal is split after its hex escape because the next letter, E, is itself a hex digit and
// would be read as part of the escape.
const std::array<std::string_view, 8> kProgramSignatures{
    std::string_view("MZ", 2),
    std::string_view("\x7F"
                     "ELF",
                     4),
    std::string_view("#!", 2),
    std::string_view("\xFE\xED\xFA\xCE", 4),
    std::string_view("\xFE\xED\xFA\xCF", 4),
    std::string_view("\xCE\xFA\xED\xFE", 4),
    std::string_view("\xCF\xFA\xED\xFE", 4),
    std::string_view("\xCA\xFE\xBA\xBE", 4),
};

struct ScriptPrefix {
  std::string_view prefix;
  const char* label;
};
// Prefixes must be lower-case ASCII, since they are compared with text that prepared_text has
// lower-cased. The label is worded to fit into the refusal sentence after "That file is".
constexpr std::array<ScriptPrefix, 7> kScriptPrefixes{{
    {"<!doctype html", "an HTML page"},
    {"<html", "an HTML page"},
    {"<svg", "an SVG document"},
    {"<?xml", "an XML document"},
    {"<script", "a script"},
    {"javascript:", "a script"},
    {"powershell", "a script"},
}};

// Codec names are searched for as plain substrings, so a short entry also covers longer names that
// begin with it: "V_MPEG" matches "V_MPEG4/ISO/AVC".
constexpr std::array<std::string_view, 5> kMatroskaVideo{"V_VP8", "V_VP9", "V_AV1", "V_MPEG", "V_THEORA"};
constexpr std::array<std::string_view, 6> kMatroskaAudio{"A_OPUS", "A_VORBIS", "A_AAC", "A_FLAC", "A_MPEG", "A_PCM"};

struct Brand {
  std::string_view brand;
  MediaKind kind;
  const char* mime;
};
// Brands are compared as exactly four characters, so the trailing spaces count. A brand not listed
// here is taken for video/mp4.
constexpr std::array<Brand, 12> kBrands{{
    {"F4A ", MediaKind::Audio, "audio/mp4"},
    {"M4A ", MediaKind::Audio, "audio/mp4"},
    {"M4B ", MediaKind::Audio, "audio/mp4"},
    {"M4P ", MediaKind::Audio, "audio/mp4"},
    {"aac ", MediaKind::Audio, "audio/mp4"},
    {"avis", MediaKind::Image, "image/avif"},
    {"avif", MediaKind::Image, "image/avif"},
    {"heic", MediaKind::Image, "image/heic"},
    {"heix", MediaKind::Image, "image/heic"},
    {"mif1", MediaKind::Image, "image/heic"},
    {"msf1", MediaKind::Image, "image/heic"},
    {"qt  ", MediaKind::Video, "video/quicktime"},
}};

// Declarations accepted for a sniffed type besides the type itself, one way only. The common
// aliases desktops and browsers send are here too, so a real file is not refused for its label.
struct Alias {
  std::string_view sniffed;
  std::string_view declared;
};
// Direction matters: a file sniffed as video/quicktime may be declared video/mp4, but one sniffed
// as video/mp4 may not be declared video/quicktime.
constexpr std::array<Alias, 21> kAliases{{
    {"image/jpeg", "image/jpg"},         {"image/jpeg", "image/pjpeg"},      {"image/png", "image/x-png"},
    {"image/heic", "image/heif"},        {"audio/mpeg", "audio/mpeg3"},      {"audio/mpeg", "audio/mp3"},
    {"audio/flac", "audio/x-flac"},      {"video/quicktime", "video/mp4"},   {"video/mp4", "audio/mp4"},
    {"video/mp4", "audio/x-m4a"},        {"video/mp4", "video/x-m4v"},       {"audio/mp4", "audio/x-m4a"},
    {"video/webm", "video/x-matroska"},  {"video/webm", "audio/x-matroska"}, {"audio/webm", "video/x-matroska"},
    {"audio/webm", "audio/x-matroska"},  {"audio/ogg", "application/ogg"},   {"audio/ogg", "audio/x-opus+ogg"},
    {"audio/ogg", "audio/x-vorbis+ogg"}, {"audio/wav", "audio/x-wav"},       {"audio/wav", "audio/wave"},
}};

bool starts(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

bool find_in_head(std::string_view head, std::string_view id) {
  return head.substr(0, std::min(head.size(), kSniffHead)).find(id) != std::string_view::npos;
}

template <std::size_t N>
bool any_in_head(std::string_view head, const std::array<std::string_view, N>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](std::string_view id) { return find_in_head(head, id); });
}

SniffResult media(MediaKind kind, const char* mime) { return {SniffResult::Is::Media, "", kind, mime}; }

// Video codecs are looked for first, so a file with both picture and sound counts as video.
// Finding no known codec also gives video.
SniffResult sniff_matroska(std::string_view head) {
  if (any_in_head(head, kMatroskaVideo)) return media(MediaKind::Video, "video/webm");
  if (any_in_head(head, kMatroskaAudio)) return media(MediaKind::Audio, "audio/webm");
  return media(MediaKind::Video, "video/webm");
}

SniffResult sniff_ogg(std::string_view head) {
  return find_in_head(head, "theora") ? media(MediaKind::Video, "video/ogg") : media(MediaKind::Audio, "audio/ogg");
}

SniffResult sniff_iso_brand(std::string_view head) {
  // Too short to hold a brand: a clip is the likeliest reading, and nothing is refused for it.
  if (head.size() < 12) return media(MediaKind::Video, "video/mp4");
  // Only the brand at bytes 8 to 11 decides; the list of compatible brands that may follow is not
  // read.
  std::string_view brand = head.substr(8, 4);
  for (const Brand& b : kBrands)
    if (brand == b.brand) return media(b.kind, b.mime);
  return media(MediaKind::Video, "video/mp4");
}

// The first 256 bytes, decoded loosely, leading white space dropped, ASCII lower-cased.
std::u32string prepared_text(std::string_view head) {
  std::string_view s = head.substr(0, std::min<std::size_t>(head.size(), 256));
  std::u32string out;
  bool leading = true;
  while (!s.empty()) {
    text::Decoded d = text::decode_one(s);
    s.remove_prefix(d.len);
    char32_t cp = d.cp < 0 ? text::kReplacement : static_cast<char32_t>(d.cp);
    // Leading white space is skipped so that a page starting with blank lines still meets its
    // prefix. An undecodable byte turns into the replacement character and ends the skipping.
    if (leading && text::is_white_space(cp)) continue;
    leading = false;
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    out.push_back(cp);
  }
  return out;
}

bool text_starts(const std::u32string& t, std::string_view p) {
  if (t.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (t[i] != static_cast<unsigned char>(p[i])) return false;
  return true;
}

// The slash is left out on purpose: prepare_declared_mime allows it at one position only, so
// "a/b/c" is refused.
bool is_mime_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_';
}

bool declared_accepted(const std::string& sniffed, MediaKind kind, const std::string& declared) {
  if (declared == sniffed) return true;
  // A generic octet-stream label says nothing about the content, so it does not contradict a
  // recognised type.
  if (kind != MediaKind::Attachment && (declared == "application/octet-stream" || declared == "binary/octet-stream"))
    return true;
  return std::any_of(kAliases.begin(), kAliases.end(),
                     [&](const Alias& a) { return a.sniffed == sniffed && a.declared == declared; });
}

}  // namespace

const MediaKindRow& media_kind_row(MediaKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::optional<MediaKind> parse_media_kind(std::string_view name) {
  for (const MediaKindRow& r : kKinds)
    if (name == r.name) return r.kind;
  return std::nullopt;
}

const char* write_media_kind(MediaKind kind) { return media_kind_row(kind).name; }

// Programs and script text are tested before any media signature, so neither can come back as an
// attachment. Empty input returns the default result, whose state is Empty.
SniffResult sniff_media_signature(std::string_view head) {
  const std::size_t n = head.size();
  if (n == 0) return {};
  for (std::string_view sig : kProgramSignatures)
    if (starts(head, sig)) return {SniffResult::Is::Program, "", MediaKind::Attachment, ""};
  const std::u32string text = prepared_text(head);
  for (const ScriptPrefix& p : kScriptPrefixes)
    if (text_starts(text, p.prefix)) return {SniffResult::Is::Script, p.label, MediaKind::Attachment, ""};

  // Plain char may be signed, and then the byte 0xFF would read as -1 and never equal 0xFF; hence
  // the cast.
  const auto u = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (n >= 8 && starts(head, std::string_view("\x89PNG\r\n\x1A\n", 8))) return media(MediaKind::Image, "image/png");
  if (n == 1) return media(MediaKind::Attachment, "application/octet-stream");
  if (n >= 3 && u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return media(MediaKind::Image, "image/jpeg");
  if (n >= 6 && (starts(head, "GIF87a") || starts(head, "GIF89a"))) return media(MediaKind::Image, "image/gif");
  if (starts(head, "BM")) return media(MediaKind::Image, "image/bmp");
  // RIFF is a shared container, and the four characters at offset 8 name its content. Anything but
  // WEBP or WAVE is kept as an attachment.
  if (starts(head, "RIFF")) {
    if (n >= 12 && head.substr(8, 4) == "WEBP") return media(MediaKind::Image, "image/webp");
    if (n >= 12 && head.substr(8, 4) == "WAVE") return media(MediaKind::Audio, "audio/wav");
    return media(MediaKind::Attachment, "application/octet-stream");
  }
  if (starts(head, "%PDF-")) return media(MediaKind::Pdf, "application/pdf");
  if (starts(head, std::string_view("\x1A\x45\xDF\xA3", 4))) return sniff_matroska(head);
  if (starts(head, "OggS")) return sniff_ogg(head);
  if (n >= 8 && head.substr(4, 4) == "ftyp") return sniff_iso_brand(head);
  if (starts(head, "fLaC")) return media(MediaKind::Audio, "audio/flac");
  if (starts(head, "ID3")) return media(MediaKind::Audio, "audio/mpeg");
  // An MPEG audio frame starts with eleven set bits. FF FE is a UTF-16 byte-order mark, not a frame.
  if (n >= 2 && u(0) == 0xFF && u(1) >= 0xE0 && u(1) != 0xFE) return media(MediaKind::Audio, "audio/mpeg");
  return media(MediaKind::Attachment, "application/octet-stream");
}

std::optional<std::string> prepare_declared_mime(std::string_view declared) {
  // Without a ";" find gives npos, and min then keeps the whole text. " Image/PNG ; q=1" is cut to
  // " Image/PNG " and ends up as "image/png".
  std::string_view s = declared.substr(0, std::min(declared.size(), declared.find(';')));
  s = text::trim(s);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  if (out.empty() || out.size() > 120) return std::nullopt;
  const std::size_t slash = out.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == out.size()) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i != slash && !is_mime_char(out[i])) return std::nullopt;
  return out;
}

MediaResult<Classified> classify_media_bytes(std::string_view head, const std::optional<std::string>& declared_text) {
  head = head.substr(0, std::min(head.size(), kSniffHead));
  // A malformed declaration is treated like none at all, so it never causes a refusal by itself.
  const std::optional<std::string> declared = declared_text ? prepare_declared_mime(*declared_text) : std::nullopt;
  // Judged on the declaration alone, before the bytes: a file declared image/svg+xml is refused
  // even when it holds a PNG.
  if (declared && (declared->find("javascript") != std::string::npos || *declared == "text/html" ||
                   *declared == "image/svg+xml" || *declared == "application/xhtml+xml"))
    return err(media_error("media_active_content_rejected",
                           "That file is a document that can run script, and a board never stores one."));
  SniffResult s = sniff_media_signature(head);
  switch (s.is) {
    case SniffResult::Is::Empty:
      return err(media_error("media_asset_empty", "That file has no bytes in it, so there is nothing to store."));
    case SniffResult::Is::Program:
      return err(media_error("media_active_content_rejected",
                             "That file is a program, and Vantrel does not store programs, whatever they are named."));
    case SniffResult::Is::Script:
      return err(media_error("media_active_content_rejected",
                             "That file is " + s.label + ", which can run script, so a board never stores one."));
    case SniffResult::Is::Media: break;
  }
  if (!declared) return Classified{s.kind, s.mime};
  // Unrecognised bytes may carry a label such as text/plain, which is then stored as given. A
  // label claiming a picture, video, sound or PDF is refused, because the tests above would have
  // recognised a usual file of that type.
  if (s.kind == MediaKind::Attachment) {
    if (starts(*declared, "image/") || starts(*declared, "video/") || starts(*declared, "audio/") ||
        *declared == "application/pdf")
      return err(media_error(
          "media_mime_signature_mismatch",
          "That file says it is " + *declared + ", but its contents are not. VanTrel goes by the contents."));
    return Classified{s.kind, *declared};
  }
  if (!declared_accepted(s.mime, s.kind, *declared))
    return err(media_error(
        "media_mime_signature_mismatch",
        "That file says it is " + *declared + ", but its contents are " + s.mime + ". VanTrel goes by the contents."));
  // The sniffed type is stored, not the accepted alias: a JPEG declared image/jpg is recorded as
  // image/jpeg. Reads pass the recorded type back through this function, where it then matches
  // exactly.
  return Classified{s.kind, s.mime};
}

}  // namespace vantrel
