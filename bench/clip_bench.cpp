// Voice-note figures, each against a baseline measured in the same rounds, the two taking
// turns, the order reversed every other round; min / median / max of each and of their ratio.
//
//   clip_bench export [folder] [rounds]   clip_export_mp3 of an 8-minute 48 kHz mono clip
//                                         against `lame -b 128` on the same WAV; the peak
//                                         memory of the export over the memory at its start
//   clip_bench playback [rounds]          the speech data callback per 10 ms buffer at 48 kHz
//                                         stereo in each of the six formats, against filling the
//                                         same buffer with silence (figures in µs)
//
// The folder defaults to a fresh one under $TMPDIR (or /tmp); everything made there is removed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "headless_app.h"
#include "media/media.h"
#include "media/media_import.h"
#include "voice/clip_wav.h"
#include "voice/speech_playback.h"

using namespace vantrel;
namespace au = vantrel::platform;

namespace {

int bench_export(const std::string& dir, int rounds) {
  std::vector<float> samples(48000 * 480);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))) +
                 0.05f * static_cast<float>(std::sin(0.0007 * static_cast<double>(i)));
  const std::string wav = write_clip_wav(samples, 48000);
  std::vector<float>().swap(samples);
  const std::string wav_path = dir + "/clip.wav";
  {
    FILE* f = std::fopen(wav_path.c_str(), "wb");
    if (!f || std::fwrite(wav.data(), 1, wav.size(), f) != wav.size()) return 1;
    std::fclose(f);
  }
  bench::HeadlessApp app;
  auto host = std::make_shared<MediaHost>(open_media_root(dir + "/store"));
  app.manage<MediaHost>(host);
  auto stored = import_media_bytes(*host, wav, std::string("audio/wav"), std::nullopt);
  if (!stored.ok()) {
    std::fprintf(stderr, "the clip could not be stored: %s\n", stored.error().sentence.c_str());
    return 1;
  }
  const std::string downloads = dir + "/home/Downloads";
  std::filesystem::create_directories(dir + "/home");
  ::setenv("HOME", (dir + "/home").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  long peak_over = 0;
  std::uint64_t bytes = 0;
  std::vector<bench::Case> cases = {
      {"clip_export_mp3",
       [&](int) {
         std::filesystem::remove_all(downloads);
         const long before = bench::peak_rss_kib();
         bench::reset_peak_rss();
         const double ms = bench::time_ms([&] {
           Answer a = bench::call(app, "clip_export_mp3", {{"assetRef", stored->core.asset_ref}, {"name", "bench"}});
           if (a.kind == Answer::Kind::Value) bytes = a.value["byteLength"].get<std::uint64_t>();
         });
         peak_over = std::max(peak_over, bench::peak_rss_kib() - before);
         return ms;
       }},
      {"lame -b 128",
       [&](int) {
         const std::string cmd = "lame --quiet -b 128 '" + wav_path + "' '" + dir + "/lame.mp3'";
         return bench::time_ms([&] {
           if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "lame failed\n");
         });
       }},
  };
  auto figures = bench::interleave(rounds, cases);
  bench::print_table("8-minute 48 kHz mono clip to MP3", {{"export", figures[0], figures[1]}}, "ms", "lame -b 128",
                     "clip_export_mp3");
  std::printf("mp3 bytes: %llu; peak memory of an export over its start: %.1f MiB (the WAV is %.1f MiB)\n",
              static_cast<unsigned long long>(bytes), static_cast<double>(peak_over) / 1024.0,
              static_cast<double>(wav.size()) / 1048576.0);
  return 0;
}

int bench_playback(int rounds) {
  const au::SampleFormat formats[] = {au::SampleFormat::I16, au::SampleFormat::I32, au::SampleFormat::U8,
                                      au::SampleFormat::U16, au::SampleFormat::F32, au::SampleFormat::F64};
  VerifiedSpeech speech;
  speech.sample_rate = 24000;
  speech.channels = 1;
  speech.samples.resize(24000 * 600);
  for (std::size_t i = 0; i < speech.samples.size(); ++i)
    speech.samples[i] = static_cast<std::int16_t>(20000 * std::sin(0.03 * static_cast<double>(i)));
  constexpr std::size_t kCount = 480 * 2;  // 10 ms at 48 kHz, stereo
  constexpr int kCalls = 2000;
  std::vector<bench::Row> rows;
  for (au::SampleFormat f : formats) {
    PlaybackCursor cursor = make_playback_cursor(speech, {2, 48000, f}, std::make_shared<SpeechJob>());
    std::vector<double> buffer(kCount);
    std::vector<bench::Case> cases = {
        {"callback",
         [&](int) {
           return bench::time_ms([&] {
                    for (int i = 0; i < kCalls; ++i) fill_playback(cursor, buffer.data(), kCount);
                  }) *
                  1000.0 / kCalls;
         }},
        {"silence",
         [&](int) {
           return bench::time_ms([&] {
                    for (int i = 0; i < kCalls; ++i) fill_silence(f, buffer.data(), kCount);
                  }) *
                  1000.0 / kCalls;
         }},
    };
    auto figures = bench::interleave(rounds, cases);
    rows.push_back({au::sample_format_name(f), figures[0], figures[1]});
  }
  bench::print_table("speech data callback per 10 ms buffer, 24 kHz mono to 48 kHz stereo", rows, "µs", "silence",
                     "callback");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "export") {
    const std::string dir = bench::scratch_folder(argc > 2 ? argv[2] : nullptr, "clip-bench");
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const int rc = bench_export(dir, rounds);
    for (const char* made : {"clip.wav", "lame.mp3", "store", "home"}) std::filesystem::remove_all(dir + "/" + made);
    if (argc <= 2) std::filesystem::remove(dir);
    return rc;
  }
  if (what == "playback") return bench_playback(argc > 2 ? std::atoi(argv[2]) : 9);
  std::fprintf(stderr, "usage: clip_bench export [folder] [rounds] | clip_bench playback [rounds]\n");
  return 2;
}
