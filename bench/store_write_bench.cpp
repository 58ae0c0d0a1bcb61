// The page command store_write_atomic (through the dispatcher, the store folder resolved afresh
// on every call as the page's saves are) of 1, 10 and 32 MiB boards against the least a durable
// replacement costs on the same disk (write a temporary copy, fsync it, rename it over the file,
// fsync the folder), measured in the same run, interleaved, the order alternating round by
// round, with the flushes per save counted. Only the write is timed: the command's arguments
// (a copy of the board's text) are built before the clock starts. Each round gives one ratio;
// the bench prints their min, median and max.
//
//   store_write_bench [folder] [rounds]
// The folder (used as LOCALAPPDATA) defaults to a fresh one under $TMPDIR (or /tmp); it should
// sit on the disk the store lives on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "dispatch.h"
#include "platform/files.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

// Passes every call through and counts the flushes.
class CountingFiles final : public platform::Files {
 public:
  int file_syncs = 0, folder_syncs = 0;
  platform::Files& real = platform::posix_files();
  Result<platform::FileInfo, platform::FsError> stat(const std::string& p) override { return real.stat(p); }
  Result<std::string, platform::FsError> read_file(const std::string& p, std::uint64_t m) override { return real.read_file(p, m); }
  Result<platform::FileHandle, platform::FsError> create_new(const std::string& p) override { return real.create_new(p); }
  Result<platform::FileHandle, platform::FsError> open_existing(const std::string& p) override { return real.open_existing(p); }
  Result<Unit, platform::FsError> write_all(platform::FileHandle h, const void* d, std::size_t n) override {
    return real.write_all(h, d, n);
  }
  Result<Unit, platform::FsError> sync(platform::FileHandle h) override {
    ++file_syncs;
    return real.sync(h);
  }
  void close(platform::FileHandle h) override { real.close(h); }
  Result<Unit, platform::FsError> rename(const std::string& f, const std::string& t) override { return real.rename(f, t); }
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
  Result<std::vector<platform::DirEntry>, platform::FsError> list_dir(const std::string& p) override { return real.list_dir(p); }
};

class HeadlessHost final : public AppHandle {
 public:
  bool emit(std::string_view, const json&) override { return false; }
  bool eval_in_page(const std::string&) override { return false; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit_application(int code) override { std::exit(code); }
  bool restore_main_window() override { return false; }
  void* main_window_handle() override { return nullptr; }
};

json write_args(const std::string& name, const std::string& text) { return {{"name", name}, {"text", text}}; }

// One call of store_write_atomic; "at once" commands answer before dispatch returns.
json store_write_atomic(AppHandle& app, const json& args) {
  json answer;
  dispatch_command(app, "store_write_atomic", args, [&](Answer a) { answer = std::move(a.value); });
  return answer;
}

std::string board_of_size(std::size_t bytes, int variant) {
  std::string head = "{\n  \"identity\": {\"schemaVersion\": 1, \"id\": \"0123456789abcdef0123456789abcdef\"},\n  \"pad\": \"";
  std::string tail = "\"\n}\n";
  std::string pad(bytes - head.size() - tail.size(), static_cast<char>('a' + variant % 26));
  return head + pad + tail;
}

void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// The baseline: the fewest steps that still survive power loss.
void durable_replace(const std::string& folder, const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".bench-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die("open");
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) die("write");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) die("fsync");
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) die("rename");
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) die("fsync folder");
  ::close(dfd);
}

// Flushes whatever the disk still owes (untimed), so each measured save starts from the same
// clean state and never pays for the other one's write-back.
void settle(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) die("syncfs");
  ::close(fd);
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double at_rank(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool made = false;
  if (argc > 1 && *argv[1]) {
    folder = argv[1];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) die("mkdtemp");
    folder = tmpl;
    made = true;
  }
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  HeadlessHost app;
  const std::string home = folder + "/com.orlemokestu.vantrel";
  const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 31;

  std::printf("store_write_atomic against a durable replacement (tmp, fsync, rename, fsync folder)\n");
  std::printf("folder %s, %d rounds per size, interleaved\n\n", folder.c_str(), rounds);
  std::printf("%8s  %10s  %10s  %24s  %10s  %13s\n", "size", "ours ms", "least ms", "ratio min / median / max", "fsync/save",
              "folder fsync");
  for (std::size_t mb : {1, 10, 32}) {
    const std::size_t size = mb * 1024 * 1024;
    std::vector<double> ours, least;
    CountingFiles counting;
    platform::set_files(&counting);
    // One unmeasured round each, so both paths start from an existing file.
    (void)store_write_atomic(app, write_args("bench.vantrel.json", board_of_size(size, 0)));
    durable_replace(home, home + "/least.json", board_of_size(size, 0));
    counting.file_syncs = counting.folder_syncs = 0;
    for (int r = 0; r < rounds; ++r) {
      std::string bytes = board_of_size(size, r + 1);
      const json args = write_args("bench.vantrel.json", bytes);
      // Alternate which goes first, so neither always pays for the other's freed pages.
      for (int turn = 0; turn < 2; ++turn) {
        settle(home);
        if ((turn == 0) == (r % 2 == 0)) {
          auto t0 = Clock::now();
          json out = store_write_atomic(app, args);
          ours.push_back(ms_since(t0));
          if (!out.is_object() || !out["ok"].get<bool>()) {
            std::fprintf(stderr, "write failed: %s\n", out.dump().c_str());
            return 1;
          }
        } else {
          auto t0 = Clock::now();
          durable_replace(home, home + "/least.json", bytes);
          least.push_back(ms_since(t0));
        }
      }
    }
    platform::set_files(nullptr);
    std::vector<double> ratio;
    for (std::size_t i = 0; i < ours.size(); ++i) ratio.push_back(ours[i] / least[i]);
    std::printf("%5zu MiB  %10.2f  %10.2f  %7.2f / %6.2f / %6.2f  %10.1f  %13.1f\n", mb, at_rank(ours, 0.5), at_rank(least, 0.5),
                at_rank(ratio, 0), at_rank(ratio, 0.5), at_rank(ratio, 1), static_cast<double>(counting.file_syncs) / rounds,
                static_cast<double>(counting.folder_syncs) / rounds);
  }
  std::printf("\nmedians; the ratio is ours over the baseline in the same round; the baseline makes 1 file fsync and\n"
              "1 folder fsync per save\n");
  if (made) std::filesystem::remove_all(folder);
  return 0;
}
