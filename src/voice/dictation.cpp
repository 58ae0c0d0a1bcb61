#include "voice/dictation.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/text.h"
#include "voice/dictation_models.h"
#include "voice/dictation_session.h"
#include "voice/kokoro.h"
#include "voice/microphone.h"

namespace vantrel {

DictationFlags& dictation_flags() {
  static DictationFlags* f = new DictationFlags();
  return *f;
}

std::mutex& dictation_lifecycle_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

namespace {

// The lock-guarded slots of the dictation state.
struct Slots {
  std::mutex mu;
  std::optional<std::string> selected_language;
  std::optional<std::string> model_operation_language;
  std::optional<std::string> last_error;
  DictationProgress progress;
  // A failure the capture thread recorded for a session, sent by the microphone thread.
  std::uint64_t capture_failure_session = 0;
  std::optional<std::string> capture_failure;
};
Slots& slots() {
  static Slots* s = new Slots();
  return *s;
}

template <class T>
T copy_slot(const T& slot) {
  std::lock_guard<std::mutex> lock(slots().mu);
  return slot;
}

const DictationLanguage& language_or_first(const std::optional<std::string>& id) {
  if (id)
    if (const DictationLanguage* l = dictation_language_by_id(*id)) return *l;
  return dictation_catalogue().front();
}

json or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

json progress_json(const DictationProgress& p) {
  const DictationLanguage& l = language_or_first(copy_slot(slots().model_operation_language));
  const std::uint64_t percent =
      l.total_bytes == 0 ? 0 : std::min<std::uint64_t>(100, saturating_mul(p.bytes, 100) / l.total_bytes);
  return json{{"schemaVersion", 3},
              {"modelId", l.id},
              {"generation", p.generation},
              {"phase", p.phase},
              {"file", p.file},
              {"downloadedBytes", p.bytes},
              {"totalBytes", l.total_bytes},
              {"percent", percent},
              {"errorCode", or_null(p.error_code)},
              {"errorMessage", or_null(p.error_message)}};
}

bool operation_runs_for(const DictationLanguage& l) {
  if (!dictation_flags().model_operation_running.load()) return false;
  std::optional<std::string> id = copy_slot(slots().model_operation_language);
  return id && *id == l.id;
}

}  // namespace

void set_model_operation_language(const std::string& id) {
  std::lock_guard<std::mutex> lock(slots().mu);
  slots().model_operation_language = id;
}

void clear_last_dictation_error() {
  std::lock_guard<std::mutex> lock(slots().mu);
  slots().last_error.reset();
}

const DictationLanguage& status_language() {
  if (dictation_flags().model_operation_running.load())
    return language_or_first(copy_slot(slots().model_operation_language));
  return language_or_first(copy_slot(slots().selected_language));
}

json dictation_language_rows() {
  json rows = json::array();
  for (const DictationLanguage& l : dictation_catalogue()) {
    bool installed = false;
    std::string state = "installing";
    if (!operation_runs_for(l)) {
      installed = last_proof_check(l).usable();
      state = installed ? "installed" : "missing";
    }
    rows.push_back(json{{"id", l.id},
                        {"language", l.language},
                        {"tag", l.tag},
                        {"aliases", l.aliases},
                        {"version", l.version},
                        {"revision", l.revision},
                        {"source", l.source},
                        {"license", l.license},
                        {"bytes", l.total_bytes},
                        {"files", l.files.size()},
                        {"installed", installed},
                        {"state", state}});
  }
  return rows;
}

json dictation_status_json(const DictationLanguage& l, const std::optional<FolderResult>& precomputed) {
  const DictationProgress progress = copy_slot(slots().progress);
  const bool downloading = operation_runs_for(l);
  bool ready = false;
  std::optional<std::string> failure;
  if (!downloading) {
    if (precomputed) {
      ready = precomputed->ok;
      if (!ready) failure = precomputed->text;
    } else {
      QuickCheck q = last_proof_check(l);
      ready = q.usable();
      if (!ready) failure = q.sentence;
    }
  }
  const std::optional<std::string> last_error = copy_slot(slots().last_error);
  const DictationFlags& f = dictation_flags();
  const bool running = f.running.load(), mic_open = f.microphone_open.load();
  std::string state;
  if (downloading)
    state = "downloading";
  else if (running)
    state = mic_open ? "listening" : "starting";
  else if (ready && !last_error)
    state = "ready";
  else if (failure && failure->rfind("model-missing:", 0) == 0)
    state = "missing";
  else
    state = "error";
  json model{{"id", l.id},
             {"displayName", "Streaming " + l.language + " dictation"},
             {"language", l.language},
             {"tag", l.tag},
             {"engine", "sherpa-onnx"},
             {"version", l.version},
             {"revision", l.revision},
             {"downloadBytes", l.total_bytes},
             {"licenseSummary", l.license + " model; exact notice ships with the app"}};
  return json{{"schemaVersion", 3},
              {"model", model},
              {"state", state},
              {"running", running},
              {"session", f.current_session.load()},
              {"modelReady", ready},
              {"modelError", failure ? json(*failure) : or_null(last_error)},
              {"languages", dictation_language_rows()},
              {"mode", "streaming"},
              {"captureMode", "streaming"},
              {"downloadAvailable", !running},
              {"downloading", downloading},
              {"download", progress_json(progress)},
              {"captureOverruns", f.capture_overruns.load()},
              {"microphoneOpen", mic_open},
              {"capabilities",
               {{"livePartials", true},
                {"naturalEndpoint", true},
                {"pushToStop", true},
                {"pauseTolerance", true},
                {"pauseMsMin", 400},
                {"pauseMsMax", 4000}}},
              {"privacy",
               {{"localOnly", true},
                {"audioLeavesDevice", false},
                {"audioRetained", false},
                {"audioPersisted", false},
                {"ephemeralAudio", true},
                {"browserFallback", false}}}};
}

void emit_dictation_state(AppHandle& app, const std::optional<std::string>& sentence,
                          const std::optional<std::string>& notice) {
  if (sentence) {
    std::lock_guard<std::mutex> lock(slots().mu);
    slots().last_error = sentence;
  }
  json status = dictation_status_json(status_language());
  status["error"] = or_null(sentence);
  status["notice"] = or_null(notice);
  app.emit("dictation_state", status);
}

void emit_dictation_model_progress(AppHandle& app, const DictationProgress& p) {
  {
    std::lock_guard<std::mutex> lock(slots().mu);
    slots().progress = p;
  }
  app.emit("dictation_model_progress", progress_json(p));
}

ModelErrorStatus model_error_status(std::string_view error) {
  struct Row {
    const char *prefix, *word, *sentence;
  };
  static const Row kRows[] = {
      {"model-cancelled:", "cancelled", "Dictation model download cancelled"},
      {"model-network:", "network", "The dictation model download was interrupted; check the connection and retry"},
      {"model-integrity:", "integrity", "The dictation model failed verification and was not activated"},
      {"model-space:", "insufficient_space", "There is not enough free disk space for the dictation model"},
      {"model-busy:", "busy", "Another app window is changing the dictation model; retry when it finishes"},
      {"model-missing:", "missing", "The dictation model is not installed"},
  };
  for (const Row& r : kRows)
    if (error.rfind(r.prefix, 0) == 0) return {r.word, r.sentence};
  return {"failed", "The dictation model operation failed without activating new files"};
}

std::string dictation_unusable_sentence(const DictationLanguage& l, const std::string& error) {
  if (error.rfind("model-missing:", 0) == 0) {
    const long long mb = std::llround(static_cast<double>(l.total_bytes) / 1048576.0);
    return l.language +
           " dictation is not downloaded on this machine. Download it under Dictation languages in "
           "Settings — " +
           std::to_string(mb) + " MB, once.";
  }
  return model_error_status(error).sentence + ".";
}

std::string clean_recognized_text(std::string_view raw, bool raise_first) {
  std::string t = text::lossy_utf8(text::trim(raw));
  bool has_lower = false;
  for (const char* p = t.c_str(); *p; p = g_utf8_next_char(p))
    if (g_unichar_islower(g_utf8_get_char(p))) has_lower = true;
  if (!has_lower) {
    gchar* down = g_utf8_strdown(t.c_str(), static_cast<gssize>(t.size()));
    t = down;
    g_free(down);
  }
  if (raise_first && !t.empty()) {
    const char* second = g_utf8_next_char(t.c_str());
    gchar* up = g_utf8_strup(t.c_str(), second - t.c_str());
    t = std::string(up) + std::string(second);
    g_free(up);
  }
  return t;
}

bool is_current_dictation_session(std::uint64_t session) {
  return session != 0 && dictation_flags().current_session.load() == session;
}

void end_dictation_session(AppHandle& app, std::uint64_t session, const std::optional<std::string>& message) {
  std::uint64_t expected = session;
  if (!dictation_flags().current_session.compare_exchange_strong(expected, 0)) return;
  dictation_flags().running.store(false);
  emit_dictation_state(app, message);
}

std::optional<std::string> last_dictation_error() { return copy_slot(slots().last_error); }

namespace {

// Records a failure of the running session; false when it belongs to an old one.
bool record_failure(std::uint64_t session, const std::string& sentence) {
  if (!is_current_dictation_session(session)) return false;
  {
    std::lock_guard<std::mutex> lock(slots().mu);
    slots().last_error = sentence;
  }
  dictation_flags().flush_on_stop.store(false);
  dictation_flags().stop_requested.store(true);
  return true;
}

}  // namespace

void fail_dictation_session(AppHandle& app, std::uint64_t session, const std::string& sentence) {
  if (record_failure(session, sentence)) emit_dictation_state(app, sentence);
}

void record_capture_failure(std::uint64_t session, const std::string& sentence) {
  if (dictation_flags().stop_requested.load()) return;
  if (!record_failure(session, sentence)) return;
  std::lock_guard<std::mutex> lock(slots().mu);
  if (slots().capture_failure_session != session) {
    slots().capture_failure_session = session;
    slots().capture_failure = sentence;
  }
}

std::optional<std::string> take_capture_failure(std::uint64_t session) {
  std::lock_guard<std::mutex> lock(slots().mu);
  if (slots().capture_failure_session != session || !slots().capture_failure) return std::nullopt;
  std::optional<std::string> out = std::move(slots().capture_failure);
  slots().capture_failure.reset();
  return out;
}

namespace dictation_commands {

namespace {
std::optional<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}
}  // namespace

void dictation_start(AppHandle& app, const json& args, Resolver resolve) {
  std::lock_guard<std::mutex> lifecycle(dictation_lifecycle_lock());
  auto found = find_dictation_language(text_arg(args, "languageId"));
  if (!found.ok()) return resolve(Answer::refuse(found.error()));
  const DictationLanguage& l = *found.value();
  {
    std::lock_guard<std::mutex> lock(slots().mu);
    slots().selected_language = l.id;
  }
  // The microphone and the speaker never run together: any reading stops, even when a later
  // check refuses.
  stop_speech(app);
  DictationFlags& flags = dictation_flags();
  if (flags.model_operation_running.load())
    return resolve(Answer::refuse("wait for the dictation model operation to finish"));
  auto models = local_model_dir();
  if (!models.ok()) return resolve(Answer::refuse(models.error()));
  auto lock = lock_dictation_package(models.value(), LockMode::Shared);
  if (!lock.ok()) return resolve(Answer::refuse(lock.error()));
  bool expected = false;
  if (!flags.running.compare_exchange_strong(expected, true))
    return resolve(Answer::refuse("dictation is already listening"));
  // Only the stamps are read here; the worker proves the files before they are loaded.
  QuickCheck check = last_proof_check(l);
  if (!check.usable()) {
    flags.running.store(false);
    return resolve(Answer::refuse(dictation_unusable_sentence(l, check.sentence)));
  }
  if (!claim_microphone(MicOwner::Dictation)) {
    flags.running.store(false);
    return resolve(Answer::refuse(microphone_busy_sentence()));
  }
  std::uint32_t pause = 1200;
  // The argument reader has refused negatives; what is left is a whole number of either sign kind.
  if (args.contains("pauseMs") && args["pauseMs"].is_number_integer())
    pause = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(args["pauseMs"].get<std::uint64_t>(), 400, 4000));
  std::uint64_t session = flags.session_counter.fetch_add(1) + 1;
  if (session == 0) session = flags.session_counter.fetch_add(1) + 1;
  flags.current_session.store(session);
  flags.stop_requested.store(false);
  flags.flush_on_stop.store(true);
  flags.capture_overruns.store(0);
  flags.capture_rate.store(0);
  clear_last_dictation_error();
  emit_dictation_state(app, std::nullopt);
  auto queue = std::make_shared<CaptureQueue>(kCaptureQueueChunks);
  const bool hold = !(args.contains("holdModel") && args["holdModel"].is_boolean() && !args["holdModel"].get<bool>());
  DictationSessionInputs in{
      &app,    queue, &l,  text_arg(args, "deviceName"), std::make_shared<PackageLock>(std::move(lock.value())),
      session, pause, hold};
  if (!spawn_dictation_session(std::move(in))) {
    flags.current_session.store(0);
    flags.running.store(false);
    release_microphone();
    return resolve(Answer::refuse("dictation could not start its worker thread"));
  }
  resolve(Answer::of(nullptr));
}

