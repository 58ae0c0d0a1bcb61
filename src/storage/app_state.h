#pragma once
// The application state file "vantrel-state.json" as the native side judges, loads and seeds
// it. The page owns the file after the first run; the native side writes only the seed and
// never rewrites (or deletes) a file it refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "platform/atomic.h"

namespace vantrel {

inline constexpr const char* kStateFileName = "vantrel-state.json";

struct RecentRow {
  std::string identity, key, name, at;
  json extra = json::object();  // other keys of the row, kept
};

struct StateFile {
  std::int64_t schema_version = 1;
  std::optional<std::string> active_key, active_identity;
  bool read_only = false;
  std::uint64_t activation_counter = 0;
  std::vector<RecentRow> recents;
  std::optional<std::string> export_folder;
  json extra = json::object();  // every other key of the file, kept
};

// The first consistency problem of a parsed state ("not-state", "recents-not-a-list", ...).
std::optional<std::string> state_consistency_problem(const json& state);

// The "state" verifier.
FileVerdict verify_state_text(const std::string& text);

// Decodes a verified text into the fields; "undecodable: {reader error}" on failure.
Result<StateFile, std::string> decode_state_text(const std::string& text);

// The seed of a first run, as written: indented by two spaces, then "\n".
json seed_state();

// A refused state file.
struct StateRefusal {
  enum class Kind { Newer, Inconsistent, Sentence };
  Kind kind = Kind::Sentence;
  std::int64_t found = 0, reads = kSchemaThisBuildReads;
  std::string text;  // Inconsistent: the reason; Sentence: the whole sentence
};
std::string state_sentence(const StateRefusal& refusal);

// What the start-up load found.
struct StateLoad {
  enum class Kind { Loaded, FirstRun, Refused, Skipped };
  Kind kind = Kind::Skipped;
  StateFile state;
  StateRefusal refusal;
};

// Loads "vantrel-state.json" of `home` through recovery. Never writes anything but what
// recovery settles; a refused file keeps its bytes.
StateLoad load_state_from(const std::string& home);

// The start-up steps' bodies over an explicit home and load: success message or failure detail.
Result<std::string, std::string> state_load_step(const StateLoad& load);
Result<std::string, std::string> state_persist_step(const std::optional<std::string>& home,
                                                    const std::optional<StateLoad>& load);

}  // namespace vantrel
