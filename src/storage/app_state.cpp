/*
 * Judges, decodes and seeds the application's saved state. load_state_from reads the file through
 * recovery, passes the text to verify_state_text and then to decode_state_text, and ends as
 * loaded, first run or refused; the two step functions turn that outcome into start-up messages.
 * Verification looks at the schema number and at how the fields agree, decoding at the type of
 * each known field, so a text has to pass both. Only a first run leads to a write: loaded and
 * refused files are left to stand as they are. Unknown keys are carried along in `extra`.
 */
#include "storage/app_state.h"

#include <set>

#include "common/json_read.h"
#include "platform/files.h"
#include "storage/board_identity.h"

namespace vantrel {

namespace {

bool valid_identity(const json& v) { return v.is_string() && validate_board_identity(v.get<std::string>()).ok(); }

// Treats a null member like an absent one, so an explicit null `activeIdentity` means that no
// board is active.
bool set(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && !it->is_null();
}

bool non_empty_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !it->get<std::string>().empty();
}

// Unsigned values are tested first because is_number_integer is true for them as well, and reading
// a very large one as signed would turn it negative. 1 passes, 0 and -1 do not.
bool counting_number(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() >= 1;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 1;
  return is_whole_number(v) && v.get<double>() >= 1;
}

// Answers the first problem in row order, or nothing for a sound or empty list. Identities and
// keys must each be unique across the rows.
std::optional<std::string> recent_rows_problem(const json& recents) {
  std::set<std::string> identities, keys;
  for (const json& row : recents) {
    if (!row.is_object()) return "recent-row-malformed";
    auto id = row.find("identity");
    if (id == row.end() || !id->is_string()) return "recent-identity-malformed";
    auto checked = validate_board_identity(id->get<std::string>());
    if (!checked.ok()) return "recent-identity-malformed";
    if (!non_empty_text(row, "key")) return "recent-key-malformed";
    // Compares the form the validator returned, not the raw text of the row.
    if (!identities.insert(checked.value()).second) return "recent-duplicate-identity";
    if (!keys.insert(row["key"].get<std::string>()).second) return "recent-duplicate-key";
  }
  return std::nullopt;
}

std::string undecodable(const std::string& why) { return "undecodable: " + why; }
// Names the field, what was found and what was expected, so a text in `readOnly` ends in "expected
// a boolean".
std::string wrong_type(const char* key, const json& v, const char* expected) {
  return undecodable(std::string("invalid type for `") + key + "`: " + describe_json_value(v) + ", expected " +
                     expected);
}

// Reads an optional text field: absent or null is none.
Result<std::optional<std::string>, std::string> optional_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return err(wrong_type(key, *it, "text or null"));
  return std::optional<std::string>(it->get<std::string>());
}

// Unlike optional_text, null is not taken as absent here: a row with a null `name` is refused,
// while one without `name` gets an empty string.
Result<std::string, std::string> row_text(const json& row, const char* key, bool required) {
  auto it = row.find(key);
  if (it == row.end()) {
    if (required) return err(undecodable(std::string("missing field `") + key + "`"));
    return std::string();
  }
  if (!it->is_string()) return err(wrong_type(key, *it, "text"));
  return it->get<std::string>();
}

// Must name every top-level key that decode_state_text reads. A key read there but left out here
// would end up in `extra` as well and so be held twice.
constexpr const char* kDecodedKeys[] = {"schemaVersion",     "activeKey", "activeIdentity", "readOnly",
                                        "activationCounter", "recents",   "exportFolder"};
constexpr const char* kRowKeys[] = {"identity", "key", "name", "at"};

template <std::size_t N>
bool one_of(const std::string& key, const char* const (&keys)[N]) {
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

}  // namespace

// An active identity demands a non-empty key and an activation counter of at least 1. Without an
// identity neither is looked at, so a state with only `activeKey` passes.
std::optional<std::string> state_consistency_problem(const json& state) {
  if (!state.is_object()) return "not-state";
  if (set(state, "activeIdentity")) {
    if (!valid_identity(state["activeIdentity"])) return "active-identity-malformed";
    if (!non_empty_text(state, "activeKey")) return "active-identity-without-key";
    auto counter = state.find("activationCounter");
    if (counter == state.end() || !counting_number(*counter)) return "active-identity-without-activation";
  }
  auto recents = state.find("recents");
  // Absent recents are fine, but a null one is present and not an array, so it is reported as not
  // a list.
  if (recents != state.end()) {
    if (!recents->is_array()) return "recents-not-a-list";
    if (auto problem = recent_rows_problem(*recents)) return problem;
  }
  return std::nullopt;
}

