/*
 * Records a voice note from the microphone into memory, stores it as a WAV asset, and transcribes
 * or exports stored clips. One process-wide recorder is shared by the commands, the recorder
 * thread and the audio callback. A start claims the recording flag and the microphone and spawns
 * the thread; the thread opens the stream, whose callback appends mono samples until a stop, a
 * cancel, a failure or the length cap raises stop_requested. The thread then closes the stream and
 * gives the microphone back. Transcription and export run on the blocking pool.
 */
#include "voice/clip.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "media/media_import.h"
#include "media/media_store.h"
#include "platform/threads.h"
#include "voice/clip_mp3.h"
#include "voice/clip_wav.h"
#include "voice/dictation.h"
#include "voice/dictation_catalog.h"
#include "voice/dictation_models.h"
#include "voice/microphone.h"
#include "voice/sherpa.h"

namespace vantrel {

namespace au = platform;
namespace fs = platform;

namespace {

constexpr const char* kStillClosing = "The previous microphone stream is still shutting down";
std::atomic<std::int64_t> g_settle_ms{80};

// The one recorder of the process.
struct VoiceNoteRecorder {
  // Raised by a start and lowered by whichever of stop, cancel or failure comes first. Reaching
  // the length cap leaves it up, so the full clip can still be kept by a stop.
  std::atomic<bool> recording{false};
  // Tells the recorder thread to close the stream; it says nothing about whether the samples are
  // wanted.
  std::atomic<bool> stop_requested{false};
  // Goes up by one for each start that got the microphone, so a thread left from an earlier one
  // can tell that it is out of date.
  std::atomic<std::uint64_t> generation{0};
  // Zero from a start until the thread has read the device's format; readers treat zero as no
  // audio yet.
  std::atomic<std::uint32_t> sample_rate{0};
  std::atomic<float> level{0.0f};
  // Stops between their first step and taking the samples: a start then would empty the
  // buffer a stop is about to keep.
  std::atomic<int> stops_settling{0};
  std::mutex samples_mu;
  // Mono, at sample_rate, and no longer than the cap.
  std::vector<float> samples;
  std::mutex error_mu;
  // The sentence of a failed recording: status copies it, while stop takes it, so a stop reports
  // it once.
  std::optional<std::string> error;
  std::mutex note_mu;
  std::optional<std::string> device_note;
};

VoiceNoteRecorder& recorder() {
  static VoiceNoteRecorder r;
  return r;
}

template <class T>
std::optional<T> copy_of(std::mutex& mu, const std::optional<T>& v) {
  std::lock_guard<std::mutex> lock(mu);
  return v;
}
void set_text(std::mutex& mu, std::optional<std::string>& slot, std::optional<std::string> v) {
  std::lock_guard<std::mutex> lock(mu);
  slot = std::move(v);
}
std::optional<std::string> take_text(std::mutex& mu, std::optional<std::string>& slot) {
  std::lock_guard<std::mutex> lock(mu);
  std::optional<std::string> v = std::move(slot);
  // A moved-from optional still holds a value, so the slot must be emptied by hand.
  slot.reset();
  return v;
}

void fail_recording(const std::string& sentence) {
  VoiceNoteRecorder& r = recorder();
  // The sentence is stored before the flag drops, so a stop that finds the flag down can find the
  // reason as well.
  set_text(r.error_mu, r.error, sentence);
  r.stop_requested.store(true);
  r.recording.store(false);
}

bool format_recorded(au::SampleFormat f) {
  return f == au::SampleFormat::I16 || f == au::SampleFormat::U16 || f == au::SampleFormat::F32;
}

void voice_note_recorder_thread(std::optional<std::string> device, std::uint64_t generation) {
  VoiceNoteRecorder& r = recorder();
  std::unique_ptr<au::AudioStream> stream;
  // Wrapped in a lambda so that every early return still reaches the stream reset and microphone
  // release after it.
  [&] {
    auto choice = choose_microphone(device);
    if (!choice.ok()) return fail_recording("No microphone was found, so nothing was recorded.");
    set_text(r.note_mu, r.device_note,
             choice->fell_back ? std::optional<std::string>("The chosen microphone is not on this machine, so " +
                                                            choice->name + " recorded this. Pick another in Settings.")
                               : std::nullopt);
    auto config = au::device_default_config(choice->device, au::AudioDirection::Capture);
    if (!config.ok()) return fail_recording("The microphone has no usable input format: " + config.error());
    const std::uint32_t rate = config->sample_rate;
    const std::uint16_t channels = config->channels;
    if (rate == 0 || channels == 0) return fail_recording("The microphone reported no usable audio shape.");
    r.sample_rate.store(rate);
    // Counts mono samples, one per frame whatever the channel count, so the cap is a length of
    // time.
    const std::size_t cap = static_cast<std::size_t>(rate) * kClipSecondsCap;
    const au::SampleFormat format = config->format;
    if (!format_recorded(format))
      return fail_recording(std::string("Unsupported microphone sample format ") + au::sample_format_name(format) +
                            ".");
    auto built = au::audio().open_input(
        choice->device, config.value(),
        [cap, channels, format](const void* samples, std::size_t count) {
          push_voice_note_samples(cap, capture_to_mono(samples, count, channels, format));
        },
        [](const std::string& e) { fail_recording("The microphone stream stopped: " + e); });
    if (!built.ok()) return fail_recording("The microphone could not be opened: " + built.error());
    stream = std::move(built.value());
    if (auto started = stream->start(); !started.ok()) {
      fail_recording("The microphone could not be started: " + started.error());
      stream.reset();
      return;
    }
    // A stop or cancel may have come while the device was opening; its flag was kept, so the
    // thread leaves without waiting.
    if (r.stop_requested.load()) return;
    while (r.generation.load() == generation) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      if (r.stop_requested.load()) break;
    }
  }();
  // The stream must be gone before the microphone is released, or the next owner could claim it
  // while this one still has the device open.
  stream.reset();
  release_microphone();
}

}  // namespace

