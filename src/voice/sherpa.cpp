/*
 * Loads the speech library at run time and wraps its C handles in the C++ recogniser, stream and
 * synthesiser classes that callers use. A create call first gets the shared function table from
 * library(), then has the files pass the load check, and only then fills a configuration structure
 * and asks the library for a handle. The load_speech_files_here pair takes the same path without
 * the check and drops what it built. Handles are released through the same table, which is created
 * once and shared by reference, so its address has to stay valid while a wrapper lives. Test
 * builds can swap in scripted classes before the library is touched.
 */
#include "voice/sherpa.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/json_read.h"
#include "platform/files.h"
#include "voice/speech_load_check.h"

namespace vantrel {

namespace {

// The library's configuration structures, in its own field order (its JavaScript bindings write
// them out field by field). Strings left null and numbers left 0 take the library's defaults.
extern "C" {
// These structures cross a C boundary with no shared header, so field order, width and padding are
// the contract. Adding, removing or reordering a field shifts what the library reads after it, and
// the compiler can only notice through the size checks below.
struct SherpaFeatureConfig {
  std::int32_t sample_rate;
  std::int32_t feature_dim;
};
struct SherpaOnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct SherpaOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};
struct SherpaOneModelConfig {  // zipformer2 CTC, NeMo CTC and T-one CTC alike
  const char* model;
};
// One slot per model family, side by side; build_recognizer fills the transducer slot and leaves
// the other families null.
struct SherpaOnlineModelConfig {
  SherpaOnlineTransducerModelConfig transducer;
  SherpaOnlineParaformerModelConfig paraformer;
  SherpaOneModelConfig zipformer2_ctc;
  const char* tokens;
  std::int32_t num_threads;
  const char* provider;
  std::int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;
  std::int32_t tokens_buf_size;
  SherpaOneModelConfig nemo_ctc;
  SherpaOneModelConfig t_one_ctc;
};
struct SherpaOnlineCtcFstDecoderConfig {
  const char* graph;
  std::int32_t max_active;
};
struct SherpaHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};
// The nested structures are embedded by value, not pointed to, so a change to the model
// configuration also moves the later fields here.
struct SherpaOnlineRecognizerConfig {
  SherpaFeatureConfig feat_config;
  SherpaOnlineModelConfig model_config;
  const char* decoding_method;
  std::int32_t max_active_paths;
  std::int32_t enable_endpoint;
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  SherpaOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  std::int32_t hotwords_buf_size;
  SherpaHomophoneReplacerConfig hr;
};

struct SherpaTtsVitsConfig {
  const char* model;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char* dict_dir;
};
struct SherpaTtsMatchaConfig {
  const char* acoustic_model;
  const char* vocoder;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float length_scale;
  const char* dict_dir;
};
struct SherpaTtsKokoroConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* dict_dir;
  const char* lexicon;
  const char* lang;
};
struct SherpaTtsKittenConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
};
struct SherpaTtsZipVoiceConfig {
  const char* tokens;
  const char* encoder;
  const char* decoder;
  const char* vocoder;
  const char* data_dir;
  const char* lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
};
struct SherpaTtsPocketConfig {
  const char* lm_flow;
  const char* lm_main;
  const char* encoder;
  const char* decoder;
  const char* text_conditioner;
  const char* vocab_json;
  const char* token_scores_json;
  std::int32_t voice_embedding_cache_capacity;
};
struct SherpaTtsSupertonicConfig {
  const char* duration_predictor;
  const char* text_encoder;
  const char* vector_estimator;
  const char* vocoder;
  const char* tts_json;
  const char* unicode_indexer;
  const char* voice_style;
};
// The thread count, debug flag and provider sit between the first family and the rest, so the
// families are not one contiguous run.
struct SherpaTtsModelConfig {
  SherpaTtsVitsConfig vits;
  std::int32_t num_threads;
  std::int32_t debug;
  const char* provider;
  SherpaTtsMatchaConfig matcha;
  SherpaTtsKokoroConfig kokoro;
  SherpaTtsKittenConfig kitten;
  SherpaTtsZipVoiceConfig zipvoice;
  SherpaTtsPocketConfig pocket;
  SherpaTtsSupertonicConfig supertonic;
};
struct SherpaTtsConfig {
  SherpaTtsModelConfig model;
  const char* rule_fsts;
  std::int32_t max_num_sentences;
  const char* rule_fars;
  float silence_scale;
};
struct SherpaGenerationConfig {
  float silence_scale;
  float speed;
  std::int32_t sid;
  const float* reference_audio;
  std::int32_t reference_audio_len;
  std::int32_t reference_sample_rate;
  const char* reference_text;
  std::int32_t num_steps;
  const char* extra;
};
// Owned by the library: generate() copies the samples out and then gives the structure back
// through destroy_audio.
struct SherpaGeneratedAudio {
  const float* samples;
  std::int32_t n;
  std::int32_t sample_rate;
};
using SherpaProgressFn = std::int32_t (*)(const float* samples, std::int32_t n, float progress, void* arg);
}

