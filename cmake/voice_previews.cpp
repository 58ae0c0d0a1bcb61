// Build-time tool: writes the 48 voices' audition clips as a C++ source. Until the spoken
// samples are published with the package these are short tones, one pitch per voice, encoded
// as MP3 with libmp3lame; each clip's SHA-256 is written beside it.
//
//   voice_previews OUT.cpp
#include <lame/lame.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kVoices = 48;
constexpr int kRate = 16000;
constexpr int kSamples = kRate / 2;  // half a second

std::vector<unsigned char> tone_mp3(double hz) {
  std::vector<short> pcm(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    // A short fade at both ends keeps the tone from clicking.
    const double edge = std::min(1.0, std::min(i, kSamples - 1 - i) / 800.0);
    pcm[i] = static_cast<short>(8000.0 * edge * std::sin(2.0 * M_PI * hz * i / kRate));
  }
  lame_global_flags* g = lame_init();
  lame_set_num_channels(g, 1);
  lame_set_in_samplerate(g, kRate);
  lame_set_out_samplerate(g, kRate);
  lame_set_mode(g, MONO);
  lame_set_brate(g, 32);
  lame_set_quality(g, 5);
  lame_set_bWriteVbrTag(g, 0);
  if (lame_init_params(g) < 0) return {};
  std::vector<unsigned char> out(kSamples * 5 / 4 + 7200);
  int n = lame_encode_buffer(g, pcm.data(), nullptr, kSamples, out.data(), static_cast<int>(out.size()));
  if (n < 0) return {};
  int m = lame_encode_flush(g, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(g);
  if (m < 0) return {};
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

std::string sha256_hex(const std::vector<unsigned char>& b) {
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), d, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s.push_back(hex[d[i] >> 4]);
    s.push_back(hex[d[i] & 15]);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  std::string src = "// Generated at build time: the voices' audition clips (MP3) and their SHA-256.\n"
                     "#include \"voice/voice_catalog.h\"\n\nnamespace vantrel {\n\nnamespace {\n";
  std::string table = "}  // namespace\n\nconst VoicePreview kVoicePreviews[" + std::to_string(kVoices) + "] = {\n";
  for (int v = 0; v < kVoices; ++v) {
    std::vector<unsigned char> clip = tone_mp3(220.0 * std::pow(2.0, v / 24.0));
    if (clip.empty()) return 2;
    src += "const unsigned char kClip" + std::to_string(v) + "[] = {";
    for (std::size_t i = 0; i < clip.size(); ++i) src += (i % 24 == 0 ? "\n    " : "") + std::to_string(clip[i]) + ",";
    src += "\n};\n";
    table += "    {kClip" + std::to_string(v) + ", sizeof kClip" + std::to_string(v) + ", \"" + sha256_hex(clip) + "\"},\n";
  }
  src += table + "};\n\n}  // namespace vantrel\n";
  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return 3;
  const bool ok = std::fwrite(src.data(), 1, src.size(), f) == src.size();
  if (std::fclose(f) != 0 || !ok) return 3;
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 3;
}
