/*
 * Runs streaming speech recognition through a shared library that is opened at run time, so the
 * program starts without it. create_speech_recognizer gets the function table from library(),
 * fills a zeroed configuration and wraps the returned handle in a recognizer, whose streams call
 * back through the same table. Samples enter a stream through accept, ready and decode step the
 * recognition, text reads the result so far, and is_endpoint with reset divide the audio into
 * utterances. The outcome of the one load, good or bad, is kept, so a path override must be set
 * before the first real recognizer is created. Test builds can swap in a scripted recognizer that
 * needs no library.
 */
#include "sherpa.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "json_read.h"
#include "platform/files.h"

namespace vantrel {

namespace {

// The library's configuration structures, in its own field order (its JavaScript bindings write
// them out field by field). Strings left null and numbers left 0 take the library's defaults.
extern "C" {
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
// Field order and types are the binary contract with the library: adding, dropping or swapping one
// shifts everything after it, and the library would read the wrong bytes.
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
}

// The layout on x86-64, as the library's own build lays it out.
static_assert(sizeof(SherpaOnlineModelConfig) == 136);
// Catches a change in total size at compile time: 8 bytes of features plus 136 of model settings
// end at 144, and the remaining fields with their padding reach 272. Swapping two fields of equal
// size goes unnoticed here.
static_assert(sizeof(SherpaOnlineRecognizerConfig) == 272);

// The signatures are written by hand and must match the library's C functions, because dlsym looks
// up a name and knows nothing of parameter types.
struct Api {
  const void* (*create_recognizer)(const SherpaOnlineRecognizerConfig*);
  void (*destroy_recognizer)(const void*);
  const void* (*create_stream)(const void*);
  void (*destroy_stream)(const void*);
  void (*accept_waveform)(const void*, std::int32_t, const float*, std::int32_t);
  void (*input_finished)(const void*);
  std::int32_t (*is_ready)(const void*, const void*);
  void (*decode)(const void*, const void*);
  std::int32_t (*is_endpoint)(const void*, const void*);
  void (*reset)(const void*, const void*);
  const char* (*result_json)(const void*, const void*);
  void (*destroy_result_json)(const char*);
};

// Holds either a complete table or the reason there is none: `api` is set only after every symbol
// was found, and `error` is then empty.
struct Loaded {
  std::optional<Api> api;
  std::string error;
};

// Guards the override, which one thread may set while another asks for the path.
std::mutex g_path_mu;
std::string g_path_override;

std::string exe_dir() {
  std::vector<char> buf(4096);
  // readlink does not end the text with a zero byte, so the string below is built from the
  // returned length. If the link cannot be read, the folder falls back to ".", the working
  // directory.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  return platform::parent_of(std::string(buf.data(), static_cast<std::size_t>(n)));
}

// Looks up one symbol and stores it with the member's own pointer type, deduced as F. Only the
// first name not found is kept in `missing`, so the caller can bind the whole list and test once
// at the end.
template <class F>
bool bind(void* lib, const char* name, F& into, std::string& missing) {
  into = reinterpret_cast<F>(::dlsym(lib, name));
  if (!into && missing.empty()) missing = name;
  return into != nullptr;
}

// Opened once; the library stays loaded for the life of the process.
const Loaded& library() {
  // A function-local static is initialised once even when several threads arrive together. A
  // failed load is remembered too: later calls return the same error without trying again.
  static const Loaded loaded = [] {
    Loaded out;
    const std::string path = speech_library_path();
    // RTLD_NOW resolves the library's own undefined symbols here, so a broken dependency shows up
    // as a load error instead of at some later call. RTLD_LOCAL keeps its symbols from being used
    // by libraries loaded afterwards.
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
    // A library lacking even one function is refused as a whole, so no caller has to test single
    // pointers for null.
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
  if (!json_text) return std::nullopt;
  std::optional<json> j = parse_json_capped(json_text);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("text");
  if (it == j->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One audio stream of a recognizer. The destructor body destroys the stream first; `recognizer_`
// is released after it, so the library never sees a stream whose recognizer is already gone.
class SherpaStream final : public SpeechStream {
 public:
  SherpaStream(const Api& api, std::shared_ptr<const void> recognizer, const void* stream)
      : api_(api), recognizer_(std::move(recognizer)), stream_(stream) {}
  ~SherpaStream() override { api_.destroy_stream(stream_); }

  void accept(int rate, const float* samples, std::size_t count) override {
    api_.accept_waveform(stream_, rate, samples, static_cast<std::int32_t>(count));
  }
  void input_finished() override { api_.input_finished(stream_); }
  bool ready() override { return api_.is_ready(recognizer_.get(), stream_) == 1; }
  void decode() override { api_.decode(recognizer_.get(), stream_); }
  std::optional<std::string> text() override {
    // The returned text belongs to the library. It is parsed into a string of our own before being
    // handed back, and a null result is not handed back at all.
    const char* r = api_.result_json(recognizer_.get(), stream_);
    std::optional<std::string> t = text_of_result(r);
    if (r) api_.destroy_result_json(r);
    return t;
  }
  bool is_endpoint() override { return api_.is_endpoint(recognizer_.get(), stream_) == 1; }
  void reset() override { api_.reset(recognizer_.get(), stream_); }

 private:
  // Refers into the static table of library(), which outlives every stream.
  const Api& api_;
  std::shared_ptr<const void> recognizer_;  // kept alive while a stream of it lives
  const void* stream_;
};

class SherpaRecognizer final : public SpeechRecognizer {
 public:
  // The shared handle carries its own deleter with a copy of the function pointer, so the
  // recognizer is destroyed when the last holder lets go, which may be a stream that outlived this
  // object.
  SherpaRecognizer(const Api& api, const void* handle)
      : api_(api), handle_(handle, [destroy = api.destroy_recognizer](const void* h) { destroy(h); }) {}
  std::unique_ptr<SpeechStream> create_stream() override {
    const void* s = api_.create_stream(handle_.get());
    // The library gave no stream; callers must test for null.
    if (!s) return nullptr;
    return std::make_unique<SherpaStream>(api_, handle_, s);
  }

 private:
  const Api& api_;
  std::shared_ptr<const void> handle_;
};

#ifdef VANTREL_TEST_BUILD
// The scripted recogniser of tests: speech is a 10 ms block whose RMS reaches 0.0056, a word is
// every 0.4 s of it, and an utterance ends after `pause` seconds without speech.
class FakeStream final : public SpeechStream {
 public:
  explicit FakeStream(float pause) : pause_(pause) {}
  void accept(int rate, const float* samples, std::size_t count) override {
    if (rate <= 0) return;
    // Samples per 10 ms block, for example 160 at 16000 Hz. A block left incomplete by one call is
    // carried on by the next through `sum_` and `in_block_`.
    const std::size_t block = static_cast<std::size_t>(rate) / 100;
    for (std::size_t i = 0; i < count; ++i) {
      sum_ += static_cast<double>(samples[i]) * samples[i];
      if (++in_block_ < block) continue;
      const bool speech = std::sqrt(sum_ / static_cast<double>(block)) >= 0.0056;
      sum_ = 0;
      in_block_ = 0;
      if (speech) {
        speech_s_ += 0.01;
        // Any speech block restarts the pause, so only unbroken quiet counts toward the endpoint.
        quiet_s_ = 0;
      } else {
        quiet_s_ += 0.01;
      }
    }
    pending_ = count > 0;
  }
  void input_finished() override { pending_ = true; }
  bool ready() override { return pending_; }
  void decode() override { pending_ = false; }
  std::optional<std::string> text() override {
    static const char* kWords[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "GOLF", "HOTEL"};
    std::string out;
    // The small addend makes up for rounding in the repeated 0.01 steps, so 0.8 s counts as two
    // words even if the sum lands just below. With 0.9 s of speech in the second utterance
    // (`utterance_` is 1) the text is "BRAVO CHARLIE".
    const int words = static_cast<int>(speech_s_ / 0.4 + 1e-9);
    for (int w = 0; w < words; ++w) {
      if (w) out += ' ';
      out += kWords[(utterance_ + w) % 8];
    }
    return out;
  }
  // Quiet alone never ends an utterance: at least one word's worth of speech must have come first.
  bool is_endpoint() override { return speech_s_ >= 0.4 - 1e-9 && quiet_s_ >= pause_ - 1e-9; }
  void reset() override {
    // Moves the starting word on by one, so successive utterances can be told apart in tests.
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

class FakeRecognizer final : public SpeechRecognizer {
 public:
  explicit FakeRecognizer(float pause) : pause_(pause) {}
  std::unique_ptr<SpeechStream> create_stream() override { return std::make_unique<FakeStream>(pause_); }

 private:
  float pause_;
};

// Only the exact value "fake" switches the scripted recognizer on; an unset variable leaves the
// real one in use.
bool fake_speech() {
  const char* v = std::getenv("VANTREL_TEST_SPEECH");
  return v && std::string(v) == "fake";
}
#endif

}  // namespace

// library() asks for this once, at its first call. Without an override the library is looked for
// in "speech" beside the executable, not in the working directory.
std::string speech_library_path() {
  std::lock_guard<std::mutex> lock(g_path_mu);
  if (!g_path_override.empty()) return g_path_override;
  return exe_dir() + "/speech/libsherpa-onnx-c-api.so";
}

// An empty path removes the override and brings back the default place.
void set_speech_library_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_path_mu);
  g_path_override = path;
}

// Separates two failures: LibraryMissing carries the loader's message or the missing symbol's
// name, while Refused means that the library loaded but returned no recognizer for this
// configuration.
Result<std::shared_ptr<SpeechRecognizer>, RecognizerError> create_speech_recognizer(const RecognizerFiles& files) {
#ifdef VANTREL_TEST_BUILD
  if (fake_speech()) return std::shared_ptr<SpeechRecognizer>(std::make_shared<FakeRecognizer>(files.rule2_min_trailing_silence));
#endif
  const Loaded& lib = library();
  if (!lib.api) return err(RecognizerError{RecognizerError::Kind::LibraryMissing, lib.error});
  // Zeroing matters: whatever is not set below, such as rules 1 and 3 of the endpoint, stays null
  // or 0 and so takes the library's default.
  SherpaOnlineRecognizerConfig c{};
  c.feat_config = {16000, 80};
  // The pointers borrow the strings of `files`, which stay valid until the create call below has
  // returned.
  c.model_config.transducer = {files.encoder.c_str(), files.decoder.c_str(), files.joiner.c_str()};
  c.model_config.tokens = files.tokens.c_str();
  c.model_config.num_threads = 4;
  c.model_config.provider = "cpu";
  c.model_config.debug = files.debug ? 1 : 0;
  c.decoding_method = "modified_beam_search";
  c.max_active_paths = 4;
  c.enable_endpoint = 1;
  c.rule2_min_trailing_silence = files.rule2_min_trailing_silence;
  c.ctc_fst_decoder_config.max_active = 4;
  const void* handle = lib.api->create_recognizer(&c);
  if (!handle) return err(RecognizerError{RecognizerError::Kind::Refused, ""});
  return std::shared_ptr<SpeechRecognizer>(std::make_shared<SherpaRecognizer>(*lib.api, handle));
}

}  // namespace vantrel
