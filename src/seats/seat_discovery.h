#pragma once
// Finding the agent programs on this machine and asking them two cheap questions: the version
// (every program) and, for Claude Code, whether the user is signed in. Also the one bounded way
// of running a short probe. Everything here blocks the calling thread (the start-up lookup,
// background refreshes, connect checks, the catalogs); none of it talks to the page.
//
// Where they are looked for: an override variable (a file, or a folder holding the program's
// name), the program's usual install places, then PATH (split at ":", empty entries skipped).
// A candidate is an executable regular file, links followed; a name ending ".ps1" is refused.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seats/seat_bridge.h"

namespace vantrel {

using json = nlohmann::ordered_json;

// One found program: the file started, where it was found, and what its probes said.
struct CliResolution {
  std::string launch_path;
  std::string found_path;
  std::string source;  // "override", "native-install", "npm-global", "desktop-install", "PATH"
  std::optional<std::string> version;
  std::optional<bool> signed_in;  // Claude Code only
};

struct CursorCli {
  std::string path;
  std::string source;  // "override" or "PATH"
};

struct ProbeOutput {
  std::string out, err;
  bool succeeded = false;  // exited with code 0
  bool timed_out = false;  // killed at the time limit
};

// What the search reads of the environment; each field is nothing when its variable is unset.
struct DiscoveryEnv {
  std::optional<std::string> claude_override;  // VANTREL_CLAUDE_CLI
  std::optional<std::string> codex_override;   // VANTREL_CODEX_CLI
  std::optional<std::string> cursor_override;  // VANTREL_CURSOR_CLI
  std::optional<std::string> home;             // HOME: ~/.local/bin/claude
  std::optional<std::string> npm_prefix;       // NPM_CONFIG_PREFIX: its bin/claude
  std::optional<std::string> data_home;        // XDG_DATA_HOME, else ~/.local/share: OpenAI/Codex/bin/*/codex
  std::optional<std::string> path;             // PATH
};
DiscoveryEnv discovery_env();

inline constexpr std::size_t kVersionProbeBytes = 4096;
inline constexpr std::size_t kSignInProbeBytes = 16384;
inline constexpr std::size_t kVersionMaxChars = 120;

// The search alone (no probes): the Claude Code file, or nothing.
std::optional<CliResolution> find_claude_cli(const DiscoveryEnv& env);
// The Codex search; the desktop-install folders are told apart by their versions only when two
// or more remain to choose from.
std::optional<CliResolution> find_codex_cli(const DiscoveryEnv& env);
// The search, then the probes of what it found.
std::optional<CliResolution> resolve_seat_cli(SeatKind kind);

std::optional<CursorCli> find_cursor_cli(const DiscoveryEnv& env);
struct NodeEntry {
  std::string program;
  std::vector<std::string> args;
};
// The newest "versions/Y.M.D-*" folder beside the program, when it holds node and index.js;
// else the program itself.
NodeEntry resolve_cursor_node_entry(const std::string& cli_path);

// Runs a program with its input at its end, its output and errors read up to `cap` bytes each
// (the rest read and dropped); at the time limit its whole tree is killed and its pipes read at
// most a little longer. Nothing when it cannot start.
std::optional<ProbeOutput> run_probe_command(const std::string& program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit, std::size_t cap);
// The same with a working folder, answering why the program did not start.
struct ProbeRequest {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;  // empty: the app's
  std::chrono::milliseconds limit{0};
  std::size_t cap = 0;
  std::shared_ptr<platform::ChildGroup> group;  // null: the seats' group of the process
};
Result<ProbeOutput, platform::SpawnFailure> run_probe(const ProbeRequest& request);
std::optional<std::string> probe_cli_version(const std::string& program);
std::optional<bool> probe_claude_signed_in(const std::string& program);

// The first line of a version answer that is not blank, trimmed, without control characters,
// at most 120 characters; nothing when none is left.
std::optional<std::string> version_line(std::string_view text);
// The numbers of the first run of digits and dots that holds a dot and starts with a digit.
std::vector<std::uint64_t> version_key(std::string_view text);
// Of desktop-install folders in listing order with their keys: the one whose key is greatest,
// later folders winning ties by the greater path, then by coming later.
std::size_t newest_codex_folder(const std::vector<std::pair<std::string, std::vector<std::uint64_t>>>& folders);

// {"installed": false}, or {"installed", "path", "source", "version", "signedIn"}.
json seat_cli_facts(const std::optional<CliResolution>& found);

}  // namespace vantrel
