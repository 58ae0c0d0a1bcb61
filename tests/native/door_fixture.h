/*
 * Runs a real door on a loopback port inside the test process and gives the tests small socket
 * helpers to talk to it. A request goes from exchange to the accept loop, which evaluates a script
 * in the fake page; the page parses the call back out, records it and fills the waiting slot from
 * another thread. The door state is shared between the page, the accept thread and the reply
 * threads, so it is held by shared_ptr. A separate raw server and a closed port stand in for HTTP
 * peers that answer as told or not at all.
 */
#pragma once
// A door served in this process and a fake board page behind it: the page reads each door call
// out of the script the door evaluates and answers through `door_result`'s slot, as scripted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "door/door.h"
#include "door/mcp_shared.h"
#include "net/door_http.h"
#include "test_support.h"

namespace vt {

using vantrel::DoorState;

struct PageCall {
  std::uint64_t id;
  std::string verb;
  json args;
};

// Reads (id, verb, args) back out of the door's script; nothing when it is not one.
inline std::optional<PageCall> parse_door_script(const std::string& script) {
  // Must match the text that door_call_script produces, or no call is recognised and the page
  // stays silent.
  const std::string head = "globalThis.__vantrelDoorReceive ? globalThis.__vantrelDoorReceive(";
  const auto end = script.find(") : ");
  if (!script.starts_with(head) || end == std::string::npos) return std::nullopt;
  // The receiver's three arguments are a number and two quoted strings, so in square brackets they
  // form a JSON array: 7, "ai_status", "{}" becomes [7, "ai_status", "{}"].
  auto parts = vantrel::parse_json_capped("[" + script.substr(head.size(), end - head.size()) + "]");
  if (!parts || parts->size() != 3 || !(*parts)[2].is_string()) return std::nullopt;
  // The third element is a string that itself holds JSON, so it is parsed a second time.
  auto args = vantrel::parse_json_capped((*parts)[2].get<std::string>());
  if (!args) return std::nullopt;
  return PageCall{(*parts)[0].get<std::uint64_t>(), (*parts)[1].get<std::string>(), *args};
}

// The page: `answer` decides each reply (nothing: it never answers). Replies go out on a
// thread of their own, as the page's `door_result` arrives on the main loop.
class PageApp : public FakeApp {
 public:
  // By default the page echoes the verb and arguments, so a test can see that its own call came
  // through.
  std::function<std::optional<json>(const PageCall&)> answer = [](const PageCall& c) -> std::optional<json> {
    return json{{"ok", true}, {"result", {{"verb", c.verb}, {"args", c.args}}}};
  };
  bool page_open = true;
  std::shared_ptr<DoorState> door;

  // False means only that the page is gone. A script that is not a call, or a call left unanswered
  // on purpose, still returns true, and the door then waits for its time-out.
  bool eval_in_page(const std::string& script) override {
    if (!page_open) return false;
    auto call = parse_door_script(script);
    {
      // The lock covers only the recording. It is released before the answer function runs, so
      // that function may block or call calls() without a deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      scripts_.push_back(script);
      if (call) calls_.push_back(*call);
    }
    if (!call) return true;
    std::optional<json> reply = answer(*call);
    if (!reply) return true;
    // The thread is detached and gets everything by value, including a share of the door state.
    // The slot is empty when the call has already given up, and the late reply is then dropped.
    std::thread([d = door, id = call->id, r = *reply] {
      if (auto slot = d->take_reply_slot(id)) slot(r);
    }).detach();
    return true;
  }
  std::vector<PageCall> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> scripts() {
    std::lock_guard<std::mutex> lock(mu_);
    return scripts_;
  }

 private:
  std::mutex mu_;
  std::vector<PageCall> calls_;
  std::vector<std::string> scripts_;
};

// A door listening on loopback with the fake page behind it, its second shortened.
class DoorServer {
 public:
  // The parameter is the length of one door second. With 20 ms, a limit of 120 seconds passes in
  // 2.4 s.
  explicit DoorServer(std::chrono::milliseconds second = std::chrono::milliseconds(1000)) {
    auto open = vantrel::bind_door_port(vantrel::system_door_binder());
    if (!open.ok()) std::abort();
    // The port is read before the opened listener is moved into the door state below.
    port = open->port;
    page.door = std::make_shared<DoorState>("door-" + std::string(48, 'd'), "bridge-" + std::string(48, 'b'),
                                            std::move(open).value());
    page.door->second = second;
    page.door->set_page_ready(true);
    // The accept thread starts last, once the state, the length of a second and the ready flag are
    // set, so no connection meets a half-prepared door.
    accepting_ = std::thread([this] { vantrel::door_accept_loop(page.door->listener, *page.door, page); });
  }
  ~DoorServer() {
    ::shutdown(page.door->listener.fd(), SHUT_RDWR);  // wakes the blocked accept
    // The join must follow the shutdown, as the thread would otherwise stay blocked in accept and
    // the destructor would hang.
    accepting_.join();
  }
  DoorState& door() { return *page.door; }

