#pragma once
// The Claude Code catalog. Claude Code keeps no file that lists its models: the installed build
// names its effort levels and model aliases only in its help, which model an alias means
// depends on its version, the user's choice lives in settings.json, models the server pushed to
// the account in .claude.json, and three variables override the choice. The readers of those,
// and the app's own table that turns aliases into model rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seats/seat_catalog.h"

namespace vantrel {

inline constexpr std::size_t kClaudeProbeBytes = 131072;

struct ClaudeVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  std::string text() const;  // "major.minor.patch"
  auto operator<=>(const ClaudeVersion& o) const {
    if (major != o.major) return major <=> o.major;
    if (minor != o.minor) return minor <=> o.minor;
    return patch <=> o.patch;
  }
  bool operator==(const ClaudeVersion& o) const = default;
};

// The program's answer to one argument: its output (else its error output), decoded with bad
// bytes replaced and trimmed; nothing when it did not start, was stopped at the time limit, or
// said nothing.
std::optional<std::string> probe_cli_text(const std::string& program, const std::string& argument);

// The version word of a shown version line: the first word of three or more dotted parts that
// starts with a digit. Nothing when there is none or its numbers cannot be read.
std::optional<ClaudeVersion> parse_claude_version(std::string_view shown_line);

// The description of one option in the help: its line and the more indented lines after it.
std::optional<std::string> help_option_text(std::string_view help, std::string_view option);
std::vector<std::string> parse_help_efforts(std::string_view help);
// The built-in aliases, then those the help quotes; empty when the help has no --model option.
std::vector<std::string> parse_help_model_aliases(std::string_view help);

struct ClaudeSettings {
  std::optional<std::string> model;
  std::optional<std::string> effort_level;
  std::optional<bool> fast_mode;
};
// Nothing when the text is not valid JSON.
std::optional<ClaudeSettings> parse_claude_settings(std::string_view text);

// One model the server pushed to the account.
struct ServerModelEntry {
  std::string value;
  std::optional<std::string> label;
  std::optional<std::string> description;
  bool disabled = false;
};
// Nothing when the text is not valid JSON.
std::optional<std::vector<ServerModelEntry>> parse_model_options_cache(std::string_view text);

bool env_flag_is_on(const std::optional<std::string>& value);
bool catalog_has_model(const std::vector<CatalogModel>& rows, std::string_view id);

// The app's own model table, carried as data.
extern const std::vector<std::string> kBuiltinClaudeAliases;
std::optional<std::string> resolve_claude_alias(std::string_view alias, const ClaudeVersion& version);
std::string claude_model_label(std::string_view model);
std::optional<std::vector<std::string>> claude_model_efforts(std::string_view model);
bool claude_fast_mode_model(std::string_view model);
std::vector<std::string> shared_efforts(std::string_view first, std::string_view second,
                                        const std::vector<std::string>& help_efforts);
CatalogModel claude_model_entry(std::string id, std::string label, std::optional<std::string> description,
                                std::string_view table_model, const std::vector<std::string>& help_efforts);
std::vector<std::string> efforts_missing_from_table(const std::vector<std::string>& help_efforts);
// The table key a server-list value stands for ("claude-opus-4-8[1m]" -> "opus-4.8").
std::string server_model_key(std::string_view value);

struct ClaudeRows {
  std::vector<CatalogModel> rows;
  std::vector<std::string> notes;
};
ClaudeRows claude_model_options(const std::vector<std::string>& aliases, const ClaudeVersion& version,
                                const std::vector<ServerModelEntry>& entries,
                                const std::vector<std::string>& help_efforts);

}  // namespace vantrel