// The layout on x86-64, as the library's own build lays it out.
static_assert(sizeof(SherpaOnlineModelConfig) == 136);
// 8 bytes of features and 136 of model settings come first; the remaining fields, with padding
// that aligns each pointer to 8, bring the total to 272.
static_assert(sizeof(SherpaOnlineRecognizerConfig) == 272);
static_assert(sizeof(SherpaTtsModelConfig) == 416);
// The total size cannot show a swap of equal-sized members: kokoro and zipvoice are 64 bytes each,
// so exchanging them would still give 416. The offset pins the family that is really used: 56 for
// vits, 16 for threads, debug and provider, and 56 for matcha make 128.
static_assert(offsetof(SherpaTtsModelConfig, kokoro) == 128);
static_assert(sizeof(SherpaTtsConfig) == 448);
static_assert(sizeof(SherpaGenerationConfig) == 56);

// The library's entry points as typed pointers. dlsym gives untyped addresses, so a wrong
// signature here compiles and links, and fails only when called. Handles are opaque, and what a
// create function returns goes back through its matching destroy function.
struct Api {
  const void* (*create_recognizer)(const SherpaOnlineRecognizerConfig*);
  void (*destroy_recognizer)(const void*);
  const void* (*create_stream)(const void*);
  void (*destroy_stream)(const void*);
  void (*accept_waveform)(const void*, std::int32_t, const float*, std::int32_t);
  void (*input_finished)(const void*);
  // Calls that take two handles want the recogniser first and the stream second. Both are const
  // void*, so the compiler accepts them swapped.
  std::int32_t (*is_ready)(const void*, const void*);
  void (*decode)(const void*, const void*);
  std::int32_t (*is_endpoint)(const void*, const void*);
  void (*reset)(const void*, const void*);
  const char* (*result_json)(const void*, const void*);
  void (*destroy_result_json)(const char*);
  const void* (*create_tts)(const SherpaTtsConfig*);
  void (*destroy_tts)(const void*);
  // The last argument is handed back untouched to the progress function, which is how generate()
  // reaches the caller's go_on.
  const SherpaGeneratedAudio* (*generate)(const void*, const char*, const SherpaGenerationConfig*, SherpaProgressFn,
                                          void*);
  void (*destroy_audio)(const SherpaGeneratedAudio*);
};

// Either api is set, with all its pointers found, or it is empty and error tells why. A partly
// filled table is never published.
struct Loaded {
  std::optional<Api> api;
  std::string error;
};

// Guards g_path_override, which speech_library_path reads and set_speech_library_path writes.
// While the override is empty, the path beside the executable applies.
std::mutex g_path_mu;
std::string g_path_override;

