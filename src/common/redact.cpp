/*
 * Picks the launch values long enough to count as secrets and overwrites each one wherever it
 * occurs in a text.
 */
#include "common/redact.h"

#include "common/text.h"

namespace vantrel {

std::vector<std::string> collect_launch_secrets(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    const std::string_view t = text::trim(v);
    if (t.size() > 11) out.emplace_back(t);
  }
  return out;
}

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  static const std::string kMark = "[redacted]";
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    // The search resumes after the mark just written, so a secret contained in the mark itself
    // cannot match again forever.
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + kMark.size()))
      text.replace(at, s.size(), kMark);
  }
  return text;
}

}  // namespace vantrel
