#pragma once
// Crash-safe replacement of one file and the recovery that settles an interrupted one.
//
// The protocol: the new bytes go to a working copy beside the file and are flushed; the
// previous copy is moved to its rollback name; the working copy is moved into place; the file
// and its folder are flushed; the rollback copy is deleted. A crash (or power loss) at any
// point leaves the old file, the new file, or a rollback copy beside an unproven live file;
// the next read or write of that file settles the last case before doing anything else, and
// never deletes a copy it could not prove good.
//
// This module knows nothing of boards: what a valid copy is, the caller's verifier decides.
// Every file step goes through the file seam (platform/files.h), so tests can fail any step.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json_text.h"
#include "common/result.h"
#include "platform/files.h"

struct evp_md_ctx_st;  // the hasher's state, OpenSSL's own

namespace vantrel {

// The schema number of every file kind this build reads.
inline constexpr std::int64_t kSchemaThisBuildReads = 1;

// Whole files are held in memory; a store file larger than this is neither written nor read,
// so nothing is ever written that could not be read back.
inline constexpr std::uint64_t kMaxStoreFileBytes = 512ull * 1024 * 1024;

struct FileVerdict {
  enum class Kind { Ok, Bad, Newer };
  Kind kind = Kind::Ok;
  std::string reason;                          // Bad
  std::int64_t found = 0;                      // Newer: the schema number found
  std::int64_t reads = kSchemaThisBuildReads;  // Newer: the schema number this build reads

