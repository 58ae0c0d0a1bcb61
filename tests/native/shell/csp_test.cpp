// The policy an HTML page file is served with: its own inline scripts' digests join script-src.
#include "shell/csp.h"

#include <gtest/gtest.h>

namespace vantrel::shell {
namespace {

// script-src stands in the middle, so the tests see new sources put before its semicolon and the
// directives around it kept.
const char* kPolicy = "default-src 'self'; script-src 'self'; img-src 'self' data:";

TEST(InlineScripts, FindsScriptsWithoutSrcOnly) {
  // Only a real src attribute makes a script external: one with a newline before it and spaces
  // around the equals sign counts, data-src does not. Line ends become \n, as an HTML parser makes
  // them before the script text is hashed, so the digest can match the browser's.
  const char* html =
      "<!doctype html><SCRIPT>a()</SCRIPT>"
      "<script type=\"module\" src=\"main.js\"></script>"
      "<script data-src=\"x\">b()</script>"
      "<script\nsrc = 'y.js' ></script>"
      "<scripting>no</scripting>"
      "<script>line1\r\nline2\rline3</script >";
  EXPECT_EQ(inline_scripts(html), (std::vector<std::string>{"a()", "b()", "line1\nline2\nline3"}));
  EXPECT_TRUE(inline_scripts("<script src=main.js></script><p>no scripts</p>").empty());
  EXPECT_TRUE(inline_scripts("<script>never closed").empty());
}

TEST(ScriptHash, IsTheBase64OfTheSha256) {
  // sha256("") and sha256("alert(1)"), as browsers compute them for CSP.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}

TEST(PolicyForHtml, AddsEachInlineScriptOnceToScriptSrc) {
  // The repeated script gives one digest and the empty one still gives its own, in order of first
  // appearance.
  const std::string html = "<script>alert(1)</script><script>alert(1)</script><script></script>";
  EXPECT_EQ(policy_for_html(kPolicy, html),
            "default-src 'self'; script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=' "
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; img-src 'self' data:");
  // Here script-src comes last with no semicolon after it, so the digest goes at the very end.
  EXPECT_EQ(policy_for_html("default-src 'self'; script-src 'self'", "<script>alert(1)</script>"),
            "default-src 'self'; script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}

// A policy without script-src does not gain one: the digest is dropped and the text comes back
// unchanged.
TEST(PolicyForHtml, LeavesThePolicyAloneWithoutInlineScriptsOrScriptSrc) {
  EXPECT_EQ(policy_for_html(kPolicy, "<script src=\"main.js\"></script>"), kPolicy);
  // Other directives that merely contain the word are not script-src.
  EXPECT_EQ(policy_for_html("default-src 'self'; x-script-src 'none'", "<script>alert(1)</script>"),
            "default-src 'self'; x-script-src 'none'");
}

}  // namespace
}  // namespace vantrel::shell
