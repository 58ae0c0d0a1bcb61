/*
 * Parses JSON text under a nesting cap and, separately, repairs strings that are not valid UTF-8
 * inside a parsed value. The cap is checked by a flat scan of the raw text before the parser runs,
 * so text that is too deep never becomes a value.
 */
#include "json_read.h"

#include <vector>

#include "text.h"

namespace vantrel {

namespace {

// Deepest nesting of arrays and objects, looking past strings; stops counting past the cap.
bool depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a cap of 2, "[[1]]" passes and "[[[" is refused at its third bracket.
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<json> parse_json_capped(std::string_view text, int max_depth) {
  if (!depth_within(text, max_depth)) return std::nullopt;
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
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
      // A key cannot be changed in place, so the object is rebuilt. This must happen before its
      // children are queued, as the queued pointers have to refer to the new object. Keys that
      // become equal once repaired share one entry, holding the value visited last.
      if (bad_key) {
        json fixed = json::object();
        for (auto it = v->begin(); it != v->end(); ++it) fixed[text::lossy_utf8(it.key())] = std::move(it.value());
        *v = std::move(fixed);
      }
      for (auto& item : *v) todo.push_back(&item);
    }
  }
}

}  // namespace vantrel
