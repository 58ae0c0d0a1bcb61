// Crash-safe replacement and recovery over the file seam.
#include "platform/atomic.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include "common/text.h"
#include "platform/random.h"

namespace vantrel {

using platform::files;
using platform::FileType;
using platform::FsError;

namespace {

struct StepRow {
  const char* text;
  const char* reason;
};
constexpr StepRow kSteps[] = {
    {"could not prepare the folder", "temp-write-failed"},
    {"could not create its working copy", "temp-write-failed"},
    {"could not write its working copy", "temp-write-failed"},
    {"could not make its working copy durable", "temp-not-durable"},
    {"could not set the previous copy aside", "rollback-write-failed"},
    {"could not put the new copy in place", "promote-failed"},
    {"wrote the new copy but could not prove it was durable", "promotion-not-durable"},
};

constexpr const char* kActionTexts[] = {"nothing-to-do", "restored-rollback", "kept-live", "promoted-rollback"};

// Process-wide and only growing; with the process id it keeps this run's names apart.
std::atomic<std::uint64_t> g_working_counter{0};

bool handled_name(const std::string& path) {
  std::string folder = platform::parent_of(path);
  std::string name = platform::file_name_of(path);
  return !folder.empty() && !name.empty() && text::is_valid_utf8(name);
}

std::string durable_error(const std::string& path, const std::string& error) {
  return "could not make " + path + " durable: " + error;
}

// Flushes the file's bytes and then its folder's entries. The folder flush is what makes a
// rename survive power loss: without it the journal may forget that the new copy took the
// name, and a read after the reboot would find the rollback copy (or nothing) instead.
Result<Unit, std::string> make_durable_in_folder(const std::string& path) {
  auto file = make_durable(path);
  if (!file.ok()) return file;
  std::string folder = platform::parent_of(path);
  auto dir = files().sync_dir(folder);
  if (!dir.ok()) return err(durable_error(folder, dir.error().text));
  return Unit{};
}

// Creates `folder` and any missing folders above it, then flushes the parent of every folder
// it created, so a first file written into a new folder does not vanish with its folder.
Result<Unit, FsError> prepare_folder(const std::string& folder) {
  std::string top = folder;  // the highest folder that does not exist yet
  bool any_missing = false;
  for (std::string at = folder; !at.empty();) {
    auto info = files().stat(at);
    if (info.ok()) break;
    any_missing = true;
    top = at;
    std::string up = platform::parent_of(at);
    if (up == at) break;
    at = up;
  }
  auto made = platform::make_dirs(folder);
  if (!made.ok()) return made;
  if (!any_missing) return Unit{};
  for (std::string at = folder;; at = platform::parent_of(at)) {
    std::string up = platform::parent_of(at);
    if (up.empty()) break;
    auto synced = files().sync_dir(up);
    if (!synced.ok()) return err(synced.error());
    if (at == top) break;
  }
  return Unit{};
}

void remove_quietly(const std::string& path) { (void)files().remove(path); }

// Moves the rollback copy back onto the file's name; the survivor says where the previous
// content now is.
Survivor put_back(const std::string& path, const std::string& rollback) {
  if (files().rename(rollback, path).ok()) return {Survivor::Kind::Live, path};
  return {Survivor::Kind::Rollback, rollback};
}

Result<std::string, FsError> read_copy(const std::string& path) { return files().read_file(path, kMaxStoreFileBytes); }

RecoveryFailure step_failed(const char* step, const std::string& path, const std::string& error) {
  return RecoveryStepFailed{step, path, error};
}

Result<ReconcileOutcome, RecoveryFailure> promote_verified_rollback(const std::string& path,
                                                                    const std::string& rollback,
                                                                    const std::string& live_bytes) {
  // The rejected copy is moved, never copied or deleted, and never moved over another one.
  const std::string base = path + ".vantrel-rejected-" + sha256_hex16(live_bytes);
  std::string rejected = base;
  for (std::uint64_t k = 1;; ++k) {
    auto taken = files().stat(rejected);
    if (!taken.ok()) {
      auto moved = files().rename_noreplace(path, rejected);
      if (moved.ok()) break;
      int code = moved.error().code;
      if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // A file system without no-replace renames: the name was free a moment ago.
        auto plain = files().rename(path, rejected);
        if (plain.ok()) break;
        return err(step_failed("preserve the rejected copy", rejected, plain.error().text));
      }
      if (code != EEXIST) return err(step_failed("preserve the rejected copy", rejected, moved.error().text));
    }
    if (k > 100000) return err(step_failed("preserve the rejected copy", rejected, platform::fs_error(EEXIST).text));
    rejected = base + "-" + std::to_string(k);
  }
  auto promoted = files().rename(rollback, path);
  if (!promoted.ok()) {
    (void)files().rename(rejected, path);
    return err(step_failed("promote the verified rollback", path, promoted.error().text));
  }
  auto durable = make_durable_in_folder(path);
  if (!durable.ok()) return err(step_failed("make the promoted rollback durable", path, durable.error()));
  return ReconcileOutcome{ReconcileAction::PromotedRollback, rejected, {}};
}

}  // namespace

