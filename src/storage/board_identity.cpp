/*
 * Decides whether a text is a board file copy this build can open, and answers with a verdict that
 * carries the reason when it is not. The check runs from the outside in: parse the text, find the
 * identity envelope, ask whether its schema is newer, then read its fields strictly. The envelope
 * check passes the board's own id and its fork source through the same identity rule and hands
 * both back for a last comparison. The first fault found ends the check, so the order of the tests
 * decides which message the user sees.
 */
#include "storage/board_identity.h"

#include <vector>

#include "common/json_read.h"
#include "common/json_text.h"
#include "common/text.h"

namespace vantrel {

namespace {

FileVerdict malformed(const std::string& reason) {
  return FileVerdict::bad("That file's board identity is malformed (" + reason + "), so it cannot be opened.");
}

// The unknown-field message in envelope_fault spells these names out again, so a new field has to
// be added in both places.
constexpr const char* kEnvelopeKeys[] = {"schemaVersion", "id", "forkOf"};

// The envelope's own fields, read strictly; the reason of the first fault, or nothing.
std::optional<std::string> envelope_fault(const json& identity, const std::vector<DuplicateKey>& duplicates,
                                          std::string& id_out, std::string& fork_out) {
  if (!identity.is_object()) return "invalid type: " + describe_json_value(identity) + ", expected an envelope object";
  // A parsed object holds one value per key, so repeats can only be seen in the list the parser
  // filled. Repeats elsewhere in the document do not count here.
  for (const auto& d : duplicates)
    if (d.where == "/identity") return "duplicate field `" + d.key + "`";
  for (const auto& item : identity.items()) {
    bool known = false;
    for (const char* k : kEnvelopeKeys) known = known || item.key() == k;
    if (!known) return "unknown field `" + item.key() + "`, expected one of `schemaVersion`, `id`, `forkOf`";
  }
  // This must come before the lookups below, because indexing a const json object requires the key
  // to exist.
  for (const char* k : {"schemaVersion", "id"})
    if (!identity.contains(k)) return std::string("missing field `") + k + "`";
  const json& sv = identity["schemaVersion"];
  // The number may be held as an integer or as a float, so the sign is tested in both forms: -1
  // and -1.0 both fail here. Zero gets through and is refused later by verify_board_text.
  if (!is_whole_number(sv) || (sv.is_number_integer() && sv.get<std::int64_t>() < 0) ||
      (sv.is_number_float() && sv.get<double>() < 0))
    return "invalid value for `schemaVersion`: " + describe_json_value(sv) + ", expected a non-negative whole number";
  const json& id = identity["id"];
  if (!id.is_string()) return "invalid type for `id`: " + describe_json_value(id) + ", expected text";
  auto checked = validate_board_identity(id.get<std::string>());
  if (!checked.ok()) return checked.error();
  id_out = checked.value();
  // An absent or null forkOf leaves this empty, which cannot be confused with a real source
  // because a checked identity has 32 characters.
  fork_out.clear();
  auto fork = identity.find("forkOf");
  if (fork != identity.end() && !fork->is_null()) {
    if (!fork->is_string()) return "invalid type for `forkOf`: " + describe_json_value(*fork) + ", expected text";
    auto fork_checked = validate_board_identity(fork->get<std::string>());
    if (!fork_checked.ok()) return fork_checked.error();
    fork_out = fork_checked.value();
  }
  return std::nullopt;
}

}  // namespace

Result<std::string, std::string> validate_board_identity(const std::string& text) {
  // This is a view into the caller's text; the return at the end copies it into a string of its
  // own.
  std::string_view id = text::trim(text);
  if (id.size() != 32) return err(std::string("a board identity must be exactly 32 lowercase hex characters"));
  if (!text::is_lower_hex(id)) return err(std::string("a board identity must be lowercase hexadecimal"));
  if (id.find_first_not_of('0') == std::string_view::npos)
    return err(std::string("the all-zero board identity is reserved"));
  return std::string(id);
}

FileVerdict verify_board_text(const std::string& text) {
  std::vector<DuplicateKey> duplicates;
  auto parsed = parse_json(text, {}, &duplicates);
  if (!parsed.ok()) return FileVerdict::bad("That file is not readable as a board: " + parsed.error() + ".");
  const json& doc = parsed.value();
  if (!doc.is_object()) return FileVerdict::bad("That file is not a document.");
  auto identity = doc.find("identity");
  if (identity == doc.end() || identity->is_null())
    return FileVerdict::bad("That file has no board identity, so it is not a VanTrel board.");
  // A newer schema is reported before the strict check, since its envelope may hold fields unknown
  // here and would otherwise be called malformed. An identity that is not an object skips this and
  // gets its type fault from envelope_fault.
  if (identity->is_object()) {
    auto sv = identity->find("schemaVersion");
    if (sv != identity->end())
      if (auto found = newer_schema_number(*sv)) return FileVerdict::newer(*found);
  }
  std::string id, fork;
  if (auto fault = envelope_fault(*identity, duplicates, id, fork)) return malformed(*fault);
  const json& sv = (*identity)["schemaVersion"];
  if ((sv.is_number_float() ? sv.get<double>() : static_cast<double>(sv.get<std::int64_t>())) == 0)
    return malformed("the schema version is not a counting number");
  // Both values are already trimmed and lowercase, so plain equality is enough to catch a board
  // that names itself as its source.
  if (!fork.empty() && fork == id)
    return FileVerdict::bad("That board records an impossible fork source, so it cannot be opened.");
  return FileVerdict::ok();
}

}  // namespace vantrel
