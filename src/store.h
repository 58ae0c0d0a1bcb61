#pragma once
// The store commands over one store folder: flat files named by store names, board, state
// and history files written by crash-safe replacement and read through recovery, save locks
// and chat logs written plainly. Each function takes the store folder in force; the command
// bodies resolve it afresh for every call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "atomic.h"
#include "json_text.h"
#include "result.h"

namespace vantrel {

// Working copies older than this are left by a crash and swept at start.
inline constexpr std::int64_t kTempSweepAgeMs = 12ll * 60 * 60 * 1000;

// "state" → the state-file verifier, "json" → the JSON verifier, anything else (or none) →
// the board-file verifier. Exact, case-sensitive.
Verifier verifier_for_kind(const std::optional<std::string>& kind);

// Each answers its value or the refusal sentence.
Result<std::optional<std::string>, std::string> read_store_file(const std::string& folder, const std::string& name);
Result<Unit, std::string> write_store_file(const std::string& folder, const std::string& name, const std::string& text);
Result<Unit, std::string> remove_store_file(const std::string& folder, const std::string& name);
Result<std::vector<std::string>, std::string> list_store_names(const std::string& folder, const std::string& scan);
// Rows [name, text, modified (number or null)], written out as JSON text.
Result<std::string, std::string> snapshot_store(const std::string& folder);

// The outcome objects; file failures are inside them, never refusals.
json write_store_atomic(const std::string& folder, const std::string& name, const std::string& text,
                        const std::optional<std::string>& kind);
json read_store_reconciled(const std::string& folder, const std::string& name, const std::optional<std::string>& kind);

// Deletes working copies last written at least 12 hours before `now_ms`; answers their names.
std::vector<std::string> sweep_store_temps(const std::string& folder, std::int64_t now_ms);

}  // namespace vantrel
