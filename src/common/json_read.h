#pragma once
// Reading JSON that comes from outside (files, peers): through parse_json (json_text.h), in
// time linear in the text and with a depth cap, because a deeply nested value overflows the
// stack of the recursive code that copies, prints and frees it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

using json = nlohmann::ordered_json;

inline constexpr int kDefaultJsonDepth = 64;

// The parsed value, or nothing when the text is not JSON or nests deeper than `max_depth`.
std::optional<json> parse_json_capped(std::string_view text, int max_depth = kDefaultJsonDepth);

// Page text is UTF-16 and may hold a lone surrogate (half of a pair, for example where a text
// was cut), which JSON writes as an escape such as "\ud800" and which a UTF-8 reader cannot
// take. Answers the text with every escape of a lone surrogate inside a string replaced by
// "\ufffd", as the page's own UTF-8 encoder would replace it; nothing when there is none, so
// the usual call is not copied.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text);

// Makes every string (keys included) of a value valid UTF-8, replacing bad bytes with U+FFFD,
// so the value can always be serialised for the page.
void make_strings_valid(json& value);

// Longest piece of a wrongly typed string quoted back in a refusal.
inline constexpr std::size_t kQuotedValueMax = 80;

// A value as every refusal of a wrong type names it: null, boolean `true`, integer `5`,
// floating point `1.5`, string "..." (its first 80 bytes, then "…"), sequence, map.
std::string describe_json_value(const json& v);

}  // namespace vantrel
