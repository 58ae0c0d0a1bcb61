// The Cursor seat's stream reader and the seat catalogs.
//
//   cursor_bench stream [rounds]   100,000 events (thinking deltas and tool calls) of our fake
//                                  cursor-agent, recorded once and replayed flat out by `cat`
//                                  through the Cursor run reader: events per second, the size of
//                                  the answer's session report, the peak memory the reader
//                                  added; against the same `cat` read plainly (LFs counted).
//   cursor_bench catalog [rounds]  `seat_catalog` for each program against our fakes: the time
//                                  over the fake's own run time (the same program runs started
//                                  directly: claude --version and --help, cursor-agent
//                                  --list-models; for Codex, reading its two files).
//
// Nothing here is a test.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/child_roles.h"
#include "bench.h"
#include "platform/child_group.h"
#include "seats/cursor_bridge.h"
#include "seats/seat_catalog.h"

using namespace vantrel;

namespace {

// Times two pieces of the product against a plainer run of the same work. main hands over to a
// child role if asked, then picks a mode; both modes prepare their input in a scratch folder
// before the clock starts, and catalog also points PATH and HOME of this process there. The two
// sides of a comparison are lambdas that bench::interleave calls with a round number. They store
// figures in vectors captured by reference, skip that for negative rounds, and the tables are
// printed from those vectors at the end.
constexpr int kEvents = 100000;

// Runs a program with its output to `out` (or /dev/null); waits for it.
void run_to(const std::vector<std::string>& argv, const std::string& out, const std::string& cwd = "") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Opened before the chdir below, so a relative `out` is resolved against the caller's folder
    // and not `cwd`.
    const int fd = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    // execvp wants a null-terminated array of char pointers. They point into `argv`, which the
    // child has its own copy of, and a program name without a slash is looked up in PATH.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
}

// Scans the status file for the resident size, which the kernel gives in kB: a line "VmRSS:
// 5120 kB" yields 5120, as the space in the format matches the whole gap. The result is 0 when the
// file can't be opened or has no such line.
long current_rss_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  long kib = 0;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  if (f) std::fclose(f);
  return kib;
}

