#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/child_group.h"
#include "test_support.h"

using namespace vantrel::platform;
using namespace std::chrono_literals;

namespace {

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

int wait_exit(const Child& c) {
  int st = 0;
  while (::waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

void close_child(const Child& c) {
  for (int fd : {c.stdin_fd, c.stdout_fd, c.stderr_fd, c.pidfd})
    if (fd >= 0) ::close(fd);
}

}  // namespace

TEST(ChildGroup, RunsAProgramWithPipedStreamsInItsOwnProcessGroup) {
  auto group = ChildGroup::start();
  ASSERT_TRUE(group);
  auto c = group->spawn({"sh", {"-c", "read x; echo \"out:$x\"; echo err >&2; echo \"pgid $(ps -o pgid= $$)\""}, std::nullopt, ""});
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(::getpgid(c->pid), c->pid);
  ASSERT_EQ(::write(c->stdin_fd, "hi\n", 3), 3);
  ::close(c->stdin_fd);
  std::string out = read_all(c->stdout_fd);
  EXPECT_EQ(out.substr(0, 7), "out:hi\n");
  EXPECT_EQ(read_all(c->stderr_fd), "err\n");
  int st = wait_exit(c.value());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  c->stdin_fd = -1;
  close_child(c.value());
}

TEST(ChildGroup, StartFailuresComeBackAsErrors) {
  auto group = ChildGroup::start();
  std::string dir = vt::scratch_dir();
  vt::write_text(dir + "/not-executable", "#!/bin/sh\n");
  struct Case {
    SpawnRequest req;
    std::string error;
  };
  for (const Case& c : {
           Case{{"vantrel-no-such-program", {}, std::nullopt, ""}, "could not start vantrel-no-such-program: it was not found on PATH"},
           Case{{dir + "/missing", {}, std::nullopt, ""}, "could not start " + dir + "/missing: No such file or directory"},
           Case{{dir + "/not-executable", {}, std::nullopt, ""}, "could not start " + dir + "/not-executable: Permission denied"},
           Case{{"true", {}, std::nullopt, dir + "/gone"}, "could not enter " + dir + "/gone to start true: No such file or directory"},
       }) {
    auto r = group->spawn(c.req);
    ASSERT_FALSE(r.ok()) << c.req.program;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ChildGroup, ChildrenSeeOnlyTheirStreamsAndTheirOwnEnvironment) {
  int stray[2];
  ASSERT_EQ(::pipe(stray), 0);  // opened without close-on-exec on purpose
  auto group = ChildGroup::start();
  auto c = group->spawn({"/bin/sh", {"-c", "ls /proc/self/fd; echo \"v=$VANTREL_PROBE\""}, std::vector<std::string>{"VANTREL_PROBE=yes", "PATH=/usr/bin:/bin"}, "/"});
  ASSERT_TRUE(c.ok()) << c.error();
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
  auto group = ChildGroup::start();
  for (int i = 0; i < 20; ++i) {
    auto c = group->spawn({"true", {}, std::nullopt, ""});
    ASSERT_TRUE(c.ok()) << c.error();
    ::close(c->stdin_fd);
    wait_exit(c.value());
    c->stdin_fd = -1;
    close_child(c.value());
  }
  EXPECT_LE(group->tracked(), 1u);
}

TEST(ChildGroup, ClosingTheGroupKillsItsChildrenAndTheirGroups) {
  auto group = ChildGroup::start();
  // The shell starts a grandchild in the same process group and reports its pid.
  auto c = group->spawn({"sh", {"-c", "sleep 60 & echo $!; wait"}, std::nullopt, ""});
  ASSERT_TRUE(c.ok()) << c.error();
  char buf[32] = {};
  ASSERT_GT(::read(c->stdout_fd, buf, sizeof buf - 1), 0);
  const pid_t grandchild = std::atoi(buf);
  ASSERT_GT(grandchild, 0);
  group->close();
  int st = wait_exit(c.value());
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  // The grandchild is gone too (it is reparented and reaped elsewhere, or a zombie).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::string stat = vt::read_text("/proc/" + std::to_string(grandchild) + "/stat");
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(group->spawn({"true", {}, std::nullopt, ""}).ok());
  close_child(c.value());
}

TEST(ChildGroup, AChildDiesWhenTheAppDies) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    // This process adopts orphans, so it can see how the program ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2];
    if (::pipe(report) != 0) return std::string("pipe");
    const pid_t app = ::fork();
    if (app == 0) {
      // The "app": starts a long program in its group, then dies without any clean-up.
      auto group = ChildGroup::start();
      auto c = group ? group->spawn({"sleep", {"60"}, std::nullopt, ""}) : vantrel::Result<Child, std::string>(vantrel::err(std::string("no group")));
      pid_t pid = c.ok() ? c->pid : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t program = -1;
    p.check(::read(report[0], &program, sizeof program) == sizeof program && program > 0, "no program was started");
    int st = 0;
    ::waitpid(app, &st, 0);
    if (program <= 0) return p.text;
    // The orphaned program is now ours to reap; it must end by SIGKILL, soon.
    bool ended = false;
    for (int i = 0; i < 250 && !ended; ++i) {
      pid_t r = ::waitpid(program, &st, WNOHANG);
      ended = r == program;
      if (!ended) std::this_thread::sleep_for(20ms);
    }
    p.check(ended, "the program outlived the app");
    if (ended) p.check(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "the program did not end by SIGKILL");
    if (!ended) ::kill(program, SIGKILL);
    return p.text;
  });
}
