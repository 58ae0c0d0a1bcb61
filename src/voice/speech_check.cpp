/*
 * Turns the bytes of a WAV file into samples, or into one of two error codes. It checks the RIFF
 * header, walks the chunks to find one format and one data chunk, then judges the format fields
 * and copies the samples out. Structure is judged before format, so a broken file is reported as
 * invalid even if its format is also unsupported.
 */
#include "voice/speech_check.h"

#include <optional>

namespace vantrel {

namespace {

constexpr const char* kInvalid = "neural_voice_output_invalid";
constexpr const char* kUnsupported = "neural_voice_output_unsupported";

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

}  // namespace

Result<VerifiedSpeech, std::string> verify_speech_bytes(std::string_view b) {
  const std::size_t len = b.size();
  // 44 bytes is the least that fits: 12 of header, 8 + 16 of format chunk and 8 of data chunk
  // header. The sum is made in 64 bits so that a huge size field cannot wrap round to match.
  if (len < 44 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE" ||
      static_cast<std::uint64_t>(u32_at(b, 4)) + 8 != len)
    return err(std::string(kInvalid));
  std::optional<std::size_t> fmt, data;
  std::uint32_t data_size = 0;
  if (u32_at(b, 4) >= 12) {
    std::size_t at = 12;
    while (len - at >= 8) {
      const std::string_view id = b.substr(at, 4);
      const std::uint32_t size = u32_at(b, at + 4);
      const std::size_t body = at + 8;
      // Compared with what is left rather than added to body, so the sum cannot overflow; later
      // reads inside the chunk rely on this.
      if (size > len - body) return err(std::string(kInvalid));
      if (id == "fmt ") {
        if (fmt || size < 16) return err(std::string(kInvalid));
        fmt = body;
      } else if (id == "data") {
        if (data) return err(std::string(kInvalid));
        data = body;
        data_size = size;
      }
      // Chunks of odd size are followed by a pad byte: a size of 5 moves on by 6.
      const std::uint64_t next = static_cast<std::uint64_t>(body) + size + (size & 1);
      if (next >= len) break;
      at = static_cast<std::size_t>(next);
    }
  }
  if (!fmt || !data) return err(std::string(kInvalid));
  const std::uint16_t tag = u16_at(b, *fmt), channels = u16_at(b, *fmt + 2);
  const std::uint32_t rate = u32_at(b, *fmt + 4), byte_rate = u32_at(b, *fmt + 8);
  const std::uint16_t align = u16_at(b, *fmt + 12), bits = u16_at(b, *fmt + 14);
  const std::uint64_t frame_bytes = std::uint64_t{channels} * 2;
  if (frame_bytes > 0xFFFF || std::uint64_t{rate} * frame_bytes > 0xFFFFFFFFu) return err(std::string(kInvalid));
  // The order matters: align is known to equal 2 or 4 by the time it divides data_size, so a zero
  // align is refused before the remainder is taken.
  if (tag != 1 || (channels != 1 && channels != 2) || data_size == 0 || rate == 0 || bits != 16 ||
      align != frame_bytes || byte_rate != std::uint64_t{rate} * align || data_size % align != 0)
    return err(std::string(kUnsupported));
  VerifiedSpeech out;
  out.sample_rate = rate;
  out.channels = channels;
  out.samples.resize(data_size / 2);
  for (std::size_t i = 0; i < out.samples.size(); ++i)
    out.samples[i] = static_cast<std::int16_t>(u16_at(b, *data + 2 * i));
  return out;
}

}  // namespace vantrel
