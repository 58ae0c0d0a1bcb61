/*
 * Runs the install from the page's request to its terminal record. start_voice_package_install
 * claims the single slot in the job table and queues install_worker, which takes the package lock,
 * returns early if the installed package verifies, and otherwise checks space, prepares a work
 * folder, downloads, and passes the archive on to be unpacked and promoted. Steps report failure
 * as a code string, which decides between a retry and the end. Cancelling only raises a flag that
 * the worker polls between steps. finish_job ends each run by sending the last record and emptying
 * the slot.
 */
#include "voice/voice_package_install.h"

#include <chrono>
#include <map>
#include <thread>

#include "common/text.h"
#include "host/answer.h"
#include "host/log.h"
#include "media/media_download.h"
#include "platform/files.h"
#include "voice/voice_catalog.h"
#include "voice/voice_package_data.h"
#include "voice/voice_package_unpack.h"
#include "voice/voice_package_verify.h"

namespace vantrel {

namespace fs = platform;

namespace {

constexpr std::size_t kReadChunk = 131072;
constexpr std::size_t kWriteBuffer = 8192;
constexpr std::uint64_t kSpaceMargin = 67108864;
constexpr int kAttempts = 3;
constexpr const char* kStorageFailed = "voice_package_storage_failed";
constexpr const char* kNetworkFailed = "voice_package_network_failed";
constexpr const char* kRemoteSize = "voice_package_remote_size_mismatch";
constexpr const char* kCancelled = "voice_package_cancelled";

// Stops at UINT64_MAX instead of wrapping, so a sum that is too large still fails a "greater than"
// or "less than" check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// mu guards both fields. The map is only ever used with kVoicePackageId as its key, which is what
// limits the process to one job.
struct JobTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<VoicePackageJob>> jobs;
  std::optional<VoicePackageProgress> failed;  // the last install's terminal record, when it failed
};
JobTable& job_table() {
  static JobTable t;
  return t;
}

// The archive file, written through a small buffer; closed on every path.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(fs::FileHandle h) : h_(h) { buf_.reserve(kWriteBuffer); }
  ~ArchiveWriter() {
    if (h_ >= 0) fs::files().close(h_);
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Small pieces gather in the buffer, which is flushed on reaching exactly 8192 bytes. A piece
  // that does not fit first pushes out what is buffered, to keep the bytes in order, then goes
  // straight to the file if it is 8192 bytes or more. A full 131072-byte chunk therefore skips the
  // buffer.
  bool write(const char* data, std::size_t n) {
    if (buf_.size() + n <= kWriteBuffer) {
      buf_.append(data, n);
      return buf_.size() < kWriteBuffer || flush();
    }
    return flush() && (n >= kWriteBuffer ? fs::files().write_all(h_, data, n).ok() : (buf_.append(data, n), true));
  }
  bool flush() {
    if (buf_.empty()) return true;
    const bool ok = fs::files().write_all(h_, buf_.data(), buf_.size()).ok();
    buf_.clear();
    return ok;
  }
  // Must be called for a complete archive: the destructor closes the handle without flushing, so
  // buffered bytes would be lost. Setting h_ to -1 keeps the destructor from closing it a second
  // time.
  bool finish() {
    const bool ok = flush() && fs::files().sync(h_).ok();
    fs::files().close(h_);
    h_ = -1;
    return ok;
  }

 private:
  fs::FileHandle h_;
  std::string buf_;
};

// An unsigned decimal with an optional leading "+", nothing else; nothing on overflow.
std::optional<std::uint64_t> content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (!text::is_decimal_digits(v)) return std::nullopt;
  return text::parse_decimal(v);
}

// The failures that a fresh download may cure. Other codes, such as storage errors and a cancel,
// end the install at once.
bool retryable(const std::string& code) {
  for (const char* c : {kNetworkFailed, kRemoteSize, "voice_package_size_mismatch", "voice_package_hash_mismatch",
                        "voice_package_hash_failed"})
    if (code == c) return true;
  return false;
}