void set_clip_stop_settle_for_tests(std::chrono::milliseconds settle) { g_settle_ms.store(settle.count()); }

json clip_receipt_json(const ClipReceipt& r) {
  return json{{"assetRef", r.asset_ref},
              {"mime", r.mime},
              {"byteLength", r.byte_length},
              {"durationMs", r.duration_ms},
              {"sampleRate", r.sample_rate}};
}

void push_voice_note_samples(std::size_t cap, const std::vector<float>& chunk) {
  if (chunk.empty()) return;
  VoiceNoteRecorder& r = recorder();
  float peak = 0.0f;
  for (float s : chunk) peak = std::max(peak, std::fabs(s));
  r.level.store(peak);
  std::lock_guard<std::mutex> lock(r.samples_mu);
  if (r.samples.size() < cap) {
    // Takes just what fits: with a cap of 10 and 8 held, a chunk of 5 adds 2. The next chunk finds
    // the buffer full and ends the capture.
    const std::size_t n = std::min(cap - r.samples.size(), chunk.size());
    r.samples.insert(r.samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    r.stop_requested.store(true);
  }
}

Result<std::string, std::string> transcribe_clip(const std::vector<float>& samples, std::uint32_t rate) {
  if (dictation_flags().running.load())
    return err(std::string("Dictation is listening. Stop it first — transcribing a clip loads the same recognizer."));
  if (samples.empty()) return err(std::string("That clip has no audio in it, so there was nothing to transcribe."));
  if (rate < 8000 || rate > 192000)
    return err("That clip is " + std::to_string(rate) + " Hz, which is outside the range this build reads.");
  // One model load at a time: the others wait their turn rather than each loading it.
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> turn(one_at_a_time);
  const DictationLanguage& english = dictation_catalogue().front();
  auto models = local_model_dir();
  if (!models.ok()) return err(dictation_unusable_sentence(english, models.error()));
  // Held to the end, so a removal or download never changes the files while they are read.
  auto lock = lock_dictation_package(models.value(), LockMode::Shared);
  if (!lock.ok()) return err(dictation_unusable_sentence(english, lock.error()));
  auto folder = dictation_model_dir(english);
  if (!folder.ok()) return err(dictation_unusable_sentence(english, folder.error()));
  auto recognizer = create_online_recognizer(english, folder.value(), 1200);
  if (!recognizer.ok()) return err(recognizer.error());
  std::unique_ptr<SpeechStream> stream = recognizer.value()->create_stream();
  if (!stream) return err(std::string("Sherpa could not load the verified Zipformer model; dictation stayed off"));
  constexpr std::size_t kBlock = 3200;
  const auto decode_ready = [&] {
    while (stream->ready()) stream->decode();
  };
  // Feeds blocks of 3200, the last one shorter: 7000 samples go in as 3200, 3200 and 600.
  for (std::size_t at = 0; at < samples.size(); at += kBlock) {
    stream->accept(static_cast<int>(rate), samples.data() + at, std::min(kBlock, samples.size() - at));
    decode_ready();
  }
  // Marking the end lets the recognizer decode the tail it was holding for more input, so a second
  // drain is needed before the text is read.
  stream->input_finished();
  decode_ready();
  const std::string heard = stream->text().value_or("");
  return clean_recognized_text(heard, true);
}

namespace clip_commands {

namespace {

std::optional<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

Answer answer_of(const Result<json, std::string>& r) {
  return r.ok() ? Answer::of(r.value()) : Answer::refuse(text::lossy_utf8(r.error()));
}

Result<json, std::string> stop_voice_note(const std::shared_ptr<MediaHost>& host) {
  VoiceNoteRecorder& r = recorder();
  // Counted before the recording flag drops: a start that then wins the flag sees the count and
  // backs off instead of clearing samples this stop is about to take.
  ++r.stops_settling;
  struct Settled {
    VoiceNoteRecorder& r;
    bool done = false;
    void now() {
      if (!done) --r.stops_settling;
      done = true;
    }
    // Covers the returns that come before the explicit call; done keeps the count from dropping
    // twice.
    ~Settled() { now(); }
  } settled{r};
  // The exchange lets one of two simultaneous stops take the clip; the other answers with a stored
  // error or says that nothing was recording.
  if (!r.recording.exchange(false)) {
    settled.now();
    if (std::optional<std::string> e = take_text(r.error_mu, r.error)) return err(*e);
    return err(std::string("Nothing was recording, so there is no clip to keep."));
  }
  r.stop_requested.store(true);
  // The last chunks the device had in hand arrive within this.
  std::this_thread::sleep_for(std::chrono::milliseconds(g_settle_ms.load()));
  if (std::optional<std::string> e = take_text(r.error_mu, r.error)) return err(*e);
  const std::uint32_t rate = r.sample_rate.load();
  std::vector<float> samples;
  {
    std::lock_guard<std::mutex> lock(r.samples_mu);
    samples.swap(r.samples);
  }
  // From here the clip is local, so a new start may clear the buffer while this one is still being
  // written and stored.
  settled.now();
  if (rate == 0 || samples.empty()) return err(std::string("Nothing was captured, so no voice note was made."));
  ClipReceipt receipt;
  // Multiplies before dividing to keep the milliseconds: 66150 samples at 44100 Hz give 1500.
  receipt.duration_ms = static_cast<std::uint64_t>(samples.size()) * 1000 / rate;
  receipt.sample_rate = rate;
  std::string wav = write_clip_wav(samples, rate);
  // Swapping with an empty vector gives the memory back before the import, which clear() would
  // not.
  std::vector<float>().swap(samples);
  if (!host) return err(std::string(media_text::kHostNotReady));
  auto stored = import_media_bytes(*host, std::move(wav), std::string("audio/wav"), std::nullopt);
  if (!stored.ok()) return err(stored.error().sentence);
  receipt.asset_ref = stored->core.asset_ref;
  receipt.mime = stored->core.mime;
  receipt.byte_length = stored->core.byte_length;
  return clip_receipt_json(receipt);
}

Result<std::string, std::string> transcribe_stored_clip(const std::shared_ptr<MediaHost>& host,
                                                        const std::string& ref) {
  if (!host) return err(std::string(media_text::kHostNotReady));
  auto read = read_asset_bytes(*host, ref);
  if (!read.ok()) return err(read.error().sentence);
  const std::string mime = text::ascii_lower(read->mime);
  if (mime != "audio/wav")
    return err("That clip is " + mime +
               ". This build transcribes the WAV audio it records itself; it carries no decoder for other formats, so "
               "nothing was written.");
  auto wav = parse_wav(read->bytes);
  if (!wav.ok()) return err(wav.error());
  std::string().swap(read->bytes);
  return transcribe_clip(wav_to_mono(wav.value()), wav->sample_rate);
}

}  // namespace

void clip_record_start(AppHandle&, const json& args, Resolver resolve) {
  VoiceNoteRecorder& r = recorder();
  if (dictation_flags().running.load())
    return resolve(
        Answer::refuse("Dictation is listening. Stop it before recording — the microphone has one owner at a time."));
  bool expected = false;
  if (!r.recording.compare_exchange_strong(expected, true))
    return resolve(Answer::refuse("A voice note is already recording."));
  // A refused claim also covers an earlier recorder thread that has not closed its stream yet: it
  // polls every 40 ms, so the microphone can stay taken briefly after a stop.
  if (r.stops_settling.load() > 0 || !claim_microphone(MicOwner::Recording)) {
    r.recording.store(false);
    return resolve(Answer::refuse(kStillClosing));
  }
  // Reset before the thread exists, so it cannot read the last recording's stop request and quit.
  r.stop_requested.store(false);
  r.sample_rate.store(0);
  r.level.store(0.0f);
  set_text(r.error_mu, r.error, std::nullopt);
  set_text(r.note_mu, r.device_note, std::nullopt);
  const std::uint64_t generation = r.generation.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> lock(r.samples_mu);
    r.samples.clear();
  }
  if (!fs::spawn_detached([device = text_arg(args, "deviceName"), generation] {
        fs::set_current_thread_name("vantrel-voice-note");
        voice_note_recorder_thread(device, generation);
      })) {
    // Undoes both claims, as no thread exists to do it. The flag drops last, so a start that wins
    // it finds the microphone free.
    release_microphone();
    r.recording.store(false);
    return resolve(Answer::refuse("The recording could not start its microphone thread, so nothing was recorded."));
  }
  resolve(Answer::of(nullptr));
}

void clip_record_status(AppHandle&, const json&, Resolver resolve) {
  VoiceNoteRecorder& r = recorder();
  const std::uint32_t rate = r.sample_rate.load();
  std::uint64_t held = 0;
  {
    std::lock_guard<std::mutex> lock(r.samples_mu);
    held = r.samples.size();
  }
  // Read before the error: a failure stores its sentence first, so a status that sees the flag
  // down can find the reason too.
  const bool recording = r.recording.load();
  const float level = std::clamp(r.level.load(), 0.0f, 1.0f);
  const std::optional<std::string> error = copy_of(r.error_mu, r.error);
  const std::optional<std::string> note = copy_of(r.note_mu, r.device_note);
  const auto text_or_null = [](const std::optional<std::string>& s) {
    return s && !s->empty() ? json(text::lossy_utf8(*s)) : json(nullptr);
  };
  // Elapsed time is measured by samples held, not by a clock, so it stops at the cap and is zero
  // before the device opens: 24000 at 48000 Hz give 500.
  resolve(Answer::of(json{{"recording", recording},
                          {"elapsedMs", rate == 0 ? 0 : held * 1000 / rate},
                          {"level", level},
                          {"sampleRate", rate},
                          {"error", text_or_null(error)},
                          {"deviceNote", text_or_null(note)}}));
}

void clip_record_cancel(AppHandle&, const json&, Resolver resolve) {
  VoiceNoteRecorder& r = recorder();
  const bool was = r.recording.exchange(false);
  r.stop_requested.store(true);
  set_text(r.error_mu, r.error, std::nullopt);
  // A stop still settling owns the samples it is about to keep; a late cancel leaves them.
  if (was || r.stops_settling.load() == 0) {
    std::lock_guard<std::mutex> lock(r.samples_mu);
    r.samples.clear();
  }
  resolve(Answer::of(was));
}

void clip_record_stop(AppHandle& app, const json&, Resolver resolve) {
  resolve(answer_of(stop_voice_note(app.state<MediaHost>())));
}

void clip_transcribe(AppHandle& app, const json& args, Resolver resolve) {
  // The job may outlive this call, so it captures the shared host and its own copies of the
  // arguments.
  answer_on_blocking_pool(
      "clip_transcribe",
      [host = app.state<MediaHost>(), ref = text_arg(args, "assetRef").value_or("")] {
        auto r = transcribe_stored_clip(host, ref);
        return r.ok() ? Answer::of(r.value()) : Answer::refuse(text::lossy_utf8(r.error()));
      },
      Answer::refuse("The transcription task could not be scheduled, so nothing was written."), std::move(resolve));
}

void clip_export_mp3(AppHandle& app, const json& args, Resolver resolve) {
  std::optional<std::string> downloads = downloads_folder();
  if (!downloads) return resolve(Answer::refuse("This machine has no Downloads folder to export into."));
  answer_on_blocking_pool(
      "clip_export_mp3",
      [host = app.state<MediaHost>(), ref = text_arg(args, "assetRef").value_or(""), name = text_arg(args, "name"),
       folder = *downloads] {
        // The raw pointer stays valid because the lambda holds the shared host for the whole
        // export.
        auto r = export_clip_mp3(host.get(), ref, name, folder);
        if (!r.ok()) return Answer::refuse(text::lossy_utf8(r.error()));
        return Answer::of(json{{"path", r->path}, {"byteLength", r->byte_length}, {"transcoded", r->transcoded}});
      },
      Answer::refuse("The export task could not be scheduled, so nothing was written."), std::move(resolve));
}

}  // namespace clip_commands

}  // namespace vantrel