std::string fake(const char* name) { return std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/" + name; }

int stream(int rounds, const std::string& scratch) {
  const std::string file = scratch + "/stream.jsonl";
  ::mkdir((scratch + "/ws").c_str(), 0700);
  ::unsetenv("FAKE_SEAT_DIR");
  // The flood is written to disk once, so the rounds replay identical bytes and the cost of the
  // node program making them stays out of the timings.
  run_to({"node", fake("fake_cursor.js"), "--print", "--output-format", "stream-json",
          "#flood:" + std::to_string(kEvents) + " #notools"},
         file, scratch + "/ws");
  // Started once outside the lambdas, so the group's own start is not part of a round.
  auto group = platform::ChildGroup::start(VANTREL_EXE);
  std::vector<double> rate, rate_base, peak, peak_base, wire_kib;
  auto reader = [&](int round) {
    CursorRun run;
    // The resting size is read before the peak is reset; the peak read after the run minus this
    // value is what the run added. Work placed between here and that second reading would count as
    // the reader's memory.
    const long before = current_rss_kib();
    bench::reset_peak_rss();
    const auto start = bench::Clock::now();
    auto end = cursor_stdout_reader(*group, {"cat", {file}, scratch, {}}, run);
    const double s = bench::ms_since(start) / 1000;
    if (!end.ok()) std::abort();
    if (round >= 0) {
      rate.push_back(kEvents / s);
      // The peak and the size come from separate readings, so the difference is held at 0 or
      // above.
      peak.push_back(std::max(0L, bench::peak_rss_kib() - before));
      CursorTurnReply reply;
      reply.run = std::move(run);
      // The answer is built after the time and the peak were taken, so making the JSON weighs on
      // neither figure. Bytes are divided by 1024.0 to keep the fraction: 1536 bytes give 1.5 KiB.
      wire_kib.push_back(cursor_answer_json(reply)["wire"].dump().size() / 1024.0);
    }
    return s * 1000;
  };
  // Takes its readings in the same order as the reader, with a bare pipe in place of the child
  // group. The time covers the fork, the reading and the wait for cat to exit.
  auto plain = [&](int round) {
    const long before = current_rss_kib();
    bench::reset_peak_rss();
    int p[2];
    if (::pipe(p) != 0) std::abort();
    const auto start = bench::Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    std::vector<char> buf(1 << 16);
    long lines = 0;
    // read returns 0 once no write end of the pipe is open, which is why the parent closes its
    // copy of p[1] first; left open, this loop would block for good after cat had exited.
    for (ssize_t n; (n = ::read(p[0], buf.data(), buf.size())) > 0;)
      lines += std::count(buf.data(), buf.data() + n, '\n');
    ::close(p[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const double s = bench::ms_since(start) / 1000;
    // The rate uses the lines really counted, while the reader's side divides the fixed kEvents by
    // its time.
    if (round >= 0) rate_base.push_back(lines / s), peak_base.push_back(std::max(0L, bench::peak_rss_kib() - before));
    return s * 1000;
  };
  bench::interleave(rounds, {{"reader", reader}, {"cat", plain}});
  std::printf("%d Cursor events (thinking deltas and tool calls) replayed by cat (%d rounds)\n", kEvents, rounds);
  bench::print_table("", {{"events/s", rate, rate_base}}, "", "plain read", "run reader");
  bench::print_table("", {{"peak memory added", peak, peak_base}}, "KiB", "plain read", "run reader");
  std::printf("  wire of the answer: %s KiB\n", bench::triple(wire_kib, 1).c_str());
  return 0;
}

int catalog(int rounds, const std::string& scratch) {
  const std::string bin = scratch + "/bin", home = scratch + "/home";
  // mkdir makes a single level, so home has to come before home/.codex in this list.
  for (const std::string& d : {bin, home, home + "/.codex"}) ::mkdir(d.c_str(), 0700);
  ::symlink(fake("fake_claude.js").c_str(), (bin + "/claude").c_str());
  ::symlink(fake("fake_cursor.js").c_str(), (bin + "/cursor-agent").c_str());
  std::string models = R"({"fetched_at":"2026-12-01","models":[)";
  // Priorities run against the order of the list: gpt-0 gets 40 and gpt-39 gets 1. The comma goes
  // before each entry but the first, which keeps the array valid JSON.
  for (int i = 0; i < 40; ++i)
    models += std::string(i ? "," : "") + R"({"slug":"gpt-)" + std::to_string(i) +
              R"(","visibility":"list","priority":)" + std::to_string(40 - i) +
              R"(,"supported_reasoning_levels":[{"effort":"low"},{"effort":"high"}]})";
  models += "]}";
  {
    std::FILE* f = std::fopen((home + "/.codex/models_cache.json").c_str(), "w");
    std::fputs(models.c_str(), f);
    std::fclose(f);
    f = std::fopen((home + "/.codex/config.toml").c_str(), "w");
    std::fputs("model = \"gpt-3\"\nmodel_reasoning_effort = \"high\"\n", f);
    std::fclose(f);
  }
  ::setenv("PATH", (bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("CODEX_HOME");
  ::unsetenv("FAKE_SEAT_DIR");
  struct Seat {
    const char* word;
    // Run one after another, so the baseline is the sum of their times: two starts for claude, one
    // for cursor, and one cat over both files for codex.
    std::vector<std::vector<std::string>> direct;  // the fake's own runs
  } seats[] = {
      {"claude", {{bin + "/claude", "--version"}, {bin + "/claude", "--help"}}},
      {"cursor", {{bin + "/cursor-agent", "--list-models"}}},
      {"codex", {{"cat", home + "/.codex/models_cache.json", home + "/.codex/config.toml"}}},
  };
  for (const Seat& s : seats) {
    // Fresh for each program, so the figures of one seat don't run into the next one's table.
    std::vector<double> built, direct;
    bench::interleave(rounds, {{"catalog",
                                [&](int round) {
                                  const double ms = bench::time_ms([&] {
                                    // A catalog that didn't come back ok would give a meaningless
                                    // time, so the bench stops instead of recording it.
                                    if (build_seat_catalog(std::string(s.word))["ok"] != true) std::abort();
                                  });
                                  if (round >= 0) built.push_back(ms);
                                  return ms;
                                }},
                               {"fake", [&](int round) {
                                  const double ms = bench::time_ms([&] {
                                    for (const auto& argv : s.direct) run_to(argv, "");
                                  });
                                  if (round >= 0) direct.push_back(ms);
                                  return ms;
                                }}});
    bench::print_table(std::string("seat_catalog ") + s.word + " (" + std::to_string(rounds) + " rounds)",
                       {{"ms", built, direct}}, "ms", "the fake's own runs", "seat_catalog");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The seats' group starts this program as the keeper of each child.
  if (std::optional<int> code = run_child_role(argc, argv)) return *code;
  // Writing to a pipe whose reader has gone now fails with EPIPE instead of ending the process. An
  // ignored signal stays ignored across exec, so started programs inherit this.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  // atoi gives 0 for text that is no number, which becomes 1 round here; with no argument it is 5.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string scratch = bench::scratch_folder(nullptr, "cursor-bench");
  if (mode == "stream") return stream(rounds, scratch);
  if (mode == "catalog") return catalog(rounds, scratch);
  std::fprintf(stderr, "usage: cursor_bench stream|catalog [rounds]\n");
  return 1;
}
