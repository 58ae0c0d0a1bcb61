#include "platform/child_group.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/child_keeper.h"
#include "platform/files.h"
#include "platform/threads.h"

extern char** environ;

namespace vantrel::platform {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  bool make() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_both() {
    for (int& f : fd)
      if (f >= 0) ::close(f), f = -1;
  }
};

std::string path_variable(const SpawnRequest& req) {
  if (req.env) {
    for (const std::string& e : *req.env)
      if (e.rfind("PATH=", 0) == 0) return e.substr(5);
    return "/usr/local/bin:/usr/bin:/bin";
  }
  const char* p = std::getenv("PATH");
  return p && *p ? p : "/usr/local/bin:/usr/bin:/bin";
}

// The program's path: as given when it names a path, else the first executable on PATH.
std::optional<std::string> locate(const SpawnRequest& req) {
  if (req.program.find('/') != std::string::npos) return req.program;
  std::string path = path_variable(req);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + req.program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// What the child reports through the status pipe when it cannot run the program.
struct ChildFailure {
  int stage;  // 1: set up, 2: working folder, 3: exec
  int error;
};

[[noreturn]] void child_fail(int fd, int stage) {
  ChildFailure f{stage, errno};
  ssize_t n = ::write(fd, &f, sizeof f);
  (void)n;
  ::_exit(127);
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& added) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& a : added) replaced = replaced || a.rfind(name, 0) == 0;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

namespace {

// The three standard streams of a new child: our ends of its pipes, or /dev/null for the
// streams that are not ours to read or write.
struct Streams {
  Pipe in, out, err;
  int null = -1;
  int child_in = -1, child_out = -1, child_err = -1;  // what becomes the child's 0, 1 and 2

  std::optional<FsError> make(bool null_in, bool null_out, bool null_err) {
    if ((null_in || null_out || null_err) && (null = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0)
      return fs_error(errno);
    if ((!null_in && !in.make()) || (!null_out && !out.make()) || (!null_err && !err.make())) {
      FsError e = fs_error(errno);
      close_all();
      return e;
    }
    child_in = null_in ? null : in.fd[0];
    child_out = null_out ? null : out.fd[1];
    child_err = null_err ? null : err.fd[1];
    return std::nullopt;
  }
  // After the fork: the child's ends are its own now.
  void close_child_ends() {
    for (int* f : {&in.fd[0], &out.fd[1], &err.fd[1], &null})
      if (*f >= 0) ::close(*f), *f = -1;
  }
  void close_all() {
    in.close_both(), out.close_both(), err.close_both();
    if (null >= 0) ::close(null), null = -1;
  }
  void hand_over(Child& c) {
    c.stdin_fd = in.fd[1];
    c.stdout_fd = out.fd[0];
    c.stderr_fd = err.fd[0];
  }
};

// In a new child: `fds[i]` becomes descriptor i, every other descriptor closes at exec. The
// sources are first moved above the targets, so one that already sits on a target number is
// neither lost nor left close-on-exec.
bool place_descriptors(const int* fds, int count) {
  int high[8];
  for (int i = 0; i < count; ++i)
    if ((high[i] = ::fcntl(fds[i], F_DUPFD, 16)) < 0) return false;
  for (int i = 0; i < count; ++i)
    if (::dup2(high[i], i) < 0) return false;
  ::syscall(SYS_close_range, static_cast<unsigned>(count), ~0U, CLOSE_RANGE_CLOEXEC);
  return true;
}

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && ::poll(&p, 1, 0) == 1;
}

int open_pidfd(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// Waits until `fd` is readable or the deadline passed.
bool readable_by(int fd, Instant deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count();
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
    if (r == 1) return true;
    if (r < 0 && errno != EINTR) return false;
    if (left <= 0) return false;
  }
}

// One report of the keeper, with the descriptor it passed (-1 for none); nothing at the end of
// the socket or when none came by the deadline.
std::optional<KeeperReport> next_report(int fd, Instant deadline, int* passed) {
  if (passed) *passed = -1;
  if (!readable_by(fd, deadline)) return std::nullopt;
  KeeperReport r;
  iovec iov{&r, sizeof r};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int got = -1;
      std::memcpy(&got, CMSG_DATA(c), sizeof got);
      if (passed)
        *passed = got;
      else
        ::close(got);
    }
  if (n != static_cast<ssize_t>(sizeof r)) return std::nullopt;
  return r;
}

void reap(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}

