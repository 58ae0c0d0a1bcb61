#pragma once
// One reading, from a voice the package check found usable to the end of its playback: the
// speaker held open, the private speech file, one synthesis at a time with the loaded
// synthesiser, the file written and checked, the playback, and the file deleted on every path.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "host/answer.h"
#include "host/app.h"
#include "voice/sherpa.h"

namespace vantrel {

inline constexpr std::size_t kSpeechTextCap = 16384;  // bytes of UTF-8 after shaping

// What `speak_text` hands to the request's thread.
struct QueuedSpeech {
  AppHandle* app = nullptr;
  std::uint64_t request_id = 0;
  std::string selection_id;  // trimmed
  std::string text;          // shaped
  float speed = 1.0f;
  std::uint8_t volume = 100;  // at most 100
};

// The voice a verified package offers: its id and speaker, the package's files and fingerprint.
struct SpeechVoice {
  std::string voice_id;
  int speaker_id = 0;
  SynthesizerFiles files;
  std::string fingerprint;
};

// NUL characters become spaces, then white space is trimmed at both ends.
std::string shape_speech_text(const std::string& text);
// 1 to 96 bytes of A-Z, a-z, 0-9, ".", "-" and "_".
bool speech_voice_id_valid(const std::string& id);

// "{local app data}/speech-temp/utterance-{pid}-{request}.wav", the folder made and checked,
// an old file of that name deleted; the refusal is "neural_voice_temp_unavailable".
Result<std::string, std::string> prepare_speech_file(std::uint64_t request_id);
// The synthesised mono samples as 16-bit PCM at `volume` per cent; false on any failure.
bool write_speech_wav(const std::string& path, const std::vector<float>& samples, int sample_rate, std::uint8_t volume);

// The reading from the speaker's arming on; every state it sends goes only to a current request.
void speak_with_voice(const QueuedSpeech& q, const SpeechVoice& voice);
// How many syntheses have run in this process: a short text heard again (a voice's audition)
// is played from memory instead. Tests read it.
std::uint64_t speech_syntheses_run();
// Drops the remembered short utterances (the package was replaced or removed).
void forget_remembered_speech();

// The request's thread: the voice and its proven package, then `speak_with_voice`.
void run_speech_request(const QueuedSpeech& q);

namespace speech_commands {
// Checks a reading's request, makes every older one stale and starts this one's thread.
void speak_text(AppHandle& app, const json& args, Resolver resolve);
// Makes every reading stale, stops the playback and sends "stopped"; answers null.
void speech_stop(AppHandle& app, const json& args, Resolver resolve);
}  // namespace speech_commands

}  // namespace vantrel