  static FileVerdict ok() { return {}; }
  static FileVerdict bad(std::string why) { return {Kind::Bad, std::move(why), 0, kSchemaThisBuildReads}; }
  static FileVerdict newer(std::int64_t found_schema) { return {Kind::Newer, {}, found_schema, kSchemaThisBuildReads}; }
};

// Judges one copy's text (its bytes as UTF-8, invalid sequences replaced by U+FFFD).
using Verifier = std::function<FileVerdict(const std::string& text)>;

// The "json" verifier: newer when `identity.schemaVersion` is a whole number above 1, bad when
// the text is not JSON, else ok.
FileVerdict verify_json_text(const std::string& text);

// The "lines" verifier (record files beside a board): every line that is not empty is one JSON
// value; bad on the first one that is not, naming its line number.
FileVerdict verify_json_lines_text(const std::string& text);
// A history file: its first line is one JSON value; the lines added after it are judged by the
// page, which drops a torn last one.
FileVerdict verify_history_text(const std::string& text);

// `v` is a whole number above 1 (a schema number of a newer build): that number, else nothing.
std::optional<std::int64_t> newer_schema_number(const json& v);

// The seven steps of a replacement.
enum class WriteStep {
  PrepareFolder,
  CreateWorkingCopy,
  WriteWorkingCopy,
  SyncWorkingCopy,
  SetAside,
  Promote,
  ProveDurable
};
const char* write_step_text(WriteStep step);
const char* write_step_reason(WriteStep step);

// Which copy holds the previous content after a failed replacement.
struct Survivor {
  enum class Kind { Live, Rollback, None };
  Kind kind = Kind::None;
  std::string path;  // Live: the file; Rollback: the rollback copy
};

// Why recovery stopped. Each stop leaves every copy where it is.
struct NoFolder {
  std::string path;
};
struct NewerCopy {
  std::string which;  // "the promoted copy" (the file itself) or "the rollback copy"
  std::int64_t found = 0, reads = kSchemaThisBuildReads;
  std::string live_path, rollback_path;
};
struct NoValidCopy {
  std::string live_path, live_reason, rollback_path, rollback_reason;
};
struct RecoveryStepFailed {
  std::string step;  // "inspect the promoted copy", "finish an interrupted write", ...
  std::string path, error;
};
using RecoveryFailure = std::variant<NoFolder, NewerCopy, NoValidCopy, RecoveryStepFailed>;

struct StepFailure {
  WriteStep step = WriteStep::PrepareFolder;
  std::string path;   // the file being replaced
  std::string error;  // the system's words, or "could not make {path} durable: {error}"
  Survivor survivor;
};
using WriteFailure = std::variant<StepFailure, RecoveryFailure>;

struct WriteSuccess {
  std::optional<std::string> leftover_rollback;  // a rollback copy that could not be deleted
};

enum class ReconcileAction { NothingToDo, RestoredRollback, KeptLive, PromotedRollback };
const char* reconcile_action_text(ReconcileAction action);

struct ReconcileOutcome {
  ReconcileAction action = ReconcileAction::NothingToDo;
  std::string rejected_path;      // PromotedRollback
  std::string leftover_rollback;  // KeptLive, when the rollback copy could not be deleted
};

struct ReadAbsent {
  std::string path;
};
struct ReadNotText {
  std::string path;
};
struct ReadError {
  std::string path, error;
};
using ReadFailure = std::variant<ReadAbsent, ReadNotText, ReadError, RecoveryFailure>;

struct RecoveredRead {
  ReconcileAction action = ReconcileAction::NothingToDo;
  std::string text;
  std::int64_t modified = 0;  // last write, ms since 1970; 0 when unknown
};

Result<WriteSuccess, WriteFailure> replace_file_atomically(const std::string& path, const std::string& bytes,
                                                           const Verifier& verify);

// Compare-and-replace: the replacement goes through only over a copy the caller knows.
// `expects` is asked about the file as it is at write time (its bytes, or nothing when there is
// no file): once before the working copy is made, and again on the previous copy after it was
// set aside, so a file another program changed or replaced in between is not overwritten. A
// file that is not there is only ever created new, never moved over something that appeared.
using ExpectedCopy = std::function<bool(const std::optional<std::string>& bytes)>;
// The file was not the copy the caller expected; nothing was written.
struct DiskChanged {
  std::optional<std::string> found;  // the bytes there instead (nothing when there is no file)
};
using GuardedWriteFailure = std::variant<WriteFailure, DiskChanged>;
Result<WriteSuccess, GuardedWriteFailure> replace_file_if_expected(const std::string& path, const std::string& bytes,
                                                                   const Verifier& verify, const ExpectedCopy& expects);
Result<ReconcileOutcome, RecoveryFailure> recover_interrupted_write(const std::string& path, const Verifier& verify);
Result<RecoveredRead, ReadFailure> read_with_recovery(const std::string& path, const Verifier& verify);

// Flushes an existing file to the disk; failure: "could not make {path} durable: {error}".
Result<Unit, std::string> make_durable(const std::string& path);

std::string describe_write_failure(const WriteFailure& failure, const std::string& label);
std::string describe_recovery_failure(const RecoveryFailure& failure);
// Empty for an absent file: every caller answers that in its own way.
std::string describe_read_failure(const ReadFailure& failure, const std::string& label);

// Names of the copies beside a file.
std::string rollback_path_of(const std::string& path);
inline constexpr const char* kWorkingCopyInfix = ".vantrel-tmp";
// Creates a new working copy "{path}.vantrel-tmp-{pid}-{counter}" beside `path`. A name that
// is taken (left by an earlier run whose process id came round again) is skipped for the
// next counter value, up to kWorkingCopyNameTries names. The copy is private while it is
// written; `sharing` says what it becomes readable by, so the file never shows another mode
// once in place.
struct WorkingCopy {
  std::string path;
  platform::FileHandle handle = -1;
};
Result<WorkingCopy, platform::FsError> create_working_copy(const std::string& path,
                                                           platform::Sharing sharing = platform::Sharing::Private);
inline constexpr int kWorkingCopyNameTries = 1024;

// Replaces a small file that needs no rollback stage (a marker, a copy the user asked for):
// a working copy beside it, flushed, renamed over it, the folder flushed. The file is always
// either the old one or the new one, and a failure never touches the old one.
Result<Unit, platform::FsError> write_file_replacing(const std::string& path, const std::string& bytes,
                                                     platform::Sharing sharing = platform::Sharing::Private);

// SHA-256, the one digest of the native side (rejected copies' names, write guards, asset
// references, the build stamp's fingerprint), fed in pieces so a large file is never held whole.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the system could not give the hasher its state (out of memory).
  bool ok() const { return ctx_ != nullptr; }
  void update(const void* data, std::size_t size);
  // The 32 bytes of the digest; the hasher is spent afterwards.
  std::string digest();
  // The digest as 64 lowercase hexadecimal digits.
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
};

// First 16 lowercase hexadecimal digits of the SHA-256 of `bytes`.
std::string sha256_hex16(std::string_view bytes);
// All 64 of them.
std::string sha256_hex(std::string_view bytes);

}  // namespace vantrel
