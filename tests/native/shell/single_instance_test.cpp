// The single-instance guard over a real abstract socket: first launch, handover, limits.
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

// Abstract socket names are shared by all processes of a network namespace, so the pid and a
// random number keep tests and parallel runs apart.
std::string unique_name() {
  std::random_device rd;
  return "vantrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

// Collects handovers as the listener thread delivers them.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Handover> got;

  // The function keeps `this`, so the inbox has to outlive the listener. The tests declare it
  // before the guard's outcome, which is therefore destroyed first.
  std::function<void(Handover)> sink() {
    return [this](Handover h) {
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(std::move(h));
      cv.notify_all();
    };
  }
  // `n` is the total received so far, not the number of new arrivals, so an inbox that already has
  // them answers at once. False means the limit passed.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 2000ms) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
  }
};

// Connects to the abstract name without the guard's protocol, as a misbehaving peer would.
int raw_connect(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Byte 0 of sun_path stays zero, which marks an abstract name on Linux; the name starts at byte
  // 1 and needs no terminator.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // The length is part of an abstract address. A 20-byte name gives 2 + 1 + 20 = 23; passing
  // sizeof(addr) instead would name a different socket, one with trailing zero bytes.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  return fd;
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsAndFolderToTheFirst) {
  const std::string name = unique_name();
  Inbox inbox;
  GuardOutcome first = claim_single_instance(name, {{"vantrel"}, "/"}, inbox.sink());
  ASSERT_EQ(first.kind, GuardOutcome::Kind::First) << first.problem;

  Inbox unused;
  // The bytes C3 A9 are one UTF-8 letter and the second argument looks like an option; both have
  // to arrive unchanged.
  const Handover second_launch{{"/usr/bin/vantrel", "--some-flag", "board \xC3\xA9.json"}, "/home/someone/boards"};
  GuardOutcome second = claim_single_instance(name, second_launch, unused.sink());
  EXPECT_EQ(second.kind, GuardOutcome::Kind::HandedOver);
  EXPECT_EQ(second.listener, nullptr);

  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, second_launch.args);
  EXPECT_EQ(inbox.got[0].cwd, second_launch.cwd);

  // A third launch is handed over too.
  EXPECT_EQ(claim_single_instance(name, {{"x"}, "/tmp"}, unused.sink()).kind, GuardOutcome::Kind::HandedOver);
  ASSERT_TRUE(inbox.wait_for(2));
}

TEST(SingleInstance, TheNameIsFreeAgainOnceTheFirstInstanceEnds) {
  const std::string name = unique_name();
  Inbox inbox;
  {
    // The outcome owns the listener, so leaving this block is what ends the first instance.
    GuardOutcome first = claim_single_instance(name, {{"a"}, "/"}, inbox.sink());
    ASSERT_EQ(first.kind, GuardOutcome::Kind::First);
  }
  GuardOutcome again = claim_single_instance(name, {{"b"}, "/"}, inbox.sink());
  EXPECT_EQ(again.kind, GuardOutcome::Kind::First) << "no stale socket is left behind";
}

