#pragma once
// Child processes that end with the app: the kill-on-close group of the agent programs.
//
// A program of the group is started through a keeper (child_keeper.h): a small process of ours
// that marks itself a subreaper, starts the program in a process group of its own and, when the
// app closes its socket (asked to, or by dying, SIGKILL included) or the program exits, kills
// the program's group and every descendant handed to it, until nothing of the tree is left.
// PR_SET_PDEATHSIG alone would reach only the direct child, and a process group only those that
// stay in it.
//
// All pipes are close-on-exec, descriptors above 2 never reach a program, and a failure to
// start the program (not found, not executable, bad working folder) comes back to the caller
// as an error instead of a child that exits 127. The app never signals a program by its pid:
// exits are seen through pidfds, and a kill goes through the keeper, which is the program's
// parent and so knows its pid has not been reused.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"

namespace vantrel::platform {

struct SpawnRequest {
  std::string program;                          // a path, or a name looked up on PATH
  std::vector<std::string> args;                // the arguments after the program name
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nothing: the app's own
  std::string cwd;                              // empty: the app's working folder
  bool null_stdin = false;                      // the program reads the end of its input at once
  std::string argv0;                            // the name the program is given; empty: `program`
};

struct Child {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the program has exited; -1 when the kernel offers none
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;  // our ends; the caller closes them
  // A member of a group: the keeper that holds the program's tree, and our socket to it.
  pid_t keeper_pid = -1;
  int keeper_pidfd = -1;
  int keeper_fd = -1;
  std::optional<int> wait_status;  // the program's wait status, once known
};

// Why a child could not be started: the whole sentence ("could not start claude: No such file
// or directory") and the system's error number behind it (ENOENT when no file was found).
struct SpawnFailure {
  std::string text;
  int error = 0;
};

// How a plain child is started: a program of the group's own kind gets a process group of its
// own and dies with the thread that started it; otherwise it ends on its own terms (the
// Desktop-AI bridge ends when its standard input closes). Streams nobody reads go to /dev/null.
struct SpawnStyle {
  bool group_member = true;
  bool discard_stdout = false;
  bool null_stdin = false;
  bool discard_stderr = false;
};

// Starts one plain child from the calling thread; the caller owns the returned descriptors.
Result<Child, SpawnFailure> spawn_process(const SpawnRequest& req, SpawnStyle style);

// The environment of this process with `added` ("NAME=value") replacing entries of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& added);

// Whether the program has exited, without waiting (false while it runs or when no pidfd exists).
bool child_exited(const Child& child);
// Waits until the program has exited or the deadline passed: its wait status, when known.
std::optional<int> wait_child(Child& child, Instant deadline);
// Why a program that ended did, in words: "exit status 3", "signal 9" or "its status is not known".
std::string ending_words(std::optional<int> wait_status);
// Asks a member of a group to end: SIGTERM to the program's process group, through its keeper.
// Nothing for a plain child.
void ask_child_to_end(const Child& child);
// Ends the program and, for a member of a group, everything it started; waits for that until
// the deadline and reaps what it may. Closes the pidfds and the keeper's socket; the streams
// stay the caller's.
void end_child(Child& child, Instant deadline);

class ChildGroup {
 public:
  // `keeper` is the executable started as the keeper: this one unless a test names another.
  static std::shared_ptr<ChildGroup> start(std::string keeper = "/proc/self/exe");
  ~ChildGroup();
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // Starts one program under a keeper, from the calling thread.
  Result<Child, SpawnFailure> spawn(const SpawnRequest& req);

  // Ends every program still running, each with its whole tree; later spawns fail. Also done
  // on destruction; the app's death does the same by closing every keeper's socket.
  void close();

  // How many programs the group still tracks (those whose keeper has not ended).
  std::size_t tracked();

 private:
  explicit ChildGroup(std::string keeper) : keeper_(std::move(keeper)) {}
  void prune_exited();  // with mu_ held

  const std::string keeper_;
  std::mutex mu_;
  bool closing_ = false;
  struct Member {
    int keeper_pidfd;  // our own copies, closed when the member is forgotten
    int keeper_fd;
  };
  std::vector<Member> members_;
};

// Ties this process to the one that started it: `signal` reaches it when that one ends, however
// it ends. `started_by`: the parent's pid, read before (in a forked child, by the parent before
// the fork; in a helper, first thing in main). Only system calls: safe between fork and exec.
enum class ParentTie { Tied, Failed, ParentGone };
ParentTie tie_to_parent(pid_t started_by, int signal);

}  // namespace vantrel::platform