VoiceResult<Unit> download_attempt(VoicePackageJob& job, const DownloadConfig& config, const std::string& archive) {
  const VoicePackageData& d = voice_package_data();
  if (auto c = check_install_cancelled(job); !c.ok()) return c;
  // Attempts share one path, so what an earlier attempt left is removed before create_new.
  if (fs::files().stat(archive).ok() && !fs::files().remove(archive).ok()) return err(std::string(kStorageFailed));
  if (auto c = check_install_cancelled(job); !c.ok()) return c;
  auto opened = open_https_link(config, d.source_url, false);
  if (!opened.ok()) return err(std::string(kNetworkFailed));
  HttpsFetch& fetch = *opened->fetch;
  // A wrong length ends the attempt before a file is created. A missing or unreadable header is
  // let through, since the received bytes are counted below anyway.
  if (auto header = fetch.header("Content-Length"))
    if (auto n = content_length(*header); n && *n != d.archive_bytes) return err(std::string(kRemoteSize));
  auto created = fs::files().create_new(archive);
  if (!created.ok()) return err(std::string(kStorageFailed));
  ArchiveWriter out(created.value());
  std::vector<char> chunk(kReadChunk);
  std::uint64_t count = 0;
  for (;;) {
    if (auto c = check_install_cancelled(job); !c.ok()) return c;
    const long n = fetch.read(chunk.data(), chunk.size());
    if (n < 0) return err(std::string(kNetworkFailed));
    if (n == 0) break;
    count = saturating_add(count, static_cast<std::uint64_t>(n));
    // Checked before the write, so the file never grows past the expected size, whatever the
    // server sends.
    if (count > d.archive_bytes) return err(std::string(kRemoteSize));
    if (!out.write(chunk.data(), static_cast<std::size_t>(n))) return err(std::string(kStorageFailed));
    job.emit(job.record("downloading", count));
  }
  if (!out.finish()) return err(std::string(kStorageFailed));
  // Catches a transfer that ended early: the loop above also stops normally when the stream closes
  // short.
  if (count != d.archive_bytes) return err(std::string(kRemoteSize));
  return verify_voice_package_archive(archive);
}

// The pause before another attempt, in steps of 25 ms that each look for a cancel.
VoiceResult<Unit> pause_before_retry(const VoicePackageJob& job, int failed_attempt) {
  // The pause doubles: 250 << 0 gives 250 ms in 10 steps after the first failure, and 250 << 1
  // gives 500 ms in 20 steps after the second.
  const int steps = (250 << failed_attempt) / 25;
  for (int i = 0; i < steps; ++i) {
    if (auto c = check_install_cancelled(job); !c.ok()) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return Unit{};
}

VoiceResult<Unit> download_voice_package(VoicePackageJob& job, const std::string& work) {
  const std::string archive = fs::join_path(work, kVoiceArchiveName);
  curl_global_init_once();
  DownloadConfig config = load_download_config();
  // A large file: the connection and each wait for data are bounded, the whole is not.
  config.limits.head_ms = 0;
  config.limits.body_ms = 0;
  config.user_agent = kVoicePackageUserAgent;
  for (int attempt = 0;; ++attempt) {
    auto done = download_attempt(job, config, archive);
    if (done.ok()) break;
    // With kAttempts at 3, attempt runs through 0, 1 and 2; the failure of attempt 2 is returned
    // as it is, with no pause after it.
    if (!retryable(done.error()) || attempt + 1 == kAttempts) return done;
    if (auto p = pause_before_retry(job, attempt); !p.ok()) return p;
  }
  // The archive's size and digest have already passed inside download_attempt; this phase covers
  // the unpacking and promotion that follow.
  job.emit(job.record("verifying", voice_package_data().archive_bytes));
  return unpack_and_promote_voice_package(job, work, archive);
}

VoiceResult<std::string> prepare_work_dir(VoicePackageJob& job, const std::string& voices) {
  if (!fs::make_dirs(voices).ok()) return err(std::string(kStorageFailed));
  // Recovery has to run before the new folder is made: it deletes folders carrying the work prefix
  // and would take this one too. It also relies on the package lock that install_steps already
  // holds.
  if (auto r = recover_voice_package_staging(voices); !r.ok()) return err(std::move(r.error()));
  const std::string work = voice_staging_path(voices, kVoicePackageWorkPrefix);
  if (!fs::files().make_dir(work).ok()) return err(std::string(kStorageFailed));
  job.set_work_dir(work);
  return work;
}

// Steps up to the download and the promotion; `lock` and `work` tell the caller what to undo.
VoiceResult<Unit> install_steps(VoicePackageJob& job, std::optional<PackageLock>& lock,
                                std::optional<std::string>& work) {
  auto voices = voice_package_dir();
  if (!voices.ok()) return err(std::move(voices.error()));
  auto taken = lock_voice_package(voices.value());
  if (!taken.ok()) return err(std::move(taken.error()));
  // Moved into the caller's variable so that the lock outlives this function and still covers the
  // clean-up of the work folder.
  lock.emplace(std::move(taken.value()));
  // A package that already verifies ends the install as a success, with no download and no space
  // check. This is looked at under the lock, so another lock holder cannot be changing the folder
  // meanwhile.
  if (verify_voice_package_at(voices.value(), true).ok()) return Unit{};
  if (!fs::make_dirs(voices.value()).ok()) return err(std::string(kStorageFailed));
  const VoicePackageData& facts = voice_package_data();
  auto free = fs::files().free_space(voices.value());
  if (!free.ok()) return err(std::string("voice_package_space_check_failed"));
  if (free.value() < voice_package_space_needed(facts.expanded_bytes, facts.archive_bytes))
    return err(std::string("voice_package_insufficient_space"));
  auto made = prepare_work_dir(job, voices.value());
  if (!made.ok()) return err(std::move(made.error()));
  work = made.value();
  return download_voice_package(job, *work);
}

// A success reports the full size as received, so the page reaches 100 percent even when the
// package was already there. A failure or cancel goes back to the last stored count: stopped at 40
// of 100 bytes, it stays at 40.
void finish_job(VoicePackageJob& job, const VoiceResult<Unit>& result) {
  const VoicePackageProgress stored = job.stored_progress();
  VoicePackageProgress last = job.record("ready", stored.totalBytes);
  last.terminal = true;
  if (!result.ok()) {
    last.phase = result.error() == kCancelled ? "cancelled" : "error";
    last.errorCode = result.error();
    last.downloadedBytes = stored.downloadedBytes;
  }
  // The code goes to the log; the page shows a sentence for it.
  if (!result.ok())
    write_log_record("voice.package.install", LogOutcome::Degraded, "the install ended: " + result.error());
  job.emit(last);
  // The job leaves the table and its failure is stored under one hold of the lock, so nobody can
  // find the job gone and the failure not yet recorded.
  std::lock_guard<std::mutex> lock(job_table().mu);
  job_table().jobs.erase(kVoicePackageId);
  if (last.phase == "error") job_table().failed = last;
}

void install_worker(const std::shared_ptr<VoicePackageJob>& job) {
  std::optional<PackageLock> lock;
  std::optional<std::string> work;
  VoiceResult<Unit> result = install_steps(*job, lock, work);
  // What is left of the work folder goes before the lock does; a failure leaves it to recovery.
  if (work && fs::files().stat_followed(*work).ok()) (void)fs::files().delete_tree(*work);
  job->set_work_dir(std::nullopt);
  // Released before finish_job, so whoever reacts to the terminal record does not find this
  // install still holding the package.
  lock.reset();
  finish_job(*job, result);
}

}  // namespace

