// Test-only: builds the speech library's streaming recogniser through the app's own
// declarations, from four model paths, and says what came of it. The library writes its own
// complaints (the path it was given, per field) to standard error; tests read them there.
//
//   speech_probe LIBRARY ENCODER DECODER JOINER TOKENS [--debug]
//   speech_probe --tts LIBRARY MODEL VOICES TOKENS DATA_DIR DICT_DIR LEXICON [--debug]
//
// The second form builds the offline synthesiser from the Kokoro package's paths. Both go
// through the app's load check first, as the app's loads do (the check's child is this program).
// Prints "created", "refused" or "library missing: {why}"; exit code 0 unless the usage is wrong.
#include <cstdio>
#include <string>

#include "app/child_roles.h"
#include "voice/sherpa.h"

namespace {

template <class Made>
int report(const Made& made) {
  if (made.ok())
    std::printf("created\n");
  else if (made.error().kind == vantrel::RecognizerError::Kind::Refused)
    std::printf("refused\n");
  else
    std::printf("library missing: %s\n", made.error().detail.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> code = vantrel::run_child_role(argc, argv)) return *code;
  if (argc > 1 && std::string(argv[1]) == "--tts") {
    if (argc < 9) {
      std::fprintf(stderr,
                   "usage: speech_probe --tts LIBRARY MODEL VOICES TOKENS DATA_DIR DICT_DIR LEXICON [--debug]\n");
      return 1;
    }
    vantrel::set_speech_library_path(argv[2]);
    vantrel::SynthesizerFiles files{argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]};
    files.debug = argc > 9 && std::string(argv[9]) == "--debug";
    return report(vantrel::create_speech_synthesizer(files));
  }
  if (argc < 6) {
    std::fprintf(stderr, "usage: speech_probe LIBRARY ENCODER DECODER JOINER TOKENS [--debug]\n");
    return 1;
  }
  vantrel::set_speech_library_path(argv[1]);
  vantrel::RecognizerFiles files{argv[2], argv[3], argv[4], argv[5]};
  files.debug = argc > 6 && std::string(argv[6]) == "--debug";
  return report(vantrel::create_speech_recognizer(files));
}
