// Content types of page files. WebKit refuses a module script served under anything but a
// JavaScript type, and a style sheet under anything but text/css, so the table is exact.
#include "shell/mime.h"

#include <array>
#include <string>

namespace vantrel::shell {
namespace {

// Picks a content type from what follows the last dot in a path's last segment. The extension is
// folded to lower case and compared with a constant table row by row, and a path with no match
// gets the general binary type.
struct MimeRow {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
};

constexpr std::array kMimeTable{
    MimeRow{"html", "text/html"},       MimeRow{"htm", "text/html"},         MimeRow{"js", "text/javascript"},
    MimeRow{"mjs", "text/javascript"},  MimeRow{"css", "text/css"},          MimeRow{"json", "application/json"},
    MimeRow{"map", "application/json"}, MimeRow{"wasm", "application/wasm"}, MimeRow{"svg", "image/svg+xml"},
    MimeRow{"png", "image/png"},        MimeRow{"jpg", "image/jpeg"},        MimeRow{"jpeg", "image/jpeg"},
    MimeRow{"gif", "image/gif"},        MimeRow{"webp", "image/webp"},       MimeRow{"avif", "image/avif"},
    MimeRow{"ico", "image/x-icon"},     MimeRow{"mp3", "audio/mpeg"},        MimeRow{"wav", "audio/wav"},
    MimeRow{"ogg", "audio/ogg"},        MimeRow{"oga", "audio/ogg"},         MimeRow{"opus", "audio/ogg"},
    MimeRow{"m4a", "audio/mp4"},        MimeRow{"aac", "audio/aac"},         MimeRow{"flac", "audio/flac"},
    MimeRow{"weba", "audio/webm"},      MimeRow{"mp4", "video/mp4"},         MimeRow{"webm", "video/webm"},
    MimeRow{"woff", "font/woff"},       MimeRow{"woff2", "font/woff2"},      MimeRow{"ttf", "font/ttf"},
    MimeRow{"otf", "font/otf"},         MimeRow{"txt", "text/plain"},        MimeRow{"md", "text/markdown"},
    MimeRow{"xml", "application/xml"},  MimeRow{"pdf", "application/pdf"},
};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/readme"
  // leaves "readme", which has no extension.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A trailing dot, as in "notes.", would leave an empty extension, so it is answered like a name
  // without a dot.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Only A to Z are folded, whatever the locale: "LOGO.PNG" gives "png".
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const MimeRow& row : kMimeTable) {
    // The returned view points at a string literal in the table, not at ext, so it stays valid
    // after this call.
    if (row.extension == ext) return row.type;
  }
  return "application/octet-stream";
}

}  // namespace vantrel::shell
