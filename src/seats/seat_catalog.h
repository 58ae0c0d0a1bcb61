#pragma once
// The seat catalog: which models an agent program on this machine offers, with their effort
// levels, fast mode and retirement, what the program is set to now, and where that was read.
// Read afresh on every call from the program's own files, help or listing; nothing is kept
// here (the page keeps the last good answer). Every outcome is an answer: a `SeatCatalog`
// when a list was read, a `CatalogFailure` when nothing could be; the readers never throw.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/answer.h"
#include "host/app.h"

namespace vantrel {

using json = nlohmann::ordered_json;

struct CatalogDeprecation {
  std::optional<std::string> replaced_by;
  std::optional<std::string> on;
};

// One model row. Cursor rows are written with five keys only (id, label, description,
// efforts, fast) and always carry a description text.
struct CatalogModel {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  std::vector<std::string> efforts;
  std::optional<std::string> default_effort;
  bool fast = false;
  std::optional<CatalogDeprecation> deprecated;
};

struct CatalogCurrent {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool fast = false;
};

struct SeatCatalog {
  std::string seat;  // "claude", "codex", "cursor"
  std::string source;
  std::optional<std::string> fetched_at;
  std::vector<CatalogModel> models;
  CatalogCurrent current;
  std::vector<std::string> notes;
};

struct CatalogFailure {
  std::string reason;
  std::vector<std::string> looked;
};

// A reader's answer: the list, or why there is none.
struct CatalogAnswer {
  std::optional<SeatCatalog> catalog;
  CatalogFailure failure;
};

CatalogAnswer catalog_failure(std::string reason, std::vector<std::string> looked);
CatalogAnswer catalog_success(SeatCatalog catalog);

// The answers' exact JSON forms, keys in their fixed order.
json catalog_model_json(const CatalogModel& row, bool cursor_row);
json seat_catalog_json(const SeatCatalog& catalog);
json catalog_failure_json(const CatalogFailure& failure);
json catalog_answer_json(const CatalogAnswer& answer);

enum class CatalogSeat { Claude, Codex };
// The seat word, trimmed; Cursor is told apart before this. Claude Code, Codex, or the reason.
struct ParsedCatalogSeat {
  std::optional<CatalogSeat> seat;
  std::string reason;
};
ParsedCatalogSeat parse_catalog_seat(const std::optional<std::string>& trimmed);

// The command's body: dispatch on the seat word, then the program's reader.
json build_seat_catalog(const std::optional<std::string>& seat);

// The three readers.
CatalogAnswer claude_catalog();
CatalogAnswer codex_catalog();
CatalogAnswer cursor_catalog();

// A program's own settings or list file, links followed, as UTF-8 text: nothing when it is
// missing, not a regular file, larger than the cap, unreadable or not valid UTF-8.
inline constexpr std::uint64_t kCatalogFileMaxBytes = 32u << 20;
std::optional<std::string> read_program_file(const std::string& path, std::uint64_t cap = kCatalogFileMaxBytes);

// The value of an environment variable, when it is set.
std::optional<std::string> catalog_env(const char* name);
// An object's member when it is text.
std::optional<std::string> json_text_member(const json& object, const char* key);

namespace seat_catalog_commands {
void seat_catalog(AppHandle& app, const json& args, Resolver resolve);
}

}  // namespace vantrel
