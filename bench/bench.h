// What the native benches share. First, measurements taken side by side: every case runs once
// per round and the order is reversed every other round (A B, B A, ...), so a machine that
// slows down for a while slows the measured case and its baseline alike. Each round gives one
// ratio of a case to its baseline; the lowest, middle and highest of them are what a bench
// prints. (The page benches have the same in bench/lib/rounds.mjs.) Then the few things the
// benches need from the system: a scratch folder, the peak memory, a durable replacement.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time `work` takes, in ms.
template <class Work>
double time_ms(Work&& work) {
  const auto start = Clock::now();
  work();
  return ms_since(start);
}

// A case gives its figure for one round (usually a time_ms of its work, leaving out what it
// prepares before the clock starts). It is told the round's number, below 0 in warm-up rounds,
// whose figures are not kept.
struct Case {
  std::string name;
  std::function<double(int round)> run;
};

// The cases of round `round` in the order they run in it (indices into the cases).
inline std::vector<std::size_t> order_of(int round, std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = round % 2 == 0 ? i : count - 1 - i;
  return order;
}

// Runs every case once per round for `rounds` rounds, after `warmup` rounds that are not kept.
// Returns per case (in the order given) its figures, in round order.
inline std::vector<std::vector<double>> interleave(int rounds, const std::vector<Case>& cases, int warmup = 1) {
  std::vector<std::vector<double>> figures(cases.size());
  for (int round = -warmup; round < rounds; ++round) {
    for (std::size_t i : order_of(round + warmup, cases.size())) {
      const double figure = cases[i].run(round);
      if (round >= 0) figures[i].push_back(figure);
    }
  }
  return figures;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

// The lowest, middle and highest value (the middle of an even count is the mean of its two).
inline Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  const double mid = values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
  return {values.front(), mid, values.back()};
}

// Round by round: measured[i] / baseline[i].
inline std::vector<double> ratios(const std::vector<double>& measured, const std::vector<double>& baseline) {
  std::vector<double> out;
  for (std::size_t i = 0; i < measured.size() && i < baseline.size(); ++i) out.push_back(measured[i] / baseline[i]);
  return out;
}

// "min / median / max" with as many decimals as the size of the values asks for (-1), or `decimals`.
inline std::string triple(const std::vector<double>& values, int decimals = -1) {
  const Spread s = spread(values);
  const int d = decimals >= 0 ? decimals : s.median >= 100 ? 0 : s.median >= 10 ? 1 : 2;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*f / %.*f / %.*f", d, s.min, d, s.median, d, s.max);
  return buf;
}

// A table, one row per case: min / median / max of the measured figure, of its baseline and of
// their ratio round by round.
struct Row {
  std::string name;
  std::vector<double> measured, baseline;
};

inline void print_table(const std::string& title, const std::vector<Row>& rows, const std::string& unit = "ms",
                        const std::string& baseline_name = "baseline", const std::string& measured_name = "measured") {
  std::vector<std::vector<std::string>> cells;
  cells.push_back({"", measured_name + " " + unit, baseline_name + " " + unit, "ratio"});
  cells.push_back({"", "min / median / max", "min / median / max", "min / median / max"});
  for (const Row& row : rows)
    cells.push_back(
        {row.name, triple(row.measured), triple(row.baseline), triple(ratios(row.measured, row.baseline), 2)});
  std::vector<std::size_t> widths(4, 0);
  for (const auto& line : cells)
    for (std::size_t c = 0; c < 4; ++c) widths[c] = std::max(widths[c], line[c].size());
  std::printf("%s (%zu rounds, order alternating)\n", title.c_str(), rows.empty() ? 0 : rows[0].measured.size());
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < 4; ++c)
      std::printf(c == 0 ? "%-*s" : "   %*s", static_cast<int>(widths[c]), line[c].c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
}

// A fresh folder under $TMPDIR (or /tmp) unless one is given; it should sit on the disk the
// store lives on.
inline std::string scratch_folder(const char* given, const std::string& prefix) {
  if (given && *given) return given;
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!::mkdtemp(name.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return name;
}

// Peak resident memory of this process since it started or since reset_peak_rss, in KiB.
inline long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
inline void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// Flushes whatever the disk still owes for the file system of `folder` (untimed, between
// cases), so no case pays for the write-back of the one before it.
inline bool settle(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// The fewest steps that still survive power loss: a temporary copy written and flushed, renamed
// over `path`, the folder flushed.
inline bool durable_replace(const std::string& folder, const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".bench-tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (ok && left) {
    const ssize_t n = ::write(fd, p, left);
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) return false;
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = dfd >= 0 && ::fsync(dfd) == 0;
  if (dfd >= 0) ::close(dfd);
  return ok;
}

}  // namespace bench
