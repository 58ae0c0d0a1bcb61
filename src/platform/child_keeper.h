#pragma once
// The keeper: a small process of ours between the app and one program of the kill-on-close
// group, so that nothing the program starts outlives the app, however the app ends.
//
// The app starts this same executable under the program name `kChildKeeperName`; the keeper
// marks itself a child subreaper (every orphaned descendant of the program is handed to it, even
// one that left the program's process group or session), starts the program in a process group
// of its own, and watches its socket to the app. When the app closes its end (it asked for the
// end, or it died, SIGKILL included) or the program exits, the keeper kills the program's group
// and then every descendant it holds, until none is left, and ends.
//
// Keeper's command line: NAME cwd program argv0 args...; its environment is the program's.
// Descriptors: 0, 1, 2 the program's streams, 3 the socket to the app (SOCK_SEQPACKET).
// Reports on the socket, one `KeeperReport` each: started (the program's pid, with a pidfd of
// it attached when the kernel offers one), failed (stage and errno), exited (the wait status).
// The app may send one request the same way: terminate (SIGTERM to the program's group, which
// may then end on its own terms before the app closes the socket).
#include <cstdint>

namespace vantrel::platform {

inline constexpr const char* kChildKeeperName = "vantrel-child-keeper";
inline constexpr int kKeeperSocketFd = 3;

struct KeeperReport {
  enum Kind : std::int32_t { Started = 1, Failed = 2, Exited = 3, Terminate = 4 };
  std::int32_t kind = 0;
  std::int32_t a = 0;  // Started: pid; Failed: stage (1 set up, 2 working folder, 3 exec); Exited: wait status
  std::int32_t b = 0;  // Failed: errno
};

// True when this process was started as the keeper (argv[0] is exactly the keeper's name).
bool is_child_keeper(int argc, char** argv);

// The keeper's body; answers its exit code (2 when it was not started as the app starts it).
int run_child_keeper(int argc, char** argv);

}  // namespace vantrel::platform