std::optional<std::int64_t> newer_schema_number(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= 1) return std::nullopt;
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i > 1 ? std::optional<std::int64_t>(i) : std::nullopt;
  }
  if (v.is_number_float() && is_whole_number(v)) {
    double d = v.get<double>();
    if (d <= 1) return std::nullopt;
    return d >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

FileVerdict verify_json_text(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return FileVerdict::bad("not JSON: " + parsed.error());
  const json& doc = parsed.value();
  if (doc.is_object()) {
    auto id = doc.find("identity");
    if (id != doc.end() && id->is_object()) {
      auto sv = id->find("schemaVersion");
      if (sv != id->end()) {
        if (auto found = newer_schema_number(*sv)) return FileVerdict::newer(*found);
      }
    }
  }
  return FileVerdict::ok();
}

FileVerdict verify_json_lines_text(const std::string& text) {
  std::size_t start = 0, line = 1;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      auto parsed = parse_json(text.substr(start, end - start));
      if (!parsed.ok()) return FileVerdict::bad("line " + std::to_string(line) + " is not JSON: " + parsed.error());
    }
    start = end + 1;
    ++line;
  }
  return FileVerdict::ok();
}

FileVerdict verify_history_text(const std::string& text) {
  const std::size_t end = text.find('\n');
  auto parsed = parse_json(end == std::string::npos ? text : text.substr(0, end));
  if (!parsed.ok()) return FileVerdict::bad("the first line is not JSON: " + parsed.error());
  return FileVerdict::ok();
}

const char* write_step_text(WriteStep step) { return kSteps[static_cast<int>(step)].text; }
const char* write_step_reason(WriteStep step) { return kSteps[static_cast<int>(step)].reason; }
const char* reconcile_action_text(ReconcileAction action) { return kActionTexts[static_cast<int>(action)]; }

std::string rollback_path_of(const std::string& path) { return path + ".vantrel-rollback"; }

Result<WorkingCopy, FsError> create_working_copy(const std::string& path, platform::Sharing sharing) {
  const std::string prefix = path + kWorkingCopyInfix + "-" + std::to_string(::getpid()) + "-";
  FsError last = platform::fs_error(EEXIST);
  for (int attempt = 0; attempt < kWorkingCopyNameTries; ++attempt) {
    std::string candidate = prefix + std::to_string(g_working_counter.fetch_add(1));
    auto created = files().create_new(candidate);
    if (created.ok()) {
      if (sharing == platform::Sharing::AsUserFiles) {
        if (auto shared = files().set_user_file_mode(created.value()); !shared.ok()) {
          files().close(created.value());
          remove_quietly(candidate);
          return err(shared.error());
        }
      }
      return WorkingCopy{candidate, created.value()};
    }
    last = created.error();
    if (last.code != EEXIST) break;
  }
  return err(last);
}