void dictation_stop(AppHandle& app, const json& args, Resolver resolve) {
  DictationFlags& flags = dictation_flags();
  if (flags.running.load()) {
    const bool flush = !(args.contains("flush") && args["flush"].is_boolean() && !args["flush"].get<bool>());
    flags.flush_on_stop.store(flush);
    flags.stop_requested.store(true);
    emit_dictation_state(app, std::nullopt);
  }
  resolve(Answer::of(nullptr));
}

void dictation_status(AppHandle&, const json& args, Resolver resolve) {
  auto found = find_dictation_language(text_arg(args, "packId"));
  if (!found.ok()) return resolve(Answer::refuse(found.error()));
  const DictationLanguage* l = found.value();
  answer_on_blocking_pool(
      "dictation_status",
      [l] {
        std::optional<FolderResult> pre;
        if (!dictation_flags().model_operation_running.load()) {
          auto models = local_model_dir();
          if (!models.ok()) {
            pre = FolderResult{false, models.error()};
          } else if (auto lock = lock_dictation_package(models.value(), LockMode::Shared); !lock.ok()) {
            pre = FolderResult{false, lock.error()};
          } else {
            auto dir = dictation_model_dir(*l);
            pre = dir.ok() ? FolderResult{true, dir.value()} : FolderResult{false, dir.error()};
          }
        }
        return Answer::of(dictation_status_json(*l, pre));
      },
      Answer::refuse("dictation status could not be checked"), std::move(resolve));
}

void dictation_language_catalog(AppHandle&, const json&, Resolver resolve) {
  resolve(Answer::of(json{{"schemaVersion", 3},
                          {"engine", "sherpa-onnx"},
                          {"active", status_language().id},
                          {"held", or_null(held_recognizer_language())},
                          {"languages", dictation_language_rows()}}));
}

}  // namespace dictation_commands

}  // namespace vantrel
