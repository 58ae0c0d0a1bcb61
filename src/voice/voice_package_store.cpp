/*
 * Guards the voices folder and puts it back in order after an interrupted install or removal. A
 * lock file inside the folder gives one exclusive holder or several shared ones. Recovery first
 * decides between the installed folder and a rollback beside it, then sweeps away work and removal
 * folders, which it knows by prefix and digits. Folders are renamed aside before they are deleted,
 * so a deletion cut short leaves only a name that the next sweep picks up.
 */
#include "voice/voice_package_store.h"

#include "common/text.h"
#include "host/log.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "voice/voice_package_verify.h"

namespace vantrel {

namespace fs = platform;

namespace {

constexpr const char* kStorageFailed = "voice_package_storage_failed";
constexpr const char* kRecoveryBusy = "voice_package_recovery_busy";
constexpr const char* kRecoveryInvalid = "voice_package_recovery_invalid";

// Three outcomes: an error code when the folder or lock file cannot be opened, an empty optional
// when the lock was not obtained, and otherwise the lock. It does not wait, so a caller that wants
// to must try again.
VoiceResult<std::optional<PackageLock>> try_lock(const std::string& voices, LockMode mode) {
  if (!fs::make_dirs(voices).ok()) return err(std::string(kStorageFailed));
  auto fd = fs::open_lock_file(fs::join_path(voices, kVoicePackageLockFile));
  if (!fd.ok()) return err(std::string(kStorageFailed));
  PackageLock lock(fd.value());
  const fs::LockResult r =
      mode == LockMode::Exclusive ? fs::try_lock_exclusive(fd.value()) : fs::try_lock_shared(fd.value());
  if (r.attempt != fs::LockAttempt::Taken) return std::optional<PackageLock>();
  return std::optional<PackageLock>(std::move(lock));
}

bool exists_followed(const std::string& path) { return fs::files().stat_followed(path).ok(); }

// A rename inside the voices folder, flushed so it survives a power loss.
bool rename_flushed(const std::string& voices, const std::string& from, const std::string& to) {
  if (!fs::files().rename(from, to).ok()) return false;
  (void)fs::files().sync_dir(voices);
  return true;
}

// The rollback beside the installed folder: put back, deleted, or (when it fails its own check
// and nothing better stands in its place) discarded, so a damaged leftover never blocks the
// package for good.
VoiceResult<Unit> settle_rollback(const std::string& voices) {
  const std::string rollback = fs::join_path(voices, kVoicePackageRollback);
  const std::string installed = fs::join_path(voices, kVoicePackageFolder);
  if (!exists_followed(rollback)) return Unit{};
  if (auto plain = require_plain_directory(rollback); !plain.ok()) return plain;
  // Nothing is installed, so the rollback may be the only copy left. It takes the installed name
  // only after passing its check.
  if (!exists_followed(installed)) {
    if (verify_installed_voice_package(rollback, true).ok()) {
      if (!rename_flushed(voices, rollback, installed)) return err(std::string(kRecoveryBusy));
      return Unit{};
    }
    return discard_voice_folder(voices, rollback, kRecoveryBusy);
  }
  // The installed package is good, so the rollback has served its purpose and can go.
  if (verify_installed_voice_package(installed, false).ok()) {
    if (!fs::files().delete_tree(rollback).ok()) return err(std::string(kRecoveryBusy));
    return Unit{};
  }
  // Both are there and the installed one fails: the rollback, when it proves itself, is the
  // better package; otherwise it goes and the installed one reads as damaged.
  if (!verify_installed_voice_package(rollback, true).ok())
    return discard_voice_folder(voices, rollback, kRecoveryBusy);
  if (auto plain = require_plain_directory(installed); !plain.ok()) return err(std::string(kRecoveryInvalid));
  const std::string aside = voice_staging_path(voices, kVoicePackageRemovingPrefix);
  // The installed folder moves away first to free its name. If the process stops between the two
  // renames, the next recovery finds a rollback with nothing installed and puts it back; if it
  // stops after them, the sweep deletes the folder set aside.
  if (!rename_flushed(voices, installed, aside)) return err(std::string(kRecoveryBusy));
  if (!rename_flushed(voices, rollback, installed)) return err(std::string(kRecoveryBusy));
  if (!fs::files().delete_tree(aside).ok()) return err(std::string(kRecoveryBusy));
  return Unit{};
}

}  // namespace

VoiceResult<std::string> voice_package_dir() {
  auto root = local_app_data_dir();
  if (!root.ok()) return err(std::string("voice_storage_unavailable"));
  return fs::join_path(fs::join_path(root.value(), kModelsFolder), "voices");
}

VoiceResult<std::optional<PackageLock>> try_lock_voice_package(const std::string& voices) {
  return try_lock(voices, LockMode::Exclusive);
}

VoiceResult<std::optional<PackageLock>> try_share_voice_package(const std::string& voices) {
  return try_lock(voices, LockMode::Shared);
}

// Tries once and turns a lock held elsewhere into "voice_package_busy".
VoiceResult<PackageLock> lock_voice_package(const std::string& voices) {
  auto got = try_lock_voice_package(voices);
  if (!got.ok()) return err(std::move(got.error()));
  if (!got.value()) return err(std::string("voice_package_busy"));
  return std::move(*got.value());
}

// Uses stat, which reports a link as a link, so a link to a directory is refused instead of being
// followed.
VoiceResult<Unit> require_plain_directory(const std::string& path) {
  auto info = fs::files().stat(path);
  if (!info.ok()) return err(std::string("voice_package_missing"));
  if (info->type != fs::FileType::Directory) return err(std::string("voice_package_unsafe_directory"));
  return Unit{};
}

// Must match the names voice_staging_path makes. The prefix followed by "123" counts; the bare
// prefix, or the prefix followed by "12a", does not, so other folders survive the sweep.
bool is_voice_package_leftover(const std::string& name) {
  for (std::string_view prefix :
       {std::string_view(kVoicePackageWorkPrefix), std::string_view(kVoicePackageRemovingPrefix)})
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        text::is_decimal_digits(std::string_view(name).substr(prefix.size())))
      return true;
  return false;
}

