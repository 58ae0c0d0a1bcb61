#pragma once
// The check of a synthesised reply's WAV file before it is played: only a well-formed RIFF file
// of 16-bit PCM, mono or stereo, passes. The bytes' check is pure; the file's read lives with playback.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantrel {

inline constexpr std::uint64_t kSpeechFileCap = 134217728;  // 128 MiB

struct VerifiedSpeech {
  std::vector<std::int16_t> samples;  // interleaved
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;  // 1 or 2
};

// The check of a whole file's bytes: "neural_voice_output_invalid" for a broken RIFF structure,
// "neural_voice_output_unsupported" for a well-formed file that is not 16-bit PCM, mono or stereo.
Result<VerifiedSpeech, std::string> verify_speech_bytes(std::string_view bytes);
// The same of a file, never following a link: "neural_voice_output_missing" when the path
// cannot be examined.
Result<VerifiedSpeech, std::string> verify_speech_output(const std::string& path);

}  // namespace vantrel
