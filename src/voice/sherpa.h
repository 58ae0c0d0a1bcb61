#pragma once
// The speech library: its streaming recogniser, opened with dlopen at first use from "speech"
// beside the executable (the build puts the library there). No header ships with the library:
// the structures it takes are declared in sherpa.cpp, field by field, and proven against the
// library by the speech probe's tests.
//
// The library ends the process on a model file that is not a valid ONNX file (an exception
// thrown through its C functions) and on a valid one of another kind (a crash or an exit), so
// only folders proven in this run reach it, and each set of files is loaded first in a child
// of ours (speech_load_check.h) before the app loads it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "voice/kokoro.h"

namespace vantrel {

// One utterance's decoding state. Used by one thread at a time.
class SpeechStream {
 public:
  virtual ~SpeechStream() = default;
  virtual void accept(int sample_rate, const float* samples, std::size_t count) = 0;
  virtual void input_finished() = 0;
  virtual bool ready() = 0;
  virtual void decode() = 0;
  // The recognised text so far; nothing when the result cannot be read.
  virtual std::optional<std::string> text() = 0;
  virtual bool is_endpoint() = 0;
  virtual void reset() = 0;
};

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  // Nothing when the library gives no stream.
  virtual std::unique_ptr<SpeechStream> create_stream() = 0;
};

struct RecognizerFiles {
  std::string encoder, decoder, joiner, tokens;
  float rule2_min_trailing_silence = 1.2f;  // seconds of pause that end an utterance
  bool debug = false;                       // the library prints its whole configuration
};

// Why no recogniser came: the library could not be opened, or it answered no recogniser.
struct RecognizerError {
  enum class Kind { LibraryMissing, Refused } kind;
  std::string detail;  // LibraryMissing: the loader's words
};

// Builds the streaming recogniser once its load check took the files. In test builds
// VANTREL_TEST_SPEECH=fake gives a scripted recogniser that never opens the files: one word per
// 0.4 s of speech-level audio, an endpoint once the pause after speech is as long as the
// configured trailing silence.
Result<std::shared_ptr<SpeechRecognizer>, RecognizerError> create_speech_recognizer(const RecognizerFiles& files);
// Tests: the most scripted recognisers alive at one time since the last call (which starts the
// count again); always 0 outside the test build.
int most_fake_recognizers_at_once();

// The offline synthesiser of the Kokoro voice package: every path of the package's files.
struct SynthesizerFiles {
  std::string model, voices, tokens, data_dir, dict_dir, lexicon;
  int num_threads = 2;
  bool debug = false;  // the library prints its whole configuration
};

// What one synthesis gave: mono samples and their rate.
struct GeneratedSpeech {
  std::vector<float> samples;
  int sample_rate = 0;
};

class OfflineSynthesizer : public SpeechSynthesizer {
 public:
  // Nothing when the library gives no audio. `go_on` is asked at each of the library's progress
  // calls; answering false ends the synthesis early.
  virtual std::optional<GeneratedSpeech> generate(const std::string& text, int speaker, float speed,
                                                  const std::function<bool()>& go_on) = 0;
};

// Builds the synthesiser once its load check took the files. In test builds
// VANTREL_TEST_SPEECH=fake gives one that never opens the files: a 440 Hz tone at 24,000 Hz,
// 60 ms per character of text, made in 100 ms pieces with a progress call after each.
Result<std::unique_ptr<OfflineSynthesizer>, RecognizerError> create_speech_synthesizer(const SynthesizerFiles& files);

// The load check's child: builds and drops the recogniser or synthesiser in this very process,
// unchecked, and answers whether the library took the files.
Result<Unit, RecognizerError> load_speech_files_here(const RecognizerFiles& files);
Result<Unit, RecognizerError> load_speech_files_here(const SynthesizerFiles& files);

// Where the library is opened from: "speech/libsherpa-onnx-c-api.so" beside the executable.
std::string speech_library_path();
// Tests whose binary lives elsewhere name the file (before the first use).
void set_speech_library_path(const std::string& path);

}  // namespace vantrel
