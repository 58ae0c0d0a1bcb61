#pragma once
// Where dictation languages live and how they are proven: the voice storage root and its
// "models" folder, the package lock between app windows, the proof of a language folder file by
// file, the registry of proofs made in this run, and the repair of what an interrupted
// download or removal left.
//
// Proofs are trusted two ways. A full proof (`dictation_model_dir`) hashes every file unless
// one was made within the last 300 s and the files' stamps still match; it runs on the blocking
// pool, the download thread or the dictation worker. The quick check (`last_proof_check`) reads
// only stamps and compares them with the last proof, with no expiry, so commands answered on
// the window's thread and events never hash hundreds of megabytes.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "voice/dictation_catalog.h"

namespace vantrel {

inline constexpr const char* kModelsFolder = "models";
inline constexpr const char* kDictationLockFile = ".streaming-zipformer.install.lock";
inline constexpr const char* kNotInstalled = "model-missing: that dictation language is not installed";
inline constexpr const char* kPackageBusy = "model-busy: another app window is changing dictation files";
inline constexpr std::chrono::seconds kTrustWindow{300};

// "{root}/com.orlemokestu.vantrel", the root from LOCALAPPDATA when set and not empty, else
// $XDG_DATA_HOME, else ~/.local/share; nothing is created.
Result<std::string, std::string> local_app_data_dir();
// "{root}/models", created with its parents, refused when it is not a plain folder.
Result<std::string, std::string> local_model_dir();
Result<std::string, std::string> dictation_language_folder(const DictationLanguage& l);

// A held lock on the package lock file: unlocked and closed when dropped.
class PackageLock {
 public:
  PackageLock() = default;
  explicit PackageLock(int fd) : fd_(fd) {}
  PackageLock(PackageLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PackageLock& operator=(PackageLock&& o) noexcept;
  PackageLock(const PackageLock&) = delete;
  PackageLock& operator=(const PackageLock&) = delete;
  ~PackageLock() { release(); }
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class LockMode { Shared, Exclusive };
Result<PackageLock, std::string> lock_dictation_package(const std::string& models, LockMode mode);

struct ModelFileStamp {
  std::string name;
  platform::FileStamp stamp;
  bool operator==(const ModelFileStamp&) const = default;
};
using ModelStamps = std::vector<ModelFileStamp>;

// The folder check, the exact file map and the four stamps, without reading the files.
Result<ModelStamps, std::string> stamp_dictation_model(const DictationLanguage& l, const std::string& folder);
// The whole proof: the checks above, each file hashed and stamped again. Records nothing.
Result<ModelStamps, std::string> verify_dictation_model(const DictationLanguage& l, const std::string& folder);

void record_verified_model(const DictationLanguage& l, ModelStamps stamps);
// Drops the language's proofs and releases a recogniser held for it.
void forget_verified_model(const DictationLanguage& l);
// Within the trust window and the stamps unchanged.
bool recently_verified(const DictationLanguage& l);
// The proven folder: the recent proof, else a full one (recorded, failure too).
Result<std::string, std::string> dictation_model_dir(const DictationLanguage& l);
// The full proof alone, never trusting the registry.
Result<std::string, std::string> verify_and_record_model(const DictationLanguage& l);

// The quick check: a proof of this run whose stamps still match (Proven), complete files of the
// right sizes not proven in this run or changed since (Unproven: a full proof must come before
// the files are used), or the failure (the folder check's, or a full proof's that failed on
// these same stamps).
struct QuickCheck {
  enum class Kind { Proven, Unproven, Failed } kind = Kind::Failed;
  std::string folder;    // Proven, Unproven
  std::string sentence;  // Failed
  bool usable() const { return kind != Kind::Failed; }
};
QuickCheck last_proof_check(const DictationLanguage& l);

// Working and rollback folder names of a language: "{folder}.install-{pid}-{generation}",
// "{folder}.replaced-{pid}-{generation}".
bool is_working_folder_name(const DictationLanguage& l, const std::string& name);
bool is_rollback_folder_name(const DictationLanguage& l, const std::string& name);
Result<Unit, std::string> recover_dictation_staging(const DictationLanguage& l, const std::string& models);

// Removes a file, a folder tree or a link (never its target); every failure is swallowed.
void remove_path_quietly(const std::string& path);

// Test hook: the clock the trust window is measured on.
void set_model_clock_for_tests(platform::Instant (*clock)());

}  // namespace vantrel
