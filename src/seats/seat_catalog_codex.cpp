// Reading the Codex catalog from its two files.
#include "seats/seat_catalog_codex.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "common/json_text.h"
#include "common/text.h"
#include "platform/files.h"

namespace vantrel {

namespace {

// The type test must come first, because get_ref throws when the value is not a string.
bool names_fast_tier(const json& v) {
  return v.is_string() && (text::ascii_iequals(v.get_ref<const std::string&>(), "fast") ||
                           text::ascii_iequals(v.get_ref<const std::string&>(), "priority"));
}

// Numbered entries first, smallest first; everything else after them in file order.
std::int64_t codex_priority(const json& entry) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  auto it = entry.find("priority");
  if (it == entry.end()) return kLast;
  // The JSON library also counts unsigned values as integers, so this branch takes the signed ones
  // and the next checks the range before the cast.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(kLast))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return kLast;
}

// The line with each quoted string replaced by one space and without its comment.
std::string code_text(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '#') break;
    if (c == '"' || c == '\'') {
      // A backslash skips the next character only inside double quotes, as TOML literal strings
      // have no escapes. That skip can carry j past the end, hence the min below; i then rests on
      // the closing quote and the loop steps over it.
      std::size_t j = i + 1;
      while (j < line.size() && line[j] != c) j += (c == '"' && line[j] == '\\') ? 2 : 1;
      out += ' ';
      i = std::min(j, line.size());
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

// The order is relied on: when CODEX_HOME is set its folder is at index 0, which codex_catalog
// uses to tell whether the list came from there.
std::vector<std::string> codex_home_candidates() {
  std::vector<std::string> out;
  if (const char* home = std::getenv("CODEX_HOME")) out.emplace_back(home);
  if (const char* home = std::getenv("HOME")) out.push_back(platform::join_path(home, ".codex"));
  return out;
}

// Blank and comment lines are counted too, so the number matches what an editor shows. Only the
// text between "[" and the first "]" is compared, so a trailing comment or padding inside the
// brackets does no harm, while a subtable such as [mcp_servers.vantrel.env] does not match.
std::optional<std::size_t> find_codex_mcp_table(std::string_view toml) {
  const std::string names[] = {"mcp_servers.vantrel", "mcp_servers.\"vantrel\"", "mcp_servers.'vantrel'"};
  std::size_t number = 0, start = 0;
  while (start <= toml.size()) {
    std::size_t end = toml.find('\n', start);
    if (end == std::string_view::npos) end = toml.size();
    const std::string_view line = text::trim(toml.substr(start, end - start));
    start = end + 1;
    ++number;
    if (!line.starts_with("[")) continue;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) continue;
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

bool codex_model_listed(const json& entry) {
  // Comparing two optionals makes a missing visibility simply unequal, so an entry has to say
  // "list" to be shown.
  return entry.is_object() && json_text_member(entry, "visibility") == std::optional<std::string>("list");
}

std::optional<CatalogModel> codex_model_options(const json& entry) {
  std::optional<std::string> slug = json_text_member(entry, "slug");
  if (!slug) return std::nullopt;
  CatalogModel m;
  m.id = *slug;
  m.label = json_text_member(entry, "display_name").value_or(*slug);
  m.description = json_text_member(entry, "description");
  if (auto levels = entry.find("supported_reasoning_levels"); levels != entry.end() && levels->is_array())
    for (const json& level : *levels)
      if (level.is_object())
        if (auto effort = json_text_member(level, "effort")) m.efforts.push_back(std::move(*effort));
  m.default_effort = json_text_member(entry, "default_reasoning_level");
  // Either list can switch fast on, and they differ in shape: this one holds plain strings and
  // counts only "fast", while service_tiers holds objects whose id may be "fast" or "priority".
  if (auto tiers = entry.find("additional_speed_tiers"); tiers != entry.end() && tiers->is_array())
    for (const json& t : *tiers)
      if (t.is_string() && text::ascii_iequals(t.get_ref<const std::string&>(), "fast")) m.fast = true;
  if (auto tiers = entry.find("service_tiers"); tiers != entry.end() && tiers->is_array())
    for (const json& t : *tiers)
      if (t.is_object())
        if (auto id = t.find("id"); id != t.end() && names_fast_tier(*id)) m.fast = true;
  // A missing or null upgrade leaves the model current. Any other value marks it deprecated, even
  // one that is not an object, in which case the replacement and the date stay empty.
  if (auto up = entry.find("upgrade"); up != entry.end() && !up->is_null()) {
    CatalogDeprecation d;
    if (up->is_object()) {
      d.replaced_by = json_text_member(*up, "model");
      // Once "on" is present, "date" is not consulted, whatever "on" holds.
      d.on = up->contains("on") ? json_text_member(*up, "on") : json_text_member(*up, "date");
    }
    m.deprecated = d;
  }
  return m;
}

// Expects text already passed through code_text, since a bracket inside a string would otherwise
// count. "[1, {" gives 2 and "]" gives -1, so the caller can add up the lines of one value.
long bracket_balance(std::string_view code) {
  long n = 0;
  for (char c : code) n += (c == '[' || c == '{') ? 1 : (c == ']' || c == '}') ? -1 : 0;
  return n;
}

// Text after the closing quote is ignored, so "high" # note gives high. An unclosed quote or an
// empty value gives nothing, and a bare word such as high # note loses its comment and padding.
std::optional<std::string> toml_string_value(std::string_view value) {
  const std::string_view v = text::trim(value);
  if (v.empty()) return std::nullopt;
  if (v[0] == '"') {
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (v[i] == '"') return out;
      if (v[i] != '\\') {
        out += v[i];
        continue;
      }
      // Steps to the escaped character first, so \" adds a quote instead of ending the string; a
      // backslash as the last character leaves the string unclosed.
      if (++i == v.size()) return std::nullopt;
      out += v[i] == 'n' ? '\n' : v[i] == 't' ? '\t' : v[i];
    }
    return std::nullopt;
  }
  if (v[0] == '\'') {
    const std::size_t close = v.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(v.substr(1, close - 1));
  }
  const std::string_view bare = text::trim(v.substr(0, v.find('#')));
  if (bare.empty()) return std::nullopt;
  return std::string(bare);
}

// Each line is held in two forms: code decides structure, while the raw line supplies key and
// value, because code has its strings blanked out. If a key is repeated, the last one wins.
CodexConfig read_codex_config(std::string_view toml) {
  CodexConfig out;
  long depth = 0;
  std::size_t start = 0;
  while (start <= toml.size()) {
    std::size_t end = toml.find('\n', start);
    if (end == std::string_view::npos) end = toml.size();
    std::string_view line = toml.substr(start, end - start);
    if (end < toml.size() && line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    const std::string code = code_text(line);
    // This must come before the table test, since a line inside an array may itself start with
    // "[". After notify = [ the depth is 1, lines are skipped until the closing "]" brings it to
    // 0, and the next key is read normally.
    if (depth > 0) {
      // Part of a value that spans lines.
      depth = std::max(0L, depth + bracket_balance(code));
      continue;
    }
    const std::string_view trimmed = text::trim(code);
    if (trimmed.empty()) continue;
    if (trimmed.starts_with("[")) break;  // a table: only top-level keys count
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (key == "model_reasoning_effort")
      out.effort = toml_string_value(value);
    else if (key == "model")
      out.model = toml_string_value(value);
    else if (key == "service_tier") {
      const std::optional<std::string> tier = toml_string_value(value);
      out.fast = tier && (text::ascii_iequals(*tier, "fast") || text::ascii_iequals(*tier, "priority"));
    }
    // Runs for keys of no interest as well, because their values may also open a bracket that
    // spans lines.
    depth = std::max(0L, bracket_balance(code));
  }
  return out;
}

CatalogAnswer codex_catalog() {
  const std::optional<std::string> codex_home = catalog_env("CODEX_HOME");
  const std::vector<std::string> folders = codex_home_candidates();
  std::vector<std::string> looked;
  // looked[i] is the file inside folders[i]. The "not set" line is added only afterwards, so the
  // indexes stay paired; it exists just for the failure message.
  for (const std::string& f : folders) looked.push_back(platform::join_path(f, "models_cache.json"));
  if (!codex_home) looked.push_back("$CODEX_HOME/models_cache.json  (not set)");
  std::optional<std::size_t> source;
  std::string text;
  // The first readable file wins, so a CODEX_HOME folder without one still falls back to the home
  // folder.
  for (std::size_t i = 0; i < folders.size() && !source; ++i)
    if (auto read = read_program_file(looked[i])) source = i, text = std::move(*read);
  if (!source)
    return catalog_failure(
        "Codex's model list was not on disk anywhere it lives. Codex writes that file when it starts, so opening Codex "
        "once is usually all it takes; if Codex lives somewhere unusual, set CODEX_HOME to its folder.",
        std::move(looked));
  const std::string file = looked[*source];
  const std::string folder = folders[*source];
  auto unreadable = [&](const std::string& problem) {
    return catalog_failure("Codex's model list is on disk but could not be read: " + problem + ".", {file});
  };
  auto parsed = parse_json(text);
  if (!parsed.ok()) return unreadable("it is not valid JSON (" + parsed.error() + ")");
  const json& root = parsed.value();
  auto models = root.is_object() ? root.find("models") : root.end();
  if (!root.is_object() || models == root.end() || !models->is_array()) return unreadable("it has no \"models\" list");
  // The pointers refer into parsed, which must outlive them. Sorting happens here and not on the
  // finished rows because the priority is read from the JSON entry.
  std::vector<const json*> listed;
  for (const json& e : *models)
    if (codex_model_listed(e)) listed.push_back(&e);
  if (listed.empty()) return unreadable("it lists no models a person may pick");
  // Stable, so entries of equal priority, including all those without one, keep the file's order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const json* a, const json* b) { return codex_priority(*a) < codex_priority(*b); });

  SeatCatalog out;
  out.seat = "codex";
  out.source = file;
  out.fetched_at = json_text_member(root, "fetched_at");
  for (const json* e : listed)
    if (auto row = codex_model_options(*e)) out.models.push_back(std::move(*row));
  // Index 0 is the CODEX_HOME folder only when that is set, so a list found by falling back to the
  // home folder gets no such note.
  if (codex_home && *source == 0)
    out.notes.push_back("CODEX_HOME is set, so this came from " + folder + " rather than the default folder.");
  // Settings are read from the folder that supplied the model list, so the two describe the same
  // Codex home.
  const std::string config_path = platform::join_path(folder, "config.toml");
  if (const std::optional<std::string> config = read_program_file(config_path)) {
    const CodexConfig c = read_codex_config(*config);
    out.current = {c.model, c.effort, c.fast};
    if (auto line = find_codex_mcp_table(*config)) out.notes.push_back(codex_mcp_table_note(config_path, *line));
  } else {
    out.notes.push_back("No settings file at " + config_path + " \u2014 the seat is on Codex's own defaults.");
  }
  // Has to follow the filling of out.models. When no model is configured there is nothing to
  // compare and no note.
  if (out.current.model && std::none_of(out.models.begin(), out.models.end(),
                                        [&](const CatalogModel& m) { return m.id == *out.current.model; }))
    out.notes.push_back(
        "Codex is set to \"" + *out.current.model +
        "\", which is not in its own listed models \u2014 it is hidden, retired, or spelled differently "
        "in " +
        config_path + ".");
  return catalog_success(std::move(out));
}

}  // namespace vantrel
