#include "host/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/files.h"
#include "test_support.h"

using namespace vantrel;

TEST(ShellLogCleaning, Steps) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"runtime-lock", "runtime-lock"},
           Case{"two words", "two-words"},
           Case{"\t", "-"},
           Case{"", "-"},
           Case{"a\nb\x7f"
                "c\xC2\x85"
                "d",
                "a-b-c-d"},                               // line feed, DEL, NEL
           Case{"x\xE2\x80\xA8y\xE3\x80\x80z", "x-y-z"},  // U+2028, ideographic space
           Case{"page-\xFF", "page-\xEF\xBF\xBD"},        // invalid UTF-8
           Case{std::string(64, 's'), std::string(64, 's')},
           Case{std::string(65, 's'), std::string(64, 's')},  // capped at 64 characters
           Case{std::string(70, ' '), std::string(64, '-')},
       })
    EXPECT_EQ(clean_step(c.in), c.out) << c.in;
}

TEST(ShellLogCleaning, Details) {
  const std::string a500(500, 'a');
  std::string e600;  // 600 two-byte characters
  for (int i = 0; i < 600; ++i) e600 += "\xC3\xA9";
  std::string e500;
  for (int i = 0; i < 500; ++i) e500 += "\xC3\xA9";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"a\r\nb\tc", "a  b c"},
           Case{"", ""},
           Case{a500, a500},
           Case{a500 + "b", a500 + " [truncated]"},
           Case{e600, e500 + " [truncated]"},  // characters, not bytes
           Case{"x\xE2\x80\xA8y\xE2\x80\xA9z", "x y z"},
           Case{"bad \xFF\xFE end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
           Case{"surrogate \xED\xA0\x80!", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
           Case{"c1 \xC2\x9B end", "c1   end"},
       })
    EXPECT_EQ(clean_detail(c.in), c.out) << c.in;
}

TEST(ShellLogCleaning, RecordLine) {
  EXPECT_EQ(format_record(1700000000, "quit", LogOutcome::Ok, "teardown finished; exit follows"),
            "ts=1700000000 step=quit outcome=ok detail=teardown finished; exit follows\n");
  EXPECT_EQ(format_record(0, "", LogOutcome::Degraded, ""), "ts=0 step=- outcome=degraded detail=\n");
  EXPECT_EQ(format_record(5, "x", LogOutcome::Fatal, "a\nb"), "ts=5 step=x outcome=fatal detail=a b\n");
}

