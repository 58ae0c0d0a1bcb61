// Media store figures, each against a baseline measured in the same run.
//
//   media_bench store [folder]     media_store_path of a 512 MiB video against sha256sum, cp and
//                                  sync of the same file; peak memory against idle
//   media_bench pictures [folder]  sniffing and stripping of 100 pictures (JPEG, PNG, WebP,
//                                  0.5-8 MB) in MB/s, and pictures/s through media_store_bytes
//
// The folder defaults to a fresh one under $TMPDIR (or /tmp); it should sit on the disk the
// store lives on. Everything made there is removed at the end.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "dispatch.h"
#include "media.h"
#include "media_import.h"
#include "media_sniff.h"
#include "media_strip.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Peak resident memory of this process so far, in KiB.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::string scratch(const char* given) {
  if (given) return given;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/media-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) std::exit(1);
  return buf.data();
}

void fill_random(std::string& s, std::mt19937_64& rng) {
  for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
}

class HeadlessApp final : public AppHandle {
 public:
  bool emit(std::string_view, const json&) override { return true; }
  bool eval_in_page(const std::string&) override { return false; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit_application(int) override {}
  bool restore_main_window() override { return false; }
  void* main_window_handle() override { return nullptr; }
};

Answer call(AppHandle& app, const std::string& name, const json& args) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  dispatch_command(app, name, args, [&](Answer a) {
    std::lock_guard<std::mutex> lock(mu);
    answer = std::move(a);
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return answer.has_value(); });
  return *answer;
}

int bench_store(const std::string& dir) {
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
  std::system("sync");
  const long idle = peak_rss_kib();
  // Baseline: what hashing, copying and flushing the same bytes costs with the system's tools.
  auto t = Clock::now();
  // "sync FILE" flushes that file alone, as the store flushes only what it wrote.
  int rc = std::system(("sha256sum " + video + " >/dev/null && cp " + video + " " + dir + "/copy.webm && sync " + dir +
                        "/copy.webm " + dir).c_str());
  const double baseline = seconds_since(t);
  if (rc != 0) return 1;
  std::filesystem::remove(dir + "/copy.webm");
  std::system("sync");
  MediaHost host = open_media_root(dir + "/home");
  t = Clock::now();
  auto stored = import_media_path(&host, video, std::nullopt, std::nullopt);
  const double ours = seconds_since(t);
  if (!stored.ok()) {
    std::printf("store failed: %s\n", stored.error().sentence.c_str());
    return 1;
  }
  const long peak = peak_rss_kib();
  std::printf("media_store_path of 512 MiB: %.2f s; sha256sum + cp + sync: %.2f s; ratio %.2f (goal <= 1.5)\n", ours,
              baseline, ours / baseline);
  std::printf("peak RSS: idle %.1f MiB, after the store %.1f MiB (+%.1f MiB; goal within 16)\n", idle / 1024.0,
              peak / 1024.0, (peak - idle) / 1024.0);
  return 0;
}

// A picture of about `size` bytes with metadata to strip: random payload inside the container.
std::string picture(int kind, std::size_t size, std::mt19937_64& rng) {
  std::string payload(size, '\0');
  fill_random(payload, rng);
  const auto be16 = [](std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
  const auto be32 = [](std::size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto le32 = [](std::size_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  };
  const std::string exif = "Exif\0\0GPS 51.5N 0.12W" + std::string(4000, 'e');
  if (kind == 0) {  // JPEG: entropy data has no FF, as coded data carries FF only stuffed
    for (char& c : payload)
      if (c == '\xFF') c = '\x00';
    return std::string("\xFF\xD8\xFF\xE1", 4) + be16(exif.size() + 2) + exif + std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) +
           payload + "\xFF\xD9";
  }
  if (kind == 1) {  // PNG
    return std::string("\x89PNG\r\n\x1A\n", 8) + be32(exif.size()) + "tEXt" + exif + "CRC!" + be32(payload.size()) + "IDAT" +
           payload + "CRC!" + be32(0) + "IEND" + "CRC!";
  }
  // WebP
  std::string chunks = "VP8X" + le32(10) + std::string("\x08", 1) + std::string(9, '\0') + "VP8 " + le32(payload.size()) + payload +
                       (payload.size() % 2 ? std::string(1, '\0') : "") + "EXIF" + le32(exif.size()) + exif;
  return "RIFF" + le32(chunks.size() + 4) + "WEBP" + chunks;
}

int bench_pictures(const std::string& dir) {
  std::mt19937_64 rng(11);
  std::vector<std::string> pictures;
  std::size_t total = 0;
  for (int i = 0; i < 100; ++i) {
    const std::size_t size = 512 * 1024 + (rng() % (7 * 1024 * 1024 + 512 * 1024));
    pictures.push_back(picture(i % 3, size, rng));
    total += pictures.back().size();
  }
  // Baseline: one copy of every picture, the least any pass over the bytes costs.
  auto t = Clock::now();
  std::size_t copied = 0;
  for (const std::string& p : pictures) {
    std::string c = p;
    copied += c.size();
  }
  const double copy = seconds_since(t);
  t = Clock::now();
  std::size_t stripped = 0;
  for (const std::string& p : pictures) {
    (void)sniff_media_signature(std::string_view(p).substr(0, kSniffHead));
    if (auto s = strip_image_metadata(p)) stripped += 1;
  }
  const double strip = seconds_since(t);
  const double mb = total / 1e6;
  std::printf("sniff + strip of 100 pictures (%.0f MB, %zu stripped): %.0f MB/s; a plain copy: %.0f MB/s\n", mb, stripped,
              mb / strip, copied / 1e6 / copy);

  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  HeadlessApp app;
  app.manage<MediaHost>(std::make_shared<MediaHost>(open_media_root(dir + "/home")));
  std::vector<std::string> texts;
  for (const std::string& p : pictures) texts.push_back(encode_base64(p));
  t = Clock::now();
  int refused = 0;
  for (const std::string& text : texts)
    if (call(app, "media_store_bytes", {{"base64", text}}).kind == Answer::Kind::Refusal) ++refused;
  const double store = seconds_since(t);
  std::printf("media_store_bytes: %.1f pictures/s (%.0f MB/s of pictures, %d refused)\n", 100 / store, mb / store, refused);
  return refused == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "store" && mode != "pictures") {
    std::fprintf(stderr, "usage: media_bench store|pictures [folder]\n");
    return 2;
  }
  const std::string dir = scratch(argc > 2 ? argv[2] : nullptr);
  const int rc = mode == "store" ? bench_store(dir) : bench_pictures(dir);
  std::error_code ec;
  if (argc <= 2) std::filesystem::remove_all(dir, ec);
  return rc;
}