std::string exe_dir() {
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // Without a readable link the path becomes relative to the working directory.
  if (n <= 0) return ".";
  return platform::parent_of(std::string(buf.data(), static_cast<std::size_t>(n)));
}

// Looks up one symbol and keeps only the first name that was not found, so a run of calls can
// share one missing string and be judged once at the end.
template <class F>
bool bind(void* lib, const char* name, F& into, std::string& missing) {
  into = reinterpret_cast<F>(::dlsym(lib, name));
  if (!into && missing.empty()) missing = name;
  return into != nullptr;
}

// Opened once; the library stays loaded for the life of the process.
const Loaded& library() {
  // The initialiser of a function-local static runs once, even when several threads arrive
  // together; the others wait for it. A failure is kept just like a success, so putting the
  // library in place later has no effect until the process restarts.
  static const Loaded loaded = [] {
    Loaded out;
    // This takes g_path_mu, which is not recursive, so library() must not be called with that
    // mutex held.
    const std::string path = speech_library_path();
    // RTLD_NOW resolves the library's own undefined symbols here, so a broken dependency shows up
    // as a load error and not in the middle of a dictation. RTLD_LOCAL keeps its symbols from
    // serving libraries loaded later.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      out.error = why ? why : path + ": cannot be opened";
      return out;
    }
    Api a{};
    std::string missing;
    bind(lib, "SherpaOnnxCreateOnlineRecognizer", a.create_recognizer, missing);
    bind(lib, "SherpaOnnxDestroyOnlineRecognizer", a.destroy_recognizer, missing);
    bind(lib, "SherpaOnnxCreateOnlineStream", a.create_stream, missing);
    bind(lib, "SherpaOnnxDestroyOnlineStream", a.destroy_stream, missing);
    bind(lib, "SherpaOnnxOnlineStreamAcceptWaveform", a.accept_waveform, missing);
    bind(lib, "SherpaOnnxOnlineStreamInputFinished", a.input_finished, missing);
    bind(lib, "SherpaOnnxIsOnlineStreamReady", a.is_ready, missing);
    bind(lib, "SherpaOnnxDecodeOnlineStream", a.decode, missing);
    bind(lib, "SherpaOnnxOnlineStreamIsEndpoint", a.is_endpoint, missing);
    bind(lib, "SherpaOnnxOnlineStreamReset", a.reset, missing);
    bind(lib, "SherpaOnnxGetOnlineStreamResultAsJson", a.result_json, missing);
    bind(lib, "SherpaOnnxDestroyOnlineStreamResultJson", a.destroy_result_json, missing);
    bind(lib, "SherpaOnnxCreateOfflineTts", a.create_tts, missing);
    bind(lib, "SherpaOnnxDestroyOfflineTts", a.destroy_tts, missing);
    bind(lib, "SherpaOnnxOfflineTtsGenerateWithConfig", a.generate, missing);
    bind(lib, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", a.destroy_audio, missing);
    // All sixteen lookups have run by now, so one check covers them; api stays empty if even one
    // failed.
    if (!missing.empty()) {
      out.error = path + " has no " + missing;
      return out;
    }
    out.api = a;
    return out;
  }();
  return loaded;
}

