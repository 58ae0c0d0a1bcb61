#pragma once
// UTF-8 checks for bytes that come from files, paths and the page. Paths on this system are
// bytes; whatever is shown to the page or put into JSON must be valid text first (the JSON
// writer refuses anything else).
#include <string>
#include <string_view>

namespace vantrel {

bool is_valid_utf8(std::string_view bytes);
// Every invalid sequence becomes U+FFFD (one per maximal ill-formed subpart).
std::string to_valid_utf8(std::string_view bytes);
// Removes Unicode white space (the White_Space property) at both ends. Invalid bytes are
// never white space.
std::string_view trim_unicode_space(std::string_view text);
// Counts Unicode scalar values of valid text (each invalid byte counts as one).
std::size_t count_chars(std::string_view text);

}  // namespace vantrel
