/*
 * Carries a request to read a text aloud from its JSON arguments to the end of playback.
 * speak_text checks the arguments, takes a request id, cancels the older job and hands a copy of
 * the request to a detached thread. That thread shares the package's lock, verifies the files,
 * gets the audio from memory or the synthesiser, then writes, checks and plays a temporary WAV.
 * The request id ties the threads together: work whose id has gone stale ends quietly at its next
 * check. The engine lock and the memory's mutex guard what requests share.
 */
#include "voice/speech_request.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include "common/json_read.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "voice/clip_wav.h"
#include "voice/dictation_models.h"
#include "voice/kokoro.h"
#include "voice/microphone.h"
#include "voice/speaker_keep_alive.h"
#include "voice/speech_playback.h"
#include "voice/voice_catalog.h"
#include "voice/voice_package_store.h"
#include "voice/voice_package_verify.h"

namespace vantrel {

namespace fs = platform;

namespace {

// Failures of a queued request pass through here: once its id is stale the error is dropped, so it
// cannot overwrite the state of a newer reading.
void fail_if_current(const QueuedSpeech& q, const char* code) {
  if (speech_request_is_current(q.request_id))
    emit_speech_state(*q.app, speech_error_state(q.request_id, code, q.selection_id, true));
}

// The thread count of the synthesiser: half the machine from six cores up, else two; at most 8.
int synthesis_threads() {
  // A count of 0 means the machine could not tell, and is taken as 2. Worked through: 4 cores give
  // 2 threads, 6 give 3, 12 give 6, and 32 give 16, cut to 8.
  const unsigned n = std::thread::hardware_concurrency();
  const unsigned cores = n == 0 ? 2 : n;
  return static_cast<int>(std::min(8u, cores >= 6 ? cores / 2 : 2u));
}

}  // namespace

std::string shape_speech_text(const std::string& text) {
  std::string s = text;
  // Done before the trim, so that a NUL at either end becomes a space and is trimmed too. The
  // result holds no NUL, which keeps the separators in memory_key unambiguous.
  std::replace(s.begin(), s.end(), '\0', ' ');
  return std::string(text::trim(s));
}

bool speech_voice_id_valid(const std::string& id) {
  if (id.empty() || id.size() > 96) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

Result<std::string, std::string> prepare_speech_file(std::uint64_t request_id) {
  const std::string unavailable = "neural_voice_temp_unavailable";
  auto root = local_app_data_dir();
  if (!root.ok()) return err(unavailable);
  const std::string folder = fs::join_path(root.value(), "speech-temp");
  if (!fs::make_dirs(folder).ok()) return err(unavailable);
  // Success of make_dirs is not enough: the path is looked at again, and anything but a directory
  // is refused.
  auto info = fs::files().stat(folder);
  if (!info.ok() || info->type != fs::FileType::Directory) return err(unavailable);
  const std::string path =
      fs::join_path(folder, "utterance-" + std::to_string(::getpid()) + "-" + std::to_string(request_id) + ".wav");
  // An existing file is deleted rather than written over; if that fails the request is refused.
  if (fs::files().stat(path).ok() && !fs::files().remove(path).ok()) return err(unavailable);
  return path;
}

bool write_speech_wav(const std::string& path, const std::vector<float>& samples, int sample_rate,
                      std::uint8_t volume) {
  const std::size_t n = samples.size();
  // The rate is tested before its cast to unsigned, where -1 would become 4294967295.
  if (sample_rate <= 0 || n > 2147483629u) return false;
  std::string out = mono_pcm16_wav(n, static_cast<std::uint32_t>(sample_rate));
  const float gain = static_cast<float>(volume) / 100.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // NaN is replaced by silence first: it would pass through clamp unchanged, and lround has no
    // defined result for it.
    const float v = std::isnan(samples[i]) ? 0.0f : std::clamp(samples[i] * gain, -1.0f, 1.0f);
    // The scale is 32767, so full negative is mapped by hand to reach -32768. A sample of 0.5 at
    // volume 50 becomes 0.25, then 8191.75, stored as 8192; 1.0 at volume 100 is stored as 32767.
    const long s = v <= -1.0f ? -32768 : std::clamp<long>(std::lround(static_cast<double>(v) * 32767.0), -32768, 32767);
    put_pcm16(out, i, static_cast<std::int16_t>(s));
  }
  auto made = fs::files().create_or_truncate(path);
  if (!made.ok()) return false;
  // The result is kept until after the close, so a failed write still closes the file. Whatever
  // was written stays on disk until speak_with_voice deletes it.
  const bool ok = fs::files().write_all(made.value(), out.data(), out.size()).ok();
  fs::files().close(made.value());
  return ok;
}

namespace {

// Short utterances already synthesised, such as a voice's audition sentence: heard again at once.
// Keyed by the package fingerprint, the speaker, the speed and the text; the volume is applied
// when the file is written, so it is not part of the key. A few entries of a few seconds each.
constexpr std::size_t kRememberedTexts = 8;
// Counted in bytes: a text of three-byte characters fits up to 66 of them.
constexpr std::size_t kRememberedTextBytes = 200;
struct RememberedSpeech {
  std::string key;
  GeneratedSpeech audio;
};
// The mutex guards the deque; the counter is atomic so that it can be raised and read without it.
struct SpeechMemory {
  std::mutex mu;
  std::deque<RememberedSpeech> kept;  // most recent first
  std::atomic<std::uint64_t> syntheses{0};
};
SpeechMemory& speech_memory() {
  static SpeechMemory m;
  return m;
}

// The NUL between the parts keeps neighbouring numbers from running together. The speed is written
// with six decimals, 1.0 as "1.000000", so speeds that differ further down share an entry.
std::string memory_key(const SpeechVoice& voice, float speed, const std::string& text) {
  return voice.fingerprint + '\0' + std::to_string(voice.speaker_id) + '\0' + std::to_string(speed) + '\0' + text;
}

// Answers a copy, made under the lock, so that the caller can use it while another thread evicts
// the entry. A hit does not change the order.
std::optional<GeneratedSpeech> remembered(const std::string& key) {
  SpeechMemory& m = speech_memory();
  std::lock_guard<std::mutex> lock(m.mu);
  for (const RememberedSpeech& r : m.kept)
    if (r.key == key) return r.audio;
  return std::nullopt;
}

// The ninth entry pushes out the one stored longest ago, however recently it was heard.
void remember(std::string key, const GeneratedSpeech& audio) {
  SpeechMemory& m = speech_memory();
  std::lock_guard<std::mutex> lock(m.mu);
  m.kept.push_front({std::move(key), audio});
  if (m.kept.size() > kRememberedTexts) m.kept.pop_back();
}

}  // namespace

// Counts syntheses started: the counter rises before generate runs, so cancelled and failed ones
// are included.
std::uint64_t speech_syntheses_run() { return speech_memory().syntheses.load(); }

void forget_remembered_speech() {
  std::lock_guard<std::mutex> lock(speech_memory().mu);
  speech_memory().kept.clear();
}

void speak_with_voice(const QueuedSpeech& q, const SpeechVoice& voice) {
  arm_speaker_keep_alive(read_selected_speaker());
  auto path = prepare_speech_file(q.request_id);
  if (!path.ok()) return fail_if_current(q, "neural_voice_temp_unavailable");
  // Its destructor deletes the file on each return below, including the last, so playback must be
  // done with the file when run_speech_playback returns.
  struct RemoveFile {
    std::string path;
    ~RemoveFile() { fs::files().remove(path); }
  } remove_file{path.value()};
  const char* failed = nullptr;
  // Clamped before the key is built, so that requests for 4.0 and 5.0 both become 3.0 and share a
  // remembered entry.
  const float speed = std::clamp(q.speed, 0.6f, 3.0f);
  const bool short_text = q.text.size() <= kRememberedTextBytes;
  const std::string key = short_text ? memory_key(voice, speed, q.text) : std::string();
  // A hit needs neither the engine lock nor a loaded synthesiser, so it does not wait for another
  // request's synthesis.
  if (std::optional<GeneratedSpeech> again = short_text ? remembered(key) : std::nullopt) {
    if (!write_speech_wav(path.value(), again->samples, again->sample_rate, q.volume))
      return fail_if_current(q, "neural_voice_synthesis_failed");
  } else {
    // Held to the end of this branch, for loading, synthesis and writing, and released before the
    // playback so that it does not block the engine.
    SpeechEngineLock engine;
    if (engine.poisoned()) return fail_if_current(q, "neural_voice_engine_failed");
    // Looked up by package fingerprint, so a synthesiser loaded from a different package is not
    // reused; a miss loads this one.
    auto* synth = static_cast<OfflineSynthesizer*>(engine.find(voice.fingerprint));
    if (!synth) {
      engine.clear();
      SynthesizerFiles files = voice.files;
      files.num_threads = synthesis_threads();
      auto made = create_speech_synthesizer(files);
      if (!made.ok()) return fail_if_current(q, "neural_voice_engine_failed");
      // The raw pointer is taken before ownership moves into the engine. It is used while the
      // engine lock is held, and must not be kept beyond it.
      synth = made.value().get();
      engine.store(std::move(made.value()), voice.fingerprint);
    }
    const std::uint64_t id = q.request_id;
    speech_memory().syntheses.fetch_add(1);
    // The callback lets the synthesis ask whether its request is still wanted; the id is captured
    // by value.
    std::optional<GeneratedSpeech> audio =
        synth->generate(q.text, voice.speaker_id, speed, [id] { return speech_request_is_current(id); });
    // Asked before the result is looked at, so a reading that was cancelled is neither reported as
    // a failure nor remembered or written.
    if (!speech_request_is_current(q.request_id)) return;
    if (!audio) return fail_if_current(q, "neural_voice_synthesis_failed");
    if (short_text && !audio->samples.empty()) remember(key, *audio);
    // Noted here and reported below, after the engine lock is released.
    if (!write_speech_wav(path.value(), audio->samples, audio->sample_rate, q.volume))
      failed = "neural_voice_synthesis_failed";
  }
  if (failed) return fail_if_current(q, failed);
  if (!speech_request_is_current(q.request_id)) return;
  auto verified = verify_speech_output(path.value());
  if (!verified.ok()) return fail_if_current(q, "neural_voice_output_invalid");
  run_speech_playback(*q.app, verified.value(), q.request_id, q.selection_id, voice.voice_id);
}

// The request's thread: the package proven under its shared lock, then the reading. Every
// failure up to the proof is "voice_not_ready"; the lock is held until the reading ends.
void run_speech_request(const QueuedSpeech& q) {
  if (!speech_request_is_current(q.request_id)) return;
  const KokoroVoice* voice = find_voice(q.selection_id);
  if (!voice) return fail_if_current(q, "voice_not_ready");
  auto voices = voice_package_dir();
  if (!voices.ok()) return fail_if_current(q, "voice_not_ready");
  // An empty value without an error means the lock was not granted. The lock lives in this
  // function's scope and so covers the whole playback; remove_voice_package therefore stops speech
  // before asking for the exclusive lock.
  auto shared = try_share_voice_package(voices.value());
  if (!shared.ok() || !shared.value()) return fail_if_current(q, "voice_not_ready");
  const std::string folder = fs::join_path(voices.value(), kVoicePackageFolder);
  auto paths = verify_installed_voice_package(folder, true);
  if (!paths.ok()) return fail_if_current(q, "voice_not_ready");
  const VoicePackagePaths& p = paths.value();
  SpeechVoice chosen{voice->id, voice->speakerId, SynthesizerFiles{}, p.fingerprint};
  chosen.files.model = p.model;
  chosen.files.voices = p.voices;
  chosen.files.tokens = p.tokens;
  chosen.files.data_dir = p.dataDir;
  chosen.files.dict_dir = p.dictDir;
  chosen.files.lexicon = p.lexicon;
  speak_with_voice(q, chosen);
}

namespace {

// The request object as the page's shell reads it: exactly four keys, `volume` a whole number
// from 0 to 255. The sentence reads as the shell's own refusal of a mistyped argument.
std::optional<std::string> speech_request_problem(const json& r) {
  // The order of the checks decides which problem is named: an unknown key comes before a missing
  // one, then the types, then the range of `volume`.
  static const char* const kKeys[] = {"text", "selectionId", "speed", "volume"};
  const auto refuse = [](const std::string& why) { return "invalid args `request` for command `speak_text`: " + why; };
  for (const auto& [key, value] : r.items()) {
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
      return refuse("unknown field `" + key + "`, expected one of `text`, `selectionId`, `speed`, `volume`");
  }
  for (const char* key : kKeys)
    if (!r.contains(key)) return refuse(std::string("missing field `") + key + "`");
  for (const char* key : {"text", "selectionId"})
    if (!r[key].is_string()) return refuse("invalid type: " + describe_json_value(r[key]) + ", expected a string");
  if (!r["speed"].is_number()) return refuse("invalid type: " + describe_json_value(r["speed"]) + ", expected f32");
  const json& v = r["volume"];
  // A volume of 80.0 is refused because it is not stored as an integer, while `speed` takes whole
  // numbers and fractions alike.
  if (!v.is_number_integer()) return refuse("invalid type: " + describe_json_value(v) + ", expected u8");
  // Unsigned values are compared as unsigned, so that one beyond the signed range does not wrap to
  // a negative number.
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255 : v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
    return refuse("invalid value: integer `" + v.dump() + "`, expected u8");
  return std::nullopt;
}

// A refusal of `speak_text`: its "error" state, then the same sentence as the answer.
void refuse_speech(AppHandle& app, std::uint64_t id, const char* code, std::optional<std::string> selection,
                   const Resolver& resolve) {
  emit_speech_state(app, speech_error_state(id, code, std::move(selection), false));
  resolve(Answer::refuse(std::string(speech_error_message(code))));
}

SpeechState plain_state(std::uint64_t id, const char* phase, const std::string& selection) {
  SpeechState s;
  s.requestId = id;
  s.phase = phase;
  s.selectionId = selection;
  s.engineId = "kokoro";
  return s;
}

}  // namespace

namespace speech_commands {

void speak_text(AppHandle& app, const json& args, Resolver resolve) {
  const json& r = args["request"];
  // Malformed arguments are refused before an id is taken, so they leave the current reading
  // playing. The refusals further down come after the cancel and have already ended it.
  if (auto why = speech_request_problem(r)) return resolve(Answer::refuse(*why));
  const std::uint64_t id = take_speech_request_id();
  cancel_speech_job();
  const std::string selection(text::trim(r["selectionId"].get<std::string>()));
  if (!speech_voice_id_valid(selection)) return refuse_speech(app, id, "voice_id_invalid", std::nullopt, resolve);
  if (!find_voice(selection)) return refuse_speech(app, id, "voice_unknown", std::nullopt, resolve);
  const std::string shaped = shape_speech_text(r["text"].get<std::string>());
  if (shaped.size() > kSpeechTextCap) return refuse_speech(app, id, "speech_text_too_long", selection, resolve);
  const unsigned volume = r["volume"].get<unsigned>();
  const json answer = {{"requestId", id}, {"selectionId", selection}};
  // Nothing to hear: the request finishes at once without a thread, yet the older reading has been
  // silenced.
  if (shaped.empty() || volume == 0) {
    emit_speech_state(app, plain_state(id, "finished", selection));
    return resolve(Answer::of(answer));
  }
  // Volumes from 101 to 255 pass the argument check and are lowered to 100 here, so the gain in
  // write_speech_wav never exceeds 1.
  QueuedSpeech q{
      &app, id, selection, shaped, r["speed"].get<float>(), static_cast<std::uint8_t>(std::min(volume, 100u))};
  emit_speech_state(app, plain_state(id, "preparing", selection));
  // A thread that cannot start ends the request as an engine failure: "preparing" is out already.
  if (!platform::spawn_detached([q] { run_speech_request(q); })) fail_if_current(q, "neural_voice_engine_failed");
  resolve(Answer::of(answer));
}

void speech_stop(AppHandle& app, const json&, Resolver resolve) {
  stop_speech(app);
  resolve(Answer::of(nullptr));
}

}  // namespace speech_commands

}  // namespace vantrel
