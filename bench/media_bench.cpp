// Media store figures, each against a baseline measured in the same rounds, the two taking turns,
// the order reversed every other round; min / median / max of each and of their ratio.
//
//   media_bench store [folder] [rounds]     media_store_path of a 512 MiB video into a fresh
//                                           store against sha256sum, cp and sync of the same
//                                           file; peak memory over the memory at its start
//   media_bench pictures [folder] [rounds]  sniffing and stripping of 100 pictures (JPEG, PNG,
//                                           WebP, 0.5-8 MB) in MB/s against a plain copy of
//                                           them; pictures/s through media_store_bytes against
//                                           the least a durable content-addressed store does
//                                           (Base64 decoded, SHA-256, written durably)
//
// The folder defaults to a fresh one under $TMPDIR (or /tmp); it should sit on the disk the
// store lives on. Everything made there is removed at the end; the disk is settled before each
// measurement.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "common/base64.h"
#include "headless_app.h"
#include "host/answer.h"
#include "media/media.h"
#include "media/media_import.h"
#include "media/media_sniff.h"
#include "media/media_store.h"
#include "media/media_strip.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

void fill_random(std::string& s, std::mt19937_64& rng) {
  for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
}

int bench_store(const std::string& dir, int rounds) {
  const std::string video = dir + "/video.webm";
  {
    std::ofstream out(video, std::ios::binary);
    std::mt19937_64 rng(7);
    std::string chunk(1 << 20, '\0');
    for (int i = 0; i < 512; ++i) {
      fill_random(chunk, rng);
      if (i == 0) std::memcpy(chunk.data(), "\x1A\x45\xDF\xA3....V_VP9", 13);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  std::vector<double> growth_mib;
  const auto figures = bench::interleave(
      rounds,
      {{"media_store_path",
        [&](int round) {
          const std::string home = dir + "/home";
          MediaHost host = open_media_root(home);
          bench::settle(dir);
          bench::reset_peak_rss();
          const long idle = bench::peak_rss_kib();
          std::optional<MediaResult<StoredAsset>> stored;
          const double ms =
              bench::time_ms([&] { stored = import_media_path(&host, video, std::nullopt, std::nullopt); });
          if (!stored->ok()) {
            std::printf("store failed: %s\n", stored->error().sentence.c_str());
            std::exit(1);
          }
          if (round >= 0) growth_mib.push_back((bench::peak_rss_kib() - idle) / 1024.0);
          std::filesystem::remove_all(home);  // a fresh store each round: it keeps one copy of the same bytes
          return ms / 1000;
        }},
       // What hashing, copying and flushing the same bytes costs with the system's tools ("sync
       // FILE" flushes that file alone, as the store flushes only what it wrote).
       {"sha256sum + cp + sync",
        [&](int) {
          bench::settle(dir);
          int rc = 0;
          const double ms = bench::time_ms([&] {
            rc = std::system(("sha256sum " + video + " >/dev/null && cp " + video + " " + dir + "/copy.webm && sync " +
                              dir + "/copy.webm " + dir)
                                 .c_str());
          });
          if (rc != 0) std::exit(1);
          std::filesystem::remove(dir + "/copy.webm");
          return ms / 1000;
        }}},
      0);
  bench::print_table("media_store_path of 512 MiB (goal: ratio at most 1.5)",
                     {{"512 MiB video", figures[0], figures[1]}}, "s", "sha256sum + cp + sync");
  std::printf("peak RSS over the RSS at the start of the store: %s MiB (min / median / max; goal within 16)\n",
              bench::triple(growth_mib).c_str());
  return 0;
}

// A picture of about `size` bytes with metadata to strip: random payload inside the container.
std::string picture(int kind, std::size_t size, std::mt19937_64& rng) {
  std::string payload(size, '\0');
  fill_random(payload, rng);
  const auto be16 = [](std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
  const auto be32 = [](std::size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto le32 = [](std::size_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string exif = "Exif\0\0GPS 51.5N 0.12W" + std::string(4000, 'e');
  if (kind == 0) {  // JPEG: entropy data has no FF, as coded data carries FF only stuffed
    for (char& c : payload)
      if (c == '\xFF') c = '\x00';
    return std::string("\xFF\xD8\xFF\xE1", 4) + be16(exif.size() + 2) + exif +
           std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + payload + "\xFF\xD9";
  }
  if (kind == 1) {  // PNG
    return std::string("\x89PNG\r\n\x1A\n", 8) + be32(exif.size()) + "tEXt" + exif + "CRC!" + be32(payload.size()) +
           "IDAT" + payload + "CRC!" + be32(0) + "IEND" + "CRC!";
  }
  // WebP
  std::string chunks = "VP8X" + le32(10) + std::string("\x08", 1) + std::string(9, '\0') + "VP8 " +
                       le32(payload.size()) + payload + (payload.size() % 2 ? std::string(1, '\0') : "") + "EXIF" +
                       le32(exif.size()) + exif;
  return "RIFF" + le32(chunks.size() + 4) + "WEBP" + chunks;
}

int bench_pictures(const std::string& dir, int rounds) {
  std::mt19937_64 rng(11);
  std::vector<std::string> pictures;
  std::size_t total = 0;
  for (int i = 0; i < 100; ++i) {
    const std::size_t size = 512 * 1024 + (rng() % (7 * 1024 * 1024 + 512 * 1024));
    pictures.push_back(picture(i % 3, size, rng));
    total += pictures.back().size();
  }
  const double mb = total / 1e6;
  std::size_t stripped = 0;
  const auto strip =
      bench::interleave(rounds, {{"sniff + strip",
                                  [&](int) {
                                    stripped = 0;
                                    return mb / bench::time_ms([&] {
                                             for (const std::string& p : pictures) {
                                               (void)sniff_media_signature(std::string_view(p).substr(0, kSniffHead));
                                               if (auto s = strip_image_metadata(p)) stripped += 1;
                                             }
                                           }) *
                                           1000;
                                  }},
                                 // One copy of every picture, the least any pass over the bytes costs.
                                 {"copy", [&](int) {
                                    std::string copy;
                                    volatile char seen = 0;  // keeps the copies from being optimised away
                                    return mb / bench::time_ms([&] {
                                             for (const std::string& p : pictures) {
                                               copy.assign(p);
                                               seen = seen ^ copy[copy.size() / 2];
                                             }
                                           }) *
                                           1000;
                                  }}});
  std::printf("100 pictures, %.0f MB, %zu stripped\n", mb, stripped);
  bench::print_table("sniff + strip", {{"sniff + strip", strip[0], strip[1]}}, "MB/s", "plain copy");

  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  std::vector<std::string> texts;
  for (const std::string& p : pictures) texts.push_back(encode_base64(p));
  int refused = 0;
  const std::string least = dir + "/least";
  const auto store = bench::interleave(
      rounds, {{"media_store_bytes",
                [&](int) {
                  // A fresh store each round: it keeps one copy of the same bytes.
                  bench::HeadlessApp app;
                  app.manage<MediaHost>(std::make_shared<MediaHost>(open_media_root(dir + "/home")));
                  bench::settle(dir);
                  const double ms = bench::time_ms([&] {
                    for (const std::string& text : texts)
                      if (bench::call(app, "media_store_bytes", {{"base64", text}}).kind == Answer::Kind::Refusal)
                        ++refused;
                  });
                  std::filesystem::remove_all(dir + "/home");
                  return 100 / ms * 1000;
                }},
               {"least", [&](int) {
                  std::filesystem::create_directories(least);
                  bench::settle(dir);
                  bool ok = true;
                  const double ms = bench::time_ms([&] {
                    for (const std::string& text : texts) {
                      const auto bytes = decode_base64_strict(text);
                      ok = ok && bytes &&
                           bench::durable_replace(least, least + "/" + sha256_ref_of(*bytes).substr(7), *bytes);
                    }
                  });
                  if (!ok) std::exit(1);
                  std::filesystem::remove_all(least);
                  return 100 / ms * 1000;
                }}});
  bench::print_table("pictures through media_store_bytes, against Base64 decoded, SHA-256, written durably",
                     {{"media_store_bytes", store[0], store[1]}}, "pictures/s", "least");
  std::printf("%d refused\n", refused);
  return refused == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "store" && mode != "pictures") {
    std::fprintf(stderr, "usage: media_bench store|pictures [folder] [rounds]\n");
    return 2;
  }
  const char* given = argc > 2 && *argv[2] ? argv[2] : nullptr;
  const std::string dir = bench::scratch_folder(given, "media-bench");
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : mode == "store" ? 3 : 5;
  const int rc = mode == "store" ? bench_store(dir, rounds) : bench_pictures(dir, rounds);
  std::error_code ec;
  if (!given) std::filesystem::remove_all(dir, ec);
  return rc;
}
