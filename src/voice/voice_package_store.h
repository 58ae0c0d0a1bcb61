#pragma once
// Where the Kokoro voice package lives and how installs, removals and readers keep apart: the
// voices folder, the package lock file (flock, between app windows and between handles of one
// window), the names an interrupted install or removal leaves behind, the recovery that settles
// them, and the link-free folder size. Failures are bare codes ("voice_package_busy").
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "voice/dictation_models.h"

namespace vantrel {

template <class T>
using VoiceResult = Result<T, std::string>;

inline constexpr const char* kVoicePackageFolder = "kokoro-multi-lang-v1_0-v1";
inline constexpr const char* kVoicePackageLockFile = ".kokoro-multi-lang-v1_0.install.lock";
inline constexpr const char* kVoicePackageRollback = ".kokoro-multi-lang-v1_0-v1-rollback";
inline constexpr const char* kVoicePackageWorkPrefix = ".kokoro-multi-lang-v1_0-v1-work-";
inline constexpr const char* kVoicePackageRemovingPrefix = ".kokoro-multi-lang-v1_0-v1-removing-";

// "models/voices" under the voice storage root; "voice_storage_unavailable". Nothing is made.
VoiceResult<std::string> voice_package_dir();

// The lock file's lock, without waiting: held, or nothing when another holder has it;
// "voice_package_storage_failed" when the folder or the lock file cannot be made or opened.
VoiceResult<std::optional<PackageLock>> try_lock_voice_package(const std::string& voices);
VoiceResult<std::optional<PackageLock>> try_share_voice_package(const std::string& voices);
// The exclusive lock or "voice_package_busy".
VoiceResult<PackageLock> lock_voice_package(const std::string& voices);

// A folder itself, links not followed: "voice_package_missing" when it cannot be examined,
// "voice_package_unsafe_directory" when it is a link or not a folder.
VoiceResult<Unit> require_plain_directory(const std::string& path);

// A work or removal leftover: its prefix and one or more ASCII digits, nothing else.
bool is_voice_package_leftover(const std::string& name);

// Settles what an interrupted install or removal left; the caller holds the exclusive lock.
VoiceResult<Unit> recover_voice_package_staging(const std::string& voices);

// The bytes of a file, or of everything under a folder; links count 0 and are never entered.
std::uint64_t folder_size_no_links(const std::string& path);

// A staging name ending in the wall clock's milliseconds.
std::string voice_staging_path(const std::string& voices, const char* prefix);

// Moves a folder aside under a removal name, flushes the voices folder and deletes it.
VoiceResult<Unit> discard_voice_folder(const std::string& voices, const std::string& folder, const char* failure_code);

}  // namespace vantrel
