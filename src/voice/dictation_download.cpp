/*
 * Downloads a language's model files and removes them again on the page's request. The download
 * command checks the flags under the lifecycle mutex, takes the package lock and passes both lock
 * and generation to a detached thread. That thread fills a working folder, proves it, and only
 * then renames it to the language's folder, so a half-finished download is not seen under that
 * name. Failures travel as sentences whose leading word decides whether a file is tried again and
 * what the page is told. Cancelling merely sets a flag that the thread polls.
 */
#include "voice/dictation_download.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "media/media_download.h"
#include "platform/atomic.h"
#include "platform/threads.h"
#include "voice/dictation.h"
#include "voice/dictation_models.h"

namespace vantrel {

namespace fs = platform;

namespace {

// 256 KiB for each read; the cancel flag is looked at between reads.
constexpr std::size_t kBuffer = 262144;
constexpr std::uint64_t kSpareBytes = 67108864;  // 64 MiB above the language's size
constexpr const char* kCancelled = "model-cancelled: download cancelled";

// Caps at UINT64_MAX, so an enormous size cannot wrap round and slip under the free-space check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Set by dictation_model_cancel and cleared when a new download starts.
bool cancel_requested() { return dictation_flags().model_cancel.load(); }

// What the download thread owns or borrows. The lock moves with the context, so the package stays
// locked from the command until the thread releases it. The language points into the catalogue and
// app to the host, and both must outlive the detached thread.
struct DownloadContext {
  AppHandle* app;
  const DictationLanguage* language;
  PackageLock lock;
  std::uint64_t generation;
};

// For folder "streaming-zipformer-en-2023-06-21", process 4711 and generation 3, the middle
// ".install-" gives "streaming-zipformer-en-2023-06-21.install-4711-3". Process and generation
// together keep concurrent processes and successive downloads from sharing a name.
std::string staging_name(const DictationLanguage& l, const char* middle, std::uint64_t generation) {
  return l.folder + middle + std::to_string(::getpid()) + "-" + std::to_string(generation);
}

// bytes counts over the whole language, not the current file. The generation lets a listener tell
// this download's events from those of another.
void progress(const DownloadContext& c, const char* phase, const std::string& file, std::uint64_t bytes) {
  DictationProgress p;
  p.phase = phase;
  p.file = file;
  p.bytes = bytes;
  p.generation = c.generation;
  emit_dictation_model_progress(*c.app, p);
}

// One attempt at one file: fetched into the working folder, its size and digest checked as it
// arrives, flushed. Answers nothing on success, else the failure sentence.
std::optional<std::string> fetch_file(const DownloadContext& c, const DownloadConfig& config,
                                      const std::string& working, const ModelArtifact& f, std::uint64_t done_bytes) {
  if (cancel_requested()) return kCancelled;
  const std::string path = fs::join_path(working, f.name);
  // Each attempt starts from nothing: the partial file of a failed attempt is removed, not
  // resumed.
  if (fs::files().stat(path).ok() && !fs::files().remove(path).ok())
    return "model-storage: " + f.name + " could not be retried";
  // The link is opened before the local file is created, so a failed connection leaves no file
  // behind. Prefix and name are joined as they stand, so the prefix must bring its own separator.
  auto opened = open_https_link(config, c.language->address_prefix + f.name, false);
  if (!opened.ok()) return "model-network: download failed for " + f.name;
  auto created = fs::files().create_new(path);
  if (!created.ok()) return "could not create " + f.name + ": " + created.error().text;
  const fs::FileHandle h = created.value();
  // Failures after the file is created return through here so that the handle is closed. The
  // partial file stays; the next attempt or the removal of the working folder deletes it.
  auto failed = [&](std::string why) -> std::optional<std::string> {
    fs::files().close(h);
    return why;
  };
  Sha256 sha;
  std::vector<char> buf(kBuffer);
  std::uint64_t received = 0;
  // Set one second back so that the first chunk is reported at once; later reports are at least
  // 200 ms apart.
  fs::Instant last_report = fs::now() - std::chrono::seconds(1);
  for (;;) {
    if (cancel_requested()) return failed(kCancelled);
    const long n = opened->fetch->read(buf.data(), buf.size());
    if (n < 0) return failed("model-network: download failed for " + f.name);
    if (n == 0) break;
    received = saturating_add(received, static_cast<std::uint64_t>(n));
    // Checked before writing, so no more than the expected size reaches the disk. For a 5048-byte
    // file, a chunk that brings the count to 5049 is refused unwritten.
    if (received > f.size) return failed("model-integrity: " + f.name + " exceeded its frozen size");
    if (auto w = fs::files().write_all(h, buf.data(), static_cast<std::size_t>(n)); !w.ok())
      return failed("could not store " + f.name + ": " + w.error().text);
    sha.update(buf.data(), static_cast<std::size_t>(n));
    if (fs::now() - last_report >= std::chrono::milliseconds(200)) {
      last_report = fs::now();
      // Finished files plus this one: 1000000 bytes into the English decoder, after an encoder of
      // 187823992, reports 188823992.
      progress(c, "downloading", f.name, saturating_add(done_bytes, received));
    }
  }
  if (!fs::files().sync(h).ok()) return failed("model-storage: " + f.name + " could not be committed");
  // Too many bytes were caught in the loop, so this finds a body that ended early. It counts as an
  // integrity failure and may be tried again.
  if (received != f.size)
    return failed("model-integrity: " + f.name + " has " + std::to_string(received) + " bytes; expected " +
                  std::to_string(f.size));
  if (!text::ascii_iequals(sha.hex(), f.sha256))
    return failed("model-integrity: " + f.name + " failed SHA-256 verification");
  fs::files().close(h);
  return std::nullopt;
}

// Attempts count from 0, so a file gets three tries at most. Only network and integrity failures
// qualify; storage errors, lack of space and a cancel end the download at once. The 14 is the
// length of "model-network:", the shorter of the two prefixes.
bool retryable(const std::string& why, int attempt) {
  return attempt < 2 && why.size() >= 14 &&
         (why.rfind("model-network:", 0) == 0 || why.rfind("model-integrity:", 0) == 0);
}

// Sleeps before a retry in steps of 25 ms, watching for a cancel.
bool pause_before_retry(int attempt) {
  // 250 ms after the first attempt and 500 ms after the second; a third failure is not retried and
  // does not get here.
  const auto until = fs::now() + std::chrono::milliseconds(attempt == 0 ? 250 : 500);
  while (fs::now() < until) {
    if (cancel_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

// Steps 1 to 13 of a download; nothing on success, else the failure sentence.
std::optional<std::string> download_steps(DownloadContext& c, std::string& working) {
  const DictationLanguage& l = *c.language;
  auto models = local_model_dir();
  if (!models.ok()) return models.error();
  // Leftovers of earlier runs are dealt with first, before the installed folder is judged and the
  // free space measured.
  if (auto r = recover_dictation_staging(l, models.value()); !r.ok()) return r.error();
  // An installed model that still proves good ends the download as a success without any network
  // traffic.
  if (verify_and_record_model(l).ok()) return std::nullopt;
  models = local_model_dir();
  if (!models.ok()) return models.error();
  auto free = fs::files().free_space(models.value());
  if (!free.ok()) return std::string("model-space: free disk space could not be checked");
  // For English this asks for 190180941 + 67108864 = 257289805 free bytes. The full size is needed
  // even for a replacement, because the old folder stays until the new one is in place.
  if (free.value() < saturating_add(l.total_bytes, kSpareBytes))
    return std::string("model-space: insufficient free disk space");
  // Set before the folder is made, so that download_thread can delete it on whichever path this
  // function leaves. While it is empty there is nothing to delete.
  working = fs::join_path(models.value(), staging_name(l, ".install-", c.generation));
  remove_path_quietly(working);
  if (auto made = fs::files().make_dir(working); !made.ok())
    return "could not create model download storage: " + made.error().text;

  DownloadConfig config = load_download_config();
  // Model files are large: only the connection and each wait for data are bounded.
  config.limits.head_ms = 0;
  config.limits.body_ms = 0;
  // Counts completed files only. Bytes of a failed attempt are not in it, so the reported progress
  // can step back when a file is tried again.
  std::uint64_t done = 0;
  for (const ModelArtifact& f : l.files) {
    if (cancel_requested()) return std::string(kCancelled);
    // Left by the break on success, or by a return on a final failure or a cancel during the
    // pause.
    for (int attempt = 0;; ++attempt) {
      std::optional<std::string> failure = fetch_file(c, config, working, f, done);
      if (!failure) break;
      if (!retryable(*failure, attempt)) return failure;
      if (!pause_before_retry(attempt)) return std::string(kCancelled);
    }
    done = saturating_add(done, f.size);
  }
  progress(c, "verifying", "", l.total_bytes);
  // The folder is proved as a whole before it is published. The stamps are kept aside and recorded
  // only once the folder has its final name.
  auto stamps = verify_dictation_model(l, working);
  if (!stamps.ok()) return stamps.error();
  auto folder = dictation_language_folder(l);
  if (!folder.ok()) return folder.error();
  models = local_model_dir();
  if (!models.ok()) return models.error();
  // The files' entries reach the disk before the folder is published under the language's name.
  (void)fs::files().sync_dir(working);
  // The old folder is moved aside rather than deleted, so it can be put back if the next rename
  // fails.
  const std::string rollback = fs::join_path(models.value(), staging_name(l, ".replaced-", c.generation));
  remove_path_quietly(rollback);
  if (fs::files().stat_followed(folder.value()).ok())
    if (auto moved = fs::files().rename(folder.value(), rollback); !moved.ok())
      return "could not replace the old dictation model: " + moved.error().text;
  if (auto moved = fs::files().rename(working, folder.value()); !moved.ok()) {
    // On a first install there is no old folder to restore. The working folder keeps its name here
    // and is deleted by download_thread.
    if (fs::files().stat(rollback).ok()) (void)fs::files().rename(rollback, folder.value());
    (void)fs::files().sync_dir(models.value());
    return "could not activate the verified dictation model: " + moved.error().text;
  }
  (void)fs::files().sync_dir(models.value());
  // The old model goes only after the new one stands under the language's name.
  remove_path_quietly(rollback);
  record_verified_model(l, std::move(stamps.value()));
  return std::nullopt;
}

// The order of the ending matters. The working folder is deleted while the package is still
// locked, and the lock is released before the running flag falls, so a command that finds the flag
// down does not meet this thread's lock. The events come last: a page that answers one by asking
// for another download is not told that this one is still running.
void download_thread(DownloadContext c) {
  std::string working;
  std::optional<std::string> failure = download_steps(c, working);
  if (!working.empty()) remove_path_quietly(working);
  c.lock.release();
  dictation_flags().model_operation_running.store(false);
  AppHandle& app = *c.app;
  if (!failure) {
    clear_last_dictation_error();
    progress(c, "ready", "", c.language->total_bytes);
    emit_dictation_state(app, std::nullopt);
    return;
  }
  const ModelErrorStatus s = model_error_status(*failure);
  DictationProgress p;
  p.phase = s.word == "cancelled" ? "cancelled" : "error";
  p.generation = c.generation;
  p.error_code = s.word;
  p.error_message = s.sentence;
  emit_dictation_model_progress(app, p);
  // A cancel is not kept as an error: the last error is cleared and the state sent without a
  // sentence. Other failures become the last error through the state event.
  if (s.word == "cancelled") {
    clear_last_dictation_error();
    emit_dictation_state(app, std::nullopt);
  } else {
    emit_dictation_state(app, s.sentence);
  }
}

// Nothing is returned for arguments that are no object, or a "packId" that is absent or not a
// string. find_dictation_language then picks the first row, for removal as well as for download.
std::optional<std::string> pack_id(const json& args) {
  if (!args.is_object() || !args.contains("packId") || !args["packId"].is_string()) return std::nullopt;
  return args["packId"].get<std::string>();
}

// The removal: the folder is first renamed to a working-folder name, which recovery deletes.
Result<json, std::string> remove_language(AppHandle& app, const DictationLanguage& l) {
  // Held for the whole removal, so neither dictation nor a download can start while the folder is
  // going away. The mutex comes before the package lock, as in dictation_model_download; keep that
  // order to avoid a deadlock.
  std::lock_guard<std::mutex> lifecycle(dictation_lifecycle_lock());
  DictationFlags& flags = dictation_flags();
  if (flags.running.load() || flags.model_operation_running.load())
    return err(std::string("stop dictation or its model download before removing the model"));
  auto models = local_model_dir();
  if (!models.ok()) return err(models.error());
  auto lock = lock_dictation_package(models.value(), LockMode::Exclusive);
  if (!lock.ok()) return err(lock.error());
  if (auto r = recover_dictation_staging(l, models.value()); !r.ok()) return err(r.error());
  const std::string folder = fs::join_path(models.value(), l.folder);
  if (fs::files().stat_followed(folder).ok()) {
    auto own = fs::files().stat(folder);
    if (!own.ok()) return err("could not inspect the model directory: " + own.error().text);
    // Only a directory is renamed and deleted; anything else found under that name is left alone
    // and refused.
    if (own->type != fs::FileType::Directory) return err(std::string("refusing to remove an unsafe model path"));
    // Generation 0 is never a download's, so this name is the removal's own.
    const std::string doomed = fs::join_path(models.value(), staging_name(l, ".install-", 0));
    // The single rename takes the model out of use at once. If the deletion that follows is
    // interrupted, the remains do not carry the language's name.
    if (auto moved = fs::files().rename(folder, doomed); !moved.ok())
      return err("could not remove the dictation model: " + moved.error().text);
    (void)fs::files().sync_dir(models.value());
    remove_path_quietly(doomed);
  }
  // Also reached when no folder was there, so removing a language that is not installed succeeds.
  forget_verified_model(l);
  clear_last_dictation_error();
  emit_dictation_state(app, std::nullopt);
  return dictation_status_json(l);
}

}  // namespace

namespace dictation_commands {

void dictation_model_download(AppHandle& app, const json& args, Resolver resolve) {
  auto found = find_dictation_language(pack_id(args));
  if (!found.ok()) return resolve(Answer::refuse(found.error()));
  const DictationLanguage& l = *found.value();
  // Answered before the mutex is taken, so asking again for a model proved a short while ago
  // neither waits nor starts a thread.
  if (recently_verified(l)) {
    clear_last_dictation_error();
    return resolve(Answer::of(dictation_status_json(l)));
  }
  // Held until the command returns, so the checks of the flags, the setting of them and the start
  // of the thread are one step to other starters.
  std::lock_guard<std::mutex> lifecycle(dictation_lifecycle_lock());
  DictationFlags& flags = dictation_flags();
  if (flags.running.load()) return resolve(Answer::refuse("stop dictation before changing its model"));
  // A second request is not refused and not queued. It gets the status of the operation under way,
  // which may concern another language than the one asked for.
  if (flags.model_operation_running.load()) return resolve(Answer::of(dictation_status_json(status_language())));
  auto models = local_model_dir();
  if (!models.ok()) return resolve(Answer::refuse(models.error()));
  auto lock = lock_dictation_package(models.value(), LockMode::Exclusive);
  if (!lock.ok()) return resolve(Answer::refuse(lock.error()));
  // The language is set before the flag goes up, so whoever sees the flag finds the matching
  // language. The old cancel is cleared before the thread exists, or it would stop the new
  // download at its first check.
  set_model_operation_language(l.id);
  flags.model_operation_running.store(true);
  flags.model_cancel.store(false);
  forget_verified_model(l);
  clear_last_dictation_error();
  // fetch_add returns the old value, so the first download is generation 1 and 0 stays free for
  // removals.
  const std::uint64_t generation = flags.model_generation.fetch_add(1) + 1;
  DownloadContext c{&app, &l, std::move(lock.value()), generation};
  progress(c, "downloading", "", 0);
  // Shared so that the branch below can still release the lock if no thread starts. Once the
  // thread has started, the context belongs to it and must not be touched here.
  auto box = std::make_shared<DownloadContext>(std::move(c));
  if (!fs::spawn_detached([box] {
        fs::set_current_thread_name("vantrel-model-download");
        download_thread(std::move(*box));
      })) {
    // Nothing runs: the flag and the lock go back, and the page hears that the download ended.
    box->lock.release();
    flags.model_operation_running.store(false);
    DictationProgress p;
    p.phase = "error";
    p.generation = generation;
    p.error_code = "failed";
    p.error_message = "the dictation model download could not start";
    emit_dictation_model_progress(app, p);
    return resolve(Answer::refuse("the dictation model download could not start"));
  }
  // This says that the download has begun, not that it is done; the outcome arrives in the events.
  resolve(Answer::of(dictation_status_json(status_language())));
}

// True means that the cancel was asked for, not that the download has ended. It takes no mutex, so
// it does not wait behind a removal. download_steps stops checking the flag after the last file,
// so a late cancel may still end in an installed model.
void dictation_model_cancel(AppHandle&, const json&, Resolver resolve) {
  if (!dictation_flags().model_operation_running.load()) return resolve(Answer::of(false));
  dictation_flags().model_cancel.store(true);
  resolve(Answer::of(true));
}

void dictation_model_remove(AppHandle& app, const json& args, Resolver resolve) {
  auto found = find_dictation_language(pack_id(args));
  if (!found.ok()) return resolve(Answer::refuse(found.error()));
  // The pointer leads into the catalogue and so stays good while the work runs on the pool, after
  // this function has returned.
  const DictationLanguage* l = found.value();
  AppHandle* host = &app;
  answer_on_blocking_pool(
      "dictation_model_remove",
      [host, l] {
        auto r = remove_language(*host, *l);
        return r.ok() ? Answer::of(r.value()) : Answer::refuse(r.error());
      },
      Answer::refuse("dictation model removal could not be completed"), std::move(resolve));
}

}  // namespace dictation_commands

}  // namespace vantrel