// Reaps a child that was killed or is ending, waiting for it until the deadline; one that does
// not end by then (stuck in the kernel) is left to a thread of its own.
void reap_by(pid_t pid, int pidfd, Instant deadline) {
  if (pidfd < 0 || readable_by(pidfd, deadline)) return reap(pid);
  if (!spawn_detached([pid] { reap(pid); })) reap(pid);
}

SpawnFailure start_failure(const SpawnRequest& req, int stage, int error) {
  const std::string what =
      stage == 2 ? "could not enter " + req.cwd + " to start " + req.program : "could not start " + req.program;
  return {what + ": " + fs_error(error).text, error};
}

SpawnFailure not_found(const SpawnRequest& req) {
  return {"could not start " + req.program + ": it was not found on PATH", ENOENT};
}

SpawnFailure failed(const SpawnRequest& req, int error) {
  return {"could not start " + req.program + ": " + fs_error(error).text, error};
}

// How long a keeper may take to say whether the program runs.
constexpr std::chrono::seconds kKeeperStartLimit{20};
constexpr std::chrono::seconds kEndLimit{5};

// The keeper's side of the fork: a group of its own, the program's streams and its socket in
// place, then the keeper itself. A failed exec is reported on the socket.
[[noreturn]] void exec_keeper(const std::string& keeper, const Streams& streams, int sock, mode_t mask,
                              char* const* argv, char* const* envp) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::umask(mask);  // the keeper's program makes the user's files, as the user's umask says
  // A group of its own: a terminal's Ctrl-C for the app must not end the keeper before the
  // tree it holds.
  ::setpgid(0, 0);
  const int fds[4] = {streams.child_in, streams.child_out, streams.child_err, sock};
  if (place_descriptors(fds, 4)) ::execve(keeper.c_str(), argv, envp);
  const KeeperReport failed{KeeperReport::Failed, 4, errno};
  ssize_t n = ::send(sock, &failed, sizeof failed, MSG_NOSIGNAL);
  (void)n;
  ::_exit(127);
}

// Why the keeper's first report, or its silence, says the program does not run.
SpawnFailure keeper_failure(const SpawnRequest& req, const std::optional<KeeperReport>& first) {
  if (!first)
    return SpawnFailure{"could not start " + req.program + ": its keeper did not say whether it started", ETIMEDOUT};
  if (first->kind == KeeperReport::Failed && first->a == 4)
    return SpawnFailure{
        "could not start " + req.program + ": its keeper could not be started (" + fs_error(first->b).text + ")",
        first->b};
  return start_failure(req, first->kind == KeeperReport::Failed ? first->a : 1, first->b);
}

// A keeper that said its program runs: the keeper, its end of the socket, and the program.
struct StartedKeeper {
  pid_t keeper = -1;
  int keeper_pidfd = -1;
  int socket = -1;
  pid_t program = -1;
  int program_pidfd = -1;
};

// Starts a keeper for the program at `path` and waits for its first report. On failure nothing
// it opened is left open, the streams included, and the keeper is reaped.
Result<StartedKeeper, SpawnFailure> start_keeper(const std::string& keeper_path, const SpawnRequest& req,
                                                 const std::string& path, Streams& streams) {
  std::vector<std::string> argv_text{kChildKeeperName, req.cwd, path, req.argv0.empty() ? req.program : req.argv0};
  argv_text.insert(argv_text.end(), req.args.begin(), req.args.end());
  std::vector<char*> argv = pointers_to(argv_text);
  const std::vector<std::string> env_text = req.env ? *req.env : environment_with({});
  std::vector<char*> envp = pointers_to(env_text);

  int sock[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sock) != 0) {
    const int e = errno;
    streams.close_all();
    return err(failed(req, e));
  }
  const mode_t mask = user_umask();
  const pid_t keeper = ::fork();
  if (keeper < 0) {
    const int e = errno;
    streams.close_all();
    ::close(sock[0]), ::close(sock[1]);
    return err(failed(req, e));
  }
  if (keeper == 0) exec_keeper(keeper_path, streams, sock[1], mask, argv.data(), envp.data());
  streams.close_child_ends();
  ::close(sock[1]);
  const int keeper_pidfd = open_pidfd(keeper);
  int program_pidfd = -1;
  std::optional<KeeperReport> first = next_report(sock[0], now() + kKeeperStartLimit, &program_pidfd);
  if (!first || first->kind != KeeperReport::Started) {
    if (program_pidfd >= 0) ::close(program_pidfd);
    if (!first) ::kill(keeper, SIGKILL);  // our unreaped child: its pid is still its own
    ::shutdown(sock[0], SHUT_RDWR);
    reap_by(keeper, keeper_pidfd, now() + kEndLimit);
    ::close(sock[0]);
    if (keeper_pidfd >= 0) ::close(keeper_pidfd);
    streams.close_all();
    return err(keeper_failure(req, first));
  }
  return StartedKeeper{keeper, keeper_pidfd, sock[0], first->a, program_pidfd};
}

}  // namespace

