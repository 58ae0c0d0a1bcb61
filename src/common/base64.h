#pragma once
// Strict Base64 (standard alphabet, "=" padding to a multiple of four, no other character,
// unused low bits of the last symbol zero). Anything else is refused, never guessed at.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

std::optional<std::string> decode_base64_strict(std::string_view text);
// The same, into the text's own buffer (each three bytes are written where their four symbols
// were read), so a text of hundreds of megabytes is decoded without a second buffer beside it.
// False, and the text left unusable, when it is not strict Base64.
bool decode_base64_in_place(std::string& text);
std::string encode_base64(std::string_view bytes);

}  // namespace vantrel
