// The door's HTTP: the bounded request reader over a scripted stream, the checks every request
// passes, and the reply bytes.
#include "net/door_http.h"

#include <gtest/gtest.h>

#include <deque>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// A peer that sends its pieces one read at a time; a piece of nullopt is a read that times
// out, and after the last piece the peer closes (or stays silent, `then_silent`).
class ScriptedStream : public HttpStream {
 public:
  explicit ScriptedStream(std::deque<std::optional<std::string>> pieces, bool then_silent = false)
      : pieces_(std::move(pieces)), silent_(then_silent) {}
  // Each call serves only the front piece, cut to `size`. A scripted timeout returns at once
  // without waiting for `deadline`; the silent ending really sleeps until it, so tests can measure
  // the time spent.
  Result<std::size_t, std::string> read(char* buf, std::size_t size, platform::Deadline deadline) override {
    // Counted before the outcome is known, so timeouts and the end of the stream count as reads
    // too.
    ++reads;
    if (pieces_.empty()) {
      // Zero bytes without an error is how a stream reports that the peer has closed.
      if (!silent_) return std::size_t{0};
      std::this_thread::sleep_until(deadline);
      return err(std::string("Connection timed out"));
    }
    std::optional<std::string> next = std::move(pieces_.front());
    pieces_.pop_front();
    if (!next) return err(std::string("Connection timed out"));
    const std::size_t n = std::min(size, next->size());
    std::copy_n(next->data(), n, buf);
    // What did not fit goes back to the front, so the next read carries on at byte `n` and the
    // order of the bytes is kept.
    if (n < next->size()) pieces_.push_front(next->substr(n));
    return n;
  }
  bool write(std::string_view bytes) override {
    written += bytes;
    return true;
  }
  int reads = 0;
  std::string written;

 private:
  std::deque<std::optional<std::string>> pieces_;
  bool silent_;
};

// The stream ends with this call. A test that needs its read count or the fault kind builds its
// own ScriptedStream.
Result<HttpRequest, std::string> read_from(std::deque<std::optional<std::string>> pieces, HttpReadLimits limits = {}) {
  ScriptedStream s(std::move(pieces));
  return read_http_request(s, limits);
}

}  // namespace

TEST(DoorHttp, ReadsTheRequestLineHeadersAndExactlyTheBody) {
  // The pieces break inside the name "Host" and inside the body, so the reader has to join reads
  // before it parses. A length written as "+5" counts as 5.
  auto r =
      read_from({"POST /door?x=1 HTTP/1.1\r\nHo", "st: 127.0.0.1\r\n  X-Name :  One \r\nx-name: Two\r\nno colon\r\n",
                 "Content-Length: +5\r\n\r\nhel", "lo and more"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->request_line, "POST /door?x=1 HTTP/1.1");
  EXPECT_EQ(r->method(), "POST");
  // The target keeps its query, while the path stops before the question mark.
  EXPECT_EQ(r->target(), "/door?x=1");
  EXPECT_EQ(r->path(), "/door");
  EXPECT_EQ(r->headers.at("x-name"), "Two");  // a later header of the same name wins
  // Names are stored in lower case, so lookups must use lower case whatever the peer sent.
  EXPECT_EQ(r->headers.at("host"), "127.0.0.1");
  // A header line without a colon is dropped and does not fail the request.
  EXPECT_EQ(r->headers.count("no colon"), 0u);
  // "hel" and "lo" make up the five announced bytes; " and more" came in the same read but stays
  // out of the body.
  EXPECT_EQ(r->body, "hello");
}

// A length that is negative, overflows or is no number counts as 0 and is not refused. Chunked
// bodies are not decoded, and a space before the colon keeps the header from being taken as the
// length.
TEST(DoorHttp, BodyLengthIsReadLeniently) {
  struct Case {
    const char* header;
    std::size_t body;
  };
  for (const Case& c : {Case{"Content-Length: 3", 3}, Case{"CONTENT-LENGTH: 3", 3}, Case{"Content-Length: abc", 0},
                        Case{"Content-Length: 99999999999999999999999", 0}, Case{"Transfer-Encoding: chunked", 0},
                        Case{"Content-Length: -3", 0}, Case{"Content-Length : 3", 0}}) {
    // Three bytes follow the blank line in each case, so an empty body means the length was taken
    // as 0, not that nothing was there to read.
    auto r = read_from({std::string("POST /door HTTP/1.1\r\n") + c.header + "\r\n\r\nabc"});
    ASSERT_TRUE(r.ok()) << c.header;
    EXPECT_EQ(r->body.size(), c.body) << c.header;
  }
}

TEST(DoorHttp, RefusalsOfTheReader) {
  HttpReadLimits limits;
  struct Case {
    std::deque<std::optional<std::string>> pieces;
    std::string error;
    HttpReadFault fault;  // what a host that answers by kind (the test hosts) is told
  };
  // 65537 is 64 * 1024 + 1 and 8388609 is 8 * 1024 * 1024 + 1. How the stream stops picks the
  // fault: a close before the head is complete is Closed, a close inside the body is Truncated,
  // and a failed read is Unreadable in either place, with the stream's own words as the error.
  std::vector<Case> cases = {
      {{}, "invalid HTTP request", HttpReadFault::Closed},
      {{"POST /door HTTP/1.1\r\n"}, "invalid HTTP request", HttpReadFault::Closed},
      {{std::string(65537, 'a')}, "request header too large", HttpReadFault::HeadTooLarge},
      {{"POST /door HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n"},
       "request body too large",
       HttpReadFault::BodyTooLarge},
      {{"POST /door HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf"},
       "truncated HTTP request body",
       HttpReadFault::Truncated},
      {{"POST /door HTTP/1.1\r\n", std::nullopt}, "Connection timed out", HttpReadFault::Unreadable},
      {{"POST /door HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf", std::nullopt},
       "Connection timed out",
       HttpReadFault::Unreadable},
  };
  for (Case& c : cases) {
    // The pieces are copied here, because the same case is played again below.
    ScriptedStream s(c.pieces);
    HttpReadFault told{};
    auto r = read_http_request(s, limits, &told);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(told, c.fault) << c.error;
    auto again = read_from(c.pieces, limits);  // without asking for the kind, the same refusal
    // A request that wrongly succeeds compares as an empty text, so it shows up as a mismatch
    // without asking a good result for its error.
    EXPECT_EQ(again.ok() ? "" : again.error(), c.error);
  }
  // A body of exactly 8 MiB is read.
  auto big = read_from({"POST /door HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n", std::string(8388608, 'x')});
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->body.size(), 8388608u);
}