FileVerdict verify_state_text(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return FileVerdict::bad("not JSON: " + parsed.error());
  const json& doc = parsed.value();
  auto sv = doc.is_object() ? doc.find("schemaVersion") : doc.end();
  // Missing, non-numeric, fractional and negative versions share one verdict. Zero gets past this
  // test and is turned down below with a reason of its own.
  if (!doc.is_object() || sv == doc.end() || !is_whole_number(*sv) ||
      (sv->is_number_integer() && !sv->is_number_unsigned() && sv->get<std::int64_t>() < 0) ||
      (sv->is_number_float() && sv->get<double>() < 0))
    return FileVerdict::bad("no schema number");
  // Comes before the consistency rules, so a file from a newer build is reported as newer and not
  // called bad for breaking rules that may have changed since.
  if (auto newer = newer_schema_number(*sv)) return FileVerdict::newer(*newer);
  bool zero = sv->is_number_float() ? sv->get<double>() == 0 : sv->get<std::int64_t>() == 0;
  if (zero) return FileVerdict::bad("schema number is not a counting number");
  if (auto problem = state_consistency_problem(doc)) return FileVerdict::bad(*problem);
  return FileVerdict::ok();
}

// Stops at the first field that does not fit and returns no partial state. Absent optional fields
// keep the defaults of StateFile, so a missing schemaVersion reads as 1.
Result<StateFile, std::string> decode_state_text(const std::string& text) {
  std::vector<DuplicateKey> duplicates;
  auto parsed = parse_json(text, {}, &duplicates);
  if (!parsed.ok()) return err(undecodable(parsed.error()));
  // A repeated key would leave it unclear which value counts, so it is refused where fields are
  // decoded: at the top level and in the rows of `recents`. Repeats reported elsewhere are let
  // through.
  for (const auto& d : duplicates)
    if (d.where.empty() || d.where == "/recents/-") return err(undecodable("duplicate field `" + d.key + "`"));
  const json& doc = parsed.value();
  if (!doc.is_object()) return err(undecodable("invalid type: " + describe_json_value(doc) + ", expected an object"));

  StateFile out;
  auto sv = doc.find("schemaVersion");
  if (sv != doc.end()) {
    if (!is_whole_number(*sv)) return err(wrong_type("schemaVersion", *sv, "a whole number"));
    // A whole number written as a float, such as 1.0, is converted to 1.
    out.schema_version = sv->is_number_float() ? static_cast<std::int64_t>(sv->get<double>()) : sv->get<std::int64_t>();
  }
  auto key = optional_text(doc, "activeKey");
  if (!key.ok()) return err(key.error());
  out.active_key = key.value();
  auto identity = optional_text(doc, "activeIdentity");
  if (!identity.ok()) return err(identity.error());
  out.active_identity = identity.value();
  // Null is refused here, unlike for the optional text fields; only leaving the key out gives the
  // default, false.
  if (auto ro = doc.find("readOnly"); ro != doc.end()) {
    if (!ro->is_boolean()) return err(wrong_type("readOnly", *ro, "a boolean"));
    out.read_only = ro->get<bool>();
  }
  if (auto counter = doc.find("activationCounter"); counter != doc.end()) {
    // Zero is allowed, as in the seed, but the number has to be written as an integer: 3.0 parses
    // as a float and is refused.
    if (!counter->is_number_unsigned() && !(counter->is_number_integer() && counter->get<std::int64_t>() >= 0))
      return err(wrong_type("activationCounter", *counter, "a non-negative whole number"));
    out.activation_counter = counter->get<std::uint64_t>();
  }
  if (auto recents = doc.find("recents"); recents != doc.end()) {
    if (!recents->is_array()) return err(wrong_type("recents", *recents, "a list"));
    for (const json& row : *recents) {
      if (!row.is_object()) return err(wrong_type("recents", row, "a recent board"));
      RecentRow r;
      // Checks only that the identity is text; whether it is well formed is up to
      // verify_state_text.
      auto rid = row_text(row, "identity", true);
      if (!rid.ok()) return err(rid.error());
      auto rkey = row_text(row, "key", true);
      if (!rkey.ok()) return err(rkey.error());
      auto rname = row_text(row, "name", false);
      if (!rname.ok()) return err(rname.error());
      auto rat = row_text(row, "at", false);
      if (!rat.ok()) return err(rat.error());
      r.identity = rid.value();
      r.key = rkey.value();
      r.name = rname.value();
      r.at = rat.value();
      // Keys this build does not know are kept with their row instead of being dropped.
      for (const auto& item : row.items())
        if (!one_of(item.key(), kRowKeys)) r.extra[item.key()] = item.value();
      out.recents.push_back(std::move(r));
    }
  }
  auto folder = optional_text(doc, "exportFolder");
  if (!folder.ok()) return err(folder.error());
  out.export_folder = folder.value();
  for (const auto& item : doc.items())
    if (!one_of(item.key(), kDecodedKeys)) out.extra[item.key()] = item.value();
  return out;
}

// Holds the same values as a default StateFile, so decoding the seed gives the state a first run
// already has in memory. Change the two together.
json seed_state() {
  json seed = json::object();
  seed["schemaVersion"] = 1;
  seed["activeKey"] = nullptr;
  seed["activeIdentity"] = nullptr;
  seed["readOnly"] = false;
  seed["activationCounter"] = 0;
  seed["recents"] = json::array();
  seed["exportFolder"] = nullptr;
  return seed;
}

