/*
 * Coordinates read-aloud requests so that only the newest one can play or report progress. A
 * request takes an id, installs its job under that id, announces "playing" and is polled until the
 * job ends; once a newer id is taken, each of those later steps refuses it. The job slot and the
 * cached synthesiser have separate mutexes, so a stop can cancel playback while a synthesis holds
 * the engine.
 */
#include "voice/kokoro.h"

#include <array>
#include <exception>
#include <utility>

namespace vantrel {

void SpeechJob::raise(std::atomic<bool>& flag) {
  if (flag.exchange(true)) return;
  // Taking the lock between the store and the wake-up keeps a waiter that has just checked the
  // flag from missing it.
  { std::lock_guard<std::mutex> lock(mu); }
  cv.notify_all();
}

// Tests no flag itself: a return can mean a wake-up, the time limit or a spurious wake, so the
// caller has to read the flags again.
void SpeechJob::wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, limit);
}

namespace {

struct CodeMessage {
  std::string_view code, message;
};
// The array size must follow the number of entries: a spare slot would hold an empty code and
// message, and one entry too many does not compile.
constexpr std::array<CodeMessage, 10> kSpeechErrors{{
    {"voice_id_invalid", "The requested voice ID is invalid"},
    {"voice_unknown", "The requested Kokoro voice is unavailable"},
    {"speech_text_too_long", "The reply is too long to read aloud safely"},
    {"voice_not_ready", "This Kokoro voice package is not fully downloaded and verified yet"},
    {"neural_voice_temp_unavailable", "The neural voice could not create a private temporary file"},
    {"neural_voice_engine_failed", "Kokoro could not load the verified voice package"},
    {"neural_voice_synthesis_failed", "Kokoro could not synthesize this reply"},
    {"neural_voice_output_invalid", "Kokoro produced audio that could not be safely verified"},
    {"neural_voice_playback_start_failed", "Kokoro audio could not start playing"},
    {"neural_voice_playback_failed", "Kokoro audio stopped before completing"},
}};

constexpr const char* kEngineId = "kokoro";

std::atomic<std::uint64_t> g_request_counter{0};

struct JobSlot {
  std::mutex mu;
  std::shared_ptr<SpeechJob> job;
  // Goes back to 0 when the slot is emptied. Ids handed out start at 1, so 0 matches no request
  // that took one.
  std::uint64_t request_id = 0;
};
JobSlot& job_slot() {
  static JobSlot slot;
  return slot;
}

struct EngineCache {
  std::mutex mu;
  bool poisoned = false;
  std::unique_ptr<SpeechSynthesizer> engine;
  std::string fingerprint;
};
EngineCache& engine_cache() {
  static EngineCache cache;
  return cache;
}

void cancel_job(const std::shared_ptr<SpeechJob>& job) {
  if (job) job->raise(job->cancelled);
}

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

std::string_view speech_error_message(std::string_view code) {
  for (const CodeMessage& e : kSpeechErrors)
    if (e.code == code) return e.message;
  return {};
}

SpeechState speech_error_state(std::uint64_t request_id, std::string_view code, std::optional<std::string> selection_id,
                               bool with_engine) {
  SpeechState s;
  s.requestId = request_id;
  s.phase = "error";
  s.selectionId = std::move(selection_id);
  if (with_engine) s.engineId = kEngineId;
  s.error = SpeechError{std::string(code), std::string(speech_error_message(code))};
  return s;
}

json speech_state_json(const SpeechState& s) {
  json j;
  j["requestId"] = s.requestId;
  j["phase"] = s.phase;
  j["selectionId"] = optional_text(s.selectionId);
  j["engineId"] = optional_text(s.engineId);
  j["actualVoiceId"] = optional_text(s.actualVoiceId);
  j["speaking"] = s.phase == "playing";
  if (s.error) {
    json e;
    e["code"] = s.error->code;
    e["message"] = s.error->message;
    e["recoverable"] = true;
    j["error"] = std::move(e);
  } else {
    j["error"] = nullptr;
  }
  j["substitution"] = optional_text(s.substitution);
  return j;
}

void emit_speech_state(AppHandle& app, const SpeechState& state) {
  (void)app.emit("speech_state", speech_state_json(state));
}

std::uint64_t take_speech_request_id() { return g_request_counter.fetch_add(1) + 1; }
std::uint64_t current_speech_request() { return g_request_counter.load(); }
bool speech_request_is_current(std::uint64_t request_id) { return g_request_counter.load() == request_id; }

void cancel_speech_job() {
  std::shared_ptr<SpeechJob> job;
  {
    std::lock_guard<std::mutex> lock(job_slot().mu);
    job = std::move(job_slot().job);
    job_slot().job.reset();
    job_slot().request_id = 0;
  }
  // Done after the slot lock is released, so the job's own mutex is not taken while the slot is
  // locked.
  cancel_job(job);
}

bool install_speech_job(std::uint64_t request_id, std::shared_ptr<SpeechJob> job) {
  std::shared_ptr<SpeechJob> replaced;
  {
    std::lock_guard<std::mutex> lock(job_slot().mu);
    // Checked under the slot lock. stop_speech raises the counter before it takes this lock, so
    // either the new counter is seen here and the job refused, or the job is already in the slot
    // for the stop to cancel.
    if (!speech_request_is_current(request_id)) return false;
    replaced = std::exchange(job_slot().job, std::move(job));
    job_slot().request_id = request_id;
  }
  cancel_job(replaced);
  return true;
}

std::shared_ptr<SpeechJob> take_speech_job(std::uint64_t request_id) {
  std::lock_guard<std::mutex> lock(job_slot().mu);
  JobSlot& slot = job_slot();
  // Both ids are compared because a new request can be current while the slot still holds the job
  // of the one before it.
  if (!speech_request_is_current(request_id) || !slot.job || slot.request_id != request_id) return nullptr;
  slot.request_id = 0;
  return std::exchange(slot.job, nullptr);
}

int poll_speech_job(std::uint64_t request_id) {
  std::lock_guard<std::mutex> lock(job_slot().mu);
  JobSlot& slot = job_slot();
  if (!speech_request_is_current(request_id) || !slot.job || slot.request_id != request_id) return 3;
  // Failure wins when both flags are set. An ended job is reported once: the slot is emptied here,
  // so the next poll for the same request answers 3.
  const bool failed = slot.job->failed.load();
  if (!failed && !slot.job->finished.load()) return 0;
  slot.job.reset();
  slot.request_id = 0;
  return failed ? 2 : 1;
}

bool emit_playing_if_current(AppHandle& app, std::uint64_t request_id, const std::string& selection_id,
                             const std::string& voice_id, std::optional<std::string> substitution) {
  // Held through the emit, so a stop cannot empty the slot between the check and the event, and
  // its "stopped" follows this "playing". The mutex is not recursive, so nothing the emit runs on
  // this thread may take the slot lock.
  std::lock_guard<std::mutex> lock(job_slot().mu);
  JobSlot& slot = job_slot();
  if (!speech_request_is_current(request_id) || !slot.job || slot.request_id != request_id) return false;
  SpeechState s;
  s.requestId = request_id;
  s.phase = "playing";
  s.selectionId = selection_id;
  s.engineId = kEngineId;
  s.actualVoiceId = voice_id;
  s.substitution = std::move(substitution);
  emit_speech_state(app, s);
  return true;
}

std::uint64_t stop_speech(AppHandle& app) {
  const std::uint64_t id = take_speech_request_id();
  cancel_speech_job();
  SpeechState s;
  s.requestId = id;
  s.phase = "stopped";
  emit_speech_state(app, s);
  return id;
}

SpeechEngineLock::SpeechEngineLock() : lock_(engine_cache().mu), exceptions_at_entry_(std::uncaught_exceptions()) {}

SpeechEngineLock::~SpeechEngineLock() {
  // Compared with the count at entry so that a lock taken during unwinding does not poison by
  // itself: 1 at entry and 1 here is a normal exit, 2 is a new exception. The mutex is still held,
  // since lock_ is destroyed after this body.
  if (std::uncaught_exceptions() > exceptions_at_entry_) engine_cache().poisoned = true;
}

bool SpeechEngineLock::poisoned() const { return engine_cache().poisoned; }

// The pointer is borrowed from the cache: use it only while this lock is held and before store or
// clear.
SpeechSynthesizer* SpeechEngineLock::find(const std::string& fingerprint) const {
  const EngineCache& c = engine_cache();
  if (c.poisoned || !c.engine || c.fingerprint != fingerprint) return nullptr;
  return c.engine.get();
}

void SpeechEngineLock::store(std::unique_ptr<SpeechSynthesizer> engine, const std::string& fingerprint) {
  EngineCache& c = engine_cache();
  c.engine.reset();  // the old synthesiser goes before the new one is kept
  if (!engine) {
    c.fingerprint.clear();
    return;
  }
  c.engine = std::move(engine);
  c.fingerprint = fingerprint;
}

void SpeechEngineLock::clear() { store(nullptr, {}); }

// Waits for a synthesis that holds the lock to end. A thread that already has a SpeechEngineLock
// must call clear on it instead, because the mutex is not recursive.
void unload_speech_engine() {
  SpeechEngineLock lock;
  if (lock.poisoned()) return;
  lock.clear();
}

}  // namespace vantrel
