// Bundle figures, each against a baseline measured in the same run.
//
//   bundle_bench [folder]   a bundle of 200 MB of media (20 files of 10 MB): write_archive_copy
//                           against cp + sync of the same stored files; read_bundle_head plus
//                           restore_bundle_assets into a fresh store against sha256sum + cp +
//                           sync of the bundle; peak memory of each step for a 20 MB and a 200 MB
//                           bundle (it should not grow with the bundle).
//
// The folder defaults to a fresh one under $TMPDIR (or /tmp); it should sit on the disk the
// store lives on. Everything made there is removed at the end. The files are in the page cache
// for both sides: the figures compare work done, not the disk's first read.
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

#include "archive.h"
#include "archive_read.h"
#include "dialogs.h"
#include "media.h"
#include "platform/desktop.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileBytes = 10000000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Peak resident memory since the last reset, in KiB.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
void reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

std::string scratch(const char* given) {
  if (given) return given;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bundle-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) std::exit(1);
  return buf.data();
}

double run_shell(const std::string& command) {
  auto t = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(t);
}

// Answers every dialog with the path given last, so the bench's paths count as chosen.
class AnsweringDesktop final : public platform::Desktop {
 public:
  std::string answer;
  void error_box(const std::string&, const std::string&) override {}
  std::optional<std::string> open_file(const platform::DialogRequest&) override { return answer; }
  std::optional<std::string> save_file(const platform::DialogRequest&) override { return answer; }
  std::optional<std::string> choose_folder(const platform::DialogRequest&) override { return answer; }
  bool show_item(const std::string&) override { return true; }
  bool open_folder(const std::string&) override { return true; }
};

// A WebM-headed file of pseudo-random bytes, made in pieces so the bench itself stays small.
std::string store_clip(const MediaHost& host, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::size_t made = 0;
  ByteSource source = [&](char* buf, std::size_t cap) -> long {
    const std::size_t n = std::min(cap, kFileBytes - made);
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(buf + i, &v, std::min<std::size_t>(8, n - i));
    }
    if (made == 0 && n >= 4) std::memcpy(buf, "\x1A\x45\xDF\xA3", 4);
    made += n;
    return static_cast<long>(n);
  };
  auto stored = store_from_source(host, source, std::string("video/webm"));
  if (!stored.ok()) {
    std::fprintf(stderr, "store failed: %s\n", stored.error().sentence.c_str());
    std::exit(1);
  }
  return stored->asset_ref;
}

struct Figures {
  double write_s = 0, write_base_s = 0, write_hash_base_s = 0, read_s = 0, read_base_s = 0;
  long write_kib = 0, read_kib = 0;
  std::uint64_t bytes = 0;
};

Figures run(const std::string& dir, int files, AnsweringDesktop& desktop) {
  std::filesystem::create_directories(dir);
  MediaHost source = open_media_root(dir + "/src");
  json entries = json::array();
  entries.push_back(json{{"name", "manifest.json"}, {"text", "{\"format\":\"vantrel-bundle\",\"version\":1,\"assets\":[]}\n"}});
  entries.push_back(json{{"name", "board.json"}, {"text", "{}\n"}});
  json assets = json::array();
  std::string blobs;
  for (int i = 0; i < files; ++i) {
    const std::string ref = store_clip(source, 1000 + i);
    const std::string path = "media/" + ref.substr(7);
    entries.push_back(json{{"name", path}, {"assetRef", ref}});
    assets.push_back(json{{"ref", ref}, {"path", path}, {"mime", "video/webm"}});
    blobs += " '" + asset_blob_path(source.root, ref).value() + "'";
  }
  entries[0]["text"] = json{{"format", "vantrel-bundle"}, {"version", 1}, {"assets", assets}}.dump(2) + "\n";

  Figures f;
  const std::string bundle = dir + "/trip.vanbundle";
  desktop.answer = bundle;
  (void)choose_save_path("trip.vanbundle", std::nullopt, nullptr);
  reset_peak();
  auto t = Clock::now();
  auto receipt = write_archive_copy(&source, bundle, entries);
  f.write_s = seconds_since(t);
  f.write_kib = peak_rss_kib();
  if (!receipt.ok()) {
    std::fprintf(stderr, "write failed: %s\n", receipt.error().c_str());
    std::exit(1);
  }
  f.bytes = receipt.value()["byteLength"].get<std::uint64_t>();
  std::filesystem::create_directories(dir + "/copies");
  f.write_base_s = run_shell("cp" + blobs + " '" + dir + "/copies/' && sync '" + dir + "'/copies/*");
  // The store checks every file against its name before its bytes leave it: the same work.
  std::filesystem::remove_all(dir + "/copies");
  std::filesystem::create_directories(dir + "/copies");
  f.write_hash_base_s = run_shell("sha256sum" + blobs + " >/dev/null && cp" + blobs + " '" + dir + "/copies/' && sync '" + dir + "'/copies/*");

  (void)choose_board_to_open(std::nullopt, nullptr);
  MediaHost there = open_media_root(dir + "/there");
  reset_peak();
  t = Clock::now();
  auto head = read_bundle_head(bundle);
  auto report = restore_bundle_assets(&there, bundle);
  f.read_s = seconds_since(t);
  f.read_kib = peak_rss_kib();
  if (!head.ok() || !report.ok() || report.value()["restored"].size() != static_cast<std::size_t>(files)) {
    std::fprintf(stderr, "restore failed\n");
    std::exit(1);
  }
  f.read_base_s = run_shell("sha256sum '" + bundle + "' >/dev/null && cp '" + bundle + "' '" + dir +
                            "/copy.vanbundle' && sync '" + dir + "/copy.vanbundle'");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = scratch(argc > 1 ? argv[1] : nullptr);
  AnsweringDesktop desktop;
  platform::set_desktop(&desktop);
  std::printf("bundle bench in %s (files of %zu bytes, page cache warm)\n", base.c_str(), kFileBytes);
  const long idle = peak_rss_kib();
  for (int files : {2, 20}) {
    Figures f = run(base + "/n" + std::to_string(files), files, desktop);
    const double mb = static_cast<double>(f.bytes) / 1e6;
    std::printf("%d files, bundle of %.1f MB:\n", files, mb);
    std::printf("  write_archive_copy      %7.3f s  %7.1f MB/s   cp + sync            %7.3f s   ratio %.2f\n", f.write_s,
                mb / f.write_s, f.write_base_s, f.write_s / f.write_base_s);
    std::printf("  %40s sha256sum + cp + sync %6.3f s   ratio %.2f\n", "", f.write_hash_base_s, f.write_s / f.write_hash_base_s);
    std::printf("  read head + restore     %7.3f s  %7.1f MB/s   sha256sum + cp + sync %6.3f s   ratio %.2f\n", f.read_s,
                mb / f.read_s, f.read_base_s, f.read_s / f.read_base_s);
    std::printf("  peak memory             write %ld KiB, read + restore %ld KiB (idle before any bundle %ld KiB)\n",
                f.write_kib, f.read_kib, idle);
  }
  platform::set_desktop(nullptr);
  std::filesystem::remove_all(base);
  return 0;
}
