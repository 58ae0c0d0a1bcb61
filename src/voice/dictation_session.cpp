/*
 * Runs one dictation session on a detached thread, turning queued microphone audio into partial
 * and final text events. run_session gets a recogniser, makes a stream from it, starts the
 * microphone thread and enters listen, which cuts the audio into fixed blocks, swaps quiet ones
 * for faint noise and steps the decoder. The recogniser cache is shared between sessions under its
 * own mutex. At the end the queue's receiving side is closed, the microphone thread is joined, and
 * only then are the last words flushed.
 */
#include "voice/dictation_session.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "common/text.h"
#include "platform/threads.h"
#include "voice/dictation.h"
#include "voice/sherpa.h"

namespace vantrel {

namespace fs = platform;

namespace {

// Counted in mono samples, not time: a block lasts 200 ms at 16000 Hz and about 67 ms at 48000 Hz.
constexpr std::size_t kBlock = 3200;
constexpr float kSpeechRms = 0.0056f, kQuietRms = 0.001f;

// The recogniser cache: one recogniser kept loaded between sessions.
struct Cache {
  std::mutex mu;
  // Built by recognizer_for as language id, folder and pause joined by '|'. The part before the
  // first '|' is read back as the id, so an id must not contain that character.
  std::string key;
  std::shared_ptr<SpeechRecognizer> recognizer;
};
// Allocated once and never deleted, so a detached session thread still running at process exit
// does not meet a destroyed mutex.
Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}

}  // namespace

void clear_cached_recognizer(const std::optional<std::string>& language_id) {
  // Declared before the lock, so it is destroyed after the lock is released and freeing the model
  // does not hold up other users of the cache.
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

Result<std::shared_ptr<SpeechRecognizer>, std::string> create_online_recognizer(const DictationLanguage& l,
                                                                                const std::string& folder,
                                                                                std::uint32_t pause_ms) {
  RecognizerFiles files;
  // The position is the file kind, 0 encoder to 3 tokens, so this order must match the numbers
  // model_file_of_kind takes.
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

void emit_partial(AppHandle& app, std::uint64_t session, const std::string& text) {
  if (!is_current_dictation_session(session) || text::trim(text).empty()) return;
  app.emit("dictation_partial", json{{"session", session},
                                     {"utterance", dictation_flags().utterance_counter.load()},
                                     {"text", clean_recognized_text(text, false)},
                                     {"engine", "sherpa-onnx"},
                                     {"mode", "streaming"}});
}

// Partials only read the utterance number; it is raised here, and only when something is sent.
// With the counter at 3, the partials and their final carry 3 and the next utterance 4, while text
// that cleans to nothing uses no number.
void emit_final(AppHandle& app, std::uint64_t session, const std::string& text, const char* reason) {
  const std::string cleaned = clean_recognized_text(text, true);
  if (!is_current_dictation_session(session) || cleaned.empty()) return;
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
      // The top 24 bits give 0 to 16777215; scaling by 2^-23 and subtracting 1 maps them to -1 up
      // to just below 1.
      const double u = static_cast<double>(state >> 40) * std::ldexp(1.0, -23) - 1.0;
      // Uniform noise has an RMS of its peak divided by the square root of 3, so this peak gives
      // about 0.001, the same level as kQuietRms.
      s = static_cast<float>(u * 0.0017320509);
    }
  }
};

// last_ keeps the current utterance's latest non-empty text, both to suppress repeated partials
// and to serve as the final text when the stream has none left. The app and stream are borrowed
// and must outlive the decoder.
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

  // Input is marked finished before the last decoding pass, so the stream need not wait for more
  // audio. Endpoint checks are off so that the remainder goes out once, as "manual_stop".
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