Result<Unit, FsError> write_file_replacing(const std::string& path, const std::string& bytes,
                                           platform::Sharing sharing) {
  auto created = create_working_copy(path, sharing);
  if (!created.ok()) return err(created.error());
  const WorkingCopy working = created.value();
  auto written = files().write_all(working.handle, bytes.data(), bytes.size());
  auto synced = written.ok() ? files().sync(working.handle) : Result<Unit, FsError>(err(written.error()));
  files().close(working.handle);
  if (!synced.ok()) {
    remove_quietly(working.path);
    return err(synced.error());
  }
  auto placed = files().rename(working.path, path);
  if (!placed.ok()) {
    remove_quietly(working.path);
    return err(placed.error());
  }
  // The rename is what makes the new content the file's; flush it so a power loss keeps it.
  return files().sync_dir(platform::parent_of(path));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t size) {
  if (ctx_) EVP_DigestUpdate(ctx_, data, size);
}

std::string Sha256::digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ctx_) EVP_DigestFinal_ex(ctx_, md, &length);
  return std::string(reinterpret_cast<const char*>(md), length);
}

std::string Sha256::hex() { return platform::to_hex(digest()); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.hex();
}

std::string sha256_hex16(std::string_view bytes) { return sha256_hex(bytes).substr(0, 16); }

Result<Unit, std::string> make_durable(const std::string& path) {
  auto opened = files().open_existing(path);
  if (!opened.ok()) return err(durable_error(path, opened.error().text));
  auto synced = files().sync(opened.value());
  files().close(opened.value());
  if (!synced.ok()) return err(durable_error(path, synced.error().text));
  return Unit{};
}

Result<ReconcileOutcome, RecoveryFailure> recover_interrupted_write(const std::string& path, const Verifier& verify) {
  if (!handled_name(path)) return err(RecoveryFailure{NoFolder{path}});
  const std::string rollback = rollback_path_of(path);
  auto rb = files().stat(rollback);
  if (!rb.ok() || rb->type != FileType::Regular) return ReconcileOutcome{};

  if (!files().stat(path).ok()) {
    // The file was set aside and the new copy never took its place: the rollback copy is the
    // last complete file there was.
    auto restored = files().rename(rollback, path);
    if (!restored.ok()) return err(step_failed("finish an interrupted write", path, restored.error().text));
    auto durable = make_durable_in_folder(path);
    if (!durable.ok()) return err(step_failed("make the restored copy durable", path, durable.error()));
    return ReconcileOutcome{ReconcileAction::RestoredRollback, {}, {}};
  }

  auto live = read_copy(path);
  if (!live.ok()) return err(step_failed("inspect the promoted copy", path, live.error().text));
  auto previous = read_copy(rollback);
  if (!previous.ok()) return err(step_failed("inspect the rollback copy", rollback, previous.error().text));

  FileVerdict live_verdict = verify(text::lossy_utf8(live.value()));
  FileVerdict rollback_verdict = verify(text::lossy_utf8(previous.value()));
  if (live_verdict.kind == FileVerdict::Kind::Newer)
    return err(RecoveryFailure{NewerCopy{"the promoted copy", live_verdict.found, live_verdict.reads, path, rollback}});
  if (rollback_verdict.kind == FileVerdict::Kind::Newer)
    return err(RecoveryFailure{
        NewerCopy{"the rollback copy", rollback_verdict.found, rollback_verdict.reads, path, rollback}});

  if (live_verdict.kind == FileVerdict::Kind::Ok) {
    // The new copy is in place and proven; make sure its name is durable before the rollback
    // copy, the only other good copy, goes away.
    auto durable = make_durable_in_folder(path);
    if (!durable.ok()) return err(step_failed("make the promoted copy durable", path, durable.error()));
    ReconcileOutcome out{ReconcileAction::KeptLive, {}, {}};
    if (!files().remove(rollback).ok()) out.leftover_rollback = rollback;
    return out;
  }
  if (rollback_verdict.kind == FileVerdict::Kind::Bad)
    return err(RecoveryFailure{NoValidCopy{path, live_verdict.reason, rollback, rollback_verdict.reason}});
  return promote_verified_rollback(path, rollback, live.value());
}

