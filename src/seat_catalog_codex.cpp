/*
 * Finds where Codex may keep its configuration, and spots a table in it that would clash with the
 * server this app supplies. The search gives a line number, which the note turns into a sentence
 * for the user.
 */
#include "seat_catalog_codex.h"

#include <cstdlib>

#include "platform/files.h"
#include "text.h"

namespace vantrel {

std::vector<std::string> codex_home_candidates() {
  std::vector<std::string> out;
  if (const char* home = std::getenv("CODEX_HOME")) out.emplace_back(home);
  if (const char* home = std::getenv("HOME")) out.push_back(platform::join_path(home, ".codex"));
  return out;
}

std::optional<std::size_t> find_codex_mcp_table(std::string_view toml) {
  const std::string names[] = {"mcp_servers.vantrel", "mcp_servers.\"vantrel\"", "mcp_servers.'vantrel'"};
  std::size_t number = 0, start = 0;
  // A line-by-line scan, not a TOML parser: "a = 1\n[mcp_servers.vantrel]" gives 2. With `<=`, the
  // empty piece after a last newline is also looked at, and it cannot match.
  while (start <= toml.size()) {
    std::size_t end = toml.find('\n', start);
    if (end == std::string_view::npos) end = toml.size();
    const std::string_view line = text::trim(toml.substr(start, end - start));
    start = end + 1;
    ++number;
    if (!line.starts_with("[")) continue;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) continue;
    // Spaces inside the brackets and anything after them are ignored; "[[name]]" leaves "[name",
    // which matches nothing.
    const std::string_view name = text::trim(line.substr(1, close - 1));
    for (const std::string& n : names)
      if (name == n) return number;
  }
  return std::nullopt;
}

std::string codex_mcp_table_note(const std::string& file, std::size_t line) {
  return file + " declares its own [mcp_servers.vantrel] table at line " + std::to_string(line) +
         ". Vantrel supplies that server itself every time it starts Codex, and Codex merges the two into one entry it "
         "then rejects. Delete that table from the file \u2014 Codex still gets Vantrel's tools without it.";
}

}  // namespace vantrel
