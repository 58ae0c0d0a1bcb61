#include "platform/child_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_group.h"

extern char** environ;

namespace vantrel::platform {

namespace {

void send_report(KeeperReport r, int fd_to_pass = -1) {
  msghdr msg{};
  iovec iov{&r, sizeof r};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd_to_pass >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd_to_pass, sizeof(int));
  }
  // The app may be gone already: a failed report changes nothing here.
  while (::sendmsg(kKeeperSocketFd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The pids of this process's children, from the kernel's list of them, else from /proc.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  const std::string list = "/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children";
  if (FILE* f = std::fopen(list.c_str(), "re")) {
    long pid = 0;
    while (std::fscanf(f, "%ld", &pid) == 1) out.push_back(static_cast<pid_t>(pid));
    std::fclose(f);
    return out;
  }
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    const std::string stat = "/proc/" + std::string(e->d_name) + "/stat";
    FILE* f = std::fopen(stat.c_str(), "re");
    if (!f) continue;
    char buf[1024] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // "pid (comm) state ppid ...": the name may hold anything, so read after its last ")".
    const char* close = nullptr;
    for (std::size_t i = 0; i < n; ++i)
      if (buf[i] == ')') close = buf + i;
    char state = 0;
    long ppid = 0;
    if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return out;
}

struct Program {
  pid_t pid = -1;
  bool reaped = false;
  bool reported = false;
};

void note_exit(Program& program, pid_t pid, int status) {
  if (pid != program.pid || program.reaped) return;
  program.reaped = true;
  if (!program.reported) send_report({KeeperReport::Exited, status, 0});
  program.reported = true;
}

// Kills the program's group while its leader is unreaped (so the group's number cannot have
// been taken by anyone else), then every child this keeper holds, reaping as they end, until
// none is left. Orphans of the killed are handed to this keeper and go in a later round.
void end_everything(Program& program) {
  if (!program.reaped) ::kill(-program.pid, SIGKILL);
  for (;;) {
    for (pid_t child : own_children()) ::kill(child, SIGKILL);
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;  // ECHILD: nothing of the tree is left
    }
    note_exit(program, r, status);
  }
}

[[noreturn]] void fail_in_child(int fd, int stage) {
  const int e[2] = {stage, errno};
  ssize_t n = ::write(fd, e, sizeof e);
  (void)n;
  ::_exit(127);
}

// Children's ends and the app's requests are read from one poll; signals that would end the
// keeper before it has ended the tree are read there too. The descriptor they are read from.
int read_signals_by_descriptor() {
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&mask, s);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  return ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Why the program did not start: the stage that failed and its errno.
struct StartFailure {
  int stage = 0;
  int error = 0;
};

// The forked child: its own group, tied to the keeper, in its folder, then the program.
[[noreturn]] void exec_program(pid_t keeper, int status_fd, const std::string& cwd, const char* program_path,
                               char** program_argv) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);  // the app ignores it; the program expects the default
  ::setpgid(0, 0);
  // Should the keeper itself be killed, the program goes with it.
  const ParentTie tie = tie_to_parent(keeper, SIGKILL);
  if (tie == ParentTie::Failed) fail_in_child(status_fd, 1);
  if (tie == ParentTie::ParentGone) ::_exit(127);
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fail_in_child(status_fd, 2);
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(program_path, program_argv, environ);
  fail_in_child(status_fd, 3);
}

// The child's failure, when it wrote one before the pipe closed on its exec.
std::optional<StartFailure> read_start_failure(int fd) {
  int failure[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != sizeof failure) return std::nullopt;
  return StartFailure{failure[0], failure[1]};
}

// Starts the program and waits until its exec has happened or failed.
Result<pid_t, StartFailure> start_kept_program(const std::string& cwd, const char* program_path, char** program_argv) {
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return err(StartFailure{1, errno});
  const pid_t keeper = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return err(StartFailure{1, errno});
  if (pid == 0) exec_program(keeper, status_pipe[1], cwd, program_path, program_argv);
  ::close(status_pipe[1]);
  const std::optional<StartFailure> failure = read_start_failure(status_pipe[0]);
  ::close(status_pipe[0]);
  if (failure) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return err(*failure);
  }
  return pid;
}

// The program's streams belong to the program alone: its reader must see their end when the
// program and its descendants are gone, not when the keeper is.
void let_go_of_streams() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0)
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
}

enum class Watch { Go, End };

// The app asked for the end, or it is gone: either way the tree ends now. A request to
// terminate only passes SIGTERM on to the program's group.
Watch take_app_request(const Program& program) {
  KeeperReport request;
  const ssize_t n = ::recv(kKeeperSocketFd, &request, sizeof request, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Watch::Go;
  if (n != static_cast<ssize_t>(sizeof request) || request.kind != KeeperReport::Terminate) return Watch::End;
  if (!program.reaped) ::kill(-program.pid, SIGTERM);
  return Watch::Go;
}

// Reads every pending signal; whether one of them asks the keeper to end.
bool asked_to_end(int signals) {
  bool asked = false;
  signalfd_siginfo info;
  while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    if (info.ssi_signo != SIGCHLD) asked = true;
  return asked;
}

// Reaps what ended. The program is looked at before it is reaped, so its group is killed while
// the group's number is still its own.
void reap_ended(Program& program) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (info.si_pid == program.pid && !program.reaped) ::kill(-program.pid, SIGKILL);
    int status = 0;
    const pid_t r = ::waitpid(info.si_pid, &status, WNOHANG);
    if (r > 0) note_exit(program, r, status);
  }
}

// A library loaded with this binary may have started a thread before main, with SIGCHLD
// unblocked: the signal then goes to that thread and is lost. The program's own pidfd says
// when it ends whatever threads there are; the signal, or a slow sweep, reaps its orphans.
// Returns when the tree is to end.
void watch_program(Program& program, int signals, int pidfd) {
  for (;;) {
    pollfd p[3] = {{kKeeperSocketFd, POLLIN, 0}, {signals, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (::poll(p, 3, 1000) < 0 && errno != EINTR) return;
    if (p[0].revents) {
      if (take_app_request(program) == Watch::End) return;
      continue;
    }
    if (signals >= 0 && (p[1].revents & POLLIN) && asked_to_end(signals)) return;
    reap_ended(program);
    // The program ended: what it left behind goes with it.
    if (program.reaped) return;
  }
}

}  // namespace

bool is_child_keeper(int argc, char** argv) {
  return argc >= 1 && argv[0] && std::strcmp(argv[0], kChildKeeperName) == 0;
}

int run_child_keeper(int argc, char** argv) {
  struct stat st {};
  if (argc < 4 || ::fstat(kKeeperSocketFd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    std::fprintf(stderr, "%s runs only as the app starts it.\n", kChildKeeperName);
    return 2;
  }
  const std::string cwd = argv[1];
  // Every descendant that loses its parent comes here instead of to init.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const int signals = read_signals_by_descriptor();
  ::fcntl(kKeeperSocketFd, F_SETFD, FD_CLOEXEC);

  auto started = start_kept_program(cwd, argv[2], argv + 3);
  if (!started.ok()) {
    send_report({KeeperReport::Failed, started.error().stage, started.error().error});
    return 0;
  }
  Program program;
  program.pid = started.value();
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, program.pid, 0));
  send_report({KeeperReport::Started, program.pid, 0}, pidfd);
  let_go_of_streams();
  watch_program(program, signals, pidfd);
  if (pidfd >= 0) ::close(pidfd);
  end_everything(program);
  return 0;
}

}  // namespace vantrel::platform
