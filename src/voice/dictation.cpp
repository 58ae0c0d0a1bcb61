#include "voice/dictation.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/text.h"
#include "platform/threads.h"
#include "voice/dictation_models.h"
#include "voice/kokoro.h"
#include "voice/microphone.h"
#include "voice/sherpa.h"

namespace vantrel {

namespace fs = platform;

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

// The recogniser cache: one recogniser kept loaded between sessions.
struct Cache {
  std::mutex mu;
  std::string key;
  std::shared_ptr<SpeechRecognizer> recognizer;
};
Cache& cache() {
  static Cache* c = new Cache();
  return *c;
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

void clear_cached_recognizer(const std::optional<std::string>& language_id) {
  std::shared_ptr<SpeechRecognizer> dropped;
  std::lock_guard<std::mutex> lock(cache().mu);
  if (language_id && cache().key.substr(0, cache().key.find('|')) != *language_id) return;
  dropped = std::move(cache().recognizer);
  cache().key.clear();
}

std::optional<std::string> held_recognizer_language() {
  std::lock_guard<std::mutex> lock(cache().mu);
  if (!cache().recognizer) return std::nullopt;
  return cache().key.substr(0, cache().key.find('|'));
}

namespace {

bool is_current(std::uint64_t session) { return session != 0 && dictation_flags().current_session.load() == session; }

// Records a failure of the running session; false when it belongs to an old one.
bool record_failure(std::uint64_t session, const std::string& sentence) {
  if (!is_current(session)) return false;
  {
    std::lock_guard<std::mutex> lock(slots().mu);
    slots().last_error = sentence;
  }
  dictation_flags().flush_on_stop.store(false);
  dictation_flags().stop_requested.store(true);
  return true;
}

void end_dictation_session(AppHandle& app, std::uint64_t session, const std::optional<std::string>& message) {
  std::uint64_t expected = session;
  if (!dictation_flags().current_session.compare_exchange_strong(expected, 0)) return;
  dictation_flags().running.store(false);
  emit_dictation_state(app, message);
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

// The session.

namespace {

constexpr std::size_t kBlock = 3200;
constexpr float kSpeechRms = 0.0056f, kQuietRms = 0.001f;

struct WorkerInputs {
  AppHandle* app;
  std::shared_ptr<CaptureQueue> queue;
  const DictationLanguage* language;
  std::optional<std::string> device;
  std::shared_ptr<PackageLock> lock;
  std::uint64_t session;
  std::uint32_t pause_ms;
  bool hold_model;
};

void emit_partial(AppHandle& app, std::uint64_t session, const std::string& text) {
  if (!is_current(session) || text::trim(text).empty()) return;
  app.emit("dictation_partial", json{{"session", session},
                                     {"utterance", dictation_flags().utterance_counter.load()},
                                     {"text", clean_recognized_text(text, false)},
                                     {"engine", "sherpa-onnx"},
                                     {"mode", "streaming"}});
}

void emit_final(AppHandle& app, std::uint64_t session, const std::string& text, const char* reason) {
  const std::string cleaned = clean_recognized_text(text, true);
  if (!is_current(session) || cleaned.empty()) return;
  const std::uint32_t n = dictation_flags().utterance_counter.fetch_add(1);
  app.emit("dictation_final", json{{"session", session},
                                   {"utterance", n},
                                   {"text", cleaned},
                                   {"originalText", text},
                                   {"rescoring", false},
                                   {"engine", "sherpa-onnx"},
                                   {"mode", "streaming"},
                                   {"reason", reason}});
}

// The noise that stands in for quiet blocks, so the recogniser hears a steady floor.
struct ComfortNoise {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  void fill(std::vector<float>& block) {
    for (float& s : block) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const double u = static_cast<double>(state >> 40) * std::ldexp(1.0, -23) - 1.0;
      s = static_cast<float>(u * 0.0017320509);
    }
  }
};

class Decoder {
 public:
  Decoder(AppHandle& app, std::uint64_t session, SpeechStream& stream)
      : app_(app), session_(session), stream_(stream) {}

  // Decodes what is ready; with endpoint checks, an endpoint sends the utterance and starts the next.
  void step(bool endpoints) {
    while (stream_.ready()) {
      stream_.decode();
      std::optional<std::string> t = stream_.text();
      if (t && !t->empty() && *t != last_) {
        last_ = *t;
        emit_partial(app_, session_, *t);
      }
    }
    if (endpoints && stream_.is_endpoint()) {
      std::optional<std::string> t = stream_.text();
      emit_final(app_, session_, t && !t->empty() ? *t : last_, "natural_endpoint");
      last_.clear();
      stream_.reset();
    }
  }

  void finish() {
    stream_.input_finished();
    step(false);
    std::optional<std::string> t = stream_.text();
    emit_final(app_, session_, t && !t->empty() ? *t : last_, "manual_stop");
  }

 private:
  AppHandle& app_;
  std::uint64_t session_;
  SpeechStream& stream_;
  std::string last_;
};

}  // namespace

Result<std::shared_ptr<SpeechRecognizer>, std::string> create_online_recognizer(const DictationLanguage& l,
                                                                                const std::string& folder,
                                                                                std::uint32_t pause_ms) {
  RecognizerFiles files;
  std::string* into[4] = {&files.encoder, &files.decoder, &files.joiner, &files.tokens};
  for (int kind = 0; kind < 4; ++kind) {
    auto f = model_file_of_kind(l, kind);
    if (!f.ok()) return err(f.error());
    *into[kind] = fs::join_path(folder, f.value()->name);
  }
  files.rule2_min_trailing_silence = static_cast<float>(pause_ms) / 1000.0f;
  auto made = create_speech_recognizer(files);
  if (!made.ok()) {
    if (made.error().kind == RecognizerError::Kind::LibraryMissing)
      return err("Vantrel could not open its speech library, so dictation stayed off: " + made.error().detail);
    return err(std::string("Sherpa could not load the verified Zipformer model; dictation stayed off"));
  }
  return made.value();
}

namespace {

Result<std::shared_ptr<SpeechRecognizer>, std::string> recognizer_for(const WorkerInputs& in,
                                                                      const std::string& folder) {
  const DictationLanguage& l = *in.language;
  const std::string key = l.id + "|" + folder + "|" + std::to_string(in.pause_ms);
  if (in.hold_model) {
    std::lock_guard<std::mutex> lock(cache().mu);
    if (cache().recognizer && cache().key == key) return cache().recognizer;
  } else {
    clear_cached_recognizer(std::nullopt);
  }
  auto made = create_online_recognizer(l, folder, in.pause_ms);
  if (!made.ok()) return err(made.error());
  if (in.hold_model) {
    std::shared_ptr<SpeechRecognizer> old;
    std::lock_guard<std::mutex> lock(cache().mu);
    old = std::move(cache().recognizer);
    cache().recognizer = made.value();
    cache().key = key;
  }
  return made.value();
}

void dictation_worker(WorkerInputs in) {
  AppHandle& app = *in.app;
  DictationFlags& flags = dictation_flags();
  auto give_up = [&](const std::string& sentence) {
    fail_dictation_session(app, in.session, sentence);
    end_dictation_session(app, in.session, sentence);
    release_microphone();
    in.queue->close_receiver();
  };
  // The files are proven again here, off the window's thread, before the library sees them.
  auto folder = dictation_model_dir(*in.language);
  if (!folder.ok()) return give_up(dictation_unusable_sentence(*in.language, folder.error()));
  auto recognizer = recognizer_for(in, folder.value());
  if (!recognizer.ok()) return give_up(recognizer.error());
  std::unique_ptr<SpeechStream> stream = recognizer.value()->create_stream();
  if (!stream) return give_up("Sherpa could not load the verified Zipformer model; dictation stayed off");

  fs::JoinableThread microphone;
  auto sender = std::make_unique<CaptureSender>(in.queue);
  auto sender_box = std::make_shared<std::unique_ptr<CaptureSender>>(std::move(sender));
  const bool mic_started = microphone.start([&app, session = in.session, device = in.device, sender_box]() mutable {
    fs::set_current_thread_name("vantrel-microphone");
    dictation_microphone_thread(app, session, device, std::move(*sender_box));
  });
  if (!mic_started) {
    sender_box->reset();
    return give_up("the microphone thread could not start");
  }

  Decoder decoder(app, in.session, *stream);
  ComfortNoise noise;
  std::vector<float> pending, chunk, block(kBlock);
  std::uint32_t rate = 0;
  std::int64_t grace = 0;
  bool superseded = false;
  auto feed = [&](const std::vector<float>& samples) {
    stream->accept(static_cast<int>(rate), samples.data(), samples.size());
  };
  for (;;) {
    const CaptureQueue::Take got = in.queue->take(chunk, fs::now() + std::chrono::milliseconds(100));
    if (got == CaptureQueue::Take::Chunk) {
      if (rate == 0) rate = flags.capture_rate.load();
      pending.insert(pending.end(), chunk.begin(), chunk.end());
      std::size_t at = 0;
      while (pending.size() - at >= kBlock) {
        std::copy(pending.begin() + static_cast<std::ptrdiff_t>(at),
                  pending.begin() + static_cast<std::ptrdiff_t>(at + kBlock), block.begin());
        at += kBlock;
        double sum = 0;
        for (float s : block) sum += static_cast<double>(s) * s;
        const float rms = static_cast<float>(std::sqrt(sum / kBlock));
        bool real = false;
        if (rms >= kSpeechRms) {
          grace = rate / 4;
          real = true;
        } else if (grace > 0) {
          grace = std::max<std::int64_t>(0, grace - static_cast<std::int64_t>(kBlock));
          real = rms >= kQuietRms;
        }
        if (!real) noise.fill(block);
        feed(block);
        decoder.step(true);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (got == CaptureQueue::Take::TimedOut) {
      if (flags.stop_requested.load() && microphone_owner() != MicOwner::Dictation) {
        while (in.queue->try_take(chunk)) pending.insert(pending.end(), chunk.begin(), chunk.end());
        break;
      }
    } else {
      break;
    }
    if (!is_current(in.session)) {
      superseded = true;
      break;
    }
  }
  in.queue->close_receiver();
  microphone.join();
  if (!superseded) {
    if (flags.flush_on_stop.load()) {
      if (rate == 0) rate = flags.capture_rate.load();
      if (!pending.empty() && rate != 0) feed(pending);
      decoder.finish();
    }
    end_dictation_session(app, in.session, copy_slot(slots().last_error));
  }
  stream.reset();
}

}  // namespace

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
  WorkerInputs in{
      &app,    queue, &l,  text_arg(args, "deviceName"), std::make_shared<PackageLock>(std::move(lock.value())),
      session, pause, hold};
  if (!fs::spawn_detached([in]() mutable {
        fs::set_current_thread_name("vantrel-dictation");
        dictation_worker(std::move(in));
      })) {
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
