// Bundle figures, each against a baseline measured in the same rounds, taking turns with it, the
// order reversed every other round; min / median / max of each and of their ratio.
//
//   bundle_bench [folder] [rounds]
//     a bundle of 200 MB of media (20 files of 10 MB): write_archive_copy against cp + sync and
//     against sha256sum + cp + sync of the same stored files; read_bundle_head plus
//     restore_bundle_assets into a fresh store against sha256sum + cp + sync of the bundle;
//     peak memory of each step for a 20 MB and a 200 MB bundle (it should not grow with the
//     bundle).
//
// The folder defaults to a fresh one under $TMPDIR (or /tmp); it should sit on the disk the
// store lives on. Everything made there is removed at the end. The files are in the page cache
// for both sides: the figures compare work done, not the disk's first read; the disk is settled
// before each measurement.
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
#include "media/media.h"
#include "platform/desktop.h"
#include "storage/archive.h"
#include "storage/archive_read.h"
#include "storage/dialogs.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileBytes = 10000000;

// The time of a shell command, in seconds, after the disk is settled.
double run_shell(const std::string& dir, const std::string& command) {
  bench::settle(dir);
  int rc = 0;
  const double ms = bench::time_ms([&] { rc = std::system(command.c_str()); });
  if (rc != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return ms / 1000;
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
  std::vector<double> write_s, write_base_s, write_hash_base_s, read_s, read_base_s;
  std::vector<double> write_kib, read_kib;
  std::uint64_t bytes = 0;
};

Figures run(const std::string& dir, int files, int rounds, AnsweringDesktop& desktop) {
  std::filesystem::create_directories(dir);
  MediaHost source = open_media_root(dir + "/src");
  json entries = json::array();
  entries.push_back(
      json{{"name", "manifest.json"}, {"text", "{\"format\":\"vantrel-bundle\",\"version\":1,\"assets\":[]}\n"}});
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
  const std::string copies = dir + "/copies";
  auto keep = [](int round, std::vector<double>& into, double value) {
    if (round >= 0) into.push_back(value);
    return value;
  };
  // The store checks every file against its name before its bytes leave it: sha256sum of them is
  // the same work.
  const auto copied = [&](int round, std::vector<double>& into, bool hash) {
    std::filesystem::remove_all(copies);
    std::filesystem::create_directories(copies);
    const std::string cp = "cp" + blobs + " '" + copies + "/' && sync '" + copies + "'/*";
    return keep(round, into, run_shell(dir, hash ? "sha256sum" + blobs + " >/dev/null && " + cp : cp));
  };
  (void)bench::interleave(
      rounds, {{"write_archive_copy",
                [&](int round) {
                  std::filesystem::remove(bundle);
                  desktop.answer = bundle;
                  (void)choose_save_path("trip.vanbundle", std::nullopt, nullptr);
                  bench::settle(dir);
                  bench::reset_peak_rss();
                  std::optional<Result<json, std::string>> receipt;
                  const double ms = bench::time_ms([&] { receipt = write_archive_copy(&source, bundle, entries); });
                  if (!receipt->ok()) {
                    std::fprintf(stderr, "write failed: %s\n", receipt->error().c_str());
                    std::exit(1);
                  }
                  keep(round, f.write_kib, static_cast<double>(bench::peak_rss_kib()));
                  f.bytes = receipt->value()["byteLength"].get<std::uint64_t>();
                  return keep(round, f.write_s, ms / 1000);
                }},
               {"cp + sync", [&](int round) { return copied(round, f.write_base_s, false); }},
               {"sha256sum + cp + sync", [&](int round) { return copied(round, f.write_hash_base_s, true); }}});
  std::filesystem::remove_all(copies);

  (void)bench::interleave(
      rounds, {{"read head + restore",
                [&](int round) {
                  desktop.answer = bundle;
                  (void)choose_board_to_open(std::nullopt, nullptr);
                  std::filesystem::remove_all(dir + "/there");
                  MediaHost there = open_media_root(dir + "/there");
                  bench::settle(dir);
                  bench::reset_peak_rss();
                  bool ok = false;
                  const double ms = bench::time_ms([&] {
                    auto head = read_bundle_head(bundle);
                    auto report = restore_bundle_assets(&there, bundle);
                    ok = head.ok() && report.ok() &&
                         report.value()["restored"].size() == static_cast<std::size_t>(files);
                  });
                  if (!ok) {
                    std::fprintf(stderr, "restore failed\n");
                    std::exit(1);
                  }
                  keep(round, f.read_kib, static_cast<double>(bench::peak_rss_kib()));
                  return keep(round, f.read_s, ms / 1000);
                }},
               {"sha256sum + cp + sync", [&](int round) {
                  std::filesystem::remove(dir + "/copy.vanbundle");
                  return keep(round, f.read_base_s,
                              run_shell(dir, "sha256sum '" + bundle + "' >/dev/null && cp '" + bundle + "' '" + dir +
                                                 "/copy.vanbundle' && sync '" + dir + "/copy.vanbundle'"));
                }}});
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const char* given = argc > 1 && *argv[1] ? argv[1] : nullptr;
  const std::string base = bench::scratch_folder(given, "bundle-bench");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  AnsweringDesktop desktop;
  platform::set_desktop(&desktop);
  std::printf("bundle bench in %s (files of %zu bytes, page cache warm)\n", base.c_str(), kFileBytes);
  const long idle = bench::peak_rss_kib();
  for (int files : {2, 20}) {
    Figures f = run(base + "/n" + std::to_string(files), files, rounds, desktop);
    const double mb = static_cast<double>(f.bytes) / 1e6;
    char title[96];
    std::snprintf(title, sizeof title, "%d files, bundle of %.1f MB", files, mb);
    bench::print_table(title,
                       {{"write_archive_copy / cp + sync", f.write_s, f.write_base_s},
                        {"write_archive_copy / sha256sum + cp + sync", f.write_s, f.write_hash_base_s},
                        {"read head + restore / sha256sum + cp + sync", f.read_s, f.read_base_s}},
                       "s");
    std::printf(
        "  peak memory (min / median / max): write %s KiB, read + restore %s KiB (idle before any bundle %ld KiB)\n\n",
        bench::triple(f.write_kib, 0).c_str(), bench::triple(f.read_kib, 0).c_str(), idle);
  }
  platform::set_desktop(nullptr);
  if (!given) std::filesystem::remove_all(base);
  return 0;
}
