/*
 * Parses JSON with a depth cap, readable error text and optional tracking of repeated keys, which
 * the parser itself would accept silently. The depth scan runs first; a parser callback then
 * follows the open containers and notes each repeat with the path of its object.
 */
#include "json_text.h"

#include <cmath>
#include <set>
#include <vector>

namespace vantrel {

namespace {

// Depth of the deepest array or object, stopping early once past `cap`; strings skipped.
bool deeper_than(std::string_view text, std::size_t cap) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // The depth is unsigned, so a stray closing bracket at zero is ignored below instead of
      // wrapping round to a huge depth.
      if (++depth > cap) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string reader_words(const std::string& what) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] parse error at ...";
  // keep the part a person can read.
  auto pos = what.find("] ");
  return pos == std::string::npos ? what : what.substr(pos + 2);
}

}  // namespace

Result<json, std::string> parse_json(std::string_view text, JsonParseOptions options,
                                     std::vector<DuplicateKey>* duplicates) {
  if (deeper_than(text, options.depth_cap))
    return err(std::string("nesting deeper than ") + std::to_string(options.depth_cap) + " levels");
  // One entry for each array or object still open: its path, the key last read in it, and the keys
  // seen so far.
  struct Container {
    std::string path;
    bool is_object = false;
    std::string last_key;
    std::set<std::string> keys;
  };
  std::vector<Container> stack;
  std::vector<DuplicateKey> found;
  json::parser_callback_t cb = nullptr;
  if (options.refuse_duplicate_keys || duplicates) {
    cb = [&](int, json::parse_event_t event, json& parsed) {
      using E = json::parse_event_t;
      switch (event) {
        case E::object_start:
        case E::array_start: {
          std::string path;
          // An array element adds "/-" whatever its index. In {"a":[{"b":1,"b":2}]} the array is
          // "/a" and the inner object "/a/-", so the repeat is recorded as path "/a/-", key "b".
          if (!stack.empty()) path = stack.back().path + (stack.back().is_object ? "/" + stack.back().last_key : "/-");
          stack.push_back({std::move(path), event == E::object_start, {}, {}});
          break;
        }
        case E::object_end:
        case E::array_end:
          if (!stack.empty()) stack.pop_back();
          break;
        case E::key:
          if (!stack.empty()) {
            auto& top = stack.back();
            top.last_key = parsed.get<std::string>();
            if (!top.keys.insert(top.last_key).second) found.push_back({top.path, top.last_key});
          }
          break;
        default: break;
      }
      // Returning true keeps the value; the callback only observes and drops nothing.
      return true;
    };
  }
  try {
    json value = json::parse(text.begin(), text.end(), cb, true);
    // Repeats are judged only after the whole text has parsed, so a syntax error is reported ahead
    // of them. On either failure the caller's list is left untouched.
    if (options.refuse_duplicate_keys && !found.empty()) return err("duplicate field `" + found.front().key + "`");
    if (duplicates) *duplicates = std::move(found);
    return value;
  } catch (const json::exception& e) {
    return err(reader_words(e.what()));
  }
}

bool is_whole_number(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  // 3.0 and 1e300 count as whole, 3.5 does not. Infinity equals its own floor, so the finite test
  // is what excludes it.
  return std::isfinite(d) && std::floor(d) == d;
}

}  // namespace vantrel