// The cache lock is not held while a model loads. A failed load returns before the new one is
// stored, so with hold_model the recogniser held earlier stays in place.
Result<std::shared_ptr<SpeechRecognizer>, std::string> recognizer_for(const DictationSessionInputs& in,
                                                                      const std::string& folder) {
  const DictationLanguage& l = *in.language;
  // The pause is part of the key because it is fixed when the recogniser is created: one made for
  // 800 ms cannot serve a session that wants 1200.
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

// What the listening loop holds between blocks of audio.
struct Listening {
  Listening(AppHandle& app, std::uint64_t session, SpeechStream& s) : stream(s), decoder(app, session, s) {}
  SpeechStream& stream;
  Decoder decoder;
  ComfortNoise noise;
  std::vector<float> pending, chunk, block = std::vector<float>(kBlock);
  std::uint32_t rate = 0;
  std::int64_t grace = 0;  // samples still heard as they are after the last loud block
};

void feed(Listening& l, const std::vector<float>& samples) {
  l.stream.accept(static_cast<int>(l.rate), samples.data(), samples.size());
}

// Whether the block is heard as it is: speech, or the quiet just after speech that is not
// silence. Anything else gives way to comfort noise.
bool heard(Listening& l) {
  double sum = 0;
  for (float s : l.block) sum += static_cast<double>(s) * s;
  const float rms = static_cast<float>(std::sqrt(sum / kBlock));
  if (rms >= kSpeechRms) {
    // A quarter of a second in samples. At 48000 Hz that is 12000, which quiet blocks take down to
    // 8800, 5600, 2400 and 0, so up to four blocks after speech can pass unchanged; at 16000 Hz it
    // is two.
    l.grace = l.rate / 4;
    return true;
  }
  if (l.grace <= 0) return false;
  l.grace = std::max<std::int64_t>(0, l.grace - static_cast<std::int64_t>(kBlock));
  return rms >= kQuietRms;
}

// Decodes every whole block of the pending audio; the rest waits for the next chunk.
void decode_whole_blocks(Listening& l) {
  // Consumed samples are erased once, after the loop. With 7000 pending, two blocks are decoded,
  // this reaches 6400 and 600 samples stay.
  std::size_t at = 0;
  while (l.pending.size() - at >= kBlock) {
    std::copy(l.pending.begin() + static_cast<std::ptrdiff_t>(at),
              l.pending.begin() + static_cast<std::ptrdiff_t>(at + kBlock), l.block.begin());
    at += kBlock;
    // Quiet is replaced, not skipped, so the stream still receives the full length of audio that
    // its trailing-silence rule measures.
    if (!heard(l)) l.noise.fill(l.block);
    feed(l, l.block);
    l.decoder.step(true);
  }
  l.pending.erase(l.pending.begin(), l.pending.begin() + static_cast<std::ptrdiff_t>(at));
}

// Listens until the stop or the microphone's end (true), or until a newer session takes over
// (false: this one says nothing more).
bool listen(Listening& l, CaptureQueue& queue, std::uint64_t session) {
  DictationFlags& flags = dictation_flags();
  for (;;) {
    const CaptureQueue::Take got = queue.take(l.chunk, fs::now() + std::chrono::milliseconds(100));
    if (got == CaptureQueue::Take::Chunk) {
      if (l.rate == 0) l.rate = flags.capture_rate.load();
      l.pending.insert(l.pending.end(), l.chunk.begin(), l.chunk.end());
      decode_whole_blocks(l);
    } else if (got == CaptureQueue::Take::TimedOut) {
      // A stop alone is not enough: until the microphone thread gives up its claim, the device may
      // still be delivering audio. After that, whatever is queued moves to pending for
      // finish_listening to use.
      if (flags.stop_requested.load() && microphone_owner() != MicOwner::Dictation) {
        while (queue.try_take(l.chunk)) l.pending.insert(l.pending.end(), l.chunk.begin(), l.chunk.end());
        return true;
      }
    } else {
      return true;
    }
    if (!is_current_dictation_session(session)) return false;
  }
}

// A stopped session's last words: unless the stop dropped them, the audio still pending, then
// the decoder's flush.
void finish_listening(Listening& l) {
  DictationFlags& flags = dictation_flags();
  if (!flags.flush_on_stop.load()) return;
  if (l.rate == 0) l.rate = flags.capture_rate.load();
  if (!l.pending.empty() && l.rate != 0) feed(l, l.pending);
  l.decoder.finish();
}

// A session that could not begin: the failure said, the microphone freed, the queue closed.
void give_up(const DictationSessionInputs& in, const std::string& sentence) {
  fail_dictation_session(*in.app, in.session, sentence);
  end_dictation_session(*in.app, in.session, sentence);
  // give_up runs only when no microphone thread was started, so the claim that thread would
  // release on its way out is released here.
  release_microphone();
  in.queue->close_receiver();
}

// Starts the thread that fills the queue from the microphone; false when it could not start.
bool start_microphone(fs::JoinableThread& microphone, const DictationSessionInputs& in) {
  auto sender_box = std::make_shared<std::unique_ptr<CaptureSender>>(std::make_unique<CaptureSender>(in.queue));
  const bool started =
      microphone.start([&app = *in.app, session = in.session, device = in.device, sender_box]() mutable {
        fs::set_current_thread_name("vantrel-microphone");
        dictation_microphone_thread(app, session, device, std::move(*sender_box));
      });
  if (!started) sender_box->reset();
  return started;
}

void run_session(DictationSessionInputs in) {
  // The files are proven again here, off the window's thread, before the library sees them.
  auto folder = dictation_model_dir(*in.language);
  if (!folder.ok()) return give_up(in, dictation_unusable_sentence(*in.language, folder.error()));
  auto recognizer = recognizer_for(in, folder.value());
  if (!recognizer.ok()) return give_up(in, recognizer.error());
  std::unique_ptr<SpeechStream> stream = recognizer.value()->create_stream();
  if (!stream) return give_up(in, "Sherpa could not load the verified Zipformer model; dictation stayed off");

  fs::JoinableThread microphone;
  if (!start_microphone(microphone, in)) return give_up(in, "the microphone thread could not start");
  Listening listening(*in.app, in.session, *stream);
  const bool still_current = listen(listening, *in.queue, in.session);
  in.queue->close_receiver();
  // After the join the device is closed and the microphone thread has made its own failure
  // reports, so the last error is read after them.
  microphone.join();
  if (still_current) {
    finish_listening(listening);
    end_dictation_session(*in.app, in.session, last_dictation_error());
  }
  // Freed while its recogniser is still held. The listening object still refers to the stream, so
  // nothing below may use it.
  stream.reset();
}

}  // namespace

bool spawn_dictation_session(DictationSessionInputs in) {
  // Nothing joins this thread, so the app and language behind the raw pointers must stay valid
  // until the session has ended.
  return fs::spawn_detached([in = std::move(in)]() mutable {
    fs::set_current_thread_name("vantrel-dictation");
    run_session(std::move(in));
  });
}

}  // namespace vantrel
