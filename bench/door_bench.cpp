// Door round trips: 64 clients at once, each POSTing /door over a fresh connection while the
// page answers at once, against a bare loopback echo served the same way (a request per
// connection, a thread each). The two take turns in rounds, the order reversed every other
// round; prints round trips per second, p50 and p99, each as min / median / max over the
// rounds, and their ratios round by round.
//
//   door_bench [seconds per side per round, default 1] [rounds, default 5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "door/door.h"
#include "platform/net.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

// Runs both servers and their clients in one process. main starts the door's accept loop and the
// echo's on detached threads, each on a port of its own, then lets bench::interleave alternate
// calls of drive against the two ports with the same request bytes. A drive starts its client
// threads, joins them and boils their latencies down to one Figures, kept per side unless the
// round is negative. The servers are still running when the tables are printed, so the process
// leaves through _exit.
constexpr int kClients = 64;

// The page answers every door call at once, on the calling thread.
class InstantPage final : public AppHandle {
 public:
  // Not owned. main sets it before the accept loop starts, as eval_in_page uses it without a null
  // check.
  DoorState* door = nullptr;
  bool emit(std::string_view, const json&) override { return true; }
  bool eval_in_page(const std::string& script) override {
    // The call's id is the number right after the last "Receive(", which is 8 characters long;
    // stoull stops at the first non-digit, so "Receive(42, ..." gives 42. The reply then goes
    // straight into the slot waiting under that id, if there still is one.
    const std::size_t at = script.rfind("Receive(");
    const std::uint64_t id = std::stoull(script.substr(at + 8));
    if (auto slot = door->take_reply_slot(id)) slot(json{{"ok", true}, {"result", {{"page", "answered"}}}});
    return true;
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit_application(int) override {}
  bool restore_main_window() override { return false; }
  void* main_window_handle() override { return nullptr; }
};

// A bare echo: reads the head and the declared body, answers a fixed JSON reply, closes.
void echo_loop(const platform::Listener& listener) {
  // Made once and only read by the connection threads, so they share it without a lock. The JSON
  // matches what InstantPage answers, which keeps the two sides comparable.
  const std::string reply = write_door_http_reply(200, R"({"ok":true,"result":{"page":"answered"}})");
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::thread([fd, &reply] {
      std::string got;
      char buf[4096];
      for (;;) {
        const std::size_t brk = got.find("\r\n\r\n");
        if (brk != std::string::npos) {
          const std::size_t at = got.find("Content-Length: ");
          // "Content-Length: " is 16 characters, so the number starts at at + 16; without the
          // header the body counts as empty. The request main sends has a 71-byte body, so it is
          // complete at brk + 4 + 71 bytes. A head may arrive in pieces, hence the fresh search
          // after each recv.
          const std::size_t len = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
          if (got.size() >= brk + 4 + len) break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }).detach();
  }
}

struct Figures {
  double per_second;
  double p50_ms, p99_ms;
  std::size_t failures;
};

Figures drive(std::uint16_t port, const std::string& request, std::chrono::seconds length) {
  // One list per client, so the threads record without a lock; the failure count is the one thing
  // they all write, and it is atomic.
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<std::size_t> failures{0};
  const auto until = Clock::now() + length;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      char buf[4096];
      // The deadline is checked just before a new request. One begun in time is finished and
      // counted even when it ends late.
      while (Clock::now() < until) {
        const auto t0 = Clock::now();
        auto conn = platform::connect_loopback(port, std::chrono::milliseconds(2000));
        // The && keeps conn from being used when the connect failed. The clock started before the
        // connect, so latency includes opening the connection.
        bool ok = conn.ok() && platform::write_all(conn->fd(), request, Clock::now() + std::chrono::seconds(5)).ok();
        std::string got;
        // Reads until the server closes: a 0-byte read is the end of the reply, and a server that
        // kept the connection open would run into the 5 s limit and count as a failure.
        while (ok) {
          auto n = platform::read_some(conn->fd(), buf, sizeof buf, Clock::now() + std::chrono::seconds(5));
          if (!n.ok())
            ok = false;
          else if (n.value() == 0)
            break;
          else
            got.append(buf, n.value());
        }
        if (!ok || !got.starts_with("HTTP/1.1 200")) {
          ++failures;
          continue;
        }
        latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  // The lists may be read only once the threads that fill them have ended.
  for (auto& t : clients) t.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Picks by rank from the sorted list: of 1000 samples p50 is index 500 and p99 index 990. The
  // min keeps the index inside the list, and no samples at all give 0.
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
  };
  return {all.size() / std::chrono::duration<double>(length).count(), pct(0.50), pct(0.99), failures.load()};
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::chrono::seconds length(argc > 1 ? std::max(1, std::stoi(argv[1])) : 1);
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;

  auto open = bind_door_port(system_door_binder());
  if (!open.ok()) return std::fprintf(stderr, "no door: %s\n", open.error().c_str()), 1;
  // Copied out now, because `open` is moved into the DoorState on the next line.
  const std::uint16_t door_port = open->port;
  DoorState door(make_token("door"), make_token("bridge"), std::move(open).value());
  door.set_page_ready(true);
  InstantPage page;
  page.door = &door;
  std::thread([&] { door_accept_loop(door.listener, door, page); }).detach();

  // Port 0 lets the system choose a free port, so the real one has to be asked for afterwards.
  auto echo = platform::listen_tcp("127.0.0.1", 0);
  const std::uint16_t echo_port = echo->local_port().value();
  std::thread([&] { echo_loop(echo.value()); }).detach();

  const std::string body = R"({"verb":"ai_tool_call","args":{"name":"read_board","args":{"depth":1}}})";
  const std::string request = "POST /door HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + door.door_token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  std::vector<Figures> echo_runs, door_runs;
  auto side = [&](std::uint16_t port, std::vector<Figures>* kept) {
    // `port` and `kept` are captured by value because they are parameters of `side` and are gone
    // once it returns; `request` and `length` live in main and can be held by reference.
    return [&request, &length, port, kept](int round) {
      const Figures f = drive(port, request, length);
      if (round >= 0) kept->push_back(f);
      return f.per_second;
    };
  };
  bench::interleave(rounds, {{"echo", side(echo_port, &echo_runs)}, {"door", side(door_port, &door_runs)}});
  // The member pointer picks one column out of the runs, in round order, so door and echo figures
  // at the same index belong to the same round.
  auto of = [](const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> out;
    for (const Figures& f : runs) out.push_back(f.*field);
    return out;
  };
  std::size_t failures = 0;
  for (const Figures& f : door_runs) failures += f.failures;
  for (const Figures& f : echo_runs) failures += f.failures;
  std::printf("clients: %d, %lld s per side per round, a request per connection, %zu failures\n", kClients,
              static_cast<long long>(length.count()), failures);
  bench::print_table(
      "door round trips against a bare loopback echo",
      {{"round trips per second", of(door_runs, &Figures::per_second), of(echo_runs, &Figures::per_second)}}, "/s",
      "echo", "door");
  bench::print_table("latency",
                     {{"p50", of(door_runs, &Figures::p50_ms), of(echo_runs, &Figures::p50_ms)},
                      {"p99", of(door_runs, &Figures::p99_ms), of(echo_runs, &Figures::p99_ms)}},
                     "ms", "echo", "door");
  // _exit doesn't flush stdio, so the tables could be lost without this. A normal return would
  // destroy door, page and echo while the detached threads still use them.
  std::fflush(stdout);
  ::_exit(0);
}
