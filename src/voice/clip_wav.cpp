#include "voice/clip_wav.h"

#include <cmath>
#include <cstring>

namespace vantrel {

namespace {

void put_u16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// A "fmt " field is read only when all its bytes lie inside the file.
std::uint16_t field_u16(std::string_view b, std::size_t at, std::uint16_t absent) {
  return at <= b.size() && b.size() - at >= 2 ? u16_at(b, at) : absent;
}

}  // namespace

std::int16_t clip_sample_i16(float x) {
  if (!std::isfinite(x)) return 0;
  const float c = x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x;
  const long v = std::lround(static_cast<double>(c) * 32767.0);
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

std::string mono_pcm16_wav(std::size_t n, std::uint32_t sample_rate) {
  std::string out(44 + 2 * n, '\0');
  std::memcpy(out.data(), "RIFF", 4);
  put_u32(out, 4, static_cast<std::uint32_t>(36 + 2 * n));
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put_u32(out, 16, 16);
  put_u16(out, 20, 1);
  put_u16(out, 22, 1);
  put_u32(out, 24, sample_rate);
  put_u32(out, 28, sample_rate * 2);
  put_u16(out, 32, 2);
  put_u16(out, 34, 16);
  std::memcpy(out.data() + 36, "data", 4);
  put_u32(out, 40, static_cast<std::uint32_t>(2 * n));
  return out;
}

void put_pcm16(std::string& wav, std::size_t index, std::int16_t sample) {
  put_u16(wav, 44 + 2 * index, static_cast<std::uint16_t>(sample));
}

std::string write_clip_wav(const std::vector<float>& samples, std::uint32_t sample_rate) {
  std::string out = mono_pcm16_wav(samples.size(), sample_rate);
  for (std::size_t i = 0; i < samples.size(); ++i) put_pcm16(out, i, clip_sample_i16(samples[i]));
  return out;
}

std::optional<std::uint32_t> read_u32_le(std::string_view b, std::size_t offset) {
  if (offset > b.size() || b.size() - offset < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[offset + static_cast<std::size_t>(i)]);
  return v;
}

std::vector<float> pcm_u8_to_f32(std::string_view data) {
  std::vector<float> out(data.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    out[i] = (static_cast<float>(static_cast<unsigned char>(data[i])) - 128.0f) / 128.0f;
  return out;
}

std::vector<float> pcm_i16_to_f32(std::string_view data) {
  std::vector<float> out(data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(static_cast<std::int16_t>(u16_at(data, 2 * i))) / 32768.0f;
  return out;
}

std::vector<float> pcm_i24_to_f32(std::string_view data) {
  std::vector<float> out(data.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + 3 * i);
    std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    if (p[2] & 0x80) v -= 1 << 24;
    out[i] = static_cast<float>(v) / 8388608.0f;
  }
  return out;
}

std::vector<float> pcm_f32_samples(std::string_view data) {
  std::vector<float> out(data.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), data.data(), out.size() * 4);
  return out;
}

Result<ClipWav, std::string> parse_wav(std::string_view b) {
  const std::size_t len = b.size();
  if (len < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return err(std::string("that file is not a WAV, so it could not be read as audio"));
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::optional<std::string_view> data;
  std::size_t at = 12;
  while (at <= len && len - at >= 8) {
    const std::string_view id = b.substr(at, 4);
    const std::uint32_t size = *read_u32_le(b, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      tag = field_u16(b, body, 0);
      channels = field_u16(b, body + 2, 0);
      rate = read_u32_le(b, body + 4).value_or(0);
      bits = field_u16(b, body + 14, 0);
      if (tag == 0xFFFE) tag = field_u16(b, body + 24, 1);
    } else if (id == "data") {
      const std::size_t end = len - body < size ? len : body + size;
      data = b.substr(body, end - body);
    }
    const std::uint64_t next = static_cast<std::uint64_t>(body) + size + (size & 1);
    if (next > len) break;
    at = static_cast<std::size_t>(next);
  }
  if (!data) return err(std::string("that WAV has no audio in it"));
  if (channels == 0 || rate == 0) return err(std::string("that WAV does not say what shape its audio is"));
  ClipWav out;
  out.sample_rate = rate;
  out.channels = channels;
  if (tag == 1 && bits == 8) {
    out.samples = pcm_u8_to_f32(*data);
  } else if (tag == 1 && bits == 16) {
    out.samples = pcm_i16_to_f32(*data);
  } else if (tag == 1 && bits == 24) {
    out.samples = pcm_i24_to_f32(*data);
  } else if (tag == 3 && bits == 32) {
    out.samples = pcm_f32_samples(*data);
  } else {
    return err("that WAV is " + std::to_string(bits) + "-bit format " + std::to_string(tag) +
               ", which this build does not read");
  }
  return out;
}

std::vector<float> wav_to_mono(const ClipWav& wav) {
  if (wav.channels < 2) return wav.samples;
  const std::size_t c = wav.channels, n = wav.samples.size();
  std::vector<float> out;
  out.reserve((n + c - 1) / c);
  for (std::size_t at = 0; at < n; at += c) {
    const std::size_t group = n - at < c ? n - at : c;
    float sum = 0.0f;
    for (std::size_t k = 0; k < group; ++k) sum += wav.samples[at + k];
    out.push_back(sum / static_cast<float>(group));
  }
  return out;
}

}  // namespace vantrel