// Runs `body` in a child process as the user "nobody"; answers the child's pid, after `body`
// said it is ready by writing one byte.
pid_t as_other_user(const std::function<void(int ready_fd)>& body) {
  // Carries the readiness byte. If the child exits early, its write end closes and read returns 0
  // instead of blocking. That works only because the parent closes its own write end before
  // reading.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. _exit leaves without running the test program's exit handlers a second time in the
    // child.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char c;
  const bool ready = ::read(fds[0], &c, 1) == 1;
  ::close(fds[0]);
  if (!ready) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(SingleInstance, NeverHandsOverAcrossUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // Another user holding the name: this launch must not hand its arguments to it.
  const std::string squatted = unique_name();
  const pid_t squatter = as_other_user([&](int ready) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, squatted.data(), squatted.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + squatted.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
    ::write(ready, "r", 1);
    ::pause();
  });
  // Also keeps a failed -1 away from kill below, where it would address every process this one may
  // signal.
  ASSERT_GT(squatter, 0);
  Inbox unused;
  GuardOutcome out = claim_single_instance(squatted, {{"secret-board.json"}, "/home/me"}, unused.sink());
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  // Neither First, as the name is taken, nor HandedOver, as the holder runs under another user id.
  EXPECT_EQ(out.kind, GuardOutcome::Kind::Unavailable);
  EXPECT_EQ(out.problem, "the single-instance socket is held by another user");

  // Another user's handover to us is ignored.
  const std::string mine = unique_name();
  Inbox inbox;
  GuardOutcome first = claim_single_instance(mine, {{"a"}, "/"}, inbox.sink());
  ASSERT_EQ(first.kind, GuardOutcome::Kind::First);
  const pid_t intruder = as_other_user([&](int ready) {
    // Speaks the protocol directly, as a hostile peer would.
    const int fd = raw_connect(mine);
    // Well formed and small, so the sender's user id is the one thing left to refuse it by.
    const std::string message = encode_handover({{"from-nobody"}, "/"}, 1024);
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack[8];
    ::recv(fd, ack, sizeof ack, 0);  // the listener closes without an answer
    ::write(ready, "r", 1);
  });
  // The readiness byte is written after the child's recv has ended, so the listener is done with
  // this connection by now.
  ASSERT_GT(intruder, 0);
  ::waitpid(intruder, nullptr, 0);
  // A pass takes the full 300 ms, since it waits for something that must not come.
  EXPECT_FALSE(inbox.wait_for(1, 300ms));
}

TEST(SingleInstance, ReadsAreCappedAndTimeLimited) {
  const std::string name = unique_name();
  Inbox inbox;
  GuardLimits limits;
  limits.read_timeout = 200ms;
  limits.max_message = 1024;
  GuardOutcome first = claim_single_instance(name, {{"a"}, "/"}, inbox.sink(), limits);
  ASSERT_EQ(first.kind, GuardOutcome::Kind::First);

  // A peer that connects and says nothing holds the listener only until the time-out.
  const int silent = raw_connect(name);
  // A peer that sends more than the cap is dropped without a handover.
  const int flood = raw_connect(name);
  // Follows the message format in everything but length, so the 1024-byte cap is what drops it.
  const std::string big = "vantrel-handover 1\n{\"args\":[\"" + std::string(4096, 'x') + "\"],\"cwd\":\"/\"}";
  ::send(flood, big.data(), big.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(flood, SHUT_WR);
  // Garbage is dropped too.
  const int junk = raw_connect(name);
  ::send(junk, "hello\n", 6, MSG_NOSIGNAL);
  ::shutdown(junk, SHUT_WR);

  const auto start = std::chrono::steady_clock::now();
  Inbox unused;
  // Connects last, so it also shows that the three peers before it leave the listener usable.
  EXPECT_EQ(claim_single_instance(name, {{"real"}, "/srv"}, unused.sink(), limits).kind,
            GuardOutcome::Kind::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "a silent peer must not hold the guard for long";
  ASSERT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0].args, std::vector<std::string>{"real"});
  ::close(silent);
  ::close(flood);
  ::close(junk);
}

