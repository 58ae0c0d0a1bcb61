// The app's own table of Claude models and the rows it makes of the aliases, the version, the
// server list and the help efforts. Which models Claude Code offers changes with its releases:
// the tables below are data, updated as new builds ship.
#include <algorithm>

#include "common/text.h"
#include "seats/seat_catalog_claude.h"

namespace vantrel {

// An alias added here needs either rows in kClaudeAliasVersions or its own branch in
// claude_model_options, as "default", "best" and "opusplan" have; otherwise it falls through to
// the unresolved row, which shows the bare id and raises the note about missing data.
const std::vector<std::string> kBuiltinClaudeAliases = {"default", "best",  "fable",   "opus",
                                                        "sonnet",  "haiku", "opusplan"};

namespace {

// The model text must match a row of kClaudeModelTable exactly. Without one the alias still
// resolves, but its row shows the raw model id as label and offers no effort levels, and no note
// is raised.
struct AliasVersion {
  const char* alias;
  ClaudeVersion from;
  const char* model;
};

// Per alias, newest first: the first row whose version is not above the installed one wins.
const AliasVersion kClaudeAliasVersions[] = {
    {"opus", {2, 1, 219}, "opus-5"},     {"opus", {0, 0, 0}, "opus-4.8"}, {"sonnet", {0, 0, 0}, "sonnet-5"},
    {"fable", {2, 1, 255}, "fable-5.1"}, {"fable", {0, 0, 0}, "fable-5"}, {"haiku", {0, 0, 0}, "haiku-4.5"},
};

// An empty efforts list is a real answer and differs from having no row: "haiku-4.5" is known to
// take no setting, while an unknown model makes claude_model_efforts return nothing.
struct ModelRow {
  const char* model;
  const char* label;
  std::vector<std::string> efforts;  // in offer order; empty: the model takes no effort setting
};

// These two lists must stay above kClaudeModelTable: its rows copy them during static
// initialization, which runs in order of definition within a file.
const std::vector<std::string> kFiveLevels = {"low", "medium", "high", "xhigh", "max"};
const std::vector<std::string> kFourLevels = {"low", "medium", "high", "max"};

const std::vector<ModelRow> kClaudeModelTable = {
    {"fable-5.1", "Fable 5.1", kFiveLevels},
    {"fable-5", "Fable 5", kFiveLevels},
    {"opus-5", "Opus 5", kFiveLevels},
    {"sonnet-5", "Sonnet 5", kFiveLevels},
    {"opus-4.8", "Opus 4.8", kFiveLevels},
    {"opus-4.7", "Opus 4.7", kFiveLevels},
    {"opus-4.6", "Opus 4.6", kFourLevels},
    {"sonnet-4.6", "Sonnet 4.6", kFourLevels},
    {"haiku-4.5", "Haiku 4.5", {}},
    {"sonnet-4.5", "Sonnet 4.5", {}},
    {"opus-4.5", "Opus 4.5", {}},
};

const char* const kFastModeModels[] = {"opus-5", "opus-4.8"};

// The pointer aims into the constant table, so it stays valid for the life of the program. Null
// means the model is not tabled, and the match is exact and case-sensitive, which is why server
// ids go through server_model_key first.
const ModelRow* table_row(std::string_view model) {
  for (const ModelRow& r : kClaudeModelTable)
    if (model == r.model) return &r;
  return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

CatalogModel plain_row(std::string id, std::string label, std::optional<std::string> description,
                       std::vector<std::string> efforts, bool fast) {
  CatalogModel m;
  m.id = std::move(id);
  m.label = std::move(label);
  m.description = std::move(description);
  m.efforts = std::move(efforts);
  m.fast = fast;
  return m;
}

bool digits_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// For "opus", version 2.1.219 meets the first row and gives "opus-5", while 2.1.218 fails it and
// falls to the 0.0.0 row, "opus-4.8". That zero row is the floor of its alias and must come last,
// since it would hide any row placed after it.
std::optional<std::string> resolve_claude_alias(std::string_view alias, const ClaudeVersion& version) {
  for (const AliasVersion& r : kClaudeAliasVersions)
    if (alias == r.alias && r.from <= version) return std::string(r.model);
  return std::nullopt;
}

std::string claude_model_label(std::string_view model) {
  const ModelRow* r = table_row(model);
  return r ? std::string(r->label) : std::string(model);
}

std::optional<std::vector<std::string>> claude_model_efforts(std::string_view model) {
  const ModelRow* r = table_row(model);
  if (!r) return std::nullopt;
  return r->efforts;
}

bool claude_fast_mode_model(std::string_view model) {
  return std::any_of(std::begin(kFastModeModels), std::end(kFastModeModels), [&](const char* m) { return model == m; });
}

// Used where one alias stands for two models, so a level is offered only if both take it and the
// installed build accepts it. The order is that of the first model. A five-level and a four-level
// model share low, medium, high and max; "xhigh" drops out. If either model is untabled or takes
// no effort, the result is empty.
std::vector<std::string> shared_efforts(std::string_view first, std::string_view second,
                                        const std::vector<std::string>& help_efforts) {
  const std::vector<std::string> a = claude_model_efforts(first).value_or(std::vector<std::string>{});
  const std::vector<std::string> b = claude_model_efforts(second).value_or(std::vector<std::string>{});
  std::vector<std::string> out;
  for (const std::string& e : a)
    if (contains(b, e) && contains(help_efforts, e)) out.push_back(e);
  return out;
}

// The id shown and the model looked up are separate: the id may be an alias or the server's
// spelling, while table_model must be a table key. An untabled table_model ends up with no levels,
// just like a model that takes none, so callers with an uncertain key check table_row first.
CatalogModel claude_model_entry(std::string id, std::string label, std::optional<std::string> description,
                                std::string_view table_model, const std::vector<std::string>& help_efforts) {
  std::vector<std::string> efforts;
  for (const std::string& e : claude_model_efforts(table_model).value_or(std::vector<std::string>{}))
    if (contains(help_efforts, e)) efforts.push_back(e);
  return plain_row(std::move(id), std::move(label), std::move(description), std::move(efforts),
                   claude_fast_mode_model(table_model));
}

// Catches the table lagging behind the build. A level counts as listed once a single model has it,
// so "xhigh" is not reported even though Opus 4.6 lacks it.
std::vector<std::string> efforts_missing_from_table(const std::vector<std::string>& help_efforts) {
  std::vector<std::string> out;
  for (const std::string& e : help_efforts) {
    const bool listed = std::any_of(kClaudeModelTable.begin(), kClaudeModelTable.end(),
                                    [&](const ModelRow& r) { return contains(r.efforts, e); });
    if (!listed) out.push_back(e);
  }
  return out;
}

// Turns a server id into the table's spelling: "claude-opus-4-8[1m]" is lowered, cut at the
// bracket and stripped of its prefix to "opus-4-8", then split into "opus", "4", "8" and rebuilt
// as "opus-4.8".
std::string server_model_key(std::string_view value) {
  std::string v = text::ascii_lower(value);
  if (const std::size_t bracket = v.find('['); bracket != std::string::npos) v.resize(bracket);
  if (v.starts_with("claude-")) v.erase(0, 7);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The <= makes the loop run once even on empty text, so pieces[0] exists below.
  while (start <= v.size()) {
    std::size_t end = v.find('-', start);
    if (end == std::string::npos) end = v.size();
    pieces.push_back(v.substr(start, end - start));
    start = end + 1;
  }
  std::string version;
  bool any = false;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    // Words after the first piece that are not numbers are dropped, so "sonnet-5-latest" also
    // gives "sonnet-5".
    if (!digits_only(pieces[i])) continue;
    version += (any ? "." : "") + pieces[i];
    any = true;
  }
  return any ? pieces[0] + "-" + version : pieces[0];
}

ClaudeRows claude_model_options(const std::vector<std::string>& aliases, const ClaudeVersion& version,
                                const std::vector<ServerModelEntry>& entries,
                                const std::vector<std::string>& help_efforts) {
  ClaudeRows out;
  std::vector<std::string> untabled;
  const std::string v = version.text();
  // With no table data, every level the build accepts is offered rather than none, and the id is
  // remembered so that one note at the end can name them all.
  auto unresolved = [&](const std::string& id) {
    out.rows.push_back(plain_row(id, id, std::nullopt, help_efforts, false));
    untabled.push_back(id);
  };
  for (const std::string& alias : aliases) {
    // These two aliases each stand for a pair, and the order of a and b matters for the wording:
    // "best" is fable, else opus; "opusplan" plans with opus and writes with sonnet. At 2.1.255
    // "best" reads "Fable 5.1 if your account has it, else Opus 5".
    if (alias == "best" || alias == "opusplan") {
      const bool best = alias == "best";
      const std::optional<std::string> a = resolve_claude_alias(best ? "fable" : "opus", version);
      const std::optional<std::string> b = resolve_claude_alias(best ? "opus" : "sonnet", version);
      if (!a || !b) {
        unresolved(alias);
        continue;
      }
      const std::string la = claude_model_label(*a), lb = claude_model_label(*b);
      std::string label = best ? la + " if your account has it, else " + lb : la + " plan, " + lb + " write";
      std::string description =
          best
              ? "\"best\" is " + la + " when your account can use it and " + lb + " otherwise, in Claude Code " + v +
                    ". Your account decides which, and nothing on this machine records the answer."
              : "\"opusplan\" is two models: it plans with " + la + " and then writes with " + lb + " in Claude Code " +
                    v + ". The model doing the work once planning ends is " + lb + ", not " + la + ".";
      // Fast mode is claimed only if both models have it, because either one may do the work.
      out.rows.push_back(plain_row(alias, std::move(label), std::move(description),
                                   shared_efforts(*a, *b, help_efforts),
                                   claude_fast_mode_model(*a) && claude_fast_mode_model(*b)));
    } else if (alias == "default") {
      out.rows.push_back(plain_row(alias, "Default \u2014 Claude Code's own choice",
                                   "\"default\" clears any model choice and lets Claude Code " + v +
                                       " use your account's default. Which model that is isn't written anywhere on "
                                       "this machine, so the levels here are every one this build accepts.",
                                   help_efforts, false));
    } else if (const std::optional<std::string> m = resolve_claude_alias(alias, version)) {
      const std::string label = claude_model_label(*m);
      out.rows.push_back(claude_model_entry(
          alias, label, "\"" + alias + "\" is " + label + " in Claude Code " + v + ".", *m, help_efforts));
    } else {
      unresolved(alias);
    }
  }
  for (const ServerModelEntry& e : entries) {
    // The alias rows are already in out.rows and each server row joins them, so a value found
    // there is passed over. The test comes before the disabled one, so such a value gets no note
    // either.
    if (catalog_has_model(out.rows, e.value)) continue;
    if (e.disabled) {
      const std::string name = e.label.value_or(e.value);
      if (e.description && !e.description->empty())
        out.notes.push_back(
            "\"" + name + "\" is on Claude Code's server list, but this build cannot use it: " + *e.description + ".");
      else
        out.notes.push_back("\"" + name + "\" is on Claude Code's server list, but this build cannot use it.");
      continue;
    }
    const std::string label = e.label.value_or(e.value);
    // The key serves only the table lookup. The row keeps e.value as its id and the server's own
    // label, so what is picked is spelled as the server spelled it.
    const std::string key = server_model_key(e.value);
    if (table_row(key))
      out.rows.push_back(claude_model_entry(e.value, label, e.description, key, help_efforts));
    else {
      out.rows.push_back(plain_row(e.value, label, e.description, help_efforts, false));
      untabled.push_back(e.value);
    }
  }
  if (!untabled.empty())
    out.notes.push_back("This build offers " + joined(untabled) +
                        " that Vantrel has no per-model effort data for, so the levels shown for " +
                        (untabled.size() == 1 ? "it" : "them") + " are the ones Claude Code " + v +
                        " accepts overall. Vantrel's model table needs updating.");
  if (const std::vector<std::string> missing = efforts_missing_from_table(help_efforts); !missing.empty())
    out.notes.push_back("Claude Code " + v + " accepts effort level(s) " + joined(missing) +
                        " that Vantrel's per-model table does not list for any model \u2014 the table is behind this "
                        "build and should be updated.");
  return out;
}

}  // namespace vantrel
