#pragma once
// UTF-8 text as the native side meets it: paths and page strings may carry bytes that are not
// valid UTF-8, and whatever reaches the page, the log or a JSON answer must be valid text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at the start of `s` (not empty). Answers the value and the bytes it
// took; an invalid sequence answers -1 and the length of its maximal invalid prefix (at least 1),
// so each invalid stretch becomes one U+FFFD, as the Unicode standard recommends.
struct Decoded {
  std::int32_t cp;  // -1 when invalid
  std::size_t len;
};
Decoded decode_one(std::string_view s);

void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view s);
// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

bool is_white_space(char32_t cp);  // the Unicode White_Space property
bool is_control(char32_t cp);      // U+0000..U+001F and U+007F..U+009F

// Drops Unicode white space at both ends; invalid bytes are kept as they are.
std::string_view trim(std::string_view s);
// The same on the text itself, without a copy of what stays.
void trim_in_place(std::string& s);

// Protocol words (header names, schemes) compare without regard to ASCII case; other bytes
// are compared and kept as they are.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// True for a text of ASCII digits only, at least one.
bool is_decimal_digits(std::string_view s);
// True for a text of 0-9 and a-f only, at least one: digests and identities as written here.
bool is_lower_hex(std::string_view s);
// The one reader of unsigned decimal numbers in outside text (headers, ports, sequence
// numbers): at most one leading "+", then ASCII digits only, within 64 bits. Nothing for
// anything else (empty, a lone sign, another character, an overflow).
std::optional<std::uint64_t> parse_decimal(std::string_view s);
// The same for the 16-bit numbers of ports and HTTP statuses: one to five digits after the
// optional "+", at most 65535.
std::optional<std::uint16_t> parse_u16(std::string_view s);

}  // namespace vantrel::text
