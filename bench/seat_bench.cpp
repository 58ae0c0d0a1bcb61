// The resident seat's output reader.
//
//   seat_bench flood [rounds]   a program writing 100,000 JSON lines of 2 KB flat out, read by
//                               the seat's reader while `resident_status` is asked every 10 ms:
//                               lines per second, the status's p99, the peak memory it added;
//                               against the same pipe read plainly (LFs counted) with the status
//                               of an idle seat asked alike.
//   seat_bench replay [rounds]  one 56 MB replay line (a picture echoed back): the peak memory
//                               the reader adds, over the line's size; against a plain read.
//
// The program is perl writing the lines; nothing here is a test.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "seats/resident_bridge.h"

using namespace vantrel;

namespace {

constexpr int kLines = 100000;
constexpr std::size_t kReplayBytes = 56u * 1000 * 1000;

// Starts perl with `script`; its output's read end.
int start_writer(const std::string& script, pid_t& pid) {
  int p[2];
  if (::pipe(p) != 0) std::abort();
  pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    ::execlp("perl", "perl", "-e", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  return p[0];
}

void reap(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
}

std::string flood_script() {
  return "$| = 0; my $p = 'f' x 2000; for my $n (1.." + std::to_string(kLines) +
         ") { print qq({\"type\":\"stream_event\",\"event\":{\"n\":$n,\"pad\":\"$p\"}}\\n); }";
}

std::string replay_script() {
  return "print q({\"type\":\"user\",\"isReplay\":true,\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"image\","
         "\"source\":{\"type\":\"base64\",\"media_type\":\"image/png\",\"data\":\"); my $c = 'QUFB' x 262144; for "
         "(1.." +
         std::to_string(kReplayBytes / (4 * 262144)) + ") { print $c } print qq(\"}}]}}\\n);";
}

long current_rss_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  long kib = 0;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  if (f) std::fclose(f);
  return kib;
}

std::shared_ptr<SeatBridge> idle_seat(std::shared_ptr<SeatObservation> o) {
  auto bridge = std::make_shared<SeatBridge>();
  bridge->slot.kind = SeatKind::Claude;
  bridge->slot.observation = std::move(o);
  return bridge;
}

// Reads the pipe plainly: LFs counted, nothing kept.
void plain_read(int fd) {
  std::vector<char> buf(1 << 16);
  long lines = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    lines += std::count(buf.data(), buf.data() + n, '\n');
  }
  ::close(fd);
  if (lines < 0) std::abort();
}

void seat_read(int fd, const std::shared_ptr<SeatObservation>& o) {
  seat_stdout_reader(fd, o, {}, std::make_shared<AnswersChannel>(), std::make_shared<SeatInput>(-1));
}

struct Run {
  double seconds = 0;
  double status_p99_ms = 0;
  long peak_added_kib = 0;
};

// One read of a fresh writer's output, `resident_status` asked every 10 ms meanwhile.
Run measure(const std::string& script, bool through_seat) {
  auto o = std::make_shared<SeatObservation>();
  auto bridge = idle_seat(o);
  (void)seat_status_report(*bridge);  // the first ask starts the program lookup: not measured
  const long before = current_rss_kib();
  bench::reset_peak_rss();
  pid_t pid;
  const int fd = start_writer(script, pid);
  std::atomic<bool> done{false};
  const auto start = bench::Clock::now();
  std::thread reader([&] {
    if (through_seat)
      seat_read(fd, o);
    else
      plain_read(fd);
    done = true;
  });
  std::vector<double> status_ms;
  while (!done) {
    status_ms.push_back(bench::time_ms([&] { (void)seat_status_report(*bridge); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  Run r;
  r.seconds = bench::ms_since(start) / 1000;
  reap(pid);
  std::sort(status_ms.begin(), status_ms.end());
  r.status_p99_ms = status_ms.empty() ? 0 : status_ms[std::min(status_ms.size() - 1, status_ms.size() * 99 / 100)];
  r.peak_added_kib = std::max(0L, bench::peak_rss_kib() - before);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (mode == "flood") {
    std::vector<double> rate, rate_base, p99, p99_base, peak, peak_base;
    auto cases = std::vector<bench::Case>{
        {"seat",
         [&](int round) {
           Run r = measure(flood_script(), true);
           if (round >= 0)
             rate.push_back(kLines / r.seconds), p99.push_back(r.status_p99_ms), peak.push_back(r.peak_added_kib);
           return r.seconds;
         }},
        {"plain", [&](int round) {
           Run r = measure(flood_script(), false);
           if (round >= 0)
             rate_base.push_back(kLines / r.seconds), p99_base.push_back(r.status_p99_ms),
                 peak_base.push_back(r.peak_added_kib);
           return r.seconds;
         }}};
    bench::interleave(rounds, cases);
    std::printf("100,000 JSON lines of 2 KB, resident_status every 10 ms (%d rounds)\n", rounds);
    bench::print_table("", {{"lines/s", rate, rate_base}}, "", "plain read", "seat reader");
    bench::print_table("", {{"status p99", p99, p99_base}}, "ms", "idle seat", "while flooded");
    bench::print_table("", {{"peak memory added", peak, peak_base}}, "KiB", "plain read", "seat reader");
    return 0;
  }
  if (mode == "replay") {
    std::vector<double> over, over_base;
    auto cases = std::vector<bench::Case>{{"seat",
                                           [&](int round) {
                                             Run r = measure(replay_script(), true);
                                             if (round >= 0) over.push_back(r.peak_added_kib * 1024.0 / kReplayBytes);
                                             return r.seconds;
                                           }},
                                          {"plain", [&](int round) {
                                             Run r = measure(replay_script(), false);
                                             if (round >= 0)
                                               over_base.push_back(r.peak_added_kib * 1024.0 / kReplayBytes);
                                             return r.seconds;
                                           }}};
    bench::interleave(rounds, cases);
    std::printf("one replay line of %zu bytes: peak memory added over the line's size (%d rounds)\n", kReplayBytes,
                rounds);
    for (const auto& [name, v] : {std::pair{"seat reader", over}, std::pair{"plain read", over_base}})
      std::printf("  %-12s %s\n", name, bench::triple(v, 2).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: seat_bench flood|replay [rounds]\n");
  return 1;
}