TEST(DoorHttp, TooLargeABodyIsRefusedBeforeAnyOfItIsRead) {
  ScriptedStream s({"POST /door HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n", std::string(100, 'x')});
  EXPECT_EQ(read_http_request(s).error(), "request body too large");
  // The head fills the first read and the body would need a second, so a count of 1 shows that the
  // announced length alone caused the refusal.
  EXPECT_EQ(s.reads, 1);
}

TEST(DoorHttp, APeerThatTricklesInsideEachReadTimeStillMeetsTheWholeRequestsLimit) {
  // One byte every 30 ms keeps each read inside its 200 ms, but the request needs 10 s in all.
  class Trickle : public HttpStream {
   public:
    // Acts like a socket with a timeout: if the next byte would come after the deadline, it waits
    // until the deadline and fails, otherwise it delivers one byte.
    Result<std::size_t, std::string> read(char* buf, std::size_t, platform::Deadline deadline) override {
      const auto next = std::chrono::steady_clock::now() + 30ms;
      if (next > deadline) {
        std::this_thread::sleep_until(deadline);
        return err(std::string("Connection timed out"));
      }
      std::this_thread::sleep_until(next);
      // No line end is ever sent, so the head cannot complete. About 33 bytes arrive in one
      // second, far below the size limit, which leaves time as the only thing that can end the
      // request.
      buf[0] = 'a';
      return std::size_t{1};
    }
    bool write(std::string_view) override { return true; }
  } trickle;
  HttpReadLimits limits;
  limits.per_read = 200ms;
  limits.whole_request = 10000ms;
  const auto start = std::chrono::steady_clock::now();
  HttpReadLimits fast = limits;
  // Shortened to one second to keep the test quick; 1000 ms appears as "1 seconds" in the error.
  fast.whole_request = 1000ms;
  auto r = read_http_request(trickle, fast);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the request did not arrive within 1 seconds");
  // The slack allows for a slow machine, yet a reader that renewed its time with each byte would
  // run past it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  // With the product's limit the sentence reads as the user sees it.
  ScriptedStream silent({"POST"}, true);
  HttpReadLimits product;
  // The limit for one read is the longer one here, so the limit for the whole request has to end
  // the wait on a silent peer.
  product.per_read = 20000ms;
  product.whole_request = 10000ms;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_http_request(silent, product).error(), "the request did not arrive within 10 seconds");
  // Guards against giving up early, with 100 ms of tolerance. This part takes about ten seconds of
  // real time.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 9900ms);
}