std::string voice_staging_path(const std::string& voices, const char* prefix) {
  return fs::join_path(voices, prefix + std::to_string(unix_now_ms()));
}

// The rename takes the folder out of its place in one step, while deleting a tree takes many; a
// failure halfway leaves no partial folder under the old name.
VoiceResult<Unit> discard_voice_folder(const std::string& voices, const std::string& folder, const char* failure_code) {
  const std::string aside = voice_staging_path(voices, kVoicePackageRemovingPrefix);
  if (!rename_flushed(voices, folder, aside)) return err(std::string(failure_code));
  if (!fs::files().delete_tree(aside).ok()) return err(std::string(failure_code));
  return Unit{};
}

// Call it with the exclusive lock held: it deletes every folder with a work prefix, including one
// that a running install would be using.
VoiceResult<Unit> recover_voice_package_staging(const std::string& voices) {
  if (!fs::make_dirs(voices).ok()) return err(std::string(kStorageFailed));
  if (auto settled = settle_rollback(voices); !settled.ok()) return settled;
  auto entries = fs::files().list_dir(voices);
  if (!entries.ok()) return err(std::string(kStorageFailed));
  for (const fs::DirEntry& e : entries.value()) {
    // The converted name serves only for the comparison; the path is built from the raw one, since
    // a lossy conversion may no longer name the same entry.
    const std::string name = text::lossy_utf8(e.name);
    if (!is_voice_package_leftover(name)) continue;
    const std::string path = fs::join_path(voices, e.name);
    // A link or plain file bearing a leftover's name stops recovery with a code and is not
    // deleted.
    if (auto plain = require_plain_directory(path); !plain.ok()) return plain;
    if (!fs::files().delete_tree(path).ok()) return err(std::string(kRecoveryBusy));
  }
  return Unit{};
}

// Adds up file sizes through all subfolders. Links count as 0 and are not entered, which also
// keeps a link to a parent from looping; what cannot be read counts as 0 too. Files of 10 and 5
// bytes beside a link give 15.
std::uint64_t folder_size_no_links(const std::string& path) {
  auto info = fs::files().stat(path);
  if (!info.ok() || info->type == fs::FileType::Link) return 0;
  if (info->type != fs::FileType::Directory) return info->size;
  auto entries = fs::files().list_dir(path);
  if (!entries.ok()) return 0;
  std::uint64_t total = 0;
  for (const fs::DirEntry& e : entries.value()) total += folder_size_no_links(fs::join_path(path, e.name));
  return total;
}

}  // namespace vantrel
