// Unpacking the voice package: what the install pays to turn the downloaded archive into files.
//
//   voice_unpack_bench [folder] [rounds]
//
// Builds a bzip2 tar archive of the real package's shape and size (a 325 MB file of poorly
// compressible bytes, a 27 MB one and 375 small ones under one top folder: about 350 MB packed,
// 400 MB unpacked), then in rounds: the app's unpacking (every entry judged before it is written,
// every file hashed and flushed as it lands) against `tar -xjf` of the same archive into a fresh
// folder. The archive is built once and kept in the folder when one is given.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench.h"
#include "voice/voice_package_unpack.h"

using namespace vantrel;

namespace {

constexpr std::uint64_t kModel = 325630829, kVoices = 27678720, kRest = 400786089 - 325630829 - 27678720;
constexpr int kSmall = 375;

// Bytes that bzip2 shrinks little, as a model's weights: random low bits over a slow pattern.
void write_file(const std::string& path, std::uint64_t size, unsigned seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string block(1 << 20, '\0');
  unsigned x = seed;
  for (std::uint64_t left = size; left > 0;) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      x = x * 1103515245u + 12345u;
      block[i] = static_cast<char>(((x >> 16) & 0x3f) | ((i >> 12) & 0xc0));
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    std::fwrite(block.data(), 1, n, f);
    left -= n;
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const char* given = argc > 1 && std::string(argv[1]) != "-" ? argv[1] : nullptr;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string root = bench::scratch_folder(given, "vantrel-voice-unpack");
  const std::string top = "kokoro-multi-lang-v1_0";
  const std::string archive = root + "/kokoro-multi-lang-v1_0.tar.bz2";
  if (!std::filesystem::exists(archive)) {
    std::fprintf(stderr, "building the archive (a minute or two)...\n");
    const std::string src = root + "/src/" + top;
    write_file(src + "/model.onnx", kModel, 1);
    write_file(src + "/voices.bin", kVoices, 2);
    for (int i = 0; i < kSmall; ++i)
      write_file(src + (i % 3 ? "/espeak-ng-data/lang/f" : "/dict/d") + std::to_string(i),
                 i + 1 == kSmall ? kRest - (kRest / kSmall) * (kSmall - 1) : kRest / kSmall, 3 + i);
    if (std::system(("tar -cjf " + archive + " -C " + root + "/src " + top).c_str()) != 0) return 1;
    std::filesystem::remove_all(root + "/src");
  }
  const auto packed = std::filesystem::file_size(archive);
  bool failed = false;
  const std::string into = root + "/into";
  const auto fresh = [&] { std::filesystem::remove_all(into); };
  const auto figures =
      bench::interleave(rounds, {
                                    {"app",
                                     [&](int) {
                                       fresh();
                                       const double ms = bench::time_ms([&] {
                                         auto r = unpack_voice_archive(archive, into, {top, 377, 400786089}, {});
                                         if (!r.ok() || r.value().size() != 377) failed = true;
                                       });
                                       return ms;
                                     }},
                                    {"tar",
                                     [&](int) {
                                       fresh();
                                       std::filesystem::create_directories(into);
                                       return bench::time_ms([&] {
                                         if (std::system(("tar -xjf " + archive + " -C " + into).c_str()) != 0)
                                           failed = true;
                                       });
                                     }},
                                });
  fresh();
  char title[160];
  std::snprintf(title, sizeof title, "unpacking a %.0f MB bzip2 archive to 377 files, 400,786,089 bytes",
                static_cast<double>(packed) / 1e6);
  bench::print_table(title, {{"judged, hashed, flushed", figures[0], figures[1]}}, "ms", "tar -xjf", "app");
  if (failed) std::printf("an unpacking failed\n");
  if (!given) std::filesystem::remove_all(root);
  return failed ? 1 : 0;
}
