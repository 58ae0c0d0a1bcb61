/*
 * Answers the page's commands for the voice package: catalogue, download, cancel, removal and
 * preview. Work that may block, which is the catalogue and the removal, goes to the blocking pool,
 * and the others answer directly. Removal needs the most care: it stops speech, waits for readers
 * to let go of their lock, drops what is held in memory about the package and then deletes the
 * folder.
 */
#include "voice/voice_package_commands.h"

#include <chrono>
#include <thread>

#include "common/base64.h"
#include "common/text.h"
#include "platform/atomic.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "voice/kokoro.h"
#include "voice/voice_catalog.h"
#include "voice/voice_package_data.h"
#include "voice/voice_package_install.h"
#include "voice/voice_package_verify.h"

namespace vantrel {

namespace fs = platform;

namespace {

constexpr std::chrono::milliseconds kLockRetry{25};
constexpr std::chrono::milliseconds kLockPatience{1000};

// The reference points into args, so work that outlives the command needs a copy.
const std::string& voice_id_of(const json& args) { return args["voiceId"].get_ref<const std::string&>(); }

Answer answer_of(VoiceResult<json> r) { return r.ok() ? Answer::of(std::move(r.value())) : Answer::refuse(r.error()); }

// A reader of the package lets go of its shared lock once its reading is stopped; the
// exclusive lock is tried until then, briefly.
VoiceResult<PackageLock> lock_after_readers(const std::string& voices) {
  // The lock is tried before the deadline is looked at, so there is at least one attempt; at 25 ms
  // apart, about 40 fit in the second. An error other than the lock being taken ends the wait at
  // once.
  const fs::Instant until = fs::now() + kLockPatience;
  for (;;) {
    auto got = try_lock_voice_package(voices);
    if (!got.ok()) return err(std::move(got.error()));
    if (got.value()) return std::move(*got.value());
    if (fs::now() >= until) return err(std::string("voice_package_busy"));
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace

VoiceResult<bool> remove_voice_package(AppHandle& app) {
  auto voices = voice_package_dir();
  if (!voices.ok()) return err(std::move(voices.error()));
  // Has to come before the lock: a reading holds the shared lock until its playback ends, and
  // could outlast the wait.
  stop_speech(app);
  auto lock = lock_after_readers(voices.value());
  if (!lock.ok()) return err(std::move(lock.error()));
  // From here the exclusive lock is held, so no reading can load the synthesiser again before the
  // folder is gone.
  unload_speech_engine();
  clear_voice_package_verification();
  forget_failed_voice_package_install();
  const std::string installed = fs::join_path(voices.value(), kVoicePackageFolder);
  // Nothing installed is an answer of false, not a failure; the state in memory has been cleared
  // all the same.
  if (!fs::files().stat_followed(installed).ok()) return false;
  // Checked before deleting, so that a path which is not a plain directory is refused and left
  // alone.
  if (auto plain = require_plain_directory(installed); !plain.ok()) return err(std::move(plain.error()));
  if (auto gone = discard_voice_folder(voices.value(), installed, "voice_package_remove_failed"); !gone.ok())
    return err(std::move(gone.error()));
  return true;
}

namespace voice_package_commands {

void voice_package_catalog(AppHandle&, const json&, Resolver resolve) {
  answer_on_blocking_pool(
      "voice_package_catalog", [] { return answer_of(build_voice_package_catalog()); },
      Answer::refuse("voice_package_catalog_failed"), std::move(resolve));
}

void voice_package_download(AppHandle& app, const json& args, Resolver resolve) {
  resolve(answer_of(start_voice_package_install(app, voice_id_of(args))));
}

void voice_package_cancel(AppHandle&, const json& args, Resolver resolve) {
  auto r = cancel_voice_package_install(voice_id_of(args));
  resolve(r.ok() ? Answer::of(r.value()) : Answer::refuse(r.error()));
}

void voice_package_remove(AppHandle& app, const json& args, Resolver resolve) {
  // Copied because the task on the pool can run after args is gone.
  const std::string voice_id = voice_id_of(args);
  if (!find_voice(voice_id)) return resolve(Answer::refuse("voice_unknown"));
  // A quick refusal while this process is installing; the exclusive lock taken later covers other
  // holders.
  if (find_voice_package_job()) return resolve(Answer::refuse("voice_package_busy"));
  answer_on_blocking_pool(
      "voice_package_remove",
      [&app, voice_id]() -> Answer {
        auto removed = remove_voice_package(app);
        if (!removed.ok()) return Answer::refuse(removed.error());
        json a;
        a["removed"] = removed.value();
        a["voiceId"] = voice_id;
        a["packageId"] = kVoicePackageId;
        return Answer::of(std::move(a));
      },
      Answer::refuse("voice_package_remove_failed"), std::move(resolve));
}

void voice_package_preview(AppHandle&, const json& args, Resolver resolve) {
  const std::string& voice_id = voice_id_of(args);
  const KokoroVoice* v = find_voice(voice_id);
  if (!v) return resolve(Answer::refuse("voice_unknown"));
  // Hashed for each request, besides the check at first use, so the digest sent describes the very
  // bytes encoded below.
  Sha256 sha;
  sha.update(v->preview.data(), v->preview.size());
  const std::string digest = sha.hex();
  if (digest.size() != v->previewSha256.size() || !text::ascii_iequals(digest, v->previewSha256))
    return resolve(Answer::refuse("voice_preview_hash_mismatch"));
  json a;
  a["voiceId"] = voice_id;
  a["mediaType"] = "audio/mpeg";
  a["bytes"] = v->preview.size();
  a["sha256"] = digest;
  a["dataBase64"] = encode_base64(v->preview);
  resolve(Answer::of(std::move(a)));
}

}  // namespace voice_package_commands

}  // namespace vantrel