Result<Child, SpawnFailure> spawn_process(const SpawnRequest& req, SpawnStyle style) {
  std::optional<std::string> path = locate(req);
  if (!path) return err(not_found(req));

  // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> argv_text{req.argv0.empty() ? req.program : req.argv0};
  argv_text.insert(argv_text.end(), req.args.begin(), req.args.end());
  std::vector<char*> argv = pointers_to(argv_text);
  std::vector<char*> envp;
  if (req.env) envp = pointers_to(*req.env);
  char* const* env_ptr = req.env ? envp.data() : environ;

  Streams streams;
  Pipe status;
  if (auto e = streams.make(style.null_stdin || req.null_stdin, style.discard_stdout, style.discard_stderr))
    return err(failed(req, e->code));
  if (!status.make()) {
    const int e = errno;
    streams.close_all();
    return err(failed(req, e));
  }
  const pid_t parent = ::getpid();
  const mode_t mask = user_umask();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    streams.close_all(), status.close_both();
    return err(failed(req, e));
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);  // the app ignores it; the program expects the default
    ::umask(mask);               // the app keeps its own files private; the program makes the user's
    if (style.group_member) {
      ::setpgid(0, 0);
      const ParentTie tie = tie_to_parent(parent, SIGKILL);
      if (tie == ParentTie::Failed) child_fail(status.fd[1], 1);
      if (tie == ParentTie::ParentGone) ::_exit(127);  // the app already died; the signal came too early
    }
    const int fds[3] = {streams.child_in, streams.child_out, streams.child_err};
    const int report = ::fcntl(status.fd[1], F_DUPFD_CLOEXEC, 16);
    // Descriptors someone opened without close-on-exec must not reach the program either.
    if (report < 0 || !place_descriptors(fds, 3)) child_fail(report < 0 ? status.fd[1] : report, 1);
    if (!req.cwd.empty() && ::chdir(req.cwd.c_str()) != 0) child_fail(report, 2);
    ::execve(path->c_str(), argv.data(), env_ptr);
    child_fail(report, 3);
  }

  streams.close_child_ends();
  ::close(status.fd[1]);
  ChildFailure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n = ::read(status.fd[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(status.fd[0]);
  if (got == sizeof failure) {
    reap(pid);
    streams.close_all();
    return err(start_failure(req, failure.stage, failure.error));
  }
  Child c;
  c.pid = pid;
  c.pidfd = open_pidfd(pid);
  streams.hand_over(c);
  return c;
}

std::shared_ptr<ChildGroup> ChildGroup::start(std::string keeper) {
  return std::shared_ptr<ChildGroup>(new ChildGroup(std::move(keeper)));
}

ChildGroup::~ChildGroup() { close(); }

void ChildGroup::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closing_ = true;
  // Half-closing the socket tells each keeper to end its tree; the owner of the child still
  // reads the keeper's last report and reaps it.
  for (const Member& m : members_) {
    ::shutdown(m.keeper_fd, SHUT_WR);
    ::close(m.keeper_fd);
    if (m.keeper_pidfd >= 0) ::close(m.keeper_pidfd);
  }
  members_.clear();
}

std::size_t ChildGroup::tracked() {
  std::lock_guard<std::mutex> lock(mu_);
  prune_exited();
  return members_.size();
}

void ChildGroup::prune_exited() {
  // A program per probe adds up over a long session: forget the ones whose keeper ended.
  std::erase_if(members_, [](const Member& m) {
    if (!readable_now(m.keeper_pidfd)) return false;
    ::close(m.keeper_pidfd);
    ::close(m.keeper_fd);
    return true;
  });
}

