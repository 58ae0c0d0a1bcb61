// Reading the Claude Code catalog: the program's version and help, its two files, the three
// variables that override the choice.
#include "seats/seat_catalog_claude.h"

#include <algorithm>
#include <limits>

#include "common/json_text.h"
#include "common/text.h"
#include "platform/files.h"
#include "seats/seat_discovery.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

// Lines split at LF, a CR before the LF belonging to the break.
std::vector<std::string_view> split_lines(std::string_view s) {
  // The lines are views into s and last only as long as its text. Text that ends in LF yields a
  // final empty line, and a CR with no LF after it stays in its line.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (end < s.size() && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

bool white_at(std::string_view s, std::size_t at) {
  const text::Decoded d = text::decode_one(s.substr(at));
  return d.cp >= 0 && text::is_white_space(static_cast<char32_t>(d.cp));
}

// Counts bytes, not columns, so a tab adds one just as a space does. help_option_text compares
// these counts to tell continuation lines from new ones.
std::size_t leading_white_bytes(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const text::Decoded d = text::decode_one(s.substr(at));
    if (d.cp < 0 || !text::is_white_space(static_cast<char32_t>(d.cp))) break;
    at += d.len;
  }
  return at;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Only ASCII letters, digits and the extra characters given (an empty text passes).
bool only_word_chars(std::string_view s, std::string_view extra) {
  for (char c : s)
    if (!ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

// A letter or digit of any script, as near as this can tell without the Unicode tables: ASCII
// letters and digits, and any other character that is neither white space, a control, nor in
// the blocks of punctuation and symbols.
bool letter_or_digit(std::int32_t cp) {
  // Negative stands for no character: the start of the text, or bytes that could not be decoded.
  if (cp < 0) return false;
  if (cp < 0x80) return ascii_alnum(static_cast<char>(cp));
  const char32_t c = static_cast<char32_t>(cp);
  if (text::is_white_space(c) || text::is_control(c)) return false;
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  return true;
}

// A number above 4294967295 gives nothing instead of wrapping round to a small, wrong version
// part.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  auto n = text::parse_decimal(s);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Empty pieces are kept: "a,,b" gives three and an empty text gives one. The callers count pieces,
// so this matters to them: the version word "2.1." still has three parts, the last one empty.
std::vector<std::string_view> split_at(std::string_view s, char by) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(by, start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

// An environment value that counts: set, valid text, not empty (not trimmed).
std::optional<std::string> counted_env(const char* name) {
  // An empty variable is treated as unset, so it cannot displace the value from settings.json in
  // choose_current.
  std::optional<std::string> v = catalog_env(name);
  if (!v || v->empty() || !text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// The first folder whose file of this name reads as text: its path and text.
std::optional<std::pair<std::string, std::string>> first_readable(const std::vector<std::string>& folders,
                                                                  const char* name) {
  // Order decides: the first file that reads wins, and later folders are not merged in. A file
  // that is missing, too large or not UTF-8 passes the turn to the next folder, but one with
  // broken JSON still wins, since parsing comes later.
  for (const std::string& folder : folders) {
    const std::string path = platform::join_path(folder, name);
    if (auto text = read_program_file(path)) return std::make_pair(path, std::move(*text));
  }
  return std::nullopt;
}

}  // namespace

std::string ClaudeVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<std::string> probe_cli_text(const std::string& program, const std::string& argument) {
  auto p = run_probe_command(program, {argument}, seat_timings().catalog_probe, kClaudeProbeBytes);
  // A run stopped at the time limit is dropped even if it printed something, because a cut-off
  // help text could lack options.
  if (!p || p->timed_out) return std::nullopt;
  for (const std::string* stream : {&p->out, &p->err}) {
    std::string text(text::trim(text::lossy_utf8(*stream)));
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

// Walks the words one at a time. "2.1.34-beta (Claude Code)" gives the word "2.1.34-beta", then
// the parts 2, 1 and 34-beta, and so version 2.1.34. "v2.1.34" is passed over because it starts
// with a letter.
std::optional<ClaudeVersion> parse_claude_version(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    if (white_at(line, at)) {
      at += text::decode_one(line.substr(at)).len;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && !white_at(line, end)) end += text::decode_one(line.substr(end)).len;
    const std::string_view word = line.substr(at, end - at);
    at = end;
    const std::vector<std::string_view> parts = split_at(word, '.');
    if (parts.size() < 3 || word[0] < '0' || word[0] > '9') continue;
    std::size_t digits = 0;
    while (digits < parts[2].size() && parts[2][digits] >= '0' && parts[2][digits] <= '9') ++digits;
    auto major = read_u32(parts[0]), minor = read_u32(parts[1]);
    auto patch = digits ? read_u32(parts[2].substr(0, digits)) : std::nullopt;
    // The first word with the shape of a version settles the matter: "2.x.1 3.0.0" gives nothing,
    // not 3.0.0.
    if (!major || !minor || !patch) return std::nullopt;
    return ClaudeVersion{*major, *minor, *patch};
  }
  return std::nullopt;
}

std::optional<std::string> help_option_text(std::string_view help, std::string_view option) {
  const std::vector<std::string_view> lines = split_lines(help);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t indent = leading_white_bytes(lines[i]);
    const std::string_view rest = lines[i].substr(indent);
    if (!rest.starts_with(option)) continue;
    const std::size_t after = option.size();
    // The name must end here, or "--model" would also match a longer option such as
    // "--model-name".
    if (after < rest.size() && !white_at(rest, after) && rest[after] != ',' && rest[after] != '<' && rest[after] != '[')
      continue;
    std::string out(text::trim(lines[i]));
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      const std::string_view next = text::trim(lines[j]);
      // A blank line, a line indented no deeper than the option's, or one that starts with a dash
      // ends the description. With the option at indent 2, wrapped text at indent 20 is joined on,
      // and the next option at indent 2 stops the loop.
      if (next.empty() || leading_white_bytes(lines[j]) <= indent || next.starts_with("-")) break;
      out += ' ';
      out += next;
    }
    return out;
  }
  return std::nullopt;
}

// Takes the first parenthesised group that reads as a comma-separated list of words. In (choices:
// "low", "high") the part up to the colon goes, then the quotes, leaving low and high; (optional)
// has one piece and is passed over. With no such group the list is empty, which probe_claude_build
// reports as help it cannot parse.
std::vector<std::string> parse_help_efforts(std::string_view help) {
  const std::optional<std::string> option = help_option_text(help, "--effort");
  if (!option) return {};
  // The outer parenthesised groups, left to right; nested ones stay part of their group.
  std::vector<std::string_view> groups;
  // opened marks the byte after the outermost parenthesis, and a group is stored when the depth
  // returns to zero, so one that is not closed is dropped. A stray closing parenthesis at depth
  // zero is ignored.
  int depth = 0;
  std::size_t opened = 0;
  for (std::size_t i = 0; i < option->size(); ++i) {
    const char c = (*option)[i];
    if (c == '(') {
      if (depth++ == 0) opened = i + 1;
    } else if (c == ')' && depth > 0) {
      if (--depth == 0) groups.push_back(std::string_view(*option).substr(opened, i - opened));
    }
  }
  for (std::string_view group : groups) {
    if (const std::size_t colon = group.find(':'); colon != std::string_view::npos) group = group.substr(colon + 1);
    std::vector<std::string_view> pieces;
    for (std::string_view piece : split_at(group, ',')) pieces.push_back(trim_quotes(text::trim(piece)));
    if (pieces.size() < 2) continue;
    bool words = true;
    // A space or other foreign character in one piece rejects the whole group, which keeps prose
    // with commas in it from being offered as effort levels.
    for (std::string_view p : pieces) words = words && only_word_chars(p, "-_");
    if (!words) continue;
    std::vector<std::string> out;
    // A trailing comma leaves an empty piece: no effort word to offer.
    for (std::string_view p : pieces)
      if (!p.empty()) out.emplace_back(p);
    return out;
  }
  return {};
}

// Drops apostrophes inside words first, then reads the quoted words in pairs. In "the model's
// alias 'opus'" the first apostrophe would otherwise pair with the one before opus and quote "s
// alias "; with it gone, opus is the quoted word.
std::vector<std::string> parse_help_model_aliases(std::string_view help) {
  const std::optional<std::string> option = help_option_text(help, "--model");
  if (!option) return {};
  // An apostrophe inside a word (a possessive) opens no quotation.
  std::string cleaned;
  const std::string_view s = *option;
  std::int32_t before = -1;
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode_one(s.substr(i));
    if (s[i] == '\'' && letter_or_digit(before) && i + 1 < s.size() &&
        letter_or_digit(text::decode_one(s.substr(i + 1)).cp)) {
      before = d.cp;
      i += d.len;
      continue;
    }
    cleaned.append(s.substr(i, d.len));
    before = d.cp;
    i += d.len;
  }
  // Starting from the built-in aliases keeps them on offer even when the help quotes none of them,
  // and puts them ahead of the quoted ones.
  std::vector<std::string> out = kBuiltinClaudeAliases;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = cleaned.find('\'', at);
    if (open == std::string::npos) break;
    const std::size_t close = cleaned.find('\'', open + 1);
    if (close == std::string::npos) break;
    const std::string quoted = cleaned.substr(open + 1, close - open - 1);
    at = close + 1;
    // A quoted full name such as 'claude-opus-4-8' is not an alias, and a quoted phrase with a
    // space in it is prose; both are left out.
    if (quoted.empty() || quoted.starts_with("claude-") || !only_word_chars(quoted, "-.")) continue;
    if (std::find(out.begin(), out.end(), quoted) == out.end()) out.push_back(quoted);
  }
  return out;
}

// Broken JSON gives nothing, which earns a note in read_claude_files; valid JSON that is not an
// object gives empty settings and no note. A key of the wrong type is left unset without affecting
// the others.
std::optional<ClaudeSettings> parse_claude_settings(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return std::nullopt;
  ClaudeSettings out;
  const json& root = parsed.value();
  if (!root.is_object()) return out;
  out.model = json_text_member(root, "model");
  out.effort_level = json_text_member(root, "effortLevel");
  if (auto it = root.find("fastMode"); it != root.end() && it->is_boolean()) out.fast_mode = it->get<bool>();
  return out;
}

// One unusable entry does not lose the list: an entry that is not an object or has no text under
// "value" is skipped. A missing list gives an empty result, not a failure, so it leaves no note.
std::optional<std::vector<ServerModelEntry>> parse_model_options_cache(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return std::nullopt;
  std::vector<ServerModelEntry> out;
  const json& root = parsed.value();
  if (!root.is_object()) return out;
  auto list = root.find("additionalModelOptionsCache");
  if (list == root.end() || !list->is_array()) return out;
  for (const json& e : *list) {
    if (!e.is_object()) continue;
    std::optional<std::string> value = json_text_member(e, "value");
    if (!value) continue;
    ServerModelEntry entry{std::move(*value), json_text_member(e, "label"), json_text_member(e, "description"), false};
    if (auto d = e.find("disabled"); d != e.end() && d->is_boolean()) entry.disabled = d->get<bool>();
    out.push_back(std::move(entry));
  }
  return out;
}

// Set but blank counts as off, as do the listed words once trimmed; other valid text counts as on.
// So " 0 " is off and "1" is on.
bool env_flag_is_on(const std::optional<std::string>& value) {
  if (!value || !text::is_valid_utf8(*value)) return false;
  const std::string_view v = text::trim(*value);
  for (std::string_view off : {"", "0", "no", "off", "false"})
    if (v == off) return false;
  return true;
}

bool catalog_has_model(const std::vector<CatalogModel>& rows, std::string_view id) {
  for (const CatalogModel& r : rows)
    if (r.id == id) return true;
  return false;
}

namespace {

// The answer when no Claude Code is found: every place looked, in the order looked.
CatalogAnswer claude_not_found(const DiscoveryEnv& env) {
  std::vector<std::string> looked;
  // With no override set, this line still names the variable, so whoever reads the failure learns
  // that it exists.
  looked.push_back(env.claude_override ? *env.claude_override : std::string("VANTREL_CLAUDE_CLI  (not set)"));
  if (env.home) looked.push_back(platform::join_path(*env.home, ".local/bin/claude"));
  if (env.npm_prefix && !env.npm_prefix->empty()) looked.push_back(platform::join_path(*env.npm_prefix, "bin/claude"));
  looked.push_back("every folder on PATH");
  return catalog_failure(
      "Claude Code's CLI is not installed anywhere this app knows to look. If it lives somewhere unusual, point "
      "VANTREL_CLAUDE_CLI at the executable.",
      std::move(looked));
}

// What the installed build says of itself: its version, and the effort levels and model aliases
// its help lists.
struct ClaudeBuild {
  std::string shown;
  ClaudeVersion version;
  std::vector<std::string> efforts, aliases;
};

// Asks for the version before the help and stops at the first step that fails. The error is a
// complete sentence, which claude_catalog uses unchanged as the failure's reason.
Result<ClaudeBuild, std::string> probe_claude_build(const std::string& program) {
  const std::optional<std::string> version_answer = probe_cli_text(program, "--version");
  const std::optional<std::string> shown = version_answer ? version_line(*version_answer) : std::nullopt;
  if (!shown)
    return err("Claude Code is installed at " + program +
               " but would not report its version, so which model each alias points at cannot be told.");
  const std::optional<ClaudeVersion> version = parse_claude_version(*shown);
  if (!version)
    return err("Claude Code at " + program + " answered \"" + *shown +
               "\" to --version, which is not a version number this can read.");
  const std::optional<std::string> help = probe_cli_text(program, "--help");
  if (!help)
    return err("Claude Code at " + program +
               " would not print its help, which is the only place the installed build lists its effort levels.");
  ClaudeBuild build{*shown, *version, parse_help_efforts(*help), parse_help_model_aliases(*help)};
  if (build.efforts.empty() || build.aliases.empty())
    return err("Claude Code " + *shown +
               " printed help this build cannot parse \u2014 no `--effort` level list and/or no `--model` aliases in "
               "it. Its help format has changed.");
  return build;
}

// What the user's files hold: the settings, and the extra models the server pushed. A file that
// is not JSON leaves a note.
struct ClaudeFiles {
  ClaudeSettings settings;
  std::vector<ServerModelEntry> entries;
};

ClaudeFiles read_claude_files(const DiscoveryEnv& env, std::vector<std::string>& notes) {
  // With CLAUDE_CONFIG_DIR at /cfg and the home folder at /h, settings are sought in
  // /cfg/settings.json, then /h/.claude/settings.json, and the pushed models in /cfg/.claude.json,
  // then /h/.claude.json. Two folder lists are needed because the home locations differ.
  const std::optional<std::string> config_dir = catalog_env("CLAUDE_CONFIG_DIR");
  std::vector<std::string> settings_folders, user_folders;
  if (config_dir) settings_folders.push_back(*config_dir), user_folders.push_back(*config_dir);
  if (env.home)
    settings_folders.push_back(platform::join_path(*env.home, ".claude")), user_folders.push_back(*env.home);
  ClaudeFiles files;
  // A file that cannot be read leaves no note; text that fails to parse does. In both cases the
  // defaults in files stand and the catalog is still built.
  if (auto file = first_readable(settings_folders, "settings.json")) {
    if (auto parsed = parse_claude_settings(file->second))
      files.settings = *parsed;
    else
      notes.push_back(file->first + " is not valid JSON, so the seat is shown on Claude's own defaults.");
  }
  if (auto file = first_readable(user_folders, ".claude.json")) {
    if (auto parsed = parse_model_options_cache(file->second))
      files.entries = std::move(*parsed);
    else
      notes.push_back(file->first + " is not valid JSON, so any extra models the server pushed are missing here.");
  }
  return files;
}

// The choice in force: the environment's over the settings', with a note for each override and
// for a model the list does not hold.
void choose_current(SeatCatalog& out, const ClaudeSettings& settings) {
  // out.models must be filled before this runs, or the last check would report the chosen model as
  // not listed.
  const std::optional<std::string> model_env = counted_env("ANTHROPIC_MODEL");
  const std::optional<std::string> effort_env = counted_env("CLAUDE_CODE_EFFORT_LEVEL");
  const bool fast_off = env_flag_is_on(catalog_env("CLAUDE_CODE_DISABLE_FAST_MODE"));
  out.current.model = model_env ? model_env : settings.model;
  out.current.effort = effort_env ? effort_env : settings.effort_level;
  // Fast mode needs fastMode true in the settings; the variable can turn it off but not on.
  out.current.fast = settings.fast_mode.value_or(false) && !fast_off;
  if (model_env)
    out.notes.push_back("ANTHROPIC_MODEL is set to \"" + *model_env +
                        "\" in the environment and overrides the model chosen here.");
  if (effort_env)
    out.notes.push_back("CLAUDE_CODE_EFFORT_LEVEL is set to \"" + *effort_env +
                        "\" in the environment and overrides the effort chosen here.");
  if (fast_off)
    out.notes.push_back(
        "CLAUDE_CODE_DISABLE_FAST_MODE is set in the environment, so fast mode is off no matter what is chosen here.");
  // The model stays the current one even when no row has its id, and just a note is added. With no
  // model set there is nothing to check.
  if (out.current.model && !catalog_has_model(out.models, *out.current.model))
    out.notes.push_back("Claude is set to \"" + *out.current.model +
                        "\", which is not one of the models listed here \u2014 the picker will show nothing selected "
                        "until it is changed.");
}

}  // namespace

// Finds the program, probes the build, reads the user's files, builds the rows and then settles
// the choice. A program that is not found or not understood is a failure; trouble with the user's
// files only adds notes to a success.
CatalogAnswer claude_catalog() {
  const DiscoveryEnv env = discovery_env();
  const std::optional<CliResolution> found = find_claude_cli(env);
  if (!found) return claude_not_found(env);
  const std::string program = found->launch_path;
  auto build = probe_claude_build(program);
  if (!build.ok()) return catalog_failure(std::move(build).error(), {program});

  SeatCatalog out;
  out.seat = "claude";
  out.source = program;
  const ClaudeFiles files = read_claude_files(env, out.notes);
  ClaudeRows rows = claude_model_options(build->aliases, build->version, files.entries, build->efforts);
  out.models = std::move(rows.rows);
  // Appended, not assigned, because reading the files may already have left notes in out.
  out.notes.insert(out.notes.end(), rows.notes.begin(), rows.notes.end());
  choose_current(out, files.settings);
  return catalog_success(std::move(out));
}

}  // namespace vantrel
