#include "platform/child_group.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "platform/files.h"

extern char** environ;

namespace vantrel::platform {

struct ChildGroup::Job {
  const SpawnRequest* req;
  std::promise<Result<Child, std::string>> done;
};

std::shared_ptr<ChildGroup> ChildGroup::start() {
  std::shared_ptr<ChildGroup> g(new ChildGroup());
  try {
    g->thread_ = std::thread([raw = g.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return g;
}

ChildGroup::~ChildGroup() { close(); }

void ChildGroup::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_ && !thread_.joinable()) return;
    closing_ = true;
    // End the groups while holding the lock: the spawner thread cannot finish meanwhile, and
    // its end fires the children's death signal, which would kill each leader alone, leave
    // its group behind, and make the leader look already ended here.
    for (const Member& m : members_) {
      pollfd p{m.pidfd, POLLIN, 0};
      bool exited = m.pidfd >= 0 && ::poll(&p, 1, 0) == 1;
      if (!exited) ::kill(-m.pid, SIGKILL);
      if (m.pidfd >= 0) ::close(m.pidfd);
    }
    members_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::size_t ChildGroup::tracked() {
  std::lock_guard<std::mutex> lock(mu_);
  return members_.size();
}

void ChildGroup::prune_exited() {
  // A program per agent turn adds up over a long session: forget the ones that ended.
  std::erase_if(members_, [](const Member& m) {
    pollfd p{m.pidfd, POLLIN, 0};
    if (m.pidfd < 0 || ::poll(&p, 1, 0) != 1) return false;
    ::close(m.pidfd);
    return true;
  });
}

Result<Child, std::string> ChildGroup::spawn(const SpawnRequest& req) {
  Job job{&req, {}};
  auto answer = job.done.get_future();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return err(std::string("the group of child processes is closed"));
    jobs_.push_back(&job);
  }
  cv_.notify_all();
  return answer.get();
}

void ChildGroup::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closing, nothing left to start
    Job* job = jobs_.front();
    jobs_.pop_front();
    if (closing_) {
      job->done.set_value(err(std::string("the group of child processes is closed")));
      continue;
    }
    lock.unlock();
    Result<Child, std::string> r = spawn_process(*job->req, SpawnStyle{});
    lock.lock();
    if (r.ok()) {
      prune_exited();
      int dup = r->pidfd >= 0 ? ::fcntl(r->pidfd, F_DUPFD_CLOEXEC, 3) : -1;
      members_.push_back({r->pid, dup});
    }
    job->done.set_value(std::move(r));
  }
}

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  bool make() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_both() {
    for (int& f : fd)
      if (f >= 0) ::close(f), f = -1;
  }
};

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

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

Result<Child, std::string> spawn_process(const SpawnRequest& req, SpawnStyle style) {
  std::optional<std::string> path = locate(req);
  if (!path) return err("could not start " + req.program + ": it was not found on PATH");

  // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(req.program.c_str()));
  for (const std::string& a : req.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (req.env) {
    for (const std::string& e : *req.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char* const* env_ptr = req.env ? envp.data() : environ;

  Pipe in, out, errp, status;
  // Opened before the fork: the child may only make async-signal-safe calls after it.
  const int null_out = style.discard_stdout ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (style.discard_stdout && null_out < 0) return err("could not start " + req.program + ": " + fs_error(errno).text);
  if (!in.make() || (!style.discard_stdout && !out.make()) || !errp.make() || !status.make()) {
    if (null_out >= 0) ::close(null_out);
    FsError e = fs_error(errno);
    in.close_both(), out.close_both(), errp.close_both(), status.close_both();
    return err("could not start " + req.program + ": " + e.text);
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    FsError e = fs_error(errno);
    in.close_both(), out.close_both(), errp.close_both(), status.close_both();
    if (null_out >= 0) ::close(null_out);
    return err("could not start " + req.program + ": " + e.text);
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);  // the app ignores it; the program expects the default
    if (style.group_member) {
      ::setpgid(0, 0);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(status.fd[1], 1);
      if (::getppid() != parent) ::_exit(127);  // the app already died; the signal came too early
    }
    const int out_fd = style.discard_stdout ? null_out : out.fd[1];
    if (::dup2(in.fd[0], 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(errp.fd[1], 2) < 0) child_fail(status.fd[1], 1);
    // Descriptors someone opened without close-on-exec must not reach the program either.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!req.cwd.empty() && ::chdir(req.cwd.c_str()) != 0) child_fail(status.fd[1], 2);
    ::execve(path->c_str(), argv.data(), env_ptr);
    child_fail(status.fd[1], 3);
  }

  ::close(in.fd[0]), ::close(errp.fd[1]), ::close(status.fd[1]);
  if (out.fd[1] >= 0) ::close(out.fd[1]);
  if (null_out >= 0) ::close(null_out);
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
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ::close(in.fd[1]), ::close(errp.fd[0]);
    if (out.fd[0] >= 0) ::close(out.fd[0]);
    std::string what = failure.stage == 2 ? "could not enter " + req.cwd + " to start " + req.program
                                          : "could not start " + req.program;
    return err(what + ": " + fs_error(failure.error).text);
  }
  Child c;
  c.pid = pid;
  c.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (c.pidfd >= 0) ::fcntl(c.pidfd, F_SETFD, FD_CLOEXEC);
  c.stdin_fd = in.fd[1];
  c.stdout_fd = out.fd[0];
  c.stderr_fd = errp.fd[0];
  return c;
}

}  // namespace vantrel::platform
