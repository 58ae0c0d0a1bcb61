#pragma once
// Parsing JSON that comes from files or the page: never throws, caps the nesting depth
// (deep nesting overflows the stack in recursive copies and printers), and can refuse a key
// repeated inside one object.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantrel {

using json = nlohmann::ordered_json;

// Deep enough for any board this app writes, far below what overflows a thread's stack.
inline constexpr std::size_t kJsonDepthCap = 512;

struct JsonParseOptions {
  std::size_t depth_cap = kJsonDepthCap;
  bool refuse_duplicate_keys = false;
};

// A key given twice inside one object. `where` names the object: "" for the top level, then
// "/" and the key for each object member on the way and "/-" for each array element
// ("/identity", "/recents/-").
struct DuplicateKey {
  std::string where;
  std::string key;
};

// The value, or the reader's own words for what is wrong ("syntax error at byte 3: ...",
// "nesting deeper than 512 levels", "duplicate field `id`"). Without refusing them, repeated
// keys keep their last value and, when `duplicates` is given, are listed there.
Result<json, std::string> parse_json(std::string_view text, JsonParseOptions options = {},
                                     std::vector<DuplicateKey>* duplicates = nullptr);

// True for a JSON number that is a whole number (no fraction), given as an integer or as a
// float with no fractional part.
bool is_whole_number(const json& v);

}  // namespace vantrel
