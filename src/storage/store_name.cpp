/*
 * Decides whether a name may be used for a file in the store folder and words the refusal when it
 * may not. Names are checked byte by byte against a small ASCII set, then against the app's own
 * files; the quoting helpers make an offending name or character printable inside the sentence.
 */
#include "storage/store_name.h"

#include <algorithm>
#include <cstdio>

namespace vantrel {

namespace {

constexpr const char* kAppOwnNames[] = {
    "runtime.lock",
    "shell.log",
    "shell.1.log",
    "vantrel-root.txt",
    "vantrel-media-source.txt",
    "media-v1",
    "media-v1.incoming",
    "vantrel-outside-copies.txt",
};

std::string escaped(const std::string& text, char quote) {
  std::string out;
  // Read as unsigned so that bytes of 0x80 and above miss the control-character test and pass
  // through unchanged, which keeps UTF-8 characters whole.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

bool allowed(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// The whole UTF-8 character starting at `i` (one byte when the byte does not start one).
std::string char_at(const std::string& s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return s.substr(i, std::min(n, s.size() - i));
}

}  // namespace

std::string quote_text(const std::string& text) { return "\"" + escaped(text, '"') + "\""; }
std::string quote_char(const std::string& utf8_char) { return "'" + escaped(utf8_char, '\'') + "'"; }

bool is_app_own_name(const std::string& name) {
  for (const char* own : kAppOwnNames)
    if (name == own) return true;
  return false;
}

Result<Unit, std::string> check_store_name(const std::string& name) {
  if (name.empty()) return err(std::string("a store name cannot be empty"));
  if (name.find('/') != std::string::npos)
    return err("the store name " + quote_text(name) + " names a folder, and store names are flat");
  if (name.size() > kStoreNameMaxBytes) return err(std::string("that store name is longer than a file name can be"));
  if (name == "." || name == "..") return err(std::string("a store name cannot be a directory hop"));
  // Refused anywhere in the name, so "a..b" fails although both dots are allowed characters.
  if (name.find("..") != std::string::npos) return err("the store name " + quote_text(name) + " contains a parent hop");
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The scan stops at the first refused byte, and everything before it is ASCII, so in valid
    // UTF-8 that byte starts a character and char_at can quote it whole.
    if (!allowed(static_cast<unsigned char>(name[i])))
      return err("the store name " + quote_text(name) + " carries " + quote_char(char_at(name, i)) +
                 ", which is not one of A-Z a-z 0-9 . - _");
  }
  if (is_app_own_name(name))
    return err("the store name " + quote_text(name) + " is one of VanTrel's own files, not a store file");
  return Unit{};
}

}  // namespace vantrel