// For Newer, `found` 3 and `reads` 1 give "(schema 3, this build reads 1)". Sentence is already
// complete and passes through unchanged.
std::string state_sentence(const StateRefusal& refusal) {
  switch (refusal.kind) {
    case StateRefusal::Kind::Newer:
      return "VanTrel's saved settings were written by a newer version (schema " + std::to_string(refusal.found) +
             ", this build reads " + std::to_string(refusal.reads) +
             "). They were left untouched and this session started fresh.";
    case StateRefusal::Kind::Inconsistent:
      return "VanTrel's saved settings are inconsistent (" + refusal.text +
             "), so this session started fresh. Nothing was deleted.";
    case StateRefusal::Kind::Sentence: break;
  }
  return refusal.text;
}

StateLoad load_state_from(const std::string& home) {
  StateLoad out;
  // Fills the shared `out` and returns a copy of it, so each refusal below is a single statement.
  auto refuse = [&](StateRefusal refusal) {
    out.kind = StateLoad::Kind::Refused;
    out.refusal = std::move(refusal);
    return out;
  };
  const std::string path = platform::join_path(home, kStateFileName);
  auto read = read_with_recovery(path, verify_state_text);
  if (!read.ok()) {
    const ReadFailure& failure = read.error();
    // Only a file that is truly absent counts as a first run. Every other read failure is refused,
    // since a first run lets state_persist_step write the seed over whatever is there.
    if (std::holds_alternative<ReadAbsent>(failure)) {
      out.kind = StateLoad::Kind::FirstRun;
      out.state = StateFile{};
      return out;
    }
    // A newer copy met during recovery keeps its schema numbers, so the user is told about the
    // version instead of getting a general read error.
    if (auto* recovery = std::get_if<RecoveryFailure>(&failure))
      if (auto* newer = std::get_if<NewerCopy>(recovery))
        return refuse({StateRefusal::Kind::Newer, newer->found, newer->reads, {}});
    return refuse(
        {StateRefusal::Kind::Sentence, 0, kSchemaThisBuildReads, describe_read_failure(failure, "settings file")});
  }
  // Newer and Bad are kept apart because they lead to different sentences for the user.
  FileVerdict verdict = verify_state_text(read->text);
  if (verdict.kind == FileVerdict::Kind::Newer)
    return refuse({StateRefusal::Kind::Newer, verdict.found, verdict.reads, {}});
  if (verdict.kind == FileVerdict::Kind::Bad)
    return refuse({StateRefusal::Kind::Inconsistent, 0, kSchemaThisBuildReads, verdict.reason});
  // Verification does not look at every field: a text in `readOnly` passes it and fails only here,
  // which also counts as inconsistent.
  auto decoded = decode_state_text(read->text);
  if (!decoded.ok()) return refuse({StateRefusal::Kind::Inconsistent, 0, kSchemaThisBuildReads, decoded.error()});
  out.kind = StateLoad::Kind::Loaded;
  out.state = std::move(decoded).value();
  return out;
}

// A refused file makes this step fail with the user's sentence, and so does a skipped load; a
// first run is a success.
Result<std::string, std::string> state_load_step(const StateLoad& load) {
  switch (load.kind) {
    case StateLoad::Kind::Loaded: return std::string("loaded");
    case StateLoad::Kind::FirstRun: return std::string("first run");
    case StateLoad::Kind::Refused: return err(state_sentence(load.refusal));
    case StateLoad::Kind::Skipped: break;
  }
  return err(std::string("the state file was skipped because no runtime home resolved"));
}

// Each early return below rules out one outcome, so only a first run with a known home gets as far
// as writing. Leaving a refused or loaded file alone is reported as success, not as failure.
Result<std::string, std::string> state_persist_step(const std::optional<std::string>& home,
                                                    const std::optional<StateLoad>& load) {
  if (!home) return err(std::string("the state file was not written because no runtime home resolved"));
  if (!load || load->kind == StateLoad::Kind::Skipped)
    return err(std::string("the state file was not written because no state was loaded"));
  if (load->kind == StateLoad::Kind::Refused)
    return std::string("left untouched: the on-disk state was refused at load");
  if (load->kind == StateLoad::Kind::Loaded)
    return std::string("left untouched: the renderer owns this file after the first run");
  json seed = seed_state();
  // Holds the seed to the same rules as a file read back, so a change to seed_state that breaks
  // them is reported before anything is written.
  if (auto problem = state_consistency_problem(seed))
    return err(state_sentence({StateRefusal::Kind::Inconsistent, 0, kSchemaThisBuildReads, *problem}));
  std::string text;
  // dump throws on text that is not valid UTF-8; the exception becomes a failure detail here
  // instead of escaping the start-up step.
  try {
    text = seed.dump(2) + "\n";
  } catch (const json::exception& e) {
    return err(state_sentence(
        {StateRefusal::Kind::Inconsistent, 0, kSchemaThisBuildReads, std::string("unencodable: ") + e.what()}));
  }
  // Takes the same verifier as the load, so writing and reading go by one set of rules.
  auto written = replace_file_atomically(platform::join_path(*home, kStateFileName), text, verify_state_text);
  if (!written.ok()) return err(describe_write_failure(written.error(), "settings file"));
  return std::string("seed");
}

}  // namespace vantrel
