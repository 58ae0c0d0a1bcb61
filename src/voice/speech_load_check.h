#pragma once
// The speech library ends the whole process on model files it cannot use: it throws through its
// C functions on a file that is not ONNX (nobody catches it on its side) and crashes or exits on
// a valid ONNX file of another kind. Digests prove the files are the ones we meant, not that the
// library takes them (a damaged published file, a fixture under the test switch). So each set
// of files is first loaded in a short-lived child of ours, this same executable started under
// the name `kSpeechLoadCheckName`, and loaded in the app only once the child loaded it. The
// child dies with the thread that waits for it, and so with the app.
//
// The answer is kept for the life of the process against the stamps (size, last write, birth)
// of every path handed to the library, so the same installed files are checked once per run
// and a replaced file is checked again.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "voice/sherpa.h"

namespace vantrel {

inline constexpr const char* kSpeechLoadCheckName = "vantrel-speech-load-check";
// Loading the voice package's model takes seconds on a slow machine; a child still loading
// after this long is ended and the files refused.
inline constexpr std::chrono::seconds kSpeechLoadCheckLimit{180};

// Whether the library takes these files: the remembered answer, else the child's. LibraryMissing
// when the library cannot be opened here; Refused when the child refused, failed, crashed or
// could not be started.
Result<Unit, RecognizerError> check_speech_load(const RecognizerFiles& files);
Result<Unit, RecognizerError> check_speech_load(const SynthesizerFiles& files);

// The child's side: true when this process was started as the check (argv[0] is exactly the
// check's name); its body answers the exit code (0 loaded, 3 refused, 4 no library, 2 misuse).
bool is_speech_load_check(int argc, char** argv);
int run_speech_load_check(int argc, char** argv);

// Tests: how many children the check has started in this process.
std::uint64_t speech_load_checks_started();

}  // namespace vantrel