// The text member of a result; nothing when the result cannot be read.
std::optional<std::string> text_of_result(const char* json_text) {
  // Null text, broken JSON, a non-object and a missing or non-string member all give nothing. An
  // empty text is different: it comes back as an empty string, meaning the result was read and
  // holds no words yet.
  if (!json_text) return std::nullopt;
  std::optional<json> j = parse_json_capped(json_text);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("text");
  if (it == j->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Owns one stream handle and shares the recogniser it came from. The destructor body runs before
// the members are destroyed, so the stream is released while its recogniser still exists, even if
// the caller dropped the recogniser first.
class SherpaStream final : public SpeechStream {
 public:
  SherpaStream(const Api& api, std::shared_ptr<const void> recognizer, const void* stream)
      : api_(api), recognizer_(std::move(recognizer)), stream_(stream) {}
  ~SherpaStream() override { api_.destroy_stream(stream_); }

  void accept(int rate, const float* samples, std::size_t count) override {
    // The library counts samples in 32 bits, so count must not exceed 2,147,483,647.
    api_.accept_waveform(stream_, rate, samples, static_cast<std::int32_t>(count));
  }
  void input_finished() override { api_.input_finished(stream_); }
  bool ready() override { return api_.is_ready(recognizer_.get(), stream_) == 1; }
  // Call it only after ready() answered true; the usual loop decodes while ready() holds, then
  // reads text().
  void decode() override { api_.decode(recognizer_.get(), stream_); }
  std::optional<std::string> text() override {
    // The JSON belongs to the library, so the text is copied out before the string is given back.
    // It is given back even when it could not be parsed.
    const char* r = api_.result_json(recognizer_.get(), stream_);
    std::optional<std::string> t = text_of_result(r);
    if (r) api_.destroy_result_json(r);
    return t;
  }
  bool is_endpoint() override { return api_.is_endpoint(recognizer_.get(), stream_) == 1; }
  void reset() override { api_.reset(recognizer_.get(), stream_); }

 private:
  // Refers to the table inside library()'s static, which outlives the streams.
  const Api& api_;
  std::shared_ptr<const void> recognizer_;  // kept alive while a stream of it lives
  const void* stream_;
};

class SherpaRecognizer final : public SpeechRecognizer {
 public:
  // The deleter copies the function pointer, so it does not depend on this object. The handle is
  // destroyed when the last holder goes, be that the recogniser or one of its streams.
  SherpaRecognizer(const Api& api, const void* handle)
      : api_(api), handle_(handle, [destroy = api.destroy_recognizer](const void* h) { destroy(h); }) {}
  std::unique_ptr<SpeechStream> create_stream() override {
    const void* s = api_.create_stream(handle_.get());
    // Returning before wrapping keeps a null handle from ever reaching destroy_stream.
    if (!s) return nullptr;
    return std::make_unique<SherpaStream>(api_, handle_, s);
  }

 private:
  const Api& api_;
  std::shared_ptr<const void> handle_;
};

// Sole owner of its handle, which must not be null because the destructor releases it without a
// test.
class SherpaSynthesizer final : public OfflineSynthesizer {
 public:
  SherpaSynthesizer(const Api& api, const void* handle) : api_(api), handle_(handle) {}
  ~SherpaSynthesizer() override { api_.destroy_tts(handle_); }

  std::optional<GeneratedSpeech> generate(const std::string& text, int speaker, float speed,
                                          const std::function<bool()>& go_on) override {
    // Zeroing first leaves the reference audio and text null, so the voice is chosen by the
    // speaker number alone.
    SherpaGenerationConfig g{};
    g.silence_scale = 0.2f;
    g.speed = speed;
    g.sid = speaker;
    g.num_steps = 5;
    g.extra = "{}";
    // A lambda without captures converts to a plain C function pointer, so the caller's function
    // has to travel through arg. The answer becomes 1 to go on and 0 to stop.
    const SherpaProgressFn progress = [](const float*, std::int32_t, float, void* arg) -> std::int32_t {
      return (*static_cast<const std::function<bool()>*>(arg))() ? 1 : 0;
    };
    const SherpaGeneratedAudio* audio = nullptr;
    try {
      // The const_cast is needed only because the parameter is a plain void*; the progress
      // function casts back to const and changes nothing.
      audio = api_.generate(handle_, text.c_str(), &g, progress, const_cast<std::function<bool()>*>(&go_on));
    } catch (...) {
      audio = nullptr;  // thrown through the library's C function: no audio, the app goes on
    }
    if (!audio) return std::nullopt;
    GeneratedSpeech out;
    out.sample_rate = audio->sample_rate;
    // With no samples the result is still returned, with its rate and an empty vector; nothing at
    // all is returned only when the library gave no audio.
    if (audio->samples && audio->n > 0) out.samples.assign(audio->samples, audio->samples + audio->n);
    api_.destroy_audio(audio);
    return out;
  }

 private:
  const Api& api_;
  const void* handle_;
};

#ifdef VANTREL_TEST_BUILD
// The scripted synthesiser of tests: a tone whose length follows the text.
class FakeSynthesizer final : public OfflineSynthesizer {
 public:
  std::optional<GeneratedSpeech> generate(const std::string& text, int, float,
                                          const std::function<bool()>& go_on) override {
    constexpr int kRate = 24000;
    // 24000 * 60 / 1000 is 1,440 samples per byte of text. Two bytes make 2,880 samples, delivered
    // as pieces of 2,400 and 480. Empty text gives no samples and never asks go_on.
    const std::size_t total = text.size() * kRate * 60 / 1000;
    GeneratedSpeech out;
    out.sample_rate = kRate;
    for (std::size_t at = 0; at < total;) {
      const std::size_t end = std::min(total, at + kRate / 10);
      for (; at < end; ++at) out.samples.push_back(0.25f * static_cast<float>(std::sin(2 * M_PI * 440.0 * at / kRate)));
      // Stopping keeps the pieces made so far, including the one just finished.
      if (!go_on()) break;
    }
    return out;
  }
};

// The scripted recogniser of tests: speech is a 10 ms block whose RMS reaches 0.0056, a word is
// every 0.4 s of it, and an utterance ends after `pause` seconds without speech.
class FakeStream final : public SpeechStream {
 public:
  explicit FakeStream(float pause) : pause_(pause) {}
  void accept(int rate, const float* samples, std::size_t count) override {
    if (rate <= 0) return;
    // A block is 10 ms, 160 samples at 16,000 Hz. Its running sum and count are members, so blocks
    // span calls: 400 samples complete two blocks and carry 80 into the next call.
    const std::size_t block = static_cast<std::size_t>(rate) / 100;
    for (std::size_t i = 0; i < count; ++i) {
      sum_ += static_cast<double>(samples[i]) * samples[i];
      if (++in_block_ < block) continue;
      const bool speech = std::sqrt(sum_ / static_cast<double>(block)) >= 0.0056;
      sum_ = 0;
      in_block_ = 0;
      if (speech) {
        speech_s_ += 0.01;
        // Speech clears the pause, but a pause does not clear the speech counted, so words add up
        // across short gaps until reset().
        quiet_s_ = 0;
      } else {
        quiet_s_ += 0.01;
      }
    }
    pending_ = count > 0;
  }
  void input_finished() override { pending_ = true; }
  bool ready() override { return pending_; }
  // One decode settles everything pending, so a loop that decodes while ready() runs once per
  // accept.
  void decode() override { pending_ = false; }
  std::optional<std::string> text() override {
    static const char* kWords[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "GOLF", "HOTEL"};
    std::string out;
    // Adding 0.01 forty times can land just under 0.4; the small term keeps that from losing a
    // word. One second of speech gives two words, as 2.5 is cut to 2.
    const int words = static_cast<int>(speech_s_ / 0.4 + 1e-9);
    for (int w = 0; w < words; ++w) {
      if (w) out += ' ';
      // Each utterance starts one word further on, so tests can tell them apart: two words are
      // ALPHA BRAVO at first and BRAVO CHARLIE after one reset.
      out += kWords[(utterance_ + w) % 8];
    }
    return out;
  }
  // At least one word's worth of speech is required first, so silence alone never ends an
  // utterance. With a pause of 1.2 that takes 120 quiet blocks after the last speech block.
  bool is_endpoint() override { return speech_s_ >= 0.4 - 1e-9 && quiet_s_ >= pause_ - 1e-9; }
  void reset() override {
    ++utterance_;
    speech_s_ = quiet_s_ = sum_ = 0;
    in_block_ = 0;
  }

 private:
  float pause_;
  double sum_ = 0, speech_s_ = 0, quiet_s_ = 0;
  std::size_t in_block_ = 0;
  bool pending_ = false;
  int utterance_ = 0;
};

// The number alive now, and the highest that number has been since most_fake_recognizers_at_once()
// last ran.
std::atomic<int> g_fake_recognizers{0}, g_fake_recognizers_most{0};

class FakeRecognizer final : public SpeechRecognizer {
 public:
  explicit FakeRecognizer(float pause) : pause_(pause) {
    const int now = ++g_fake_recognizers;
    // Raises the peak without a lock. A failed exchange reloads most, so the loop ends once this
    // count is stored or another thread has stored one at least as high.
    for (int most = g_fake_recognizers_most.load();
         now > most && !g_fake_recognizers_most.compare_exchange_weak(most, now);) {
    }
  }
  ~FakeRecognizer() override { --g_fake_recognizers; }
  std::unique_ptr<SpeechStream> create_stream() override { return std::make_unique<FakeStream>(pause_); }

 private:
  float pause_;
};

bool fake_speech() {
  const char* v = std::getenv("VANTREL_TEST_SPEECH");
  return v && std::string(v) == "fake";
}
#endif

// Built in this process, unchecked. The library's exceptions are caught here as well, though
// only files its load check took should ever get this far.
Result<std::unique_ptr<OfflineSynthesizer>, RecognizerError> build_synthesizer(const Api& api,
                                                                               const SynthesizerFiles& files) {
  // Zero and null settings take the library's defaults; the scales of the other model families
  // are the ones their own bindings pass.
  SherpaTtsConfig c{};
  // These initialisers go by position, so they must follow the field order of the structures
  // above. The model paths stay null here, which leaves kokoro as the one family with files.
  c.model.vits = {nullptr, nullptr, nullptr, nullptr, 0.667f, 0.8f, 1.0f, nullptr};
  c.model.matcha = {nullptr, nullptr, nullptr, nullptr, nullptr, 0.667f, 1.0f, nullptr};
  c.model.kitten.length_scale = 1.0f;
  // The pointers borrow from the strings in files, which therefore must stay alive and unchanged
  // through the create call.
  c.model.kokoro = {files.model.c_str(),
                    files.voices.c_str(),
                    files.tokens.c_str(),
                    files.data_dir.c_str(),
                    1.0f,
                    files.dict_dir.c_str(),
                    files.lexicon.c_str(),
                    nullptr};
  c.model.num_threads = files.num_threads;
  c.model.debug = files.debug ? 1 : 0;
  const void* handle = nullptr;
  try {
    handle = api.create_tts(&c);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the speech library failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "the speech library failed\n");
  }
  // An exception and a plain null both end as Refused with no detail; an exception's own words go
  // to stderr only.
  if (!handle) return err(RecognizerError{RecognizerError::Kind::Refused, ""});
  return std::unique_ptr<OfflineSynthesizer>(std::make_unique<SherpaSynthesizer>(api, handle));
}

Result<std::shared_ptr<SpeechRecognizer>, RecognizerError> build_recognizer(const Api& api,
                                                                            const RecognizerFiles& files) {
  SherpaOnlineRecognizerConfig c{};
  // Sample rate first, then the feature count per frame.
  c.feat_config = {16000, 80};
  c.model_config.transducer = {files.encoder.c_str(), files.decoder.c_str(), files.joiner.c_str()};
  c.model_config.tokens = files.tokens.c_str();
  c.model_config.num_threads = 4;
  c.model_config.provider = "cpu";
  c.model_config.debug = files.debug ? 1 : 0;
  // max_active_paths below is the number of candidates this search method keeps at each step.
  c.decoding_method = "modified_beam_search";
  c.max_active_paths = 4;
  // Switches on the endpoint detection that is_endpoint() asks about. Of the three rules only the
  // second gets a value from the caller.
  c.enable_endpoint = 1;
  c.rule2_min_trailing_silence = files.rule2_min_trailing_silence;
  c.ctc_fst_decoder_config.max_active = 4;
  const void* handle = nullptr;
  try {
    handle = api.create_recognizer(&c);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the speech library failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "the speech library failed\n");
  }
  if (!handle) return err(RecognizerError{RecognizerError::Kind::Refused, ""});
  return std::shared_ptr<SpeechRecognizer>(std::make_shared<SherpaRecognizer>(api, handle));
}