namespace {

// A no-replace rename, or a plain one on a file system that has none.
Result<Unit, FsError> rename_keeping(const std::string& from, const std::string& to) {
  auto moved = files().rename_noreplace(from, to);
  if (moved.ok()) return moved;
  int code = moved.error().code;
  if (code == EINVAL || code == ENOSYS || code == ENOTSUP) return files().rename(from, to);
  return moved;
}

// The bytes of the file as they are now; nothing when it is not there.
Result<std::optional<std::string>, FsError> current_copy(const std::string& path) {
  auto bytes = read_copy(path);
  if (bytes.ok()) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.error().code == ENOENT) return std::optional<std::string>{};
  return err(bytes.error());
}

using Replaced = Result<WriteSuccess, GuardedWriteFailure>;

GuardedWriteFailure step_failure(WriteStep step, const std::string& path, std::string error, Survivor survivor) {
  return GuardedWriteFailure{WriteFailure{StepFailure{step, path, std::move(error), std::move(survivor)}}};
}

GuardedWriteFailure disk_changed(std::optional<std::string> found) {
  return GuardedWriteFailure{DiskChanged{std::move(found)}};
}

// What took the name instead, when a no-replace rename found it taken.
GuardedWriteFailure name_taken(const std::string& path) {
  auto now = current_copy(path);
  return disk_changed(now.ok() ? std::move(now).value() : std::optional<std::string>{});
}

// The file as the replacement found it, and what survives should it fail before a rename.
struct FileBefore {
  bool exists = false;
  Survivor survivor;
};

// The checks made before anything is written, so a refused save costs no disk work.
Result<FileBefore, GuardedWriteFailure> look_before_writing(const std::string& path, std::size_t size,
                                                            const ExpectedCopy* expects) {
  using K = Survivor::Kind;
  auto existing = files().stat(path);
  FileBefore before;
  before.exists = existing.ok();
  before.survivor = before.exists ? Survivor{K::Live, path} : Survivor{K::None, {}};
  if (before.exists && (existing->type == FileType::Directory || existing->type == FileType::Other))
    return err(step_failure(WriteStep::SetAside, path,
                            platform::fs_error(existing->type == FileType::Directory ? EISDIR : EINVAL).text,
                            before.survivor));
  if (size > kMaxStoreFileBytes)
    return err(step_failure(WriteStep::WriteWorkingCopy, path, platform::fs_error(EFBIG).text, before.survivor));
  if (expects) {
    auto now =
        before.exists ? current_copy(path) : Result<std::optional<std::string>, FsError>(std::optional<std::string>{});
    if (!now.ok()) return err(step_failure(WriteStep::SetAside, path, now.error().text, before.survivor));
    if (!(*expects)(now.value())) return err(disk_changed(std::move(now).value()));
  }
  return before;
}

// A working copy beside the file holding the bytes; its path.
Result<std::string, GuardedWriteFailure> write_working_copy(const std::string& path, const std::string& bytes,
                                                            const Survivor& before) {
  auto created = create_working_copy(path);
  if (!created.ok()) return err(step_failure(WriteStep::CreateWorkingCopy, path, created.error().text, before));
  const WorkingCopy working = created.value();
  auto written = files().write_all(working.handle, bytes.data(), bytes.size());
  if (!written.ok()) {
    files().close(working.handle);
    remove_quietly(working.path);
    return err(step_failure(WriteStep::WriteWorkingCopy, path, written.error().text, before));
  }
  // The working copy's bytes must be on the disk before any rename: a rename that survives a
  // power loss while the bytes do not would leave an empty or torn file under the real name.
  auto synced = files().sync(working.handle);
  files().close(working.handle);
  if (!synced.ok()) {
    remove_quietly(working.path);
    return err(step_failure(WriteStep::SyncWorkingCopy, path, synced.error().text, before));
  }
  return working.path;
}

