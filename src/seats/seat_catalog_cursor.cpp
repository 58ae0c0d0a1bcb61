// Reading the Cursor catalog from the program's own listing.
#include "seats/seat_catalog_cursor.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/text.h"
#include "platform/files.h"
#include "seats/seat_discovery.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

// The order is the rank that effort_rank returns, and its loop and fallback both use the literal
// 5, so a word added here means changing those too.
constexpr const char* kEffortWords[] = {"low", "medium", "high", "xhigh", "max"};

bool model_word(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

void add_once(std::vector<std::string>& list, const std::string& word) {
  if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(word);
}

bool contains(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

CatalogModel cursor_row(std::string id, std::string label, std::string description, std::vector<std::string> efforts,
                        bool fast) {
  CatalogModel m;
  m.id = std::move(id);
  m.label = std::move(label);
  m.description = std::move(description);
  m.efforts = std::move(efforts);
  m.fast = fast;
  return m;
}

std::string seconds_text(std::chrono::milliseconds ms) { return std::to_string(ms.count() / 1000); }

}  // namespace

// Unknown words get 5 and so sort after "max".
int effort_rank(std::string_view effort) {
  for (int i = 0; i < 5; ++i)
    if (effort == kEffortWords[i]) return i;
  return 5;
}

// The inverse of the splitting in parse_cursor_model_list: the effort comes first and "-fast"
// last, so "m" with "high" and fast gives "m-high-fast". An empty model stays empty, with no
// suffix added.
std::string cursor_model_id(std::string_view model, std::string_view effort, bool fast) {
  std::string id(text::trim(model));
  if (id.empty()) return id;
  if (const std::string_view e = text::trim(effort); !e.empty()) id += "-" + std::string(e);
  if (fast) id += "-fast";
  return id;
}

std::string cursor_model_label(std::string_view id, std::string_view note) {
  return note.empty() ? std::string(id) : std::string(id) + " " + std::string(note);
}

// Separates model lines from the listing's prose by shape. "m-high - M High" and "m (current)" are
// kept, while "Available models" is dropped because its second word starts with neither "- " nor
// "(".
std::vector<std::string> cursor_model_lines(std::string_view listing) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view line = text::trim(listing.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    // The first word ends at the first run of white space.
    std::size_t cut = 0;
    while (cut < line.size()) {
      const text::Decoded d = text::decode_one(line.substr(cut));
      // A negative code point is treated as part of the word and never cast to a character.
      if (d.cp >= 0 && text::is_white_space(static_cast<char32_t>(d.cp))) break;
      cut += d.len;
    }
    const std::string_view first = line.substr(0, cut);
    const std::string_view rest = text::trim(line.substr(cut));
    if (model_word(first) && (rest.empty() || rest.starts_with("- ") || rest.starts_with("("))) out.emplace_back(line);
  }
  return out;
}

