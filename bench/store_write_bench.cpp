// The page command store_write_atomic (through the dispatcher, the store folder resolved afresh
// on every call as the page's saves are) of 1, 10 and 32 MiB boards against the least a durable
// replacement costs on the same disk (write a temporary copy, fsync it, rename it over the file,
// fsync the folder), measured in the same run, interleaved, the order alternating round by
// round, with the flushes per save counted. Only the write is timed: the command's arguments
// (a copy of the board's text) are built before the clock starts, and the disk is settled
// before each. Each round gives one ratio; the bench prints min, median and max of each time
// and of the ratio.
//
//   store_write_bench [folder] [rounds]
// The folder (used as LOCALAPPDATA) defaults to a fresh one under $TMPDIR (or /tmp); it should
// sit on the disk the store lives on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "headless_app.h"
#include "host/answer.h"
#include "host/app.h"
#include "platform/files.h"

using namespace vantrel;

namespace {

// Passes every call through and counts the flushes.
class CountingFiles final : public platform::Files {
 public:
  int file_syncs = 0, folder_syncs = 0;
  platform::Files& real = platform::posix_files();
  Result<platform::FileInfo, platform::FsError> stat(const std::string& p) override { return real.stat(p); }
  Result<std::string, platform::FsError> read_file(const std::string& p, std::uint64_t m) override {
    return real.read_file(p, m);
  }
  Result<platform::FileHandle, platform::FsError> create_new(const std::string& p) override {
    return real.create_new(p);
  }
  Result<platform::FileHandle, platform::FsError> open_existing(const std::string& p) override {
    return real.open_existing(p);
  }
  Result<Unit, platform::FsError> write_all(platform::FileHandle h, const void* d, std::size_t n) override {
    return real.write_all(h, d, n);
  }
  Result<Unit, platform::FsError> sync(platform::FileHandle h) override {
    ++file_syncs;
    return real.sync(h);
  }
  void close(platform::FileHandle h) override { real.close(h); }
  Result<Unit, platform::FsError> rename(const std::string& f, const std::string& t) override {
    return real.rename(f, t);
  }
  Result<Unit, platform::FsError> rename_noreplace(const std::string& f, const std::string& t) override {
    return real.rename_noreplace(f, t);
  }
  Result<Unit, platform::FsError> remove(const std::string& p) override { return real.remove(p); }
  Result<Unit, platform::FsError> remove_dir(const std::string& p) override { return real.remove_dir(p); }
  Result<Unit, platform::FsError> make_dir(const std::string& p) override { return real.make_dir(p); }
  Result<Unit, platform::FsError> sync_dir(const std::string& p) override {
    ++folder_syncs;
    return real.sync_dir(p);
  }
  Result<std::vector<platform::DirEntry>, platform::FsError> list_dir(const std::string& p) override {
    return real.list_dir(p);
  }
};

json write_args(const std::string& name, const std::string& text) { return {{"name", name}, {"text", text}}; }

// One call of store_write_atomic, to its answer (it answers from the store's lane).
json store_write_atomic(AppHandle& app, const json& args) { return bench::call(app, "store_write_atomic", args).value; }

std::string board_of_size(std::size_t bytes, int variant) {
  std::string head =
      "{\n  \"identity\": {\"schemaVersion\": 1, \"id\": \"0123456789abcdef0123456789abcdef\"},\n  \"pad\": \"";
  std::string tail = "\"\n}\n";
  std::string pad(bytes - head.size() - tail.size(), static_cast<char>('a' + variant % 26));
  return head + pad + tail;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = bench::scratch_folder(argc > 1 ? argv[1] : nullptr, "vantrel-bench");
  const bool made = !(argc > 1 && *argv[1]);
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  bench::HeadlessApp app;
  const std::string home = folder + "/com.orlemokestu.vantrel";
  const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 31;

  std::printf("store_write_atomic against a durable replacement (tmp, fsync, rename, fsync folder)\n");
  std::printf("folder %s; the baseline makes 1 file fsync and 1 folder fsync per save\n\n", folder.c_str());
  std::vector<bench::Row> rows;
  std::vector<std::string> syncs;
  for (std::size_t mb : {1, 10, 32}) {
    const std::size_t size = mb * 1024 * 1024;
    CountingFiles counting;
    platform::set_files(&counting);
    // One unmeasured round each, so both paths start from an existing file.
    (void)store_write_atomic(app, write_args("bench.vantrel.json", board_of_size(size, 0)));
    if (!bench::durable_replace(home, home + "/least.json", board_of_size(size, 0))) return std::perror("least"), 1;
    counting.file_syncs = counting.folder_syncs = 0;
    const auto figures = bench::interleave(
        rounds,
        {{"ours",
          [&](int round) {
            const json args = write_args("bench.vantrel.json", board_of_size(size, round + 1));
            bench::settle(home);
            json out;
            const double ms = bench::time_ms([&] { out = store_write_atomic(app, args); });
            if (!out.is_object() || !out["ok"].get<bool>()) {
              std::fprintf(stderr, "write failed: %s\n", out.dump().c_str());
              std::exit(1);
            }
            return ms;
          }},
         {"least",
          [&](int round) {
            const std::string bytes = board_of_size(size, round + 1);
            bench::settle(home);
            bool ok = false;
            const double ms = bench::time_ms([&] { ok = bench::durable_replace(home, home + "/least.json", bytes); });
            if (!ok) {
              std::perror("durable replacement");
              std::exit(1);
            }
            return ms;
          }}},
        0);
    platform::set_files(nullptr);
    rows.push_back({std::to_string(mb) + " MiB", figures[0], figures[1]});
    char line[128];
    std::snprintf(line, sizeof line, "%zu MiB: %.1f file fsync and %.1f folder fsync per save", mb,
                  static_cast<double>(counting.file_syncs) / rounds,
                  static_cast<double>(counting.folder_syncs) / rounds);
    syncs.push_back(line);
  }
  bench::print_table("store_write_atomic", rows, "ms", "least", "ours");
  for (const std::string& line : syncs) std::printf("  %s\n", line.c_str());
  if (made) std::filesystem::remove_all(folder);
  return 0;
}
