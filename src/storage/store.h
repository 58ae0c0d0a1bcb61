#pragma once
// The store commands over one store folder: flat files named by store names, board, state
// and history files written by crash-safe replacement and read through recovery, save locks
// and chat logs written plainly. Each function takes the store folder in force; the command
// bodies resolve it afresh for every call.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/result.h"
#include "platform/atomic.h"

namespace vantrel {

// Working copies older than this are left by a crash and swept at start.
inline constexpr std::int64_t kTempSweepAgeMs = 12ll * 60 * 60 * 1000;

// "state" → the state-file verifier, "json" → the JSON verifier, "lines" → one JSON value a
// line, "history" → a JSON first line (the lines appended after it are the page's to judge: a
// torn last one is dropped as it reads), anything else (or none) → the board-file verifier. Exact, case-sensitive.
Verifier verifier_for_kind(const std::optional<std::string>& kind);

// Each answers its value or the refusal sentence.
Result<std::optional<std::string>, std::string> read_store_file(const std::string& folder, const std::string& name);
Result<Unit, std::string> write_store_file(const std::string& folder, const std::string& name, const std::string& text);
Result<Unit, std::string> remove_store_file(const std::string& folder, const std::string& name);
Result<std::vector<std::string>, std::string> list_store_names(const std::string& folder, const std::string& scan);
// Rows [name, text, modified (number or null), the text's content token].
Result<json, std::string> snapshot_store(const std::string& folder);

// The outcome objects; file failures are inside them, never refusals.
//
// With `expect`, the write is a compare-and-replace: it goes through only when the file, as it
// is at write time, is absent or its content token is one of `expect` (an empty list accepts
// only a file that is not there). Otherwise nothing is written and the answer is
// {ok false, reason "disk-changed", survivor, token, text} with what the file holds instead.
json write_store_atomic(const std::string& folder, const std::string& name, const std::string& text,
                        const std::optional<std::string>& kind,
                        const std::optional<std::vector<std::string>>& expect = std::nullopt);

// A write that carries only what changed since the copy on disk: each edit puts the next
// `length` bytes of `inserted` in place of `cut` bytes at byte `at` of the file as it is now,
// the edits in order and apart. The file must be the copy whose content token is `base`, and
// the text made must have the content token `token`; otherwise nothing is written and the
// answer is {ok false, reason "splice-refused", survivor, message}, and the page sends the whole
// text instead. The text made is written as write_store_atomic writes it.
struct SpliceEdit {
  std::uint64_t at = 0;
  std::uint64_t cut = 0;
  std::uint64_t length = 0;
};
struct Splice {
  std::string base;
  std::string token;
  std::vector<SpliceEdit> edits;
};
// A page sends a few edits for a save; more than this is not a change it made.
inline constexpr std::size_t kMaxSpliceEdits = 256;
json write_store_splice(const std::string& folder, const std::string& name, const std::string& inserted,
                        const Splice& splice, const std::optional<std::string>& kind,
                        const std::optional<std::vector<std::string>>& expect = std::nullopt);

// Adds `text` at the end of the file, which must be there and be `expected_size` bytes long,
// and makes it durable: {ok true, size} with the size after. A file of another size (another
// writer's, a write that failed) is left as it is: {ok false, reason "disk-changed", size}.
// An append cut short by a crash leaves a torn last line, which the reader drops.
json append_store_file(const std::string& folder, const std::string& name, const std::string& text,
                       std::uint64_t expected_size);

// The page's content token of some bytes: "sha256:{64 hex}:bytes:{count}".
std::string content_token(const std::string& bytes);
json read_store_reconciled(const std::string& folder, const std::string& name, const std::optional<std::string>& kind);

// Deletes working copies no write can still need: those whose writing process has ended (its id
// is in the name and no such process runs), and any last written at least 12 hours before
// `now_ms`. Answers their names. `alive` tells whether a process id runs (tests replace it).
using ProcessAlive = std::function<bool(long pid)>;
bool process_alive(long pid);
std::vector<std::string> sweep_store_temps(const std::string& folder, std::int64_t now_ms,
                                           const ProcessAlive& alive = process_alive);

}  // namespace vantrel
