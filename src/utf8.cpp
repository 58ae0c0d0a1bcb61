/*
 * Walks byte strings one scalar at a time to validate, repair, trim and count UTF-8. The public
 * functions share one strict decoder that answers either a scalar's length or zero with the number
 * of bytes to skip, so they agree on what counts as well formed.
 */
#include "utf8.h"

#include <cstdint>

namespace vantrel {

namespace {

// Decodes one scalar at `i`; answers its length in bytes, or 0 for an ill-formed start, with
// `bad_len` the length of the maximal ill-formed subpart to replace.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad_len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // At least one, so callers that skip by it always move forward.
  bad_len = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    // A smaller second byte would encode a value below 0x800, which fits in two bytes.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    // Keeps the result at or below U+10FFFF.
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    cp = (cp << 6) | (t & 0x3F);
    // For E2 82 41 the second byte passes and this becomes 2, then 41 fails, so to_valid_utf8
    // replaces two bytes with one mark and reads 41 afresh.
    bad_len = k + 1;
  }
  return need + 1;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = decode_one(bytes, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = decode_one(bytes, i, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  char32_t cp;
  std::size_t bad;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = decode_one(text, start, cp, bad);
    if (n == 0 || !is_space(cp)) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last scalar (at most 4 bytes back).
    std::size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    std::size_t n = decode_one(text, k, cp, bad);
    // Unless the scalar ends exactly at the current end, the last bytes are stray and trimming
    // stops.
    if (n == 0 || k + n != end || !is_space(cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t n = decode_one(text, i, cp, bad);
    i += n == 0 ? bad : n;
  }
  return count;
}

}  // namespace vantrel