namespace {

struct LogFiles {
  explicit LogFiles(std::string d = vt::scratch_dir()) : dir(std::move(d)) {}
  std::string dir;
  std::string log = dir + "/shell.log";
  std::string prev = dir + "/shell.1.log";
};

std::size_t file_size(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

}  // namespace

TEST(ShellLog, SilentUntilConfiguredThenConfiguredOnce) {
  LogFiles f;
  ShellLog log;
  log.write("early", LogOutcome::Ok, "dropped");
  EXPECT_FALSE(vt::exists(f.log));
  EXPECT_FALSE(log.config().has_value());
  ASSERT_TRUE(log.configure({f.log, f.prev, kShellLogLimit}));
  EXPECT_FALSE(log.configure({f.dir + "/other.log", f.dir + "/other.1.log", kShellLogLimit}));
  EXPECT_EQ(log.config()->log_path, f.log);
  log.write("step one", LogOutcome::Ok, "hello");
  auto lines = vt::lines_of(vt::read_text(f.log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" step=step-one outcome=ok detail=hello"), std::string::npos);
  EXPECT_EQ(lines[0].rfind("ts=", 0), 0u);
}

TEST(ShellLog, RotationBoundaries) {
  // A line whose length makes the file exactly the limit stays; one byte more rotates.
  struct Case {
    std::size_t existing;
    std::size_t detail_len;  // the line is 37 bytes plus the detail
    bool rotates;
  };
  const std::string probe = format_record(1700000000, "s", LogOutcome::Ok, "");
  const std::size_t base = probe.size();  // line length with an empty detail (ts has 10 digits)
  for (const Case& c : {
           Case{262000, 200 - base, true}, Case{262144 - base - 10, 10, false}, Case{262144 - base - 10, 11, true},
           Case{0, 400, false},  // an empty log is never rotated
       }) {
    LogFiles f;
    vt::write_text(f.log, std::string(c.existing, 'x'));
    vt::write_text(f.prev, "older generation\n");
    ShellLog log;
    log.configure({f.log, f.prev, kShellLogLimit});
    log.write("s", LogOutcome::Ok, std::string(c.detail_len, 'd'));
    if (c.rotates) {
      EXPECT_EQ(file_size(f.prev), c.existing) << c.existing;
      EXPECT_EQ(file_size(f.log), base + c.detail_len) << c.existing;
    } else {
      EXPECT_EQ(vt::read_text(f.prev), "older generation\n") << c.existing;
      EXPECT_EQ(file_size(f.log), c.existing + base + c.detail_len) << c.existing;
    }
  }
}

TEST(ShellLog, ConcurrentWritersNeverLoseTheOlderGeneration) {
  // Many threads write across many rotations with a small limit. Each rotation moves a full
  // file over shell.1.log, so shell.1.log must always hold more than a single line; and no
  // line ever appears torn.
  LogFiles f;
  ShellLog log;
  const std::uint64_t limit = 4096;
  log.configure({f.log, f.prev, limit});
  std::vector<std::thread> threads;
  std::atomic<bool> small_previous{false};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        log.write("writer-" + std::to_string(t), LogOutcome::Ok, std::string(60, static_cast<char>('a' + t)));
        const std::size_t prev = file_size(f.prev);
        if (prev > 0 && prev < limit / 2) small_previous = true;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(small_previous.load());
  for (const std::string& path : {f.log, f.prev})
    for (const std::string& line : vt::lines_of(vt::read_text(path))) {
      ASSERT_EQ(line.rfind("ts=", 0), 0u) << line;
      ASSERT_NE(line.find(" outcome=ok detail="), std::string::npos) << line;
    }
  EXPECT_LE(file_size(f.log), limit);
}

TEST(ShellLog, PageBeatGoesToTheWatchNotTheFile) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    LogFiles f;
    shell_log().configure({f.log, f.prev, kShellLogLimit});
    write_log_record("page-beat", LogOutcome::Degraded, "seq=1 state=visible");
    write_log_record("page-error", LogOutcome::Degraded, "boom");
    const std::string text = vt::read_text(f.log);
    p.check(text.find("page-beat") == std::string::npos, "a beat was written: " + text);
    p.check(text.find("step=page-error outcome=degraded detail=boom") != std::string::npos, "missing record: " + text);
    return p.text;
  });
}

TEST(ShellLog, WallClock) {
  const std::uint64_t now = unix_now_ms();
  EXPECT_GT(now, 1600000000000ull);
  EXPECT_LT(now, 4102444800000ull);
}

TEST(PanicRecord, Detail) {
  EXPECT_EQ(panic_detail("unnamed", "src/x.cpp:12", "boom"), "thread 'unnamed' panicked at src/x.cpp:12: boom");
}

namespace {
const char* kPanicLogEnv = "VANTREL_TEST_PANIC_LOG";
}

TEST(PanicRecord, UncaughtExceptionOnAnUnnamedThreadIsRecordedThenTheEarlierHandlerRuns) {
  LogFiles f(vt::shared_scratch_dir());
  vt::ScopedEnv env(kPanicLogEnv, f.log);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        shell_log().configure(
            {std::getenv(kPanicLogEnv), std::string(std::getenv(kPanicLogEnv)) + ".1", kShellLogLimit});
        install_panic_record();
        std::thread([] { throw std::runtime_error("the worker gave up"); }).join();
      },
      "terminate called");
  const std::string text = vt::read_text(f.log);
  EXPECT_NE(text.find("step=panic outcome=fatal detail=thread 'unnamed' panicked at an unknown location: the worker "
                      "gave up"),
            std::string::npos)
      << text;
}

TEST(PanicRecord, ExplicitPanicNamesThePlaceAndExits101) {
  LogFiles f(vt::shared_scratch_dir());
  vt::ScopedEnv env(kPanicLogEnv, f.log);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell_log().configure(
            {std::getenv(kPanicLogEnv), std::string(std::getenv(kPanicLogEnv)) + ".1", kShellLogLimit});
        install_panic_record();
        panic("failed to spawn thread");
      },
      ::testing::ExitedWithCode(101), "thread 'main' panicked at .*log_test.cpp:[0-9]+:\nfailed to spawn thread");
  const std::string text = vt::read_text(f.log);
  EXPECT_NE(text.find("step=panic outcome=fatal detail=thread 'main' panicked at "), std::string::npos) << text;
  EXPECT_NE(text.find("log_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(": failed to spawn thread"), std::string::npos) << text;
}