json voice_package_progress_json(const VoicePackageProgress& p) {
  std::uint64_t percent = 0;
  if (p.totalBytes != 0) {
    // Multiplying by 100 could overflow for huge counts, so the product saturates first. 50 of 200
    // bytes gives 5000 / 200 = 25; a total of 0 gives 0, and the result is capped at 100.
    const std::uint64_t scaled = p.downloadedBytes > UINT64_MAX / 100 ? UINT64_MAX : p.downloadedBytes * 100;
    percent = std::min<std::uint64_t>(scaled / p.totalBytes, 100);
  }
  json j;
  j["voiceId"] = p.voiceId;
  j["packageId"] = p.packageId;
  j["phase"] = p.phase;
  j["downloadedBytes"] = p.downloadedBytes;
  j["totalBytes"] = p.totalBytes;
  j["percent"] = percent;
  j["terminal"] = p.terminal;
  j["errorCode"] = p.errorCode ? json(*p.errorCode) : json(nullptr);
  return j;
}

VoicePackageJob::VoicePackageJob(AppHandle& a, std::string voice_id) : voiceId(std::move(voice_id)), app(a) {
  progress_ = record("queued", 0);
}

VoicePackageProgress VoicePackageJob::record(const char* phase, std::uint64_t bytes) const {
  VoicePackageProgress p;
  p.voiceId = voiceId;
  p.packageId = kVoicePackageId;
  p.phase = phase;
  p.downloadedBytes = bytes;
  p.totalBytes = voice_package_data().archive_bytes;
  return p;
}

VoicePackageProgress VoicePackageJob::stored_progress() {
  std::lock_guard<std::mutex> lock(progress_mu_);
  return progress_;
}

std::optional<std::string> VoicePackageJob::work_dir() {
  std::lock_guard<std::mutex> lock(work_mu_);
  return work_dir_;
}