// The return type is whatever build returns, so the same steps serve the recogniser's shared
// pointer and the synthesiser's unique one. The library is tried first: when it cannot be loaded,
// that is reported without running the check.
template <class Files, class Build>
auto checked(const Files& files, Build build) -> decltype(build(std::declval<const Api&>(), files)) {
  const Loaded& lib = library();
  if (!lib.api) return err(RecognizerError{RecognizerError::Kind::LibraryMissing, lib.error});
  // A refusal ends here with the check's own error, before this process hands the files to the
  // library.
  auto checked = check_speech_load(files);
  if (!checked.ok()) return err(std::move(checked).error());
  return build(*lib.api, files);
}

// Skips the check because the check's child runs this; checking again from here would have the
// child start the same check in turn. The built object is dropped on return, which also exercises
// its release.
template <class Files, class Build>
Result<Unit, RecognizerError> here(const Files& files, Build build) {
  const Loaded& lib = library();
  if (!lib.api) return err(RecognizerError{RecognizerError::Kind::LibraryMissing, lib.error});
  auto made = build(*lib.api, files);
  if (!made.ok()) return err(std::move(made).error());
  return Unit{};
}

}  // namespace

Result<std::unique_ptr<OfflineSynthesizer>, RecognizerError> create_speech_synthesizer(const SynthesizerFiles& files) {
#ifdef VANTREL_TEST_BUILD
  // Answered before library() is called, so tests need neither the library nor the model files.
  if (fake_speech()) return std::unique_ptr<OfflineSynthesizer>(std::make_unique<FakeSynthesizer>());
#endif
  return checked(files, build_synthesizer);
}

