/*
 * Turns a seat word into a JSON answer and holds the helpers that catalog readers use. The command
 * takes the word from its arguments, build_seat_catalog trims it and picks a reader, and the
 * reader's CatalogAnswer goes through catalog_answer_json whether it holds a list or a failure.
 * The file and environment helpers return nothing where a value cannot be had, so a reader can try
 * its next source or report a reason. No state is kept between calls here.
 */
#include "seats/seat_catalog.h"

#include <cstdlib>

#include "common/json_read.h"
#include "common/text.h"
#include "platform/files.h"

namespace vantrel {

namespace {

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

CatalogAnswer catalog_failure(std::string reason, std::vector<std::string> looked) {
  return {std::nullopt, {std::move(reason), std::move(looked)}};
}

CatalogAnswer catalog_success(SeatCatalog catalog) { return {std::move(catalog), {}}; }

json catalog_model_json(const CatalogModel& row, bool cursor_row) {
  json out = json::object();
  out["id"] = row.id;
  out["label"] = row.label;
  // A Cursor row without a description gets an empty text here, where another seat's row gets
  // null.
  out["description"] = cursor_row ? json(row.description.value_or("")) : optional_text(row.description);
  out["efforts"] = row.efforts;
  if (!cursor_row) out["defaultEffort"] = optional_text(row.default_effort);
  out["fast"] = row.fast;
  if (cursor_row) return out;
  if (row.deprecated) {
    json d = json::object();
    d["replacedBy"] = optional_text(row.deprecated->replaced_by);
    d["on"] = optional_text(row.deprecated->on);
    out["deprecated"] = std::move(d);
  } else {
    out["deprecated"] = nullptr;
  }
  return out;
}

json seat_catalog_json(const SeatCatalog& c) {
  json out = json::object();
  out["ok"] = true;
  out["seat"] = c.seat;
  out["source"] = c.source;
  out["fetchedAt"] = optional_text(c.fetched_at);
  json models = json::array();
  // The seat name alone decides the row form, so a Cursor catalog must carry exactly "cursor" in
  // seat.
  for (const CatalogModel& m : c.models) models.push_back(catalog_model_json(m, c.seat == "cursor"));
  out["models"] = std::move(models);
  json current = json::object();
  current["model"] = optional_text(c.current.model);
  current["effort"] = optional_text(c.current.effort);
  current["fast"] = c.current.fast;
  out["current"] = std::move(current);
  out["notes"] = c.notes;
  return out;
}

json catalog_failure_json(const CatalogFailure& f) {
  json out = json::object();
  out["ok"] = false;
  out["reason"] = f.reason;
  out["looked"] = f.looked;
  return out;
}

json catalog_answer_json(const CatalogAnswer& a) {
  json out = a.catalog ? seat_catalog_json(*a.catalog) : catalog_failure_json(a.failure);
  // Paths and program output may carry bytes that are not UTF-8; the page gets valid text.
  make_strings_valid(out);
  return out;
}

ParsedCatalogSeat parse_catalog_seat(const std::optional<std::string>& trimmed) {
  if (!trimmed || trimmed->empty()) return {std::nullopt, "No seat was chosen. Pick Claude Code or Codex first."};
  if (*trimmed == "codex") return {CatalogSeat::Codex, ""};
  if (*trimmed == "claude") return {CatalogSeat::Claude, ""};
  return {std::nullopt, "\"" + *trimmed + "\" is not a seat. The seats are Claude Code and Codex."};
}

// Cursor is matched first and in any letter case, so " Cursor " reaches its reader. An unknown
// word ends as a failure that names it, with no places looked.
json build_seat_catalog(const std::optional<std::string>& seat) {
  std::optional<std::string> word;
  if (seat) word = std::string(text::trim(*seat));
  if (word && word->size() == 6 && text::ascii_iequals(*word, "cursor")) return catalog_answer_json(cursor_catalog());
  const ParsedCatalogSeat parsed = parse_catalog_seat(word);
  if (!parsed.seat) return catalog_answer_json(catalog_failure(parsed.reason, {}));
  return catalog_answer_json(*parsed.seat == CatalogSeat::Codex ? codex_catalog() : claude_catalog());
}

std::optional<std::string> read_program_file(const std::string& path, std::uint64_t cap) {
  auto opened = platform::open_for_reading(path, platform::FinalLink::Followed);
  if (!opened.ok()) return std::nullopt;
  auto info = opened->info();
  // The size is checked before the buffer is allocated, so an oversized file costs no memory. A
  // file of exactly cap bytes passes.
  if (!info.ok() || info->type != platform::FileType::Regular || info->size > cap) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(info->size), '\0');
  auto n = opened->fill(bytes.data(), bytes.size());
  if (!n.ok()) return std::nullopt;
  bytes.resize(n.value());
  // A file that grew while it was read is read to the cap at most.
  char extra;
  // One more byte, or an error while asking for it, rejects the whole file, so a caller does not
  // parse a text cut off in the middle.
  if (auto more = opened->read(&extra, 1); !more.ok() || more.value() != 0) return std::nullopt;
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> catalog_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> json_text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  // A value of another type counts the same as a missing key, so a number under "model" reads as
  // not set.
  return it->get<std::string>();
}

namespace seat_catalog_commands {

// A missing or non-text seat is passed on as nothing and comes back as the "No seat was chosen"
// failure, so the resolver still gets an answer.
void seat_catalog(AppHandle&, const json& args, Resolver resolve) {
  std::optional<std::string> seat;
  if (auto it = args.find("seat"); it != args.end() && it->is_string()) seat = it->get<std::string>();
  resolve(Answer::of(build_seat_catalog(seat)));
}

}  // namespace seat_catalog_commands

}  // namespace vantrel