void VoicePackageJob::set_work_dir(std::optional<std::string> dir) {
  std::lock_guard<std::mutex> lock(work_mu_);
  work_dir_ = std::move(dir);
}

// The payload is built before p is moved into progress_, and the event is sent after the lock is
// let go, so a slow send does not hold up stored_progress.
void VoicePackageJob::emit(VoicePackageProgress p) {
  const json payload = voice_package_progress_json(p);
  {
    std::lock_guard<std::mutex> lock(progress_mu_);
    progress_ = std::move(p);
  }
  (void)app.emit("voice-package-progress", payload);
}

std::optional<VoicePackageProgress> last_failed_voice_package_install() {
  std::lock_guard<std::mutex> lock(job_table().mu);
  return job_table().failed;
}

void forget_failed_voice_package_install() {
  std::lock_guard<std::mutex> lock(job_table().mu);
  job_table().failed.reset();
}

std::shared_ptr<VoicePackageJob> find_voice_package_job() {
  std::lock_guard<std::mutex> lock(job_table().mu);
  auto it = job_table().jobs.find(kVoicePackageId);
  return it == job_table().jobs.end() ? nullptr : it->second;
}

VoiceResult<json> start_voice_package_install(AppHandle& app, const std::string& voice_id) {
  if (!find_voice(voice_id)) return err(std::string("voice_unknown"));
  json answer;
  answer["accepted"] = true;
  answer["voiceId"] = voice_id;
  answer["packageId"] = kVoicePackageId;
  std::shared_ptr<VoicePackageJob> job;
  {
    // Looking at the slot and filling it happen under one lock, so two requests at once cannot
    // both start a job. Building the job reads the package data, so the data mutex is taken inside
    // this one; code holding that mutex must not take this one.
    std::lock_guard<std::mutex> lock(job_table().mu);
    auto& slot = job_table().jobs[kVoicePackageId];
    answer["alreadyRunning"] = slot != nullptr;
    if (slot) return answer;
    job_table().failed.reset();
    slot = job = std::make_shared<VoicePackageJob>(app, voice_id);
  }
  // The second closure ends the job with a code of its own. Without a call to finish_job the slot
  // would stay filled and later requests would be answered as already running.
  spawn_blocking_guarded(
      "voice_package_download", [job] { install_worker(job); },
      [job] { finish_job(*job, err(std::string("voice_package_state_failed"))); });
  return answer;
}

// Any known voice id cancels the one job, even if another voice started it. True means that the
// flag is raised, not that the worker has stopped: the job stays in the table until finish_job.
VoiceResult<bool> cancel_voice_package_install(const std::string& voice_id) {
  if (!find_voice(voice_id)) return err(std::string("voice_unknown"));
  std::lock_guard<std::mutex> lock(job_table().mu);
  auto it = job_table().jobs.find(kVoicePackageId);
  if (it == job_table().jobs.end()) return false;
  it->second->cancel.exchange(true);
  return true;
}

VoiceResult<Unit> check_install_cancelled(const VoicePackageJob& job) {
  if (job.cancel.load()) return err(std::string(kCancelled));
  return Unit{};
}

VoiceResult<Unit> verify_voice_package_archive(const std::string& path) {
  const VoicePackageData& d = voice_package_data();
  auto s = check_voice_package_file(path);
  if (!s.ok()) return err(std::move(s.error()));
  // The cheap size comparison comes first, so a file of the wrong length is not read through for
  // its digest.
  if (s->size != d.archive_bytes) return err(std::string("voice_package_size_mismatch"));
  std::optional<std::string> digest = hash_file_sha256(path);
  if (!digest) return err(std::string("voice_package_hash_failed"));
  if (digest->size() != 64 || !text::ascii_iequals(*digest, d.archive_sha256))
    return err(std::string("voice_package_hash_mismatch"));
  return Unit{};
}

std::uint64_t voice_package_space_needed(std::uint64_t expanded_bytes, std::uint64_t archive_bytes) {
  // Above INT64_MAX the doubling below would wrap to a small number and let the space check pass;
  // UINT64_MAX makes it fail instead. For 100 MiB unpacked and a 50 MiB archive the answer is 200
  // + 50 + 64 = 314 MiB.
  if (expanded_bytes > static_cast<std::uint64_t>(INT64_MAX)) return UINT64_MAX;
  return saturating_add(saturating_add(expanded_bytes * 2, archive_bytes), kSpaceMargin);
}

}  // namespace vantrel
