// The seat catalogs: the readers' parsing rules as tables, and `seat_catalog` through the
// dispatcher against our fake Claude Code and cursor-agent and Codex files on disk.
#include "seats/seat_catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "seat_fixture.h"
#include "seats/seat_catalog_claude.h"
#include "seats/seat_catalog_codex.h"
#include "seats/seat_catalog_cursor.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

using Words = std::vector<std::string>;

// Help text with traps for the parser. A longer option that starts with --effort comes first with
// choices of its own, the effort list is wrapped over lines and quoted in three ways, and a
// "(default: high)" group stands before the real one. The model text mixes short aliases, a full
// name, a repeated alias and the apostrophe in "model's".
const std::string kHelp =
    "Usage: claude [options]\n"
    "Options:\n"
    "  --effort-budget <n>     Not the option (choices: a, b)\n"
    "  --effort <level>        Effort level (default: high) for the session\n"
    "                          (choices: \"low\", 'medium',\n"
    "                          high)\n"
    "  --model <model>         Model for the session. Provide an alias (e.g. 'sonnet' or 'opus') or a model's\n"
    "                          full name (e.g. 'claude-sonnet-4-5'), or 'opus-5.1' or 'sonnet'.\n"
    "  -p, --print             Print and exit\n";

// Keeps the order of the rows, so a comparison with it checks order and duplicates as well as
// presence.
std::vector<std::string> ids(const std::vector<CatalogModel>& rows) {
  std::vector<std::string> out;
  for (const CatalogModel& r : rows) out.push_back(r.id);
  return out;
}

// The reference points into the caller's rows. With a temporary list it is good only until the end
// of that full expression, so use it at once or keep the list in a variable.
const CatalogModel& row(const std::vector<CatalogModel>& rows, const std::string& id) {
  for (const CatalogModel& r : rows)
    if (r.id == id) return r;
  // ADD_FAILURE does not stop the test, so something must still be returned; the static empty row
  // outlives the call.
  static CatalogModel none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

// Same contract as row, for the JSON answers: the result refers into answer, and a missing id is
// reported as a failure and gives a null value.
const json& model(const json& answer, const std::string& id) {
  for (const json& m : answer["models"])
    if (m["id"] == id) return m;
  static json none;
  ADD_FAILURE() << "no model " << id << " in " << answer.dump();
  return none;
}

// Gives the keys in stored order. The tests compare them with a fixed, non-alphabetical order, so
// json has to keep keys as they were inserted.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

void write_timings(const std::string& root, const std::string& text) { vt::write_text(root + "/timings.json", text); }

}  // namespace

