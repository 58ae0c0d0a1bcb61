/*
 * Reads and writes UTF-8 one scalar at a time and, on top of a single strict decoder, checks,
 * repairs and trims text. Loops that go on past a decoded piece advance by the length the decoder
 * answers, which is at least 1 even for invalid bytes, so they end on any input. The ASCII helpers
 * and the number readers work byte by byte, and nothing here keeps state between calls.
 */
#include "common/text.h"

namespace vantrel::text {

Decoded decode_one(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {static_cast<std::int32_t>(b0), 1};
  std::size_t need = 0;
  unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  std::int32_t cp = 0;
  // Bytes 0x80 to 0xBF can only continue a sequence, and 0xC0 and 0xC1 could only start overlong
  // forms of ASCII.
  if (b0 < 0xC2) {
    return {-1, 1};
  } else if (b0 < 0xE0) {
    need = 1;
    cp = static_cast<std::int32_t>(b0 & 0x1F);
  } else if (b0 < 0xF0) {
    need = 2;
    cp = static_cast<std::int32_t>(b0 & 0x0F);
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 < 0xF5) {
    need = 3;
    cp = static_cast<std::int32_t>(b0 & 0x07);
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {-1, 1};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n) return {-1, i};
    const unsigned b = p[i];
    const unsigned l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    // The length covers the bytes accepted so far but not the offending one, which the caller then
    // decodes afresh: E2 41 answers -1 with length 1, and the "A" survives.
    if (b < l || b > h) return {-1, i};
    // Each further byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
    cp = (cp << 6) | static_cast<std::int32_t>(b & 0x3F);
  }
  return {cp, need + 1};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    Decoded d = decode_one(s);
    if (d.cp < 0) return false;
    s.remove_prefix(d.len);
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Decoded d = decode_one(s);
    if (d.cp < 0)
      append_utf8(out, kReplacement);
    else
      out.append(s.data(), d.len);
    s.remove_prefix(d.len);
  }
  return out;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

void trim_in_place(std::string& s) {
  const std::string_view kept = trim(s);
  // The kept view points into `s`, so its offset is taken before the text changes. The tail goes
  // first because the new length is counted from the old beginning.
  const std::size_t start = static_cast<std::size_t>(kept.data() - s.data());
  s.resize(start + kept.size());
  s.erase(0, start);
}

std::string_view trim(std::string_view s) {
  // From the front, scalar by scalar.
  while (!s.empty()) {
    Decoded d = decode_one(s);
    if (d.cp < 0 || !is_white_space(static_cast<char32_t>(d.cp))) break;
    s.remove_prefix(d.len);
  }
  // From the back: find the start of the last scalar (at most 4 bytes back).
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Decoded d = decode_one(s.substr(start));
    // The scalar must reach exactly to the end. For the bytes 20 80 the step back lands on the
    // space, which decodes to length 1 of 2, so trimming stops and the stray 80 stays.
    if (d.cp < 0 || d.len != s.size() - start || !is_white_space(static_cast<char32_t>(d.cp))) break;
    s.remove_suffix(d.len);
  }
  return s;
}

namespace {
char lower_of(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_of(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_of(a[i]) != lower_of(b[i])) return false;
  return true;
}

bool is_decimal_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_lower_hex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!is_decimal_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With v
    // at 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers
    // the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint16_t> parse_u16(std::string_view s) {
  // Counts the digits without the sign, leading zeros included: "+00080" has five and gives 80,
  // while "000080" has six and is refused although its value fits.
  const std::size_t digits = s.size() - (!s.empty() && s.front() == '+');
  const std::optional<std::uint64_t> v = parse_decimal(s);
  if (!v || digits > 5 || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

}  // namespace vantrel::text
