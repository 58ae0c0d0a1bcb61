#pragma once
// Installing the voice package on request: one job per process, queued by the command and run
// on the blocking pool under the exclusive package lock. The archive is downloaded over HTTPS
// into a work folder (three attempts, exact size and SHA-256), then unpacked, proven and
// swapped into place (voice_package_unpack.h). Progress is kept on the job, where the package
// catalogue reads it, and sent as `voice-package-progress`.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/app.h"
#include "voice/voice_package_store.h"

namespace vantrel {

struct VoicePackageProgress {
  std::string voiceId, packageId, phase;  // "queued", "downloading", "verifying", "ready", "cancelled", "error"
  std::uint64_t downloadedBytes = 0, totalBytes = 0;
  bool terminal = false;
  std::optional<std::string> errorCode;
};

// The record with `percent` worked out, keys in order.
json voice_package_progress_json(const VoicePackageProgress& p);

class VoicePackageJob {
 public:
  VoicePackageJob(AppHandle& app, std::string voice_id);

  const std::string voiceId;
  AppHandle& app;
  std::atomic<bool> cancel{false};

  VoicePackageProgress stored_progress();
  std::optional<std::string> work_dir();
  void set_work_dir(std::optional<std::string> dir);
  // Stores the record and sends it; a failure to send is ignored.
  void emit(VoicePackageProgress p);
  // A record of this job in `phase` with `bytes` received.
  VoicePackageProgress record(const char* phase, std::uint64_t bytes) const;

 private:
  std::mutex progress_mu_, work_mu_;
  VoicePackageProgress progress_;
  std::optional<std::string> work_dir_;
};

// The job running in this process, if any.
std::shared_ptr<VoicePackageJob> find_voice_package_job();
// The terminal record of the last install of this process that failed, kept until the user
// acts again (another install, or a removal), so the package's row stays on its failure and
// its reason instead of going back to "not installed". A cancelled install keeps nothing.
std::optional<VoicePackageProgress> last_failed_voice_package_install();
void forget_failed_voice_package_install();

// `voice_package_download`: {accepted, voiceId, packageId, alreadyRunning}, or a code.
VoiceResult<json> start_voice_package_install(AppHandle& app, const std::string& voice_id);
// `voice_package_cancel`: whether a running job's flag is now raised, or a code.
VoiceResult<bool> cancel_voice_package_install(const std::string& voice_id);

// "voice_package_cancelled" once the job's flag is raised.
VoiceResult<Unit> check_install_cancelled(const VoicePackageJob& job);
// The finished archive: the file itself, its exact size and its SHA-256.
VoiceResult<Unit> verify_voice_package_archive(const std::string& path);

// Bytes the install needs free: twice the unpacked size, the archive and 64 MiB, saturating.
std::uint64_t voice_package_space_needed(std::uint64_t expanded_bytes, std::uint64_t archive_bytes);

}  // namespace vantrel
