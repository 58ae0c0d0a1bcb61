// Inline-script digests for the content policy of served HTML files.
#include "shell/csp.h"

#include <algorithm>
#include <cctype>

#include "common/base64.h"
#include "platform/atomic.h"

namespace vantrel::shell {
namespace {

// Works out which inline scripts a page carries and adds a hash source for each distinct one to
// the policy's script-src directive. policy_for_html gets the script texts from inline_scripts,
// which finds tags by text search instead of building a document tree, and passes each through
// script_hash_source. A browser runs a script under such a source only if its own digest agrees,
// so the text hashed here has to equal the text the browser sees. No state is kept between calls.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Case-insensitive search for an ASCII needle.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    // Only the haystack is lowered, so the needle has to be given in lower case.
    for (std::size_t j = 0; j < needle.size() && match; ++j) match = lower(hay[i + j]) == needle[j];
    if (match) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether a start tag's attribute text names a src attribute.
bool has_src_attribute(std::string_view attrs) {
  // A rejected hit moves the search on by one character, so in "data-src=a src=b" the first hit
  // fails on the '-' before it and the second still counts.
  for (std::size_t at = find_ci(attrs, "src", 0); at != std::string_view::npos; at = find_ci(attrs, "src", at + 1)) {
    const bool starts = at == 0 || is_space(attrs[at - 1]);
    std::size_t end = at + 3;
    while (end < attrs.size() && is_space(attrs[end])) ++end;
    // Without this test "srcset" would pass for src.
    const bool ends = end >= attrs.size() || attrs[end] == '=' || attrs[end] == '/' || attrs[end] == '>';
    if (starts && ends) return true;
  }
  return false;
}

// Turns "a\r\nb\rc" into "a\nb\nc"; a CR LF pair gives one line break, not two.
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = find_ci(html, "<script", pos);
    if (open == std::string_view::npos) break;
    const std::size_t after_name = open + 7;
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' && html[after_name] != '/') {
      pos = after_name;  // <scripting> or the like
      continue;
    }
    const std::size_t tag_end = html.find('>', after_name);
    // A tag or element that is never closed ends the scan; the scripts found before it are kept.
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = find_ci(html, "</script", tag_end + 1);
    if (close == std::string_view::npos) break;
    if (!has_src_attribute(html.substr(after_name, tag_end - after_name))) {
      out.push_back(normalise_newlines(html.substr(tag_end + 1, close - tag_end - 1)));
    }
    pos = close + 8;
  }
  return out;
}

// Hashes the bytes exactly as given, so line breaks must already be normalised, as inline_scripts
// does.
std::string script_hash_source(std::string_view script) {
  Sha256 hash;
  hash.update(script.data(), script.size());
  return "'sha256-" + encode_base64(hash.digest()) + "'";
}

std::string policy_for_html(std::string_view policy, std::string_view html) {
  std::string out(policy);
  const std::vector<std::string> scripts = inline_scripts(html);
  if (scripts.empty()) return out;
  // The directive starts the policy or follows a ';' (and blanks).
  std::size_t at = std::string::npos;
  for (std::size_t p = out.find("script-src"); p != std::string::npos; p = out.find("script-src", p + 1)) {
    std::size_t b = p;
    while (b > 0 && is_space(out[b - 1])) --b;
    const bool starts = b == 0 || out[b - 1] == ';';
    const std::size_t e = p + 10;
    // Requiring a blank, a ';' or the end after the ten characters keeps "script-src-elem" from
    // being taken for script-src.
    if (starts && (e == out.size() || is_space(out[e]) || out[e] == ';')) {
      at = p;
      break;
    }
  }
  if (at == std::string::npos) return out;
  std::size_t end = out.find(';', at);
  if (end == std::string::npos) end = out.size();
  std::string sources;
  for (const std::string& s : scripts) {
    const std::string source = script_hash_source(s);
    // Identical scripts share one source.
    if (sources.find(source) == std::string::npos) sources += " " + source;
  }
  // Inserting before the ';' keeps the sources inside the directive: "script-src 'self'; img-src
  // *" becomes "script-src 'self' 'sha256-...'; img-src *".
  out.insert(end, sources);
  return out;
}

}  // namespace vantrel::shell