// Cursor lists each combination as its own id; this folds them back into one row per model with a
// list of efforts. The first pass sorts ids into maps, and the second builds rows in first-seen
// order, which the maps alone would lose.
std::vector<CatalogModel> parse_cursor_model_list(const std::vector<std::string>& lines) {
  std::vector<std::string> names;            // first-seen order
  std::map<std::string, std::string> plain;  // whole id -> note
  std::map<std::string, std::vector<std::string>> efforts, fast_efforts;
  std::map<std::string, std::string> notes;  // whole id with an effort -> its note
  for (const std::string& line : lines) {
    std::string_view id = line, note;
    // The dash is tried first, so "m - M (beta)" keeps "M (beta)" as its note. In the other form
    // the note keeps its opening parenthesis.
    if (const std::size_t dash = line.find(" - "); dash != std::string::npos) {
      id = text::trim(std::string_view(line).substr(0, dash));
      note = text::trim(std::string_view(line).substr(dash + 3));
    } else if (const std::size_t paren = line.find(" ("); paren != std::string::npos) {
      id = text::trim(std::string_view(line).substr(0, paren));
      note = text::trim(std::string_view(line).substr(paren + 1));
    }
    std::string_view base = id;
    const bool fast = base.ends_with("-fast");
    // "-fast" has to come off before the effort is looked for, as it stands last: "m-high-fast"
    // becomes "m-high", then "m" with "high".
    if (fast) base.remove_suffix(5);
    std::string effort;
    for (const char* e : kEffortWords)
      if (base.ends_with("-" + std::string(e))) {
        effort = e;
        base.remove_suffix(effort.size() + 1);
        break;
      }
    if (base.empty()) continue;
    if (!effort.empty()) {
      add_once(names, std::string(base));
      add_once(fast ? fast_efforts[std::string(base)] : efforts[std::string(base)], effort);
      if (!note.empty()) notes[std::string(id)] = std::string(note);
    } else {
      // Without an effort the whole id is the name, "-fast" included, so "m-fast" becomes a row of
      // its own. On a repeated id, emplace keeps the first note.
      add_once(names, std::string(id));
      plain.emplace(std::string(id), std::string(note));
    }
  }
  std::vector<CatalogModel> rows;
  auto note_of = [&](const std::string& id) {
    auto it = notes.find(id);
    return it == notes.end() ? std::string() : it->second;
  };
  auto fast_rows = [&](const std::string& base, const std::vector<std::string>& list) {
    for (const std::string& e : list) {
      const std::string id = cursor_model_id(base, e, true);
      // The id already carries both suffixes, so the row offers no efforts and no fast switch;
      // otherwise cursor_model_id could append them a second time.
      rows.push_back(cursor_row(id, cursor_model_label(id, note_of(id)), note_of(id), {}, false));
    }
  };
  for (const std::string& name : names) {
    if (auto p = plain.find(name); p != plain.end()) {
      rows.push_back(cursor_row(name, cursor_model_label(name, p->second), p->second, {}, false));
      continue;
    }
    // A copy, because it is sorted next: max, low, high becomes low, high, max. The fast list is
    // only referenced and keeps its listing order.
    std::vector<std::string> e = efforts[name];
    const std::vector<std::string>& d = fast_efforts[name];
    std::stable_sort(e.begin(), e.end(),
                     [](const std::string& a, const std::string& b) { return effort_rank(a) < effort_rank(b); });
    if (e.empty()) {
      fast_rows(name, d);
      continue;
    }
    // After the sort the front is the lowest effort, so its note speaks for the whole row.
    const std::string note = note_of(cursor_model_id(name, e.front(), false));
    // One fast switch covers the row only if each effort has a fast twin. With efforts low and
    // high but only "m-high-fast" listed, the switch stays off and that id gets its own row.
    const bool fast = std::all_of(e.begin(), e.end(), [&](const std::string& x) { return contains(d, x); });
    rows.push_back(cursor_row(name, cursor_model_label(name, note), note, e, fast));
    if (!fast) fast_rows(name, d);
  }
  return rows;
}

CatalogAnswer cursor_catalog() {
  const std::optional<CursorCli> found = find_cursor_cli(discovery_env());
  if (!found)
    return catalog_failure(
        "Cursor's command-line program (cursor-agent) is not on this machine's PATH. Install Cursor's CLI, or set "
        "VANTREL_CURSOR_CLI to the file.",
        {"cursor-agent"});
  // The program to start may differ from the file found, so the listing flag is appended after
  // whatever arguments the entry already needs.
  const NodeEntry entry = resolve_cursor_node_entry(found->path);
  std::vector<std::string> args = entry.args;
  args.push_back("--list-models");
  const std::chrono::milliseconds limit = seat_timings().cursor_list;
  auto run = run_probe({entry.program, args, "", limit, kCursorListBytes, nullptr});
  if (!run.ok())
    return catalog_failure("Cursor's model list could not be read: cursor-agent --list-models did not run (" +
                               platform::fs_error(run.error().error).text + ").",
                           {found->path});
  // A listing that never ends holds no worker for ever.
  if (run->timed_out)
    return catalog_failure(
        "Cursor's model list could not be read: cursor-agent --list-models did not run (it did not "
        "finish within " +
            seconds_text(limit) + " seconds).",
        {found->path});
  const std::vector<std::string> lines = cursor_model_lines(text::lossy_utf8(run->out));
  // No recognisable line counts as a failure, not as an empty catalog.
  if (lines.empty())
    return catalog_failure(
        "Cursor's model list came back empty. Signing in with `cursor-agent login` is the usual cause; the list "
        "already "
        "in force has been kept.",
        {found->path});
  SeatCatalog out;
  out.seat = "cursor";
  out.source = found->path + " --list-models";
  out.fetched_at = "";
  out.models = parse_cursor_model_list(lines);
  out.current = {std::string(), std::string(), false};
  out.notes.push_back(
      "Cursor bakes the effort level into the model id, so the levels above are the ids Cursor listed rather than a "
      "ladder this app applied.");
  return catalog_success(std::move(out));
}

}  // namespace vantrel