Result<Child, SpawnFailure> ChildGroup::spawn(const SpawnRequest& req) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return err(SpawnFailure{"the group of child processes is closed", ECANCELED});
  }
  std::optional<std::string> path = locate(req);
  if (!path) return err(not_found(req));
  Streams streams;
  if (auto e = streams.make(req.null_stdin, false, false)) return err(failed(req, e->code));
  auto started = start_keeper(keeper_, req, *path, streams);
  if (!started.ok()) return err(std::move(started).error());
  const StartedKeeper& k = started.value();
  Child c;
  c.pid = k.program;
  c.pidfd = k.program_pidfd;
  c.keeper_pid = k.keeper;
  c.keeper_pidfd = k.keeper_pidfd;
  c.keeper_fd = k.socket;
  streams.hand_over(c);
  {
    std::lock_guard<std::mutex> lock(mu_);
    prune_exited();
    const int fd = ::fcntl(k.socket, F_DUPFD_CLOEXEC, 3);
    const int pfd = k.keeper_pidfd >= 0 ? ::fcntl(k.keeper_pidfd, F_DUPFD_CLOEXEC, 3) : -1;
    if (closing_) {
      ::shutdown(k.socket, SHUT_WR);  // closed meanwhile: this one ends too
      if (fd >= 0) ::close(fd);
      if (pfd >= 0) ::close(pfd);
    } else if (fd >= 0) {
      members_.push_back({pfd, fd});
    }
  }
  return c;
}

bool child_exited(const Child& child) { return readable_now(child.pidfd); }

std::string ending_words(std::optional<int> status) {
  if (!status) return "its status is not known";
  if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "its status is not known";
}

std::optional<int> wait_child(Child& child, Instant deadline) {
  if (child.wait_status) return child.wait_status;
  if (child.keeper_fd >= 0) {
    while (!child.wait_status) {
      std::optional<KeeperReport> r = next_report(child.keeper_fd, deadline, nullptr);
      if (!r) break;
      if (r->kind == KeeperReport::Exited) child.wait_status = r->a;
    }
    return child.wait_status;
  }
  if (child.pid > 0 && (child.pidfd < 0 || readable_by(child.pidfd, deadline))) {
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(child.pid, &st, child.pidfd < 0 ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == child.pid) {
      child.wait_status = st;
      child.pid = -1;  // reaped: the number is no longer this child's
    }
  }
  return child.wait_status;
}

void ask_child_to_end(const Child& child) {
  if (child.keeper_fd < 0) return;
  const KeeperReport request{KeeperReport::Terminate, 0, 0};
  ssize_t n = ::send(child.keeper_fd, &request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;  // a keeper already gone has ended the tree
}

void end_child(Child& child, Instant deadline) {
  if (child.keeper_pid > 0) {
    ::shutdown(child.keeper_fd, SHUT_WR);
    if (child.keeper_pidfd >= 0 && !readable_by(child.keeper_pidfd, deadline)) ::kill(child.keeper_pid, SIGKILL);
    // The keeper reports the program's end before it goes; what it left unread is read now.
    while (!child.wait_status) {
      std::optional<KeeperReport> r = next_report(child.keeper_fd, now(), nullptr);
      if (!r) break;
      if (r->kind == KeeperReport::Exited) child.wait_status = r->a;
    }
    reap_by(child.keeper_pid, child.keeper_pidfd, now() + kEndLimit);
    ::close(child.keeper_fd);
    if (child.keeper_pidfd >= 0) ::close(child.keeper_pidfd);
    child.keeper_pid = -1, child.keeper_fd = -1, child.keeper_pidfd = -1;
  } else if (child.pid > 0) {
    if (!child_exited(child)) {
      if (child.pidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0);
      else
        ::kill(child.pid, SIGKILL);  // unreaped: still ours
    }
    if (!child.wait_status) {
      int st = 0;
      if (child.pidfd < 0 || readable_by(child.pidfd, deadline)) {
        while (::waitpid(child.pid, &st, 0) < 0 && errno == EINTR) {
        }
        child.wait_status = st;
      } else {
        reap_by(child.pid, child.pidfd, deadline);
      }
    }
    child.pid = -1;
  }
  if (child.pidfd >= 0) ::close(child.pidfd);
  child.pidfd = -1;
}

ParentTie tie_to_parent(pid_t started_by, int signal) {
  if (::prctl(PR_SET_PDEATHSIG, signal) != 0) return ParentTie::Failed;
  // the parent may have ended before the signal was asked for
  return ::getppid() == started_by ? ParentTie::Tied : ParentTie::ParentGone;
}

}  // namespace vantrel::platform