Result<std::shared_ptr<SpeechRecognizer>, RecognizerError> create_speech_recognizer(const RecognizerFiles& files) {
#ifdef VANTREL_TEST_BUILD
  if (fake_speech())
    return std::shared_ptr<SpeechRecognizer>(std::make_shared<FakeRecognizer>(files.rule2_min_trailing_silence));
#endif
  return checked(files, build_recognizer);
}

Result<Unit, RecognizerError> load_speech_files_here(const RecognizerFiles& files) {
  return here(files, build_recognizer);
}
Result<Unit, RecognizerError> load_speech_files_here(const SynthesizerFiles& files) {
  return here(files, build_synthesizer);
}

int most_fake_recognizers_at_once() {
#ifdef VANTREL_TEST_BUILD
  // The peak restarts from those still alive, not from zero. If three lived at once and one
  // remains, this returns 3 and the next count begins at 1.
  return g_fake_recognizers_most.exchange(g_fake_recognizers.load());
#else
  return 0;
#endif
}

std::string speech_library_path() {
  // The lock covers the copy into the returned string, so a change from another thread cannot
  // disturb it.
  std::lock_guard<std::mutex> lock(g_path_mu);
  if (!g_path_override.empty()) return g_path_override;
  return exe_dir() + "/speech/libsherpa-onnx-c-api.so";
}

// Must come before the first create or load call, because library() opens one path and keeps its
// outcome. An empty path brings back the default location.
void set_speech_library_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_path_mu);
  g_path_override = path;
}

}  // namespace vantrel