TEST(DoorHttp, OriginCheck) {
  struct Case {
    std::optional<std::string> origin;
    bool passes;
  };
  for (const Case& c :
       {Case{std::nullopt, true}, Case{"null", true}, Case{" null ", true}, Case{"http://127.0.0.1", true},
        Case{"http://localhost", true}, Case{"http://localhost:8080", true}, Case{"http://localhost:+80", true},
        Case{"http://127.0.0.1:65535", true}, Case{"http://localhost:0", false}, Case{"http://localhost:", false},
        Case{"http://localhost:65536", false}, Case{"https://localhost", false}, Case{"http://[::1]", false},
        Case{"http://LOCALHOST", false}, Case{"http://localhost.evil", false}, Case{"http://evil.example", false},
        Case{"http://localhost:80/", false}}) {
    std::map<std::string, std::string> h;
    // A missing header leaves the map empty, which is a different case from a header with an empty
    // value.
    if (c.origin) h["origin"] = *c.origin;
    EXPECT_EQ(origin_is_loopback(h), c.passes) << c.origin.value_or("<none>");
  }
}

TEST(DoorHttp, HostCheckRefusesNamesThatWereMadeToResolveToLoopback) {
  struct Case {
    std::optional<std::string> host;
    bool passes;
  };
  for (const Case& c :
       {Case{std::nullopt, true}, Case{"127.0.0.1", true}, Case{"127.0.0.1:8791", true}, Case{"LOCALHOST:1234", true},
        Case{"localhost", true}, Case{"[::1]", true}, Case{"[::1]:8791", true}, Case{"evil.example", false},
        Case{"evil.example:8791", false}, Case{"127.0.0.1.evil", false}, Case{"localhost.", false},
        Case{"127.0.0.2", false}, Case{"[::2]", false}, Case{"localhost:abc", false}, Case{"", false},
        Case{"localhost:", false}, Case{"localhost:0", false}, Case{"[::1", false}}) {
    std::map<std::string, std::string> h;
    if (c.host) h["host"] = *c.host;
    EXPECT_EQ(host_is_loopback(h), c.passes) << c.host.value_or("<none>");
  }
}

// Only the spellings "Bearer" and "bearer" pass, followed by one space and the exact token. Spaces
// around the whole value are ignored, but a second space inside it is not.
TEST(DoorHttp, BearerCheck) {
  const std::string token = "door-0123456789abcdef";
  struct Case {
    std::optional<std::string> value;
    bool passes;
  };
  // The near misses differ from the token by one character: one added, the first dropped, or the
  // last in another case.
  for (const Case& c :
       {Case{"Bearer " + token, true}, Case{"bearer " + token, true}, Case{"  Bearer " + token + " ", true},
        Case{"BEARER " + token, false}, Case{"Bearer  " + token, false}, Case{"Bearer " + token + "x", false},
        Case{"Bearer " + token.substr(1), false}, Case{"Bearer door-0123456789abcdeF", false},
        Case{"Basic " + token, false}, Case{"Bearer", false}, Case{std::nullopt, false}}) {
    std::map<std::string, std::string> h;
    if (c.value) h["authorization"] = *c.value;
    EXPECT_EQ(bearer_matches(h, token), c.passes) << c.value.value_or("<none>");
  }
}

TEST(DoorHttp, ReplyBytes) {
  // The whole text is compared, so the order of the headers is fixed too. The length of 50 counts
  // the bytes of the JSON body.
  EXPECT_EQ(write_door_http_reply(405, R"({"ok":false,"reason":"the door answers POST only"})"),
            "HTTP/1.1 405 Method Not Allowed\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 50\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n\r\n"
            R"({"ok":false,"reason":"the door answers POST only"})");
  // Extra headers go between Cache-Control and Connection, and an empty body still announces a
  // length of 0.
  EXPECT_EQ(write_door_http_reply(202, "", {{"Mcp-Session-Id", "vantrel-abc"}}),
            "HTTP/1.1 202 Accepted\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nMcp-Session-Id: vantrel-abc\r\nConnection: close\r\n\r\n");
  // This writer adds the Access-Control headers, which the door's own writer leaves out.
  EXPECT_EQ(write_http_reply(204, ""),
            "HTTP/1.1 204 No Content\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\n"
            "Access-Control-Allow-Headers: content-type, authorization, mcp-session-id\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Expose-Headers: mcp-session-id\r\n"
            "Connection: close\r\n\r\n");
  // A code the table does not know, such as 418, gets the reason of 500.
  for (auto [code, reason] : std::vector<std::pair<int, std::string>>{{200, "OK"},
                                                                      {400, "Bad Request"},
                                                                      {401, "Unauthorized"},
                                                                      {403, "Forbidden"},
                                                                      {404, "Not Found"},
                                                                      {503, "Service Unavailable"},
                                                                      {500, "Internal Server Error"},
                                                                      {418, "Internal Server Error"}})
    EXPECT_EQ(http_status_reason(code), reason) << code;
}
