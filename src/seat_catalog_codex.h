#pragma once
// What the seats read of the Codex CLI's own configuration: where its home folders are, and
// whether its config.toml declares a server of the name Vantrel supplies itself (Codex would
// merge the two into one entry it then rejects).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// CODEX_HOME when set (whatever its value), then ~/.codex when HOME is set.
std::vector<std::string> codex_home_candidates();

// The first line (from 1) whose "[...]" header names mcp_servers.vantrel, bare or quoted.
std::optional<std::size_t> find_codex_mcp_table(std::string_view toml);
std::string codex_mcp_table_note(const std::string& file, std::size_t line);

}  // namespace vantrel
