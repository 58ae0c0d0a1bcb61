/*
 * Checks how the door gets its loopback port and its tokens. Most tests pass bind_door_port a
 * scripted pair of functions, one that binds and one that reads a port, so forbidden ports and
 * failures come in a chosen order. The script remembers each descriptor it handed out, and the
 * tests then ask the system which are still open, which shows who was closed and when. One test
 * uses the real binder and connects to it.
 */
#include "door/door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "test_support.h"

using namespace vantrel;
using platform::Listener;

namespace {

// Asking for the flags fails on a closed descriptor. A number can be reused after a close, so the
// answer only holds while no later open has taken it.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int connect_loopback(std::uint16_t port) {
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(c);
    return -1;
  }
  return c;
}

// True when the peer ends the connection (end of stream or a reset) within `limit`.
bool ended_by_peer(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Hands out listeners (plain pipes standing in for sockets) with scripted ports, and checks
// which of them are still open at each bind.
struct ScriptedBinder {
  // Each bind takes the front port, so a test must script at least one for each bind it expects.
  std::deque<std::uint16_t> ports;
  std::map<int, std::uint16_t> port_of_fd;
  // Kept in bind order and not shortened when a listener closes, so tests can look at each one
  // afterwards.
  std::vector<int> handed_out;
  std::vector<std::vector<bool>> open_at_bind;  // per bind: which earlier listeners were open
  std::optional<std::string> fail_bind_with;
  std::set<int> unreadable;  // fds whose port cannot be read
  int port_reads = 0;

  // Both functions point back to this object, so it must outlive the binder it returns.
  DoorBinder binder() {
    return DoorBinder{[this]() -> Result<Listener, std::string> {
                        if (fail_bind_with) return err(*fail_bind_with);
                        std::vector<bool> open;
                        // Taken before the new pipe exists, so the first bind records an empty
                        // list and the third records two entries.
                        for (int fd : handed_out) open.push_back(fd_open(fd));
                        open_at_bind.push_back(open);
                        int p[2];
                        if (::pipe2(p, O_CLOEXEC) != 0) return err(std::string("pipe"));
                        ::close(p[1]);
                        handed_out.push_back(p[0]);
                        port_of_fd[p[0]] = ports.front();
                        ports.pop_front();
                        // The listener now owns the read end; the script keeps only its number.
                        return Listener(p[0]);
                      },
                      [this](const Listener& l) -> Result<std::uint16_t, std::string> {
                        ++port_reads;
                        if (unreadable.count(l.fd())) return err(std::string("Bad file descriptor"));
                        return port_of_fd.at(l.fd());
                      }};
  }
};

}  // namespace

// Holding a refused listener stops the system from offering the same port again. Here 8887 and
// 8972 are refused and 41000 is taken on the third bind.
TEST(Door, ForbiddenPortsAreHeldWhileTheNextIsBoundThenClosed) {
  ScriptedBinder s;
  s.ports = {8887, 8972, 41000};
  auto r = bind_door_port(s.binder());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->port, 41000);
  ASSERT_EQ(s.handed_out.size(), 3u);
  // At the second and third bind every refused listener was still open.
  EXPECT_EQ(s.open_at_bind[1], std::vector<bool>({true}));
  EXPECT_EQ(s.open_at_bind[2], std::vector<bool>({true, true}));
  // Afterwards only the chosen one is open, and it is the answer's.
  EXPECT_FALSE(fd_open(s.handed_out[0]));
  EXPECT_FALSE(fd_open(s.handed_out[1]));
  EXPECT_EQ(r->listener.fd(), s.handed_out[2]);
  EXPECT_TRUE(fd_open(s.handed_out[2]));
}

TEST(Door, EightForbiddenPortsInARowKeepTheDoorShut) {
  ScriptedBinder s;
  // The ninth port would be acceptable, so eight binds and an error show that the attempts are
  // capped and not that the script ran out.
  s.ports = {8887, 8890, 8971, 8972, 8887, 8890, 8971, 8972, 41000};
  auto r = bind_door_port(s.binder());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the OS kept offering forbidden ports for the door");
  EXPECT_EQ(s.handed_out.size(), 8u);
  for (int fd : s.handed_out) EXPECT_FALSE(fd_open(fd));
}

TEST(Door, BindAndPortFailuresNameTheirStep) {
  {
    ScriptedBinder s;
    s.fail_bind_with = "Address family not supported by protocol";
    EXPECT_EQ(bind_door_port(s.binder()).error(),
              "no loopback port could be bound: Address family not supported by protocol");
  }
  {
    // The first port read fails: that listener is closed and the attempt ends.
    ScriptedBinder s;
    s.ports = {41000};
    auto b = s.binder();
    // The original function is copied first, since the replacement calls it and would otherwise
    // call itself.
    auto bind = b.bind;
    b.bind = [&, bind] {
      auto l = bind();
      // The descriptor's number is known only after the bind, so it is marked here, before its
      // port is asked for.
      s.unreadable.insert(s.handed_out.back());
      return l;
    };
    EXPECT_EQ(bind_door_port(b).error(), "the bound door port could not be read: Bad file descriptor");
    EXPECT_FALSE(fd_open(s.handed_out[0]));
  }
  {
    // The read-back after choosing fails.
    ScriptedBinder s;
    s.ports = {41000};
    auto b = s.binder();
    auto read = b.port_of;
    b.port_of = [&, read](const Listener& l) -> Result<std::uint16_t, std::string> {
      // A count of 1 means the port was already read once to judge it, so this call is the second
      // read, made after the choice.
      if (s.port_reads == 1) {
        ++s.port_reads;
        return err(std::string("Bad file descriptor"));
      }
      return read(l);
    };
    EXPECT_EQ(bind_door_port(b).error(), "the door port could not be read back: Bad file descriptor");
    EXPECT_FALSE(fd_open(s.handed_out[0]));
  }
}

TEST(Door, SystemBinderListensOnLoopback) {
  auto r = bind_door_port(system_door_binder());
  ASSERT_TRUE(r.ok()) << r.error();
  // A bound socket has a real port; 0 would mean that the number was not read from it.
  EXPECT_NE(r->port, 0);
  // Keeps programs started by this process from inheriting the door's socket.
  EXPECT_TRUE(::fcntl(r->listener.fd(), F_GETFD) & FD_CLOEXEC);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(r->port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Nobody calls accept, but the system completes connections to a listening socket by itself, so
  // success proves that it listens.
  EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(c);
  EXPECT_FALSE(bind_loopback("localhost", 0).ok());  // numeric addresses only
}

TEST(Door, TokensArePrefixedFreshHex) {
  std::set<std::string> seen;
  for (const char* prefix : {"door", "bridge", "admin"}) {
    for (int i = 0; i < 20; ++i) {
      std::string t = make_token(prefix);
      // The whole token must match: the prefix, a dash and 48 lower-case hex digits, which is 24
      // bytes.
      EXPECT_TRUE(std::regex_match(t, std::regex(std::string(prefix) + "-[0-9a-f]{48}"))) << t;
      // The insert reports false for a token seen before, so a repeat among the 60 fails the test.
      EXPECT_TRUE(seen.insert(t).second);
    }
  }
}
