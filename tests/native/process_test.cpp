// The real executable in its run modes: exit codes, output, and what it leaves on disk.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "host/stamp.h"
#include "test_support.h"

namespace {

struct AppRun {
  int code = -1;
  std::string out, err;
};

// Runs the app with `args` and extra environment entries; LOCALAPPDATA points at `base`.
// With `reader_gone`, standard output is a pipe nobody reads any more.
AppRun run_app(const std::vector<std::string>& args, const std::string& base,
               const std::vector<std::string>& env_extra = {}, bool reader_gone = false) {
  std::string dir = vt::scratch_dir();
  std::string out = dir + "/out", err = dir + "/err";
  int gone[2] = {-1, -1};
  if (reader_gone && ::pipe(gone) == 0) ::close(gone[0]);
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = reader_gone ? gone[1] : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::signal(SIGPIPE, SIG_DFL);  // whatever the test runner does, the app starts with the default
    ::setenv("LOCALAPPDATA", base.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const std::string& kv : env_extra) ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VANTREL_EXE));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VANTREL_EXE, argv.data());
    ::_exit(126);
  }
  if (gone[1] >= 0) ::close(gone[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  AppRun r;
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = vt::read_text(out);
  r.err = vt::read_text(err);
  return r;
}

bool empty_dir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  ::closedir(d);
  return n == 0;
}

}  // namespace

TEST(Process, BuildStampPrintsOneJsonLineMatchingTheExecutable) {
  std::string base = vt::scratch_dir();
  AppRun r = run_app({"--build-stamp", "extra", "--more"}, base);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // exactly one line
  auto v = vantrel::json::parse(r.out);
  const std::string sha = vantrel::hash_file(VANTREL_EXE).value();
  EXPECT_EQ(v["executableSha256"], sha);
  EXPECT_TRUE(v["executableError"].is_null());
  const std::string display = v["display"];
  EXPECT_TRUE(
      std::regex_match(display, std::regex("Vantrel 1\\.1\\.0 \xC2\xB7 src [0-9a-f]{8} \xC2\xB7 exe [0-9a-f]{8}")))
      << display;
  EXPECT_EQ(display.substr(display.size() - 8), sha.substr(0, 8));
  EXPECT_TRUE(empty_dir(base));  // no runtime home, no log
}

TEST(Process, AClosedPipeIsAWriteFailureNotASignal) {
  // SIGPIPE is ignored in every run mode, so the stamp sees the failed write and says so.
  AppRun r = run_app({"--build-stamp"}, vt::scratch_dir(), {}, true);
  EXPECT_EQ(r.code, 101);
  EXPECT_NE(r.err.find("failed printing to stdout: Broken pipe"), std::string::npos) << r.err;
}

TEST(Process, BridgeModesWithoutTheirEnvironmentSayWhichVariableAndEnd) {
  struct Case {
    const char* mode;
    int code;
    const char* line;
  };
  for (const Case& c : {
           Case{"--resident-mcp-stdio", 2,
                "VANTREL_RESIDENT_MCP_PORT is not set. This bridge is launched by VanTrel itself and cannot run on its "
                "own.\n"},
           Case{
               "--worker-mcp-proxy", 1,
               "VanTrel Desktop-AI MCP could not start: the environment variable VANTREL_DOOR_URL is missing or empty; "
               "the app hands it to this child process at spawn\n"},
       }) {
    std::string base = vt::scratch_dir();
    AppRun r = run_app({c.mode}, base);
    EXPECT_EQ(r.code, c.code) << c.mode;
    EXPECT_EQ(r.err, c.line) << c.mode;
    EXPECT_EQ(r.out, "") << c.mode;
    EXPECT_TRUE(empty_dir(base));
  }
}

TEST(Process, TheContextFaultEndsTheDesktopStartWith101) {
  std::string base = vt::scratch_dir();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--Build-Stamp"}, {"--build-stamp="}}) {
    AppRun r = run_app(args, base, {"VANTREL_TEST_CONTEXT_PANIC=1"});
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("application context panicked during creation"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(empty_dir(base));
}

TEST(Process, AnythingElseStartsTheDesktopApp) {
  // Without the fault the desktop start goes past the context to the window shell; which
  // exit that ends in belongs to the shell, but it is never the stamp or a bridge.
  std::string base = vt::scratch_dir();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--build-stamp "},
                                               {" --build-stamp"},
                                               {"--BUILD-STAMP"},
                                               {"--resident-mcp-stdio=1"}}) {
    AppRun r = run_app(args, base, {"VANTREL_TEST_CONTEXT_PANIC=1"});
    EXPECT_EQ(r.code, 101) << args[0];
  }
}
