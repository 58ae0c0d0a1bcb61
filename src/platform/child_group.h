#pragma once
// Child processes that end with the app: the kill-on-close group of the agent programs.
//
// Every child is started from one long-lived spawner thread, in a process group of its own,
// with PR_SET_PDEATHSIG(SIGKILL). The kernel sends that signal when the thread that forked the
// child ends, which is why the fork happens on one thread that lives as long as the group:
// when the app dies, however it dies, the thread dies with it and every child is killed.
// Closing the group kills each child's whole process group as well.
//
// All pipes are close-on-exec, descriptors above 2 never reach a child, and a failure to
// start the program (not found, not executable, bad working folder) comes back to the caller
// as an error instead of a child that exits 127.
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "result.h"

namespace vantrel::platform {

struct SpawnRequest {
  std::string program;                          // a path, or a name looked up on PATH
  std::vector<std::string> args;                // the arguments after the program name
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nothing: the app's own
  std::string cwd;                              // empty: the app's working folder
};

struct Child {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the child has exited; -1 when the kernel offers none
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;  // our ends; the caller closes them
};

// How a child is started. Group members get a process group of their own and die with the
// spawning thread; a plain child gets neither and ends on its own terms (the Desktop-AI bridge
// ends when its standard input closes). A child whose output nobody reads gets /dev/null.
struct SpawnStyle {
  bool group_member = true;
  bool discard_stdout = false;
};

// Starts one child from the calling thread; the caller owns the returned descriptors. Group
// members must be started from the group's own thread (`ChildGroup::spawn`).
Result<Child, std::string> spawn_process(const SpawnRequest& req, SpawnStyle style);

// The environment of this process with `added` ("NAME=value") replacing entries of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& added);

class ChildGroup {
 public:
  // Starts the spawner thread; null when the thread could not be started.
  static std::shared_ptr<ChildGroup> start();
  ~ChildGroup();
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // Starts one child and waits until it runs the program or failed to. Never call it from
  // inside the group's own thread.
  Result<Child, std::string> spawn(const SpawnRequest& req);

  // Kills every child still running (each with its process group) and ends the spawner
  // thread. Later spawns fail. Also done on destruction.
  void close();

  // How many children the group still tracks (those not known to have ended).
  std::size_t tracked();

 private:
  struct Job;
  ChildGroup() = default;
  void run();
  void prune_exited();  // with mu_ held

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> jobs_;
  bool closing_ = false;
  std::thread thread_;
  struct Member {
    pid_t pid;
    int pidfd;
  };
  std::vector<Member> members_;
};

}  // namespace vantrel::platform
