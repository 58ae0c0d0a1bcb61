#pragma once
// Strict Base64 (standard alphabet, "=" padding to a multiple of four, no other character,
// unused low bits of the last symbol zero). Anything else is refused, never guessed at.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

std::optional<std::string> decode_base64_strict(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace vantrel