// The first copy under the name. A guarded first write never lands on a file that appeared
// since the check.
Replaced place_first_copy(const std::string& path, const std::string& working, const ExpectedCopy* expects) {
  using K = Survivor::Kind;
  auto placed = expects ? rename_keeping(working, path) : files().rename(working, path);
  if (!placed.ok()) {
    remove_quietly(working);
    if (expects && placed.error().code == EEXIST) return err(name_taken(path));
    return err(step_failure(WriteStep::Promote, path, placed.error().text, {K::None, {}}));
  }
  auto durable = make_durable_in_folder(path);
  if (!durable.ok()) {
    remove_quietly(path);
    return err(step_failure(WriteStep::ProveDurable, path, durable.error(), {K::None, {}}));
  }
  return WriteSuccess{};
}

// Sets the live copy aside as the rollback copy, puts the working copy in its place, proves it
// durable and lets the rollback copy go.
Replaced swap_in_copy(const std::string& path, const std::string& working, const ExpectedCopy* expects) {
  using K = Survivor::Kind;
  const std::string rollback = rollback_path_of(path);
  auto aside = files().rename(path, rollback);
  if (!aside.ok()) {
    remove_quietly(working);
    return err(step_failure(WriteStep::SetAside, path, aside.error().text, {K::Live, path}));
  }
  if (expects) {
    // The copy just set aside is the one this write replaces: asked again, it must still be the
    // one the caller knows. Another program may have replaced the file since the first check.
    auto previous = current_copy(rollback);
    if (!previous.ok() || !previous.value() || !(*expects)(previous.value())) {
      remove_quietly(working);
      (void)rename_keeping(rollback, path);
      return err(disk_changed(previous.ok() ? std::move(previous).value() : std::optional<std::string>{}));
    }
  }
  auto placed = expects ? rename_keeping(working, path) : files().rename(working, path);
  if (!placed.ok()) {
    remove_quietly(working);
    // Something took the name after the previous copy was set aside: it stays, and so does the
    // rollback copy, which recovery settles on the next read.
    if (expects && placed.error().code == EEXIST) return err(name_taken(path));
    return err(step_failure(WriteStep::Promote, path, placed.error().text, put_back(path, rollback)));
  }
  auto durable = make_durable_in_folder(path);
  if (!durable.ok()) {
    remove_quietly(path);
    return err(step_failure(WriteStep::ProveDurable, path, durable.error(), put_back(path, rollback)));
  }
  // Not flushed: should this deletion be lost, the next read finds a rollback copy beside a
  // valid file and deletes it again ("kept-live").
  if (!files().remove(rollback).ok()) return WriteSuccess{rollback};
  return WriteSuccess{};
}

// The replacement; with `expects`, only over the copy the caller knows.
Replaced replace(const std::string& path, const std::string& bytes, const Verifier& verify,
                 const ExpectedCopy* expects) {
  using K = Survivor::Kind;
  if (!handled_name(path)) return err(GuardedWriteFailure{WriteFailure{RecoveryFailure{NoFolder{path}}}});
  auto prepared = prepare_folder(platform::parent_of(path));
  if (!prepared.ok()) return err(step_failure(WriteStep::PrepareFolder, path, prepared.error().text, {K::None, {}}));
  auto recovered = recover_interrupted_write(path, verify);
  if (!recovered.ok()) return err(GuardedWriteFailure{WriteFailure{std::move(recovered).error()}});
  auto before = look_before_writing(path, bytes.size(), expects);
  if (!before.ok()) return err(std::move(before).error());
  auto working = write_working_copy(path, bytes, before->survivor);
  if (!working.ok()) return err(std::move(working).error());
  if (!before->exists) return place_first_copy(path, working.value(), expects);
  return swap_in_copy(path, working.value(), expects);
}

}  // namespace