TEST(ClaudeCatalogParsing, OptionTextEffortsAndAliasesFollowTheHelpsOwnLayout) {
  // Wrapped lines are joined with single spaces, and the text ends where --model begins. Finding
  // this entry also means passing over --effort-budget, which merely starts with the same letters.
  EXPECT_EQ(help_option_text(kHelp, "--effort"),
            "--effort <level>        Effort level (default: high) for the session (choices: \"low\", 'medium', high)");
  EXPECT_EQ(help_option_text(kHelp, "--verbose"), std::nullopt);
  // The first group names only a default (one piece): the second group is the list.
  EXPECT_EQ(parse_help_efforts(kHelp), (Words{"low", "medium", "high"}));
  // A group in parentheses counts as the list only with two or more pieces. "(one)" is passed
  // over, "(low,max,)" gives low and max with the empty last piece dropped, and in "(x: a_1, b-2)"
  // the words up to the colon are left out.
  struct Case {
    std::string option_line;
    Words efforts;
  } cases[] = {
      {"  --effort <l>  Effort (low, medium (the default), high)", {}},  // a nested group spoils its group
      {"  --effort <l>  Effort (one) then (low,max,)", {"low", "max"}},
      {"  --effort[=l]  Effort (x: a_1, b-2)", {"a_1", "b-2"}},
      {"  --effort, -e  Effort (low, medium", {}},  // a group still open at the end is dropped
      {"  --effort      no groups at all", {}},
      {"  --model <m>   no effort option here", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_help_efforts(c.option_line), c.efforts) << c.option_line;

  // The result starts with the built-in aliases and adds quoted names not yet among them. Of the
  // names in kHelp, sonnet and opus are already there and claude-sonnet-4-5 is a full name, so
  // only opus-5.1 is added.
  Words aliases = kBuiltinClaudeAliases;
  aliases.push_back("opus-5.1");
  EXPECT_EQ(parse_help_model_aliases(kHelp), aliases);
  EXPECT_EQ(parse_help_model_aliases("  --model <m>  e.g. 'claude-opus-5' or 'claude-haiku-4-5'"),
            kBuiltinClaudeAliases);
  // An apostrophe between letters of any script opens no quotation.
  EXPECT_EQ(parse_help_model_aliases("  --model <m>  the model\xC3\xA9's name, or 'fast.1'"), ([] {
              // Had the apostrophe after the accented letter opened a quotation, it would have run
              // up to the quote before fast.1 and that alias would have been lost.
              Words w = kBuiltinClaudeAliases;
              w.push_back("fast.1");
              return w;
            })());
  // Without a --model option the answer is empty, not the built-in list, so a caller can tell that
  // the help was not understood.
  EXPECT_EQ(parse_help_model_aliases("  --effort <e>  (low, high)"), Words{});
}

TEST(ClaudeCatalogParsing, VersionWords) {
  struct Case {
    const char* line;
    std::optional<std::string> version;
  } cases[] = {
      {"Claude Code 2.1.219", "2.1.219"},
      {"2.1.219 (Claude Code)", "2.1.219"},
      {"2.1.219-beta.3", "2.1.219"},
      {"1.2.3.4", "1.2.3"},
      {"2.+1.7", "2.1.7"},
      {"+2.1.7", std::nullopt},
      {"v2.1.3 then 3.0.1", "3.0.1"},
      {"Claude Code 2.1", std::nullopt},
      {"2.1.beta", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {"4294967295.0.0", "4294967295.0.0"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = parse_claude_version(c.line);
    // Compared as text, so a version that was found and one that was not can share one table
    // column.
    EXPECT_EQ(v ? std::optional<std::string>(v->text()) : std::nullopt, c.version) << c.line;
  }
}

TEST(ClaudeCatalogParsing, FilesAndFlags) {
  // Broken JSON gives no result at all, whereas valid JSON of another shape, such as the "[1]"
  // below, gives settings with every value unset. The catalog needs the difference to say that a
  // file is unreadable.
  EXPECT_EQ(parse_claude_settings("{"), std::nullopt);
  auto s = parse_claude_settings(R"({"model":"opus","effortLevel":7,"fastMode":true})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->model, "opus");
  // A value of the wrong type is dropped by itself; the model and fast mode beside it are still
  // read.
  EXPECT_EQ(s->effort_level, std::nullopt);
  EXPECT_EQ(s->fast_mode, true);
  EXPECT_EQ(parse_claude_settings("[1]")->model, std::nullopt);
  // Of the four entries two survive: the one without a value and the bare number are skipped. A
  // description of the wrong type costs only the description, not the entry.
  auto e = parse_model_options_cache(
      R"({"additionalModelOptionsCache":[{"value":"a","label":"A","disabled":true},{"label":"no value"},3,{"value":"b","description":5}]})");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 2u);
  EXPECT_EQ((*e)[0].label, "A");
  EXPECT_TRUE((*e)[0].disabled);
  EXPECT_EQ((*e)[1].value, "b");
  EXPECT_EQ((*e)[1].description, std::nullopt);
  EXPECT_EQ(parse_model_options_cache("nope"), std::nullopt);
  // Surrounding blanks are ignored but case is not, so "off" is off while "OFF" and "False" count
  // as on, like any other text.
  for (const char* off : {"", "0", "no", "off", "false", " false ", "  0\t"})
    EXPECT_FALSE(env_flag_is_on(std::string(off))) << off;
  for (const char* on : {"1", "OFF", "False", "yes", "anything"}) EXPECT_TRUE(env_flag_is_on(std::string(on))) << on;
  EXPECT_FALSE(env_flag_is_on(std::nullopt));
}

TEST(ClaudeModelRows, AliasesResolveByVersionAndCarryTheTablesEffortsAndFastMode) {
  // The levels the installed build's help would list. Rows show the table's levels limited to
  // these, so passing the full ladder leaves the table's own choice visible.
  const Words all = {"low", "medium", "high", "xhigh", "max"};
  ClaudeRows at219 = claude_model_options(kBuiltinClaudeAliases, {2, 1, 219}, {}, all);
  // One row for each alias, in the order given, with nothing added when there are no server
  // entries.
  EXPECT_EQ(ids(at219.rows), kBuiltinClaudeAliases);
  EXPECT_EQ(row(at219.rows, "opus").label, "Opus 5");
  EXPECT_EQ(row(at219.rows, "fable").label, "Fable 5");
  // This alias stands for two models and the account decides between them, so the label has to
  // name both instead of promising one.
  EXPECT_EQ(row(at219.rows, "best").label, "Fable 5 if your account has it, else Opus 5");
  EXPECT_EQ(
      row(at219.rows, "best").description,
      "\"best\" is Fable 5 when your account can use it and Opus 5 otherwise, in Claude Code 2.1.219. Your account "
      "decides which, and nothing on this machine records the answer.");
  EXPECT_EQ(row(at219.rows, "opusplan").label, "Opus 5 plan, Sonnet 5 write");
  EXPECT_EQ(
      row(at219.rows, "opusplan").description,
      "\"opusplan\" is two models: it plans with Opus 5 and then writes with Sonnet 5 in Claude Code 2.1.219. The "
      "model doing the work once planning ends is Sonnet 5, not Opus 5.");
  EXPECT_EQ(row(at219.rows, "default").label, "Default \u2014 Claude Code's own choice");
  EXPECT_EQ(row(at219.rows, "sonnet").description, "\"sonnet\" is Sonnet 5 in Claude Code 2.1.219.");
  for (const CatalogModel& r : at219.rows) {
    // Of the aliases only opus has fast mode. Neither best nor opusplan has it, though both can
    // end up on the same model.
    EXPECT_EQ(r.fast, r.id == "opus") << r.id;
    EXPECT_EQ(r.default_effort, std::nullopt);
    EXPECT_EQ(r.deprecated.has_value(), false);
  }
  // A model without effort levels has an empty list, which by itself is not a reason for a note.
  EXPECT_TRUE(row(at219.rows, "haiku").efforts.empty());
  EXPECT_TRUE(at219.notes.empty());
  // Build 219 is where opus changes model: one build earlier the same alias is still Opus 4.8. The
  // test for fast mode on the next line shows that the older model has it too.
  EXPECT_EQ(row(claude_model_options(kBuiltinClaudeAliases, {2, 1, 218}, {}, all).rows, "opus").label, "Opus 4.8");
  EXPECT_TRUE(row(claude_model_options(kBuiltinClaudeAliases, {2, 1, 218}, {}, all).rows, "opus").fast);
  EXPECT_EQ(row(claude_model_options(kBuiltinClaudeAliases, {2, 1, 255}, {}, all).rows, "fable").label, "Fable 5.1");
  // The major number is compared first. Were the last number alone compared, the 0 in 3.0.0 would
  // fall below 255 and bring back the older Fable.
  EXPECT_EQ(row(claude_model_options(kBuiltinClaudeAliases, {3, 0, 0}, {}, all).rows, "best").label,
            "Fable 5.1 if your account has it, else Opus 5");

  // The ladder without xhigh. The rows lose that level and keep the order of the rest, so nobody
  // is offered a level the build would refuse.
  const Words four = {"low", "medium", "high", "max"};
  ClaudeRows limited = claude_model_options(kBuiltinClaudeAliases, {2, 1, 219}, {}, four);
  EXPECT_EQ(row(limited.rows, "opus").efforts, four);
  EXPECT_EQ(row(limited.rows, "default").efforts, four);
  EXPECT_EQ(row(limited.rows, "best").efforts, four);
  // A level the table has and the build lacks is left out without a note; only the opposite case,
  // tested next, is reported.
  EXPECT_TRUE(limited.notes.empty());
}

TEST(ClaudeModelRows, ServerEntriesMapToTheTableOrAreNamedInTheNotes) {
  // Differs from the table both ways: medium and xhigh are missing, and ultra is a level the table
  // does not know.
  const Words help = {"low", "high", "max", "ultra"};
  Words aliases = kBuiltinClaudeAliases;
  // An alias the help offers but the table has no entry for.
  aliases.push_back("mythic");
  // In order: a model the table knows, one it does not, a repeat of an alias, two disabled
  // entries, and a repeat of the first entry. The last has another label, so it shows which of the
  // two is kept.
  const std::vector<ServerModelEntry> entries = {
      {"claude-opus-4-8[1m]", "Opus 4.8 (1M)", "Long context", false},
      {"claude-sonnet-4-5-20250929", std::nullopt, std::nullopt, false},
      {"opus", "Opus again", std::nullopt, false},
      {"claude-opus-4-1", "Old Opus", "Retired on 1 May", true},
      {"claude-secret", std::nullopt, "", true},
      {"claude-opus-4-8[1m]", "twice", std::nullopt, false},
  };
  ClaudeRows r = claude_model_options(aliases, {2, 1, 219}, entries, help);
  // Aliases come first, then the server entries that are usable and new. Disabled and repeated
  // ones leave no row, so six entries add only two.
  EXPECT_EQ(ids(r.rows), (Words{"default", "best", "fable", "opus", "sonnet", "haiku", "opusplan", "mythic",
                                "claude-opus-4-8[1m]", "claude-sonnet-4-5-20250929"}));
  const CatalogModel& long_opus = row(r.rows, "claude-opus-4-8[1m]");
  EXPECT_EQ(long_opus.label, "Opus 4.8 (1M)");
  EXPECT_EQ(long_opus.description, "Long context");
  // Only levels known to both the table and the help remain. That is why ultra is missing here,
  // although this build accepts it.
  EXPECT_EQ(long_opus.efforts, (Words{"low", "high", "max"}));
  EXPECT_TRUE(long_opus.fast);
  const CatalogModel& dated = row(r.rows, "claude-sonnet-4-5-20250929");
  // With no label from the server the id itself is shown, so a row cannot come out without a name.
  EXPECT_EQ(dated.label, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(dated.description, std::nullopt);
  // For a model missing from the table every level the build accepts is offered, including ultra;
  // a note tells the user that these are not specific to the model.
  EXPECT_EQ(dated.efforts, help);
  EXPECT_EQ(row(r.rows, "mythic").efforts, help);
  EXPECT_EQ(row(r.rows, "mythic").description, std::nullopt);
  // The notes keep a fixed order: disabled models, then models without effort data, then levels
  // unknown to the table. An empty description, as for claude-secret, ends the sentence early
  // instead of leaving a dangling colon.
  EXPECT_EQ(
      r.notes,
      (Words{"\"Old Opus\" is on Claude Code's server list, but this build cannot use it: Retired on 1 May.",
             "\"claude-secret\" is on Claude Code's server list, but this build cannot use it.",
             "This build offers mythic, claude-sonnet-4-5-20250929 that Vantrel has no per-model effort data for, "
             "so the levels shown for them are the ones Claude Code 2.1.219 accepts overall. Vantrel's model "
             "table needs updating.",
             "Claude Code 2.1.219 accepts effort level(s) ultra that Vantrel's per-model table does not list for "
             "any model \u2014 the table is behind this build and should be updated."}));
  // The key is lower case, without the claude- prefix and the [1m] suffix. The first dash after
  // the family name stays and later ones become dots, so opus-4-8 turns into opus-4.8.
  EXPECT_EQ(server_model_key("Claude-Opus-4-8[1m]"), "opus-4.8");
  // A date is kept as one more part, so a dated id has a different key from the plain 4.5 model.
  EXPECT_EQ(server_model_key("claude-sonnet-4-5-20250929"), "sonnet-4.5.20250929");
  EXPECT_EQ(server_model_key("haiku"), "haiku");
  // Empty parts are not collapsed: the first dash stays, the second becomes a dot.
  EXPECT_EQ(server_model_key("claude-opus--5"), "opus-.5");
}

TEST(CodexCatalogParsing, ConfigValuesAndTheServerTable) {
  // Double quotes process escapes, single quotes keep backslashes as they are, and a bare word
  // ends at the comment. A quotation left open gives no value, also when the text ends in a
  // backslash that has nothing to escape.
  struct Value {
    const char* text;
    std::optional<std::string> value;
  } values[] = {
      {" \"gpt-5\" # chosen", "gpt-5"}, {" 'C:\\raw\\n'", "C:\\raw\\n"},   {" \"a\\tb\\\"c\\n\"", "a\tb\"c\n"},
      {" \"open", std::nullopt},        {" \"ends\\", std::nullopt},       {" 'open", std::nullopt},
      {" fast # note", "fast"},         {"  # only a note", std::nullopt}, {"   ", std::nullopt},
  };
  for (const Value& v : values) EXPECT_EQ(toml_string_value(v.text), v.value) << v.text;
  // Both kinds of bracket are counted together without being matched: the running count is 1, 2,
  // 1, 2, 3.
  EXPECT_EQ(bracket_balance("[ { ] [ ["), 3);

  // Only keys above the first table header count, and lines inside an open array are skipped. A
  // later line replaces an earlier one even when its value cannot be read, so an unclosed second
  // model leaves no model at all. The brackets inside the quoted notes value open nothing;
  // otherwise the model line after it would be skipped.
  struct Config {
    const char* toml;
    std::optional<std::string> model, effort;
    bool fast;
  } configs[] = {
      {"model = \"gpt-5\" # mine\nmodel_reasoning_effort = 'high'\nservice_tier = \"Priority\"\n", "gpt-5", "high",
       true},
      {"[profile]\nmodel = \"late\"\n", std::nullopt, std::nullopt, false},
      {"list = [\n  \"x\",\n  \"model = 'no'\",\n]\nmodel = \"after\"\r\n", "after", std::nullopt, false},
      {"model = \"a\"\nmodel = nope\"\nservice_tier = \"flex\"\n", "nope\"", std::nullopt, false},
      {"model = \"first\"\nmodel = \"\n", std::nullopt, std::nullopt, false},
      {"notes = \"[[ not a table\"\nmodel = \"m\"\n", "m", std::nullopt, false},
  };
  for (const Config& c : configs) {
    const CodexConfig got = read_codex_config(c.toml);
    EXPECT_EQ(got.model, c.model) << c.toml;
    EXPECT_EQ(got.effort, c.effort) << c.toml;
    // The service tier is matched without regard to case: "Priority" turns fast on, while "flex"
    // does not.
    EXPECT_EQ(got.fast, c.fast) << c.toml;
  }
  EXPECT_EQ(find_codex_mcp_table("model = \"x\"\n\n# servers\n[mcp_servers.\"vantrel\"]\ncommand = \"y\"\n"), 4u);
  // Double brackets declare an array of tables in TOML, which is not the same as a table of that
  // name.
  EXPECT_EQ(find_codex_mcp_table("[[mcp_servers.vantrel]]\n"), std::nullopt);
  EXPECT_EQ(find_codex_mcp_table("  [ mcp_servers.'vantrel' ] # x\n"), 1u);
}

TEST(CodexCatalogParsing, ModelEntriesBecomeRows) {
  // Levels that are not objects with a text effort are passed over, so four entries give two
  // levels. Fast mode comes from a service tier id, again without regard to case.
  auto m = codex_model_options(json::parse(R"({"slug":"gpt-5","display_name":"GPT-5","description":"d",
      "supported_reasoning_levels":[{"effort":"low"},{"effort":3},"x",{"effort":"high"}],"default_reasoning_level":"low",
      "service_tiers":[{"id":"Priority"}],"upgrade":{"model":"gpt-6","date":"2026-01-01"}})"));
  ASSERT_TRUE(m);
  // Compared as dumped text so that key order is checked too. Passing false selects the long form
  // with defaultEffort and deprecated, which the Cursor rows leave out.
  EXPECT_EQ(
      catalog_model_json(*m, false).dump(),
      R"({"id":"gpt-5","label":"GPT-5","description":"d","efforts":["low","high"],"defaultEffort":"low","fast":true,"deprecated":{"replacedBy":"gpt-6","on":"2026-01-01"}})");
  // The least an entry can hold: the slug doubles as label, the absent description is null, and a
  // null upgrade does not mark the model as deprecated. Fast mode is found through the other field
  // that can carry it.
  auto plain = codex_model_options(json::parse(R"({"slug":"s","additional_speed_tiers":["FAST"],"upgrade":null})"));
  EXPECT_EQ(
      catalog_model_json(*plain, false).dump(),
      R"({"id":"s","label":"s","description":null,"efforts":[],"defaultEffort":null,"fast":true,"deprecated":null})");
  // Here "on" is present but null, and it still wins over "date": the second name is used only
  // when the first is absent.
  auto on = codex_model_options(json::parse(R"({"slug":"s","upgrade":{"on":null,"date":"d"}})"));
  EXPECT_EQ(catalog_model_json(*on, false)["deprecated"], (json{{"replacedBy", nullptr}, {"on", nullptr}}));
  // Without a text slug there is nothing to select the model by, so the entry gives no row at all.
  EXPECT_EQ(codex_model_options(json::parse(R"({"slug":5})")), std::nullopt);
}

TEST(CursorCatalogParsing, ListingsFoldIntoOneRowPerModel) {
  // Ids that differ only in an effort suffix become one row, with the levels put in ladder order
  // whatever order they were listed in. The fast variants join that row only if every level has
  // one: with gpt-5-high-fast but no gpt-5-low-fast, the fast id stays a row of its own, so no
  // combination is offered that Cursor did not list.
  struct Case {
    Words lines;
    // The row with "(Anthropic)" uses its own raw string delimiter because its text contains a
    // parenthesis followed by a quote, which would end a plain one.
    std::vector<std::string> rows;  // compact JSON of each row
  } cases[] = {
      {{"gpt-5-low", "gpt-5-high", "gpt-5-medium"},
       {R"({"id":"gpt-5","label":"gpt-5","description":"","efforts":["low","medium","high"],"fast":false})"}},
      {{"gpt-5-low", "gpt-5-high", "gpt-5-medium", "gpt-5-low-fast", "gpt-5-medium-fast", "gpt-5-high-fast"},
       {R"({"id":"gpt-5","label":"gpt-5","description":"","efforts":["low","medium","high"],"fast":true})"}},
      {{"gpt-5-low", "gpt-5-high", "gpt-5-high-fast"},
       {R"({"id":"gpt-5","label":"gpt-5","description":"","efforts":["low","high"],"fast":false})",
        R"({"id":"gpt-5-high-fast","label":"gpt-5-high-fast","description":"","efforts":[],"fast":false})"}},
      {{"gpt-5-high-fast", "gpt-5-low-fast - quick"},
       {R"({"id":"gpt-5-high-fast","label":"gpt-5-high-fast","description":"","efforts":[],"fast":false})",
        R"({"id":"gpt-5-low-fast","label":"gpt-5-low-fast quick","description":"quick","efforts":[],"fast":false})"}},
      {{"auto", "composer-2.5 - Fast model", "sonnet-4.5 (Anthropic)"},
       {R"({"id":"auto","label":"auto","description":"","efforts":[],"fast":false})",
        R"({"id":"composer-2.5","label":"composer-2.5 Fast model","description":"Fast model","efforts":[],"fast":false})",
        R"j({"id":"sonnet-4.5","label":"sonnet-4.5 (Anthropic)","description":"(Anthropic)","efforts":[],"fast":false})j"}},
      {{"gpt-5-high", "gpt-5"}, {R"({"id":"gpt-5","label":"gpt-5","description":"","efforts":[],"fast":false})"}},
      {{"o3-max - The most", "o3-low - The least"},
       {R"({"id":"o3","label":"o3 The least","description":"The least","efforts":["low","max"],"fast":false})"}},
      {{"-xhigh", "-fast", "xhigh"}, {R"({"id":"xhigh","label":"xhigh","description":"","efforts":[],"fast":false})"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // Passing true selects the short form of a row, without defaultEffort and deprecated.
    for (const CatalogModel& m : parse_cursor_model_list(c.lines)) got.push_back(catalog_model_json(m, true).dump());
    // The o3 case takes its wording from the low line although max was listed first. In the last
    // case, ids that are nothing but a suffix are dropped, while "xhigh" without a dash is an
    // ordinary id.
    EXPECT_EQ(got, c.rows) << c.lines.front();
  }
  // A line is kept if its first word is made of id characters and nothing follows but a dash with
  // text or a note in parentheses. "Two words" and the heading fail the second rule, "bad! word"
  // the first. "-fast" passes here and is dropped only when the rows are built.
  EXPECT_EQ(
      cursor_model_lines("Available models\n\n  auto  \ngpt-5 - GPT\nTwo words\nx:y_z.1 (note)\nbad! word\n-fast\n"),
      (Words{"auto", "gpt-5 - GPT", "x:y_z.1 (note)", "-fast"}));
  // The reverse of the folding: effort first, then fast, each with a dash, after blanks are
  // trimmed from the parts.
  EXPECT_EQ(cursor_model_id(" gpt-5.3-codex ", " high ", true), "gpt-5.3-codex-high-fast");
  // No model means no id, so an effort on its own cannot turn into something like "-high-fast".
  EXPECT_EQ(cursor_model_id("", "high", true), "");
  EXPECT_EQ(cursor_model_id("auto", "", false), "auto");
  // Ranks put the levels in order for display; these two checks fix the top of the ladder as
  // xhigh, max, ultra.
  EXPECT_LT(effort_rank("max"), effort_rank("ultra"));
  EXPECT_LT(effort_rank("xhigh"), effort_rank("max"));
}

TEST(SeatCatalog, TheSeatWordPicksTheReaderAndEveryAnswerKeepsItsKeysInOrder) {
  vt::SeatRig rig;
  // One answer for a seat that is absent, null, empty or blank. Nothing was searched, so looked is
  // an empty array and not left out.
  const json no_seat = {
      {"ok", false}, {"reason", "No seat was chosen. Pick Claude Code or Codex first."}, {"looked", json::array()}};
  EXPECT_EQ(rig.call("seat_catalog"), no_seat);
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", nullptr}}), no_seat);
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", ""}}), no_seat);
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", " \t "}}), no_seat);
  // Blanks are trimmed but case counts for this word: "Claude" is refused, and quoted in the
  // message without its blanks. The word for Cursor is accepted in any case, as the calls below
  // show.
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", " Claude "}}),
            (json{{"ok", false},
                  {"reason", "\"Claude\" is not a seat. The seats are Claude Code and Codex."},
                  {"looked", json::array()}}));
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", 5}}).is_string(), true);  // refused by the command layer

  // The levels are listed out of order on purpose, so the sorted row below cannot be a plain copy
  // of the listing.
  vt::ScopedEnv listing("FAKE_CURSOR_LISTING",
                        "Available models\ngpt-5-low\ngpt-5-high\ngpt-5-medium\nauto\ncomposer-2.5 - Fast model\n");
  const json cursor = rig.call("seat_catalog", {{"seat", " Cursor "}});
  // The order of the keys is part of what is checked, not just their presence.
  EXPECT_EQ(keys(cursor), (Words{"ok", "seat", "source", "fetchedAt", "models", "current", "notes"}));
  EXPECT_EQ(cursor["seat"], "cursor");
  EXPECT_EQ(cursor["source"], rig.root() + "/bin/cursor-agent --list-models");
  // For this seat, unknown values are empty strings, where the Claude Code answer below has null
  // for the same keys.
  EXPECT_EQ(cursor["fetchedAt"], "");
  EXPECT_EQ(cursor["current"], (json{{"model", ""}, {"effort", ""}, {"fast", false}}));
  EXPECT_EQ(
      cursor["models"].dump(),
      R"([{"id":"gpt-5","label":"gpt-5","description":"","efforts":["low","medium","high"],"fast":false},)"
      R"({"id":"auto","label":"auto","description":"","efforts":[],"fast":false},)"
      R"({"id":"composer-2.5","label":"composer-2.5 Fast model","description":"Fast model","efforts":[],"fast":false}])");
  // Braces around a single string build a JSON array with one element, so this compares with a
  // list of one note.
  EXPECT_EQ(cursor["notes"], (json{"Cursor bakes the effort level into the model id, so the levels above are the ids "
                                   "Cursor listed rather than a ladder this app applied."}));
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", "CURSOR"}})["ok"], true);
  // Nothing is cached: every call runs the listing again.
  EXPECT_EQ(rig.record("cursor-starts").size(), 2u);
}

TEST(SeatCatalog, ClaudeCodeIsReadFromItsVersionHelpFilesAndEnvironment) {
  vt::SeatRig rig;
  // Version 2.1.219 is the first build in which opus means Opus 5, so the labels below depend on
  // this line.
  vt::ScopedEnv version("FAKE_CLAUDE_VERSION", "2.1.219 (Claude Code)");
  const json plain = rig.call("seat_catalog", {{"seat", "claude"}});
  ASSERT_EQ(plain["ok"], true) << plain.dump();
  EXPECT_EQ(plain["source"], rig.root() + "/bin/claude");
  EXPECT_EQ(plain["fetchedAt"], nullptr);
  EXPECT_EQ(plain["current"], (json{{"model", nullptr}, {"effort", nullptr}, {"fast", false}}));
  // An absent settings file is a normal state and earns no note, unlike one that cannot be parsed.
  EXPECT_EQ(plain["notes"], json::array());
  std::vector<std::string> got;
  for (const json& m : plain["models"]) {
    got.push_back(m["id"]);
    // Each row has the long form: defaultEffort and deprecated are present even where they are
    // null.
    EXPECT_EQ(keys(m), (Words{"id", "label", "description", "efforts", "defaultEffort", "fast", "deprecated"}));
    EXPECT_EQ(m["fast"], m["id"] == "opus") << m.dump();
  }
  EXPECT_EQ(got, kBuiltinClaudeAliases);
  EXPECT_EQ(model(plain, "best")["label"], "Fable 5 if your account has it, else Opus 5");
  EXPECT_EQ(model(plain, "opus")["efforts"], (json{"low", "medium", "high", "xhigh", "max"}));
  {
    // One build older, the same alias is the older model.
    vt::ScopedEnv older("FAKE_CLAUDE_VERSION", "Claude Code 2.1.218");
    const json at218 = rig.call("seat_catalog", {{"seat", "claude"}});
    EXPECT_EQ(model(at218, "opus")["label"], "Opus 4.8");
    // The change of version reaches the combined label too, so best has to be worked out from the
    // same build as opus.
    EXPECT_EQ(model(at218, "best")["label"], "Fable 5 if your account has it, else Opus 4.8");
  }

  // settings.json and .claude.json: CLAUDE_CONFIG_DIR first, then ~/.claude and ~.
  const std::string config = rig.root() + "/config";
  ::mkdir(config.c_str(), 0700);
  ::mkdir((rig.root() + "/home/.claude").c_str(), 0700);
  // Different from the defaults in all three values, so each one can be seen to come from this
  // file.
  vt::write_text(rig.root() + "/home/.claude/settings.json",
                 R"({"model":"sonnet","effortLevel":"high","fastMode":true})");
  vt::write_text(rig.root() + "/home/.claude.json",
                 R"({"additionalModelOptionsCache":[{"value":"claude-opus-4-8[1m]","label":"Opus 4.8 1M"}]})");
  const json home = rig.call("seat_catalog", {{"seat", "claude"}});
  EXPECT_EQ(home["current"], (json{{"model", "sonnet"}, {"effort", "high"}, {"fast", true}}));
  // The model comes from the cached server list alone, and its fast mode from the table, which
  // knows the id once the [1m] suffix is taken off.
  EXPECT_EQ(model(home, "claude-opus-4-8[1m]")["fast"], true);
  EXPECT_EQ(home["notes"], json::array());

  // From here on this folder is used in place of the home. Its two files are broken, while the
  // good ones under home are still there; the notes must name the broken ones and not quietly fall
  // back.
  vt::ScopedEnv dir("CLAUDE_CONFIG_DIR", config);
  vt::write_text(config + "/settings.json", "{not json");
  vt::write_text(config + "/.claude.json", "[");
  vt::ScopedEnv model_env("ANTHROPIC_MODEL", "opus-9");
  vt::ScopedEnv effort_env("CLAUDE_CODE_EFFORT_LEVEL", "max");
  // Upper case is not among the words that mean off, so this value, trimmed, switches the variable
  // on and so disables fast mode.
  vt::ScopedEnv fast_env("CLAUDE_CODE_DISABLE_FAST_MODE", " OFF ");
  const json overridden = rig.call("seat_catalog", {{"seat", "claude"}});
  EXPECT_EQ(overridden["current"], (json{{"model", "opus-9"}, {"effort", "max"}, {"fast", false}}));
  // Order of the notes: unreadable files, then variables that override a choice, then a current
  // model missing from the list. Each variable gets its own note, because the user could otherwise
  // not tell why a choice has no effect.
  EXPECT_EQ(
      overridden["notes"],
      (json{
          config + "/settings.json is not valid JSON, so the seat is shown on Claude's own defaults.",
          config + "/.claude.json is not valid JSON, so any extra models the server pushed are missing here.",
          "ANTHROPIC_MODEL is set to \"opus-9\" in the environment and overrides the model chosen here.",
          "CLAUDE_CODE_EFFORT_LEVEL is set to \"max\" in the environment and overrides the effort chosen here.",
          "CLAUDE_CODE_DISABLE_FAST_MODE is set in the environment, so fast mode is off no matter what is chosen here.",
          "Claude is set to \"opus-9\", which is not one of the models listed here \u2014 the picker will show "
          "nothing selected until it is changed."}));
  // Shadows the value set above. An empty variable counts as not set, so the model goes back to
  // the settings, which are unreadable here and give null.
  vt::ScopedEnv empty_model("ANTHROPIC_MODEL", "");
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", "claude"}})["current"]["model"], nullptr);
}

TEST(SeatCatalog, ClaudeCodeFailuresSayWhatWasLookedAt) {
  vt::SeatRig rig;
  const std::string claude = rig.root() + "/bin/claude";
  // Each row breaks one step of the probe: a version with two parts, a blank one, an endless word,
  // no answer, and a help with an effort list but no --model. Blank output and no answer give the
  // same sentence, while unreadable output is quoted back.
  struct Case {
    std::map<std::string, std::string> env;
    std::string reason;
  } cases[] = {
      {{{"FAKE_CLAUDE_VERSION", "Claude Code 2.1"}},
       "Claude Code at " + claude +
           " answered \"Claude Code 2.1\" to --version, which is not a version number this can read."},
      {{{"FAKE_CLAUDE_VERSION", "   "}},
       "Claude Code is installed at " + claude +
           " but would not report its version, so which model each alias points at cannot be told."},
      // A megabyte of one word: read to its cap, shown cut to 120 characters.
      {{{"FAKE_CLAUDE_PROBE", "flood"}},
       "Claude Code at " + claude + " answered \"" + std::string(120, 'v') +
           "\" to --version, which is not a version number this can read."},
      {{{"FAKE_CLAUDE_PROBE", "hang"}},
       "Claude Code is installed at " + claude +
           " but would not report its version, so which model each alias points at cannot be told."},
      {{{"FAKE_CLAUDE_HELP", "Usage: claude\n  --effort <e>  (low, high)\n"}},
       "Claude Code 2.1.3 (Claude Code) printed help this build cannot parse \u2014 no `--effort` level list and/or no "
       "`--model` "
       "aliases in it. Its help format has changed."},
  };
  SeatTimings t = vt::quick_seat_timings();
  for (const Case& c : cases) {
    // Only the programs that never answer meet the short limit.
    const bool hangs = c.env.begin()->second == "hang";
    // The roomy limit for the others keeps a slow machine from turning an expected parse failure
    // into a timeout with another sentence.
    t.catalog_probe = hangs ? 3000ms : 60000ms;
    set_seat_timings(t);
    // Held in a list of pointers so that the variables last until the end of this iteration,
    // beyond the inner loop that sets them.
    std::vector<std::unique_ptr<vt::ScopedEnv>> env;
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<vt::ScopedEnv>(k.c_str(), v));
    // looked names the program that was found, so the user can see which of several installs gave
    // the bad answer.
    EXPECT_EQ(rig.call("seat_catalog", {{"seat", "claude"}}),
              (json{{"ok", false}, {"reason", c.reason}, {"looked", {claude}}}));
  }
  {
    // A help that never ends. Its version comes from a shell at once, so on a busy machine the
    // short limit is met by the help alone and not by a slow start of the version probe.
    const std::string quick = rig.root() + "/quick-claude";
    // exec replaces the shell with sleep, so ending the one started process ends the wait and
    // leaves no child behind.
    vt::write_text(quick,
                   "#!/bin/sh\n[ \"$1\" = --version ] && { echo '2.1.219 (Claude Code)'; exit 0; }\nexec sleep 600\n");
    ::chmod(quick.c_str(), 0755);
    // Points the search straight at the script, ahead of the fake on PATH.
    vt::ScopedEnv cli("VANTREL_CLAUDE_CLI", quick);
    t.catalog_probe = 3000ms;
    set_seat_timings(t);
    EXPECT_EQ(rig.call("seat_catalog", {{"seat", "claude"}}),
              (json{{"ok", false},
                    {"reason", "Claude Code at " + quick +
                                   " would not print its help, which is the only place the installed build lists its "
                                   "effort levels."},
                    {"looked", {quick}}}));
  }
  ::unlink(claude.c_str());
  // Gives the npm entry in the list a known value, so the expected paths do not depend on the
  // machine's own npm settings.
  vt::ScopedEnv npm("NPM_CONFIG_PREFIX", rig.root() + "/npm");
  const json missing = rig.call("seat_catalog", {{"seat", "claude"}});
  EXPECT_EQ(missing["reason"],
            "Claude Code's CLI is not installed anywhere this app knows to look. If it lives somewhere unusual, point "
            "VANTREL_CLAUDE_CLI at the executable.");
  // The places are given in the order of the search. The unset variable is listed as well, so the
  // user learns that it exists.
  EXPECT_EQ(missing["looked"], (json{"VANTREL_CLAUDE_CLI  (not set)", rig.root() + "/home/.local/bin/claude",
                                     rig.root() + "/npm/bin/claude", "every folder on PATH"}));
  vt::ScopedEnv override_cli("VANTREL_CLAUDE_CLI", rig.root() + "/nowhere");
  // Once the variable is set, its path takes the place of the "(not set)" entry, even if no such
  // file exists.
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", "claude"}})["looked"][0], rig.root() + "/nowhere");
}

TEST(SeatCatalog, CodexIsReadFromItsOwnFilesOnly) {
  vt::SeatRig rig;
  const std::string home = rig.root() + "/home/.codex";
  const std::string named = rig.root() + "/codex-home";
  const json none = rig.call("seat_catalog", {{"seat", "codex"}});
  // Two different folders are named, and the variable is marked as not set, so the answer itself
  // shows the second place a list can live.
  EXPECT_EQ(none["looked"], (json{home + "/models_cache.json", "$CODEX_HOME/models_cache.json  (not set)"}));
  EXPECT_EQ(none["reason"],
            "Codex's model list was not on disk anywhere it lives. Codex writes that file when it starts, so opening "
            "Codex once is usually all it takes; if Codex lives somewhere unusual, set CODEX_HOME to its folder.");

  ::mkdir(home.c_str(), 0700);
  ::mkdir(named.c_str(), 0700);
  // Set for all that follows, but the folder has no list yet, so the reader has to go on to the
  // default folder.
  vt::ScopedEnv codex_home("CODEX_HOME", named);
  const std::string file = home + "/models_cache.json";
  // The problems are written with JSON escapes because they are pasted into a JSON string and
  // parsed below. The last row shows that a model must be marked "list": one that is hidden and
  // one with no visibility are both left out.
  struct Bad {
    const char* text;
    const char* problem;
  } bad[] = {
      {"[1]", "it has no \\\"models\\\" list"},
      {R"({"models":{}})", "it has no \\\"models\\\" list"},
      {R"({"models":[{"slug":"a","visibility":"hide"},{"slug":"b"}]})", "it lists no models a person may pick"},
  };
  for (const Bad& b : bad) {
    vt::write_text(file, b.text);
    const json answer = rig.call("seat_catalog", {{"seat", "codex"}});
    // Once a file has been found, only that file is named, even though it is of no use.
    EXPECT_EQ(answer["looked"], (json{file})) << b.text;
    EXPECT_EQ(answer["reason"],
              json::parse(std::string("\"Codex's model list is on disk but could not be read: ") + b.problem + ".\""));
  }
  vt::write_text(file, "{");
  // Only the start is compared, since the rest is the JSON parser's own message.
  EXPECT_TRUE(rig.call("seat_catalog", {{"seat", "codex"}})["reason"].get<std::string>().starts_with(
      "Codex's model list is on disk but could not be read: it is not valid JSON ("));

  // The named home has no list: the default folder's is read, and no CODEX_HOME note is given.
  vt::write_text(file, R"({"fetched_at":"2026-12-01T10:00:00Z","models":[
      {"slug":"late","visibility":"list"},
      {"slug":"five","visibility":"list","priority":5},
      {"slug":"hidden","visibility":"hide","priority":0},
      {"slug":"one","visibility":"list","priority":1,"display_name":"One"},
      {"slug":"frac","visibility":"list","priority":0.5},
      {"visibility":"list","priority":0}]})");
  vt::write_text(home + "/config.toml",
                 "model = \"retired\"\nservice_tier = \"fast\"\n\n[mcp_servers.\"vantrel\"]\ncommand = \"x\"\n");
  const json read = rig.call("seat_catalog", {{"seat", "codex"}});
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["source"], file);
  EXPECT_EQ(read["fetchedAt"], "2026-12-01T10:00:00Z");
  std::vector<std::string> order;
  for (const json& m : read["models"]) order.push_back(m["id"]);
  // Sorted by priority, lowest first. An entry without one comes after those, and so does 0.5,
  // which is not a whole number; these two keep the order of the file. The hidden entry and the
  // one without a slug would have come first with their 0, but are left out.
  EXPECT_EQ(order, (Words{"one", "five", "late", "frac"}));
  // The current model is reported as configured even though it is not in the list; a note explains
  // it instead of the value being changed.
  EXPECT_EQ(read["current"], (json{{"model", "retired"}, {"effort", nullptr}, {"fast", true}}));
  EXPECT_EQ(read["notes"],
            (json{codex_mcp_table_note(home + "/config.toml", 4),
                  "Codex is set to \"retired\", which is not in its own listed models \u2014 it is hidden, "
                  "retired, or spelled differently in " +
                      home + "/config.toml."}));

  // A list in the named home wins, and says so; without a config.toml the seat is on defaults.
  vt::write_text(named + "/models_cache.json", R"({"models":[{"slug":"x","visibility":"list"}]})");
  const json from_named = rig.call("seat_catalog", {{"seat", "codex"}});
  EXPECT_EQ(from_named["fetchedAt"], nullptr);
  // config.toml is read from the folder the list came from. The "retired" setting in the default
  // folder therefore no longer shows.
  EXPECT_EQ(from_named["current"], (json{{"model", nullptr}, {"effort", nullptr}, {"fast", false}}));
  // The note on where the list came from is first, then the one on the missing settings. Neither
  // makes the answer a failure.
  EXPECT_EQ(from_named["notes"],
            (json{"CODEX_HOME is set, so this came from " + named + " rather than the default folder.",
                  "No settings file at " + named + "/config.toml \u2014 the seat is on Codex's own defaults."}));
}

TEST(SeatCatalog, CursorListingsThatFailOrNeverEndAreBounded) {
  vt::SeatRig rig;
  SeatTimings t = vt::quick_seat_timings();
  // The limit also appears in the expected sentence, where 2000 ms is told as 2 seconds, so the
  // two must be changed together.
  t.cursor_list = 2000ms;
  set_seat_timings(t);
  const std::string cli = rig.root() + "/bin/cursor-agent";
  {
    vt::ScopedEnv hang("FAKE_CURSOR_LIST", "hang");
    EXPECT_EQ(rig.call("seat_catalog", {{"seat", "cursor"}}),
              (json{{"ok", false},
                    {"reason",
                     "Cursor's model list could not be read: cursor-agent --list-models did not run (it did not "
                     "finish within 2 seconds)."},
                    {"looked", {cli}}}));
  }
  // Only the listing that never ends meets the short limit.
  t.cursor_list = 120000ms;
  set_seat_timings(t);
  {
    // The listing's grandchild keeps the pipe open: the answer does not wait for it, and it is ended.
    vt::ScopedEnv held("FAKE_CURSOR_LIST", "grandchild");
    // The listing itself ended well, so the answer must be good even while a leftover process
    // holds the pipe; waiting for the pipe to close would run into the time limit.
    EXPECT_EQ(rig.call("seat_catalog", {{"seat", "cursor"}})["ok"], true);
    // The fake wrote down the ids of the processes it left behind. They are polled for up to ten
    // seconds because a process can take a moment to disappear after it has been ended.
    const json strays = rig.record("strays").at(0);
    for (const json& p : strays)
      EXPECT_TRUE(vt::wait_until([&] { return vt::process_gone(p.get<pid_t>()); }, 10s)) << p;
  }
  {
    // A heading, a line of two words and bytes that are not UTF-8: the program ran, yet no line
    // names a model. That gets its own sentence, apart from a listing that did not run.
    vt::ScopedEnv headings("FAKE_CURSOR_LISTING", "Available models\nNone here\n\xff\xfe\n");
    EXPECT_EQ(rig.call("seat_catalog", {{"seat", "cursor"}}),
              (json{{"ok", false},
                    {"reason",
                     "Cursor's model list came back empty. Signing in with `cursor-agent login` is the usual "
                     "cause; the list already in force has been kept."},
                    {"looked", {cli}}}));
  }
  // The file exists and may be executed, but the system reports the missing interpreter as "No
  // such file or directory". So the start itself fails, after the program was found.
  vt::write_text(rig.root() + "/broken", "#!/nonexistent/interpreter\n");
  ::chmod((rig.root() + "/broken").c_str(), 0755);
  {
    vt::ScopedEnv broken("VANTREL_CURSOR_CLI", rig.root() + "/broken");
    EXPECT_EQ(rig.call("seat_catalog", {{"seat", "cursor"}}),
              (json{{"ok", false},
                    {"reason",
                     "Cursor's model list could not be read: cursor-agent --list-models did not run (No such "
                     "file or directory)."},
                    {"looked", {rig.root() + "/broken"}}}));
  }
  ::unlink(cli.c_str());
  // With nothing found there is no path to show, so looked holds the bare program name.
  EXPECT_EQ(rig.call("seat_catalog", {{"seat", "cursor"}}),
            (json{{"ok", false},
                  {"reason",
                   "Cursor's command-line program (cursor-agent) is not on this machine's PATH. Install "
                   "Cursor's CLI, or set VANTREL_CURSOR_CLI to the file."},
                  {"looked", {"cursor-agent"}}}));
}

TEST(SeatCatalog, ACursorInstallWithVersionFoldersRunsTheNewestNodeEntry) {
  vt::SeatRig rig;
  // The program on PATH is a launcher that cannot run here; the newest dated folder beside it
  // holds node and index.js, which are what is started.
  const std::string bin = rig.root() + "/bin";
  ::unlink((bin + "/cursor-agent").c_str());
  // If this launcher were started, the listing would fail with status 70, so a good answer proves
  // that the version folder was used.
  vt::write_text(bin + "/cursor-agent", "#!/bin/sh\nexit 70\n");
  ::chmod((bin + "/cursor-agent").c_str(), 0755);
  // An older folder, and one whose date is no date, would run a node that prints nothing.
  for (const char* v : {"2025.9.30-old", "2026.1.5-new", "2026.13.1-bad"}) {
    const std::string folder = bin + "/versions/" + v;
    ::mkdir((bin + "/versions").c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    const std::string node = std::string(v) == "2026.1.5-new" ? "/usr/bin/node" : "/bin/true";
    ::symlink(node.c_str(), (folder + "/node").c_str());
    ::symlink((std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/fake_cursor.js").c_str(),
              (folder + "/index.js").c_str());
  }
  const json answer = rig.call("seat_catalog", {{"seat", "cursor"}});
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  // The source still names the program found on PATH, not the node and script that were run in its
  // place.
  EXPECT_EQ(answer["source"], bin + "/cursor-agent --list-models");
  // One start for one listing: the launcher was not tried first, nor was a second folder.
  ASSERT_EQ(rig.record("cursor-starts").size(), 1u);
  EXPECT_EQ(rig.record("cursor-starts")[0]["argv"], (json{"--list-models"}));
  // A turn starts the same entry for its create-chat and its run; its report names the program found.
  const json turn =
      rig.call("cursor_send", {{"model", "auto"}, {"mode", "ask"}, {"permission", "force"}, {"text", "hi #notools"}});
  EXPECT_EQ(turn["ok"], true) << turn.dump();
  EXPECT_EQ(turn["wire"]["exe"], bin + "/cursor-agent");
  // The listing made one start and the turn two more, so both of its steps went through the
  // version folder and reached the fake.
  ASSERT_EQ(rig.record("cursor-starts").size(), 3u);
  // The chat has to be created before the run that uses it, so it is the second start on record.
  EXPECT_EQ(rig.record("cursor-starts")[1]["argv"], (json{"create-chat"}));
}