TEST(SingleInstance, AHolderThatNeverAcceptsDoesNotHoldTheLaunch) {
  // Something holds the name, listens and never takes a connection; its queue is full.
  const std::string name = unique_name();
  const int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // Even with a backlog of 0 Linux queues a connection, so the loop below keeps connecting until
  // one is refused.
  ASSERT_EQ(::listen(holder, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, so a full queue makes connect fail at once; a blocking connect would wait here
    // for an accept that never comes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  ASSERT_LT(queued.size(), 64u) << "the queue never filled";

  GuardLimits limits;
  limits.read_timeout = 200ms;
  // Shared because the detached thread may outlive this test: it co-owns the promise and has
  // copies of `name` and `limits`, so it touches nothing on this stack.
  auto outcome = std::make_shared<std::promise<GuardOutcome>>();
  auto answer = outcome->get_future();
  std::thread([name, limits, outcome] {
    Inbox unused;
    outcome->set_value(claim_single_instance(name, {{"late"}, "/"}, unused.sink(), limits));
  }).detach();  // should it hang, the test fails instead of hanging with it
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << "the launch waited on a holder that never accepts";
  const GuardOutcome got = answer.get();
  EXPECT_EQ(got.kind, GuardOutcome::Kind::Unavailable);
  EXPECT_EQ(got.problem, "the running instance neither answered nor let go of the socket");
  for (int fd : queued) ::close(fd);
  ::close(holder);
}

TEST(SingleInstance, AnOversizedLaunchStillHandsOverWithinTheCap) {
  // The two long arguments make 100,000 bytes against a cap of 65,536. The first one fits, so the
  // last argument is dropped whole rather than cut short, and the folder is kept.
  const Handover huge{{"vantrel", std::string(50000, 'a'), std::string(50000, 'b')}, "/work"};
  const std::string message = encode_handover(huge, 64 * 1024);
  EXPECT_LE(message.size(), 64u * 1024);
  Handover back;
  ASSERT_TRUE(decode_handover(message, back));
  EXPECT_EQ(back.args, (std::vector<std::string>{"vantrel", std::string(50000, 'a')}));
  EXPECT_EQ(back.cwd, "/work");
}

TEST(SingleInstance, DecodeRefusesMalformedMessages) {
  Handover out;
  // In turn: nothing, no body, another version number, a number as argument, a number as folder,
  // nested lists as argument, and a list where the object belongs.
  for (const char* m :
       {"", "vantrel-handover 1\n", "vantrel-handover 2\n{\"args\":[],\"cwd\":\"/\"}",
        "vantrel-handover 1\n{\"args\":[1],\"cwd\":\"/\"}", "vantrel-handover 1\n{\"args\":[],\"cwd\":5}",
        "vantrel-handover 1\n{\"args\":[[[\"x\"]]],\"cwd\":\"/\"}", "vantrel-handover 1\n[]"}) {
    EXPECT_FALSE(decode_handover(m, out)) << m;
  }
  // An empty list and an empty folder are well formed; the refusals above are about shape and
  // type.
  EXPECT_TRUE(decode_handover("vantrel-handover 1\n{\"args\":[],\"cwd\":\"\"}", out));
}

TEST(SingleInstance, SocketNamesDifferByUserAndBaseAndFitTheAddress) {
  const std::string a = instance_socket_name(1000, "/home/a/.local/share");
  EXPECT_NE(a, instance_socket_name(1001, "/home/a/.local/share"));
  EXPECT_NE(a, instance_socket_name(1000, "/home/b/.local/share"));
  // A second launch finds the first by computing the name anew, so equal input has to give an
  // equal name.
  EXPECT_EQ(a, instance_socket_name(1000, "/home/a/.local/share"));
  // One byte of sun_path goes to the leading zero of an abstract name, so the text has to fit in
  // what remains.
  EXPECT_LT(a.size(), sizeof(sockaddr_un::sun_path) - 1);
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  EXPECT_EQ(a.rfind("vantrel-1000-", 0), 0u);
}

TEST(SingleInstance, TheListeningSocketDoesNotLeakIntoChildren) {
  Inbox inbox;
  GuardOutcome first = claim_single_instance(unique_name(), {{"a"}, "/"}, inbox.sink());
  ASSERT_EQ(first.kind, GuardOutcome::Kind::First);
  // A child that inherited the socket would keep the name taken after this process ends.
  FILE* child = ::popen("ls -l /proc/self/fd", "r");
  ASSERT_NE(child, nullptr);
  std::string listing;
  char buf[512];
  while (std::fgets(buf, sizeof buf, child)) listing += buf;
  ::pclose(child);
  // Linux shows an open socket in that folder as a link to "socket:[number]". As ls runs in the
  // child, it lists what it inherited from this process.
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

}  // namespace
}  // namespace vantrel::shell