Result<WriteSuccess, WriteFailure> replace_file_atomically(const std::string& path, const std::string& bytes,
                                                           const Verifier& verify) {
  auto out = replace(path, bytes, verify, nullptr);
  if (out.ok()) return out.value();
  // Without a guard the file is never found changed.
  return err(std::get<WriteFailure>(std::move(out).error()));
}

Result<WriteSuccess, GuardedWriteFailure> replace_file_if_expected(const std::string& path, const std::string& bytes,
                                                                   const Verifier& verify,
                                                                   const ExpectedCopy& expects) {
  return replace(path, bytes, verify, &expects);
}

Result<RecoveredRead, ReadFailure> read_with_recovery(const std::string& path, const Verifier& verify) {
  auto recovered = recover_interrupted_write(path, verify);
  if (!recovered.ok()) return err(ReadFailure{std::move(recovered).error()});
  auto bytes = read_copy(path);
  if (!bytes.ok()) {
    if (bytes.error().code == ENOENT) return err(ReadFailure{ReadAbsent{path}});
    return err(ReadFailure{ReadError{path, bytes.error().text}});
  }
  auto info = files().stat(path);
  std::int64_t modified = info.ok() ? info->mtime_ms : 0;
  if (!text::is_valid_utf8(bytes.value())) return err(ReadFailure{ReadNotText{path}});
  return RecoveredRead{recovered->action, std::move(bytes).value(), modified};
}

std::string describe_recovery_failure(const RecoveryFailure& failure) {
  struct {
    std::string operator()(const NoFolder& f) const {
      return f.path + " has no folder to write into, so nothing was read or changed.";
    }
    std::string operator()(const NewerCopy& f) const {
      return f.which + " was written by a newer version of VanTrel (schema " + std::to_string(f.found) +
             ", this build reads " + std::to_string(f.reads) +
             "). Nothing was changed and both files were kept: " + f.live_path + " and " + f.rollback_path + ".";
    }
    std::string operator()(const NoValidCopy& f) const {
      return "That file was left half-replaced by an interruption and neither copy could be verified, so both were "
             "kept "
             "and nothing was changed: " +
             f.live_path + " (" + f.live_reason + ") and " + f.rollback_path + " (" + f.rollback_reason + ").";
    }
    std::string operator()(const RecoveryStepFailed& f) const {
      return "VanTrel could not " + f.step + " at " + f.path + " while finishing an interrupted write: " + f.error +
             ". Nothing was deleted.";
    }
  } visit;
  return std::visit(visit, failure);
}

std::string describe_write_failure(const WriteFailure& failure, const std::string& label) {
  if (auto* recovery = std::get_if<RecoveryFailure>(&failure)) return describe_recovery_failure(*recovery);
  const auto& f = std::get<StepFailure>(failure);
  std::string kept;
  switch (f.survivor.kind) {
    case Survivor::Kind::Live: kept = "The previous " + label + " is intact at " + f.survivor.path + "."; break;
    case Survivor::Kind::Rollback:
      kept = "The previous " + label + " is at " + f.survivor.path +
             " because putting it back failed. Rename it to recover.";
      break;
    case Survivor::Kind::None: kept = "Nothing was written and no copy was destroyed."; break;
  }
  return std::string("VanTrel ") + write_step_text(f.step) + " for " + f.path + ": " + f.error + ". " + kept;
}

std::string describe_read_failure(const ReadFailure& failure, const std::string&) {
  struct {
    std::string operator()(const ReadAbsent&) const { return {}; }
    std::string operator()(const ReadNotText& f) const {
      return f.path + " is not text VanTrel can read, so it was left untouched.";
    }
    std::string operator()(const ReadError& f) const {
      return "VanTrel could not read " + f.path + ": " + f.error + ".";
    }
    std::string operator()(const RecoveryFailure& f) const { return describe_recovery_failure(f); }
  } visit;
  return std::visit(visit, failure);
}

}  // namespace vantrel
