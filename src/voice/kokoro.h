#pragma once
// Reading aloud, the state every request shares: the request counter that makes older requests
// stale, the slot holding the current request's playback, the one loaded synthesiser, and the
// `speech_state` event. Dictation and the voice package's removal and install stop speech and
// drop the synthesiser through this module before they touch the microphone or the package.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace vantrel {

// One playback, shared by the speech thread, the job slot and the stream's callbacks. Each flag
// goes from false to true once; every such change wakes all waiters.
struct SpeechJob {
  std::atomic<bool> cancelled{false}, started{false}, finished{false}, failed{false};
  std::mutex mu;
  std::condition_variable cv;

  // Sets `flag` and wakes every waiter when it was not set yet.
  void raise(std::atomic<bool>& flag);
  // Waits for a wake-up for at most `limit`.
  void wait(std::chrono::milliseconds limit);
};

// A loaded synthesiser; destroying it frees what the speech library holds for it.
class SpeechSynthesizer {
 public:
  virtual ~SpeechSynthesizer() = default;
};

// The event's payload. `speaking` is true exactly in "playing", so it is not stored.
struct SpeechError {
  std::string code, message;
};
struct SpeechState {
  std::uint64_t requestId = 0;
  std::string phase;  // "preparing", "playing", "finished", "stopped", "error"
  std::optional<std::string> selectionId, engineId, actualVoiceId;
  std::optional<SpeechError> error;
  std::optional<std::string> substitution;
};

// The message of a speech error code; empty for a code that is not one.
std::string_view speech_error_message(std::string_view code);
// An "error" state with `code` and its message.
SpeechState speech_error_state(std::uint64_t request_id, std::string_view code, std::optional<std::string> selection_id,
                               bool with_engine);

// The payload with its keys in order: requestId, phase, selectionId, engineId, actualVoiceId,
// speaking, error {code, message, recoverable}, substitution.
json speech_state_json(const SpeechState& state);
// Emits `speech_state`; a failure to emit is ignored.
void emit_speech_state(AppHandle& app, const SpeechState& state);

// The request counter. A request is current while the counter equals its id.
std::uint64_t take_speech_request_id();  // the previous value plus one
std::uint64_t current_speech_request();
bool speech_request_is_current(std::uint64_t request_id);

// Empties the job slot whatever request the job belongs to, then cancels that job and wakes its
// waiters. Sends no state.
void cancel_speech_job();
// Stores `job` for a current request (cancelling the one it replaces); false for a stale one.
bool install_speech_job(std::uint64_t request_id, std::shared_ptr<SpeechJob> job);
// Removes and answers the slot's job when the request is current and the job is its own.
std::shared_ptr<SpeechJob> take_speech_job(std::uint64_t request_id);
// 0 still playing, 1 finished, 2 failed (both remove the job), 3 no longer this request's.
int poll_speech_job(std::uint64_t request_id);
// Emits "playing" under the slot lock when the request is current and holds the slot.
bool emit_playing_if_current(AppHandle& app, std::uint64_t request_id, const std::string& selection_id,
                             const std::string& voice_id, std::optional<std::string> substitution);

// Makes every request stale, cancels the playback and emits "stopped" with the counter's new
// value, even when nothing was being read. Answers that value.
std::uint64_t stop_speech(AppHandle& app);

// The one loaded synthesiser and the package fingerprint it was loaded for. Holding the lock
// through a whole synthesis keeps syntheses one at a time. A holder that leaves by an exception
// poisons the cache: every later lock answers poisoned and the synthesiser is never used again.
class SpeechEngineLock {
 public:
  SpeechEngineLock();
  ~SpeechEngineLock();
  SpeechEngineLock(const SpeechEngineLock&) = delete;
  SpeechEngineLock& operator=(const SpeechEngineLock&) = delete;

  bool poisoned() const;
  // The synthesiser loaded for `fingerprint`, or null.
  SpeechSynthesizer* find(const std::string& fingerprint) const;
  // Drops what was cached and keeps `engine` (null leaves the cache empty).
  void store(std::unique_ptr<SpeechSynthesizer> engine, const std::string& fingerprint);
  void clear();

 private:
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

// Destroys the cached synthesiser and empties the cache; does nothing to a poisoned cache.
void unload_speech_engine();

}  // namespace vantrel
