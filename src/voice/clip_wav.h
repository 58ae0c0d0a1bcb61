#pragma once
// Voice-note audio as bytes: the recorder's 16-bit mono WAV, the reader of plain PCM and float
// WAV files that transcription and the MP3 export share, and the mix down to one channel.
// Pure functions over memory: no files, no devices, no locks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantrel {

// Samples interleaved frame by frame as the file holds them; rate and channels never 0.
struct ClipWav {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The 44-byte header of `samples` mono 16-bit PCM samples at `sample_rate`, followed by room for
// the samples (zeros), to be filled with `put_pcm16`.
std::string mono_pcm16_wav(std::size_t samples, std::uint32_t sample_rate);
void put_pcm16(std::string& wav, std::size_t index, std::int16_t sample);

// The 44-byte header and the samples as signed 16-bit: x not finite gives 0, otherwise x is
// clamped to [-1, 1], times 32767, rounded half away from zero.
std::string write_clip_wav(const std::vector<float>& samples, std::uint32_t sample_rate);
std::int16_t clip_sample_i16(float x);

std::optional<std::uint32_t> read_u32_le(std::string_view bytes, std::size_t offset);

std::vector<float> pcm_u8_to_f32(std::string_view data);
std::vector<float> pcm_i16_to_f32(std::string_view data);
std::vector<float> pcm_i24_to_f32(std::string_view data);
std::vector<float> pcm_f32_samples(std::string_view data);

// The reader: RIFF/WAVE, the last "fmt " and the last "data" chunk; 8, 16 and 24-bit PCM and
// 32-bit float (also behind the extensible tag). The refusal is the sentence the page shows.
Result<ClipWav, std::string> parse_wav(std::string_view bytes);

// One channel: each frame's mean (a trailing short frame averaged over what it holds).
std::vector<float> wav_to_mono(const ClipWav& wav);

}  // namespace vantrel
