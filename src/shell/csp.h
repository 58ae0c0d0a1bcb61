#pragma once
// The content policy an HTML page file is served with: the context's policy, with the digests
// of the page's own inline scripts added to `script-src`. So a page's own inline scripts run,
// while any script that is not in the file as shipped (an injected one) is refused.
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

// The texts of the inline scripts of an HTML document (<script> elements without a src),
// line breaks normalised as the HTML parser does (CR LF and lone CR become LF).
std::vector<std::string> inline_scripts(std::string_view html);

// The CSP source for a script text: 'sha256-<base64 of its SHA-256>'.
std::string script_hash_source(std::string_view script);

// `policy` with one hash source per inline script of `html` appended to its script-src
// directive; unchanged when it has no script-src or the page has no inline script.
std::string policy_for_html(std::string_view policy, std::string_view html);

}  // namespace vantrel::shell
