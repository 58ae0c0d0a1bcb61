// Hostile bytes against the two WAV readers, built with AddressSanitizer and
// UndefinedBehaviorSanitizer: any read past a buffer, overflow or misaligned access ends the
// run with the sanitizer's report. Inputs are mutations of well-formed files (bytes flipped,
// sizes rewritten, chunks cut, duplicated and spliced), from a fixed seed so a failure repeats;
// the failing input is printed in hexadecimal.
//
//   wav_fuzz [iterations] [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "voice/clip_wav.h"
#include "voice/speech_check.h"

namespace {

// Low byte first, as RIFF stores its numbers: 0xFFFE becomes the bytes FE FF.
std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// Builds one well-formed file as a seed: fmt, then a LIST chunk, then data. For wav(1, 2, 48000,
// 16, 96) the byte rate comes to 48000 * 2 * 16 / 8 = 192000 and the block size to 4.
std::string wav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::size_t bytes,
                bool extensible = false) {
  std::string fmt = le16(extensible ? 0xFFFE : tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                    le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(bits);
  // The real tag moves into the first two bytes of the 16-byte sub-format and 14 filler bytes
  // complete it. The extension is 22 bytes behind its own length field, so fmt grows from 16 to 40
  // bytes.
  if (extensible) fmt += le16(22) + le16(bits) + le32(3) + le16(tag) + std::string(14, '\x10');
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 37 + 11);
  // The LIST body is 3 bytes, so a zero byte pads it to an even offset without being counted in
  // its size. A reader that forgets the padding misses the data chunk.
  std::string body = "WAVEfmt " + le32(static_cast<std::uint32_t>(fmt.size())) + fmt + "LIST" + le32(3) + "abc" +
                     std::string(1, '\0') + "data" + le32(static_cast<std::uint32_t>(bytes)) + data;
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// Applies one to four changes, each on the result of the one before, so damage can pile up in one
// input.
std::string mutate(std::string s, std::mt19937_64& rng) {
  // Gives an index in 0..n-1, and 0 for n == 0, which keeps the modulo away from zero.
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 7) {
      case 0:  // a byte changed
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:  // cut short
        s.resize(pick(s.size() + 1));
        break;
      case 2: {  // a 32-bit size rewritten to something extreme
        static const std::uint32_t sizes[] = {0, 1, 2, 3, 7, 8, 15, 16, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
        if (s.size() >= 4) {
          // The last start that leaves four bytes is size - 4, hence size - 3 choices. The guard
          // above keeps that subtraction from wrapping.
          const std::size_t at = pick(s.size() - 3);
          // The 12 has to match the length of the table above.
          s.replace(at, 4, le32(sizes[rng() % 12]));
        }
        break;
      }
      case 3: {  // a stretch duplicated
        const std::size_t at = pick(s.size() + 1), n = pick(64);
        // Both at == size and a stretch running past the end are fine, since substr shortens what
        // it copies.
        s.insert(at, s.substr(at, n));
        break;
      }
      case 4: {  // a chunk header spliced in
        static const char* ids[] = {"fmt ", "data", "LIST", "RIFF"};
        // The header claims 0 to 63 bytes but brings none, so whatever follows it is taken as its
        // body.
        s.insert(pick(s.size() + 1), std::string(ids[rng() % 4]) + le32(static_cast<std::uint32_t>(rng() % 64)));
        break;
      }
      case 5:  // a stretch removed
        if (!s.empty()) {
          const std::size_t at = pick(s.size());
          s.erase(at, pick(32));
        }
        break;
      default:  // random tail
        for (std::size_t n = pick(16); n > 0; --n) s += static_cast<char>(rng());
    }
  }
  return s;
}

void print_hex(const std::string& s) {
  // The unsigned loop variable keeps bytes above 0x7F at two digits instead of sign-extending
  // them.
  for (unsigned char c : s) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261213;
  // The last seed passes its length of 12, because a plain literal would end at the first zero
  // byte. The 33-byte one has an odd data size with no padding behind it.
  const std::vector<std::string> seeds = {
      wav(1, 1, 24000, 16, 64), wav(1, 2, 48000, 16, 96),
      wav(1, 1, 8000, 8, 33),   wav(1, 2, 44100, 24, 60),
      wav(3, 1, 16000, 32, 40), wav(3, 2, 22050, 32, 48, true),
      wav(1, 1, 8000, 32, 8),   std::string("RIFF\0\0\0\0WAVE", 12),
  };
  std::mt19937_64 rng(seed);
  long accepted_clip = 0, accepted_speech = 0;
  for (long i = 0; i < iterations; ++i) {
    const std::string input = mutate(seeds[static_cast<std::size_t>(rng() % seeds.size())], rng);
    auto clip = vantrel::parse_wav(input);
    if (clip.ok()) {
      ++accepted_clip;
      const std::vector<float> mono = vantrel::wav_to_mono(clip.value());
      const std::size_t c = clip->channels;
      // Channels are tested for zero before they divide. The division rounds up, so a last partial
      // frame counts: 5 samples in 2 channels need (5 + 1) / 2 = 3 mono values.
      if (clip->sample_rate == 0 || c == 0 || mono.size() != (clip->samples.size() + c - 1) / c) {
        std::fprintf(stderr, "parse_wav answered an impossible shape for:\n");
        print_hex(input);
        return 1;
      }
    }
    auto speech = vantrel::verify_speech_bytes(input);
    if (speech.ok()) {
      ++accepted_speech;
      const std::size_t c = speech->channels;
      // Stricter than the clip check above: one or two channels, at least one sample, and whole
      // frames.
      if ((c != 1 && c != 2) || speech->sample_rate == 0 || speech->samples.empty() ||
          speech->samples.size() % c != 0) {
        std::fprintf(stderr, "verify_speech_bytes accepted an impossible shape for:\n");
        print_hex(input);
        return 1;
      }
    } else if (speech.error() != "neural_voice_output_invalid" && speech.error() != "neural_voice_output_unsupported") {
      std::fprintf(stderr, "verify_speech_bytes answered %s for:\n", speech.error().c_str());
      print_hex(input);
      return 1;
    }
  }
  std::printf("%ld inputs, %ld read as clips, %ld passed as speech\n", iterations, accepted_clip, accepted_speech);
  return 0;
}
