#pragma once
// Dictation: the process-wide dictation state, the status and progress objects the page reads
// and hears ("dictation_state", "dictation_model_progress"), the page's dictation commands, and
// the recogniser the streaming session (dictation_session.h) turns microphone audio into
// "dictation_partial" and "dictation_final" events with.
//
// Threads: `dictation_start` and `dictation_stop` answer on the window's thread; each session
// has one worker thread (proof, recogniser, decoding) and one microphone thread (Part of
// microphone.h); the device layer's capture thread only queues audio and, on a failure, records
// it and asks for the stop; the state events are sent by the worker and microphone threads.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "host/answer.h"
#include "host/app.h"
#include "voice/dictation_catalog.h"
#include "voice/sherpa.h"

namespace vantrel {

// The flags every dictation thread reads; all lock-free.
struct DictationFlags {
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> session_counter{0};
  std::atomic<std::uint64_t> current_session{0};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> flush_on_stop{true};
  std::atomic<std::uint32_t> utterance_counter{0};
  std::atomic<std::uint32_t> capture_rate{0};
  std::atomic<bool> microphone_open{false};
  std::atomic<std::uint64_t> capture_overruns{0};
  std::atomic<bool> model_operation_running{false};
  std::atomic<bool> model_cancel{false};
  std::atomic<std::uint64_t> model_generation{0};
};
DictationFlags& dictation_flags();

// Serialises starting dictation with starting or performing model changes.
std::mutex& dictation_lifecycle_lock();

struct DictationProgress {
  std::string file;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::string phase = "idle";
  std::uint64_t generation = 0;
  std::uint64_t bytes = 0;
};

void set_model_operation_language(const std::string& id);
void clear_last_dictation_error();
// While a model operation runs its language, else the last started one, else the first row.
const DictationLanguage& status_language();

// A folder result computed elsewhere (the full proof of `dictation_status`): a folder or the
// failure sentence.
struct FolderResult {
  bool ok = false;
  std::string text;
};
json dictation_status_json(const DictationLanguage& l, const std::optional<FolderResult>& precomputed = std::nullopt);
json dictation_language_rows();
// `sentence` becomes the last error; `notice` is said once, in the event's last key.
void emit_dictation_state(AppHandle& app, const std::optional<std::string>& sentence,
                          const std::optional<std::string>& notice = std::nullopt);
void emit_dictation_model_progress(AppHandle& app, const DictationProgress& p);

struct ModelErrorStatus {
  std::string word;
  std::string sentence;
};
ModelErrorStatus model_error_status(std::string_view error);
// The refusal for a language that cannot be used: the not-downloaded sentence with its size for
// a missing one, else the status sentence followed by ".".
std::string dictation_unusable_sentence(const DictationLanguage& l, const std::string& error);

// Trimmed; all lower-cased when it holds no lower-case letter; the first letter raised on ask.
std::string clean_recognized_text(std::string_view text, bool raise_first);

// A new streaming recogniser over a proven language folder; the refusal is the sentence shown.
Result<std::shared_ptr<SpeechRecognizer>, std::string> create_online_recognizer(const DictationLanguage& l,
                                                                                const std::string& folder,
                                                                                std::uint32_t pause_ms);

// Empties the recogniser cache (only when it holds that language, given an id).
void clear_cached_recognizer(const std::optional<std::string>& language_id);
// The language id of the recogniser held in memory.
std::optional<std::string> held_recognizer_language();

// Whether `session` is the one running (0 never is).
bool is_current_dictation_session(std::uint64_t session);
// Ends the running session if it is still `session`: running off, the state event sent with
// `message` as the last error.
void end_dictation_session(AppHandle& app, std::uint64_t session, const std::optional<std::string>& message);
// The last error recorded for the state event.
std::optional<std::string> last_dictation_error();

// A failure of the running session: recorded as the last message, flush off, stop requested,
// and the state event sent. Ignored for an old session.
void fail_dictation_session(AppHandle& app, std::uint64_t session, const std::string& sentence);
// The same from the device layer's capture thread, which may not build statuses or send events:
// only recorded and the stop asked for; the microphone thread sends the event as it closes.
void record_capture_failure(std::uint64_t session, const std::string& sentence);
// The recorded capture failure of that session, taken once.
std::optional<std::string> take_capture_failure(std::uint64_t session);

namespace dictation_commands {
void dictation_start(AppHandle& app, const json& args, Resolver resolve);
void dictation_stop(AppHandle& app, const json& args, Resolver resolve);
void dictation_status(AppHandle& app, const json& args, Resolver resolve);
void dictation_language_catalog(AppHandle& app, const json& args, Resolver resolve);
}  // namespace dictation_commands

}  // namespace vantrel
