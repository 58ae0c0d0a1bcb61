/*
 * Starts real shell programs through a child group and checks what they receive, how they end and
 * what is left of their process trees. Programs print their process numbers to a pipe, and the
 * tests follow those numbers in /proc after the group, one child or the whole app has ended. The
 * stream descriptors belong to the test: one closed early must be set to -1 before close_child
 * runs. Two tests work in separate processes, because they change state that belongs to a whole
 * process.
 */
#include "platform/child_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "test_support.h"

using namespace vantrel::platform;
using namespace std::chrono_literals;

namespace {

// Reads until end of file or an error other than an interrupted call. End of file comes only when
// every process holding the write end has closed it, so this blocks while a grandchild still has
// the pipe.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Programs of the group are held by keepers: the app's own executable.
std::shared_ptr<ChildGroup> start_group() { return ChildGroup::start(VANTREL_EXE); }

// The -1 given back after a timeout counts as neither exited nor signalled, so the status checks
// that follow fail as well.
int wait_exit(Child& c) {
  std::optional<int> st = wait_child(c, now() + 20s);
  EXPECT_TRUE(st) << "no exit status for " << c.pid;
  return st.value_or(-1);
}

// Skips descriptors set to -1. Closing a number twice could close an unrelated descriptor that has
// since been given the same number.
void close_child(Child& c) {
  end_child(c, now() + 10s);
  for (int fd : {c.stdin_fd, c.stdout_fd, c.stderr_fd})
    if (fd >= 0) ::close(fd);
}

// A zombie counts as gone: it no longer runs and only waits to be reaped. In the stat line the
// state letter follows the command name's closing parenthesis, hence the search for ") Z".
bool gone(pid_t pid) {
  std::string stat = vt::read_text("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<pid_t> pids_in(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  long p;
  while (in >> p) out.push_back(static_cast<pid_t>(p));
  return out;
}

}  // namespace

TEST(ChildGroup, RunsAProgramWithPipedStreamsInItsOwnProcessGroup) {
  auto group = start_group();
  ASSERT_TRUE(group);
  auto c = group->spawn(
      {"sh", {"-c", "read x; echo \"out:$x\"; echo err >&2; echo \"pgid $(ps -o pgid= $$)\""}, std::nullopt, ""});
  ASSERT_TRUE(c.ok()) << c.error().text;
  // The child leads its own process group, so the group's number equals its pid.
  EXPECT_EQ(::getpgid(c->pid), c->pid);
  ASSERT_EQ(::write(c->stdin_fd, "hi\n", 3), 3);
  ::close(c->stdin_fd);
  std::string out = read_all(c->stdout_fd);
  // Only the first seven characters are compared, because the pgid line after them differs on
  // every run.
  EXPECT_EQ(out.substr(0, 7), "out:hi\n");
  EXPECT_EQ(read_all(c->stderr_fd), "err\n");
  int st = wait_exit(c.value());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_TRUE(child_exited(c.value()));
  c->stdin_fd = -1;
  close_child(c.value());
}

TEST(ChildGroup, StartFailuresComeBackAsErrors) {
  auto group = start_group();
  std::string dir = vt::scratch_dir();
  vt::write_text(dir + "/not-executable", "#!/bin/sh\n");
  struct Case {
    SpawnRequest req;
    std::string error;
  };
  // A bare name is looked up on PATH and gets its own sentence, while a path with a slash reports
  // the system's error. A working directory that cannot be entered is told apart from a program
  // that cannot be started.
  for (const Case& c : {
           Case{{"vantrel-no-such-program", {}, std::nullopt, ""},
                "could not start vantrel-no-such-program: it was not found on PATH"},
           Case{{dir + "/missing", {}, std::nullopt, ""},
                "could not start " + dir + "/missing: No such file or directory"},
           Case{{dir + "/not-executable", {}, std::nullopt, ""},
                "could not start " + dir + "/not-executable: Permission denied"},
           Case{{"true", {}, std::nullopt, dir + "/gone"},
                "could not enter " + dir + "/gone to start true: No such file or directory"},
       }) {
    auto r = group->spawn(c.req);
    ASSERT_FALSE(r.ok()) << c.req.program;
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(ChildGroup, ChildrenSeeOnlyTheirStreamsAndTheirOwnEnvironment) {
  int stray[2];
  ASSERT_EQ(::pipe(stray), 0);  // opened without close-on-exec on purpose
  auto group = start_group();
  // The environment given replaces the inherited one, so PATH has to be listed for the shell to
  // find ls. A leaked end of the stray pipe would show up as an extra number in the listing.
  auto c = group->spawn({"/bin/sh",
                         {"-c", "ls /proc/self/fd; echo \"v=$VANTREL_PROBE\""},
                         std::vector<std::string>{"VANTREL_PROBE=yes", "PATH=/usr/bin:/bin"},
                         "/"});
  ASSERT_TRUE(c.ok()) << c.error().text;
  ::close(c->stdin_fd);
  std::string out = read_all(c->stdout_fd);
  wait_exit(c.value());
  c->stdin_fd = -1;
  close_child(c.value());
  ::close(stray[0]);
  ::close(stray[1]);
  // ls opens one descriptor of its own for the listing.
  EXPECT_EQ(out, "0\n1\n2\n3\nv=yes\n");
}

TEST(ChildGroup, EndedChildrenAreNotTrackedForever) {
  auto group = start_group();
  for (int i = 0; i < 20; ++i) {
    auto c = group->spawn({"true", {}, std::nullopt, ""});
    ASSERT_TRUE(c.ok()) << c.error().text;
    ::close(c->stdin_fd);
    wait_exit(c.value());
    c->stdin_fd = -1;
    close_child(c.value());
  }
  // One entry may remain, so ended children may be dropped as late as the next spawn.
  EXPECT_LE(group->tracked(), 1u);
}

TEST(ChildGroup, ClosingTheGroupKillsItsChildrenAndEverythingTheyStarted) {
  auto group = start_group();
  // One grandchild stays in the program's process group, one leaves it for a session of its own.
  auto c = group->spawn(
      {"sh", {"-c", "sleep 60 & echo $!; setsid sh -c 'echo $$; exec sleep 61' & wait"}, std::nullopt, ""});
  ASSERT_TRUE(c.ok()) << c.error().text;
  std::string got;
  char buf[64];
  // Stops at two numbers instead of reading to end of file, since the sleeping programs keep the
  // pipe open for a minute.
  while (pids_in(got).size() < 2) {
    const ssize_t n = ::read(c->stdout_fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  const std::vector<pid_t> grandchildren = pids_in(got);
  // The second number belongs to the setsid shell, as the first echo finishes before that shell
  // starts. exec keeps its pid, so the number later names the sleep.
  EXPECT_NE(::getsid(grandchildren[1]), ::getsid(c->pid));
  group->close();
  int st = wait_exit(c.value());
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  for (pid_t g : grandchildren)
    EXPECT_TRUE(gone_within(g, 10s)) << vt::read_text("/proc/" + std::to_string(g) + "/stat");
  // A closed group refuses new programs.
  EXPECT_FALSE(group->spawn({"true", {}, std::nullopt, ""}).ok());
  close_child(c.value());
}

TEST(ChildGroup, EndingOneChildEndsItsWholeTreeAndAProgramThatExitsTakesItsLeftoversAlong) {
  auto group = start_group();
  // The first round ends a running program from outside; in the second the program exits by itself
  // with status 3. In both, the sleep sits in another session, out of reach of a signal to the
  // program's process group.
  for (const bool program_exits : {false, true}) {
    const std::string script = program_exits ? "setsid sh -c 'echo $$; exec sleep 62' & read x; exit 3"
                                             : "setsid sh -c 'echo $$; exec sleep 62' & exec sleep 60";
    auto c = group->spawn({"sh", {"-c", script}, std::nullopt, ""});
    ASSERT_TRUE(c.ok()) << c.error().text;
    char buf[32] = {};
    // One byte is left unread in the zeroed buffer, so atoi finds a terminator.
    ASSERT_GT(::read(c->stdout_fd, buf, sizeof buf - 1), 0);
    const pid_t stray = std::atoi(buf);
    if (program_exits) {
      ASSERT_EQ(::write(c->stdin_fd, "go\n", 3), 3);
      int st = wait_exit(c.value());
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3);
    } else {
      EXPECT_FALSE(child_exited(c.value()));
      end_child(c.value(), now() + 10s);
      // end_child has already collected the status, so it is read from the child and not waited
      // for again.
      EXPECT_TRUE(c->wait_status && WIFSIGNALED(*c->wait_status));
    }
    EXPECT_TRUE(gone_within(stray, 10s)) << program_exits;
    // The output pipe ends once nothing of the tree holds it.
    EXPECT_EQ(read_all(c->stdout_fd), "");
    close_child(c.value());
  }
}

TEST(ChildGroup, NothingOfTheTreeOutlivesTheApp) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    // This process adopts orphans, so what the app leaves behind comes here to be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2];
    if (::pipe(report) != 0) return std::string("pipe");
    const pid_t app = ::fork();
    if (app == 0) {
      // The "app": starts a program that starts two more (one in a session of its own), then
      // dies without any clean-up.
      auto group = start_group();
      auto c = group->spawn({"sh",
                             {"-c", "sleep 60 & echo $!; setsid sh -c 'echo $$; exec sleep 61' & exec sleep 62"},
                             std::nullopt,
                             ""});
      // The program's own pid goes first, followed by the two it prints, which makes three numbers
      // for the parent to expect.
      std::string text = c.ok() ? std::to_string(c->pid) + " " : "";
      char buf[64];
      while (c.ok() && pids_in(text).size() < 3) {
        const ssize_t n = ::read(c->stdout_fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
      (void)!::write(report[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string text = read_all(report[0]);
    const std::vector<pid_t> tree = pids_in(text);
    p.check(tree.size() == 3, "the program and its two children were not started: " + text);
    int st = 0;
    ::waitpid(app, &st, 0);
    // Orphans are handed to this process and stay zombies until the waitpid loop below, which
    // gone_within accepts as ended.
    for (pid_t pid : tree) p.check(gone_within(pid, 10s), "process " + std::to_string(pid) + " outlived the app");
    // Survivors are killed so that a failing run leaves no sleeps behind.
    for (pid_t pid : tree)
      if (!gone(pid)) ::kill(pid, SIGKILL);
    while (::waitpid(-1, &st, WNOHANG) > 0) {
    }
    return p.text;
  });
}

// The desktop makes its own files (and the web engine's) for the user alone, and hands the
// programs it starts the user's own umask back. Run in a process of its own: the mask belongs to
// the whole process.
TEST(ChildGroup, ProgramsGetTheUsersUmaskBackWhileTheAppMakesItsFilesPrivate) {
  const std::string dir = vt::scratch_dir();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Read before keep_new_files_private changes the mask, so it holds the value the programs must
    // get back.
    const mode_t users = user_umask();
    char said[8];
    // Four octal digits and a newline, as the shell's umask prints it: a mask of 022 gives "0022".
    std::snprintf(said, sizeof said, "%04o\n", static_cast<unsigned>(users));
    keep_new_files_private();
    const auto mode_of_new = [&](const std::string& name) {
      const std::string path = dir + "/" + name;
      // Asking for 0666 lets the mask alone decide the mode: 022 leaves 0644, and a private file
      // ends up 0600.
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
      struct stat st {};
      const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
      if (fd >= 0) ::close(fd);
      // 07777 matches none of the expected modes, so a file that could not be made fails its
      // check.
      return ok ? st.st_mode & 0777 : 07777;
    };
    const auto umask_of = [&](SpawnStyle style) {
      auto group = ChildGroup::start(VANTREL_EXE);
      auto c = style.group_member && group ? group->spawn({"sh", {"-c", "umask"}, std::nullopt, ""})
                                           : spawn_process({"sh", {"-c", "umask"}, std::nullopt, ""}, style);
      if (!c.ok()) return std::string("<not started>");
      ::close(c->stdin_fd);
      std::string out = read_all(c->stdout_fd);
      end_child(c.value(), now() + 10s);
      return out;
    };
    // Each check owns one bit, and all seven together make 127, which fits in an exit status. A
    // status of 10, for example, means checks 2 and 8 failed.
    int failed = 0;
    // Under 077 the user's files would be 0600 too, and the private and the restored mask would
    // look the same.
    if (users == 077) failed |= 1;  // the test runs under a mask the check can tell apart
    if (mode_of_new("app") != 0600) failed |= 2;
    if (user_file_mode() != (0666 & ~users)) failed |= 4;
    if (umask_of(SpawnStyle{false}) != said) failed |= 8;
    if (umask_of(SpawnStyle{true}) != said) failed |= 16;
    {
      const UserUmask launching;  // a program the system launches for the user
      if (mode_of_new("launched") != (0666 & ~users)) failed |= 32;
    }
    // The private mask must be back once the UserUmask object has gone out of scope.
    if (mode_of_new("after") != 0600) failed |= 64;
    ::_exit(failed);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "checks that failed, as bits: " << WEXITSTATUS(st);
}
