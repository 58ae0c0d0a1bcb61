/*
 * Prepares outside JSON for use and makes values fit to send or quote. Lone surrogate escapes are
 * repaired in the raw text, before a parser sees them, whereas bad UTF-8 is repaired in the
 * finished value. Both repairs leave sound input as it is.
 */
#include "common/json_read.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "common/json_text.h"
#include "common/text.h"

namespace vantrel {

namespace {

// The value of four hexadecimal digits at `at`, or -1.
int hex4(std::string_view text, std::size_t at) {
  // Digits cut off by the end of the text count as malformed, so callers need no length check of
  // their own.
  if (at + 4 > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in `out` already
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    // A malformed escape gives -1, which lies below the surrogate range and is stepped over like
    // any other, left for the parser to judge.
    const int unit = i + 1 < text.size() && text[i + 1] == 'u' ? hex4(text, i + 2) : -1;
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;  // any other escape, the next character included
      continue;
    }
    if (unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const int low = hex4(text, i + 8);
      // When the second escape is not a low half, only the first is replaced and the second is
      // examined afresh, so a lone high half before a whole pair leaves that pair intact.
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;  // a whole pair
        continue;
      }
    }
    if (!out) {
      out.emplace();
      // The replacement is six characters, as is the escape it replaces, so the result has exactly
      // the input's length.
      out->reserve(text.size());
    }
    out->append(text.substr(copied, i - copied));
    out->append("\\ufffd");
    i += 6;
    copied = i;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::optional<json> parse_json_capped(std::string_view text, int max_depth) {
  // A negative depth would turn into a huge cap when cast. Clamped to 0, it refuses every array
  // and object but still admits a bare number or string.
  auto parsed = parse_json(text, {.depth_cap = static_cast<std::size_t>(std::max(max_depth, 0))});
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

void make_strings_valid(json& value) {
  // Iterative, so a deep value cannot exhaust the stack here either.
  std::vector<json*> todo{&value};
  while (!todo.empty()) {
    json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      auto& s = v->get_ref<std::string&>();
      if (!text::is_valid_utf8(s)) s = text::lossy_utf8(s);
    } else if (v->is_array()) {
      for (auto& item : *v) todo.push_back(&item);
    } else if (v->is_object()) {
      bool bad_key = false;
      for (auto it = v->begin(); it != v->end(); ++it) bad_key = bad_key || !text::is_valid_utf8(it.key());
      if (bad_key) {
        // Two keys may repair to the same text: the later value wins, in the earlier place.
        // Built with room for every member and a hash index, so a large object stays linear.
        json fixed = json::object();
        json::object_t::Container& members = fixed.get_ref<json::object_t&>();
        members.reserve(v->size());
        std::unordered_map<std::string, std::size_t> at;
        for (auto it = v->begin(); it != v->end(); ++it) {
          std::string key = text::lossy_utf8(it.key());
          // The index stores the position the member is about to take, so it must be read before
          // the member is appended. The key is copied into the index because its text is moved
          // afterwards.
          auto [found, fresh] = at.emplace(key, members.size());
          if (fresh)
            members.emplace_back(std::move(key), std::move(it.value()));
          else
            members[found->second].second = std::move(it.value());
        }
        *v = std::move(fixed);
      }
      // Children are queued only once the object has its final members; pointers taken before the
      // replacement above would dangle.
      for (auto& item : *v) todo.push_back(&item);
    }
  }
}

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: {
      std::string s = v.get<std::string>();
      if (s.size() > kQuotedValueMax) {
        s.resize(kQuotedValueMax);
        // The cut counts bytes and can split a character, so the broken tail is repaired before
        // the ellipsis is added.
        s = text::lossy_utf8(s) + "\u2026";
      }
      // With its default handler dump throws on invalid UTF-8, and a short string arrives here
      // unrepaired; replacing keeps the refusal itself from failing.
      return "string " + json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace vantrel
