#pragma once
// What the seats read of the Codex CLI's own files: where its home folders are, its model list
// (models_cache.json, which Codex writes whenever it starts), the user's choice in config.toml,
// and whether that file declares a server of the name Vantrel supplies itself (Codex would merge
// the two into one entry it then rejects). Codex itself is never run for this.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seats/seat_catalog.h"

namespace vantrel {

using json = nlohmann::ordered_json;

// CODEX_HOME when set (whatever its value), then ~/.codex when HOME is set.
std::vector<std::string> codex_home_candidates();

// The first line (from 1) whose "[...]" header names mcp_servers.vantrel, bare or quoted.
std::optional<std::size_t> find_codex_mcp_table(std::string_view toml);
std::string codex_mcp_table_note(const std::string& file, std::size_t line);

bool codex_model_listed(const json& entry);
// The row of one listed entry; nothing when it has no text slug.
std::optional<CatalogModel> codex_model_options(const json& entry);

struct CodexConfig {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool fast = false;
};
// The top-level keys of config.toml; tables and values spanning lines are stepped over.
CodexConfig read_codex_config(std::string_view toml);
// The text after "=" to a text value: basic or literal string, or a bare word before any "#".
std::optional<std::string> toml_string_value(std::string_view value);
// Opening "[" and "{" minus closing "]" and "}".
long bracket_balance(std::string_view code);

}  // namespace vantrel
