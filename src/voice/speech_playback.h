#pragma once
// Reading a synthesised reply out loud: the check of the WAV file the synthesiser wrote, the
// choice of speaker, and an output stream whose data callback resamples the reply to the
// device's rate with a fixed-point cursor, in any of the six sample formats served.
//
// The data callback runs on the device layer's stream thread: it allocates nothing, takes no
// lock and never blocks; it only moves the cursor and raises the job's flags.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "host/app.h"
#include "platform/audio.h"
#include "voice/kokoro.h"
#include "voice/speech_check.h"

namespace vantrel {

// The six sample formats served, and each one's silence.
bool playback_format_served(platform::SampleFormat f);
void fill_silence(platform::SampleFormat f, void* out, std::size_t count);

struct SpeakerChoice {
  std::string device, name;
  platform::AudioConfig config;
  bool substituted = false;
};
// A named speaker when present, else the system default (`substituted` when a name was asked).
Result<SpeakerChoice, std::string> choose_speaker(const std::optional<std::string>& name);

// The data callback's own record.
struct PlaybackCursor {
  std::shared_ptr<const std::vector<std::int16_t>> samples;
  std::uint16_t source_channels = 1;
  std::uint64_t frames = 0;
  std::uint64_t position = 0;  // 32.32 fixed point, in source frames
  std::uint64_t step = 0;      // floor(source rate × 2^32 / output rate)
  std::uint64_t tail_frames = 0;
  std::uint64_t tail_limit = 0;  // output frames in 150 ms
  std::uint16_t output_channels = 1;
  platform::SampleFormat format = platform::SampleFormat::F32;
  std::shared_ptr<SpeechJob> job;
};
PlaybackCursor make_playback_cursor(const VerifiedSpeech& speech, const platform::AudioConfig& output,
                                    std::shared_ptr<SpeechJob> job);
// Fills `count` interleaved samples of the cursor's format (one data callback).
void fill_playback(PlaybackCursor& cursor, void* out, std::size_t count);

struct SpeechPlayback {
  std::unique_ptr<platform::AudioStream> stream;  // built, not started
  std::string name;
  bool substituted = false;
};
Result<SpeechPlayback, std::string> start_speech_playback(const VerifiedSpeech& speech, std::shared_ptr<SpeechJob> job);

// True once the device called back; false on a failure, a cancel or the time-out.
bool await_playback_start(SpeechJob& job, std::chrono::milliseconds limit = std::chrono::seconds(5));

// The whole playback of one request: "playing", then "finished" or an error, or nothing once
// the request is stale.
void run_speech_playback(AppHandle& app, const VerifiedSpeech& speech, std::uint64_t request_id,
                         const std::string& selection_id, const std::string& voice_id);

}  // namespace vantrel