  PageApp page;
  std::uint16_t port = 0;

 private:
  std::thread accepting_;
};

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// limit. It is then tried again about every 10 ms.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Returns -1 when the connection is refused. Otherwise the caller owns the descriptor and must
// close it.
inline int connect_to(std::uint16_t port) {
  const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// Everything the peer sends until it closes (or `limit` passes).
inline std::string read_all(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string got;
  char buf[65536];
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The remaining time is worked out anew in each round, so a peer that sends slowly cannot
    // stretch the limit. Whatever has arrived by then is returned.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// One request over a fresh connection; the whole reply.
inline std::string exchange(std::uint16_t port, const std::string& request,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const int c = connect_to(port);
  // This text has no blank line, so split_reply gives it status 0 and the calling test fails on a
  // plain comparison.
  if (c < 0) return "<no connection>";
  (void)::send(c, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got = read_all(c, limit);
  ::close(c);
  return got;
}

inline std::string post(const std::string& path, const std::string& body,
                        const std::vector<std::string>& headers = {}) {
  // The length always matches the body and the Host is always loopback. Tests that need a wrong
  // one write the request by hand. Extra headers are passed without their line end.
  std::string r =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const std::string& h : headers) r += h + "\r\n";
  return r + "\r\n" + body;
}

// A loopback server that reads each request whole (by its Content-Length) and answers with
// whatever `reply` makes of it, then closes.
class RawServer {
 public:
  explicit RawServer(std::function<std::string(const std::string& request)> reply) : reply_(std::move(reply)) {
    // Port 0 lets the system pick a free port, which is then read back for the tests.
    auto l = vantrel::platform::listen_tcp("127.0.0.1", 0);
    if (!l.ok()) std::abort();
    listener_ = std::move(l).value();
    port = listener_.local_port().value();
    thread_ = std::thread([this] { run(); });
  }
  ~RawServer() {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  std::uint16_t port = 0;

 private:
  void run() {
    for (;;) {
      const int c = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      // The destructor's shutdown makes accept fail, and that is how this loop ends. Connections
      // are served one after another.
      if (c < 0) return;
      std::string got;
      char buf[65536];
      for (;;) {
        const std::size_t brk = got.find("\r\n\r\n");
        if (brk != std::string::npos) {
          const std::size_t at = got.find("Content-Length: ");
          // "Content-Length: " is 16 characters long, so the number starts there. Without the
          // header the request is complete at the blank line.
          const std::size_t len = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
          if (got.size() >= brk + 4 + len) break;
        }
        pollfd p{c, POLLIN, 0};
        // After 5 s of silence the request is taken as it stands; it is still recorded and
        // answered.
        if (::poll(&p, 1, 5000) != 1) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(got);
      }
      const std::string out = reply_(got);
      std::string_view rest = out;
      while (!rest.empty()) {
        // One send may take only part of a large answer, so the rest is sent in further rounds.
        const ssize_t n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(c);
    }
  }
  std::function<std::string(const std::string&)> reply_;
  vantrel::platform::Listener listener_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// Each line in `extra` must bring its own line end, because the blank line follows it directly.
inline std::string http_answer(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

// A loopback port nobody listens on (bound, then closed).
inline std::uint16_t closed_port() {
  // The listener is a local, so the port is closed again when the function returns.
  auto l = vantrel::platform::listen_tcp("127.0.0.1", 0);
  return l.value().local_port().value();
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};
// "HTTP/1.1 " is 9 characters long, so the status is the three digits from offset 9. Input that is
// too short or has no blank line gives status 0 and empty parts.
inline Reply split_reply(const std::string& bytes) {
  Reply r;
  const std::size_t brk = bytes.find("\r\n\r\n");
  if (bytes.size() < 12 || brk == std::string::npos) return r;
  r.status = std::stoi(bytes.substr(9, 3));
  r.head = bytes.substr(0, brk + 2);
  r.body = bytes.substr(brk + 4);
  return r;
}

}  // namespace vt
