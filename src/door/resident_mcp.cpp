/*
 * Relays JSON-RPC lines from a local agent program to a loopback HTTP endpoint and writes each
 * reply as a single line. Port and token come from the environment, a line reader cuts the input,
 * and each line that parses becomes one POST on its own connection. The work is sequential: one
 * line is dealt with before the next is read, so replies leave in input order. The only state kept
 * between messages is the session id, taken from the answer to an initialize and sent with later
 * posts. A failed forward becomes an error line, while a failed input or output stream ends the
 * loop.
 */
#include "door/resident_mcp.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/json_read.h"
#include "common/text.h"
#include "door/mcp_shared.h"
#include "host/log.h"
#include "net/door_http.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"

namespace vantrel {

namespace {

// Zero parses as a number but cannot be connected to, so it is turned away like text that does not
// parse.
std::optional<std::uint16_t> read_port(std::string_view s) {
  const std::optional<std::uint16_t> v = text::parse_u16(s);
  if (!v || *v == 0) return std::nullopt;
  return v;
}

std::string not_set(const char* name) {
  return std::string(name) + " is not set. This bridge is launched by VanTrel itself and cannot run on its own.";
}

// Input lines up to LF, each kept up to a cap; an over-long line is read to its end and dropped.
class LineReader {
 public:
  LineReader(int fd, std::size_t cap) : fd_(fd), cap_(cap) {}
  struct Line {
    std::string text;
    bool too_long = false;
  };
  // The next line; nothing at the end of the input; the failure text when reading fails.
  Result<std::optional<Line>, std::string> next() {
    Line line;
    // Tells a last line without LF from the plain end of input: "abc" and then the end still
    // yields a line, while "abc\n" yields that line and then nothing.
    bool any = false;
    for (;;) {
      if (at_ < buf_.size()) {
        any = true;
        const std::size_t lf = buf_.find('\n', at_);
        const std::size_t end = lf == std::string::npos ? buf_.size() : lf;
        // Once a line is too long nothing more is stored, yet `at_` still moves on, so the rest is
        // skipped up to its LF and the next call starts on a fresh line.
        if (!line.too_long) {
          // One byte past the cap is kept so a CR before LF does not count against the line.
          const std::size_t room = cap_ + 1 - line.text.size();
          // With a cap of 4, "abcd\r" fills the five bytes and passes once the CR is gone; "abcde"
          // also fits here but is caught in finish(); "abcdef" is cut to five bytes and marked at
          // once. The text never exceeds cap + 1, so `room` cannot wrap below zero.
          line.text.append(buf_, at_, std::min(room, end - at_));
          line.too_long = end - at_ > room;
        }
        at_ = lf == std::string::npos ? buf_.size() : lf + 1;
        if (lf != std::string::npos) return std::optional<Line>(finish(std::move(line)));
      }
      if (ended_) return any ? std::optional<Line>(finish(std::move(line))) : std::optional<Line>();
      // Reached only when the buffer is used up, so no unread byte is overwritten. Bytes behind an
      // LF stay in the buffer for the next call.
      buf_.resize(65536);
      at_ = 0;
      auto n = platform::read_descriptor(fd_, buf_.data(), buf_.size());
      if (!n.ok()) return err(std::string("the standard input could not be read"));
      buf_.resize(n.value());
      // A read of zero bytes means the end. The loop goes round once more so that a partly
      // gathered line is still handed out, and later calls return nothing without reading again.
      ended_ = n.value() == 0;
    }
  }

 private:
  Line finish(Line line) const {
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    line.too_long = line.too_long || line.text.size() > cap_;
    return line;
  }
  int fd_;
  std::size_t cap_;
  std::string buf_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

bool write_line(int fd, const std::string& text) {
  return platform::write_descriptor(fd, text.data(), text.size()).ok();
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// Header names are compared in lower case and the first usable value wins; an empty or unusable
// one is passed over and the search goes on. Lines without a colon, such as a usual status line,
// are skipped.
std::optional<std::string> session_of(std::string_view head) {
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = text::ascii_lower(text::trim(line.substr(0, colon)));
    const std::string_view value = text::trim(line.substr(colon + 1));
    // A value with control characters would split the next request's head: not taken.
    const bool plain = std::none_of(value.begin(), value.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (name == "mcp-session-id" && !value.empty() && plain) return std::string(value);
  }
  return std::nullopt;
}

std::string error_line(const std::optional<json>& id, const std::string& text) {
  return compact_json(jsonrpc_error(id, kFailureCode, text)) + "\n";
}

}  // namespace

Result<ResidentBridgeConfig, std::string> read_resident_environment(const ResidentEnvReader& env) {
  // A missing variable, one that is not UTF-8 and one of white space alone all count as not set.
  // The view points into `v`, so the text is copied out before the lambda returns.
  auto read = [&](const char* name) -> Result<std::string, std::string> {
    const std::optional<std::string> v = env(name);
    const std::string_view t = v && text::is_valid_utf8(*v) ? text::trim(*v) : std::string_view();
    if (t.empty()) return err(not_set(name));
    return std::string(t);
  };
  auto port_text = read("VANTREL_RESIDENT_MCP_PORT");
  if (!port_text.ok()) return err(std::move(port_text).error());
  const std::optional<std::uint16_t> port = read_port(port_text.value());
  if (!port)
    return err("VANTREL_RESIDENT_MCP_PORT is \"" + port_text.value() + "\", which is not a usable port number.");
  auto token = read("VANTREL_RESIDENT_MCP_TOKEN");
  if (!token.ok()) return err(std::move(token).error());
  ResidentBridgeConfig config;
  config.port = *port;
  config.token = std::move(token).value();
  return config;
}

Result<ForwardAnswer, std::string> resident_forward_request(const ResidentBridgeConfig& config,
                                                            const std::optional<std::string>& session,
                                                            const std::string& line) {
  // Each call opens its own connection and asks for it to be closed, because the answer is read to
  // the end of the stream and not by its Content-Length. An HTTP error status is still a
  // successful return here; the caller judges it.
  auto conn = platform::connect_loopback(config.port, config.connect_limit);
  if (!conn.ok())
    return err("VanTrel is not answering on 127.0.0.1:" + std::to_string(config.port) + " (" + conn.error() +
               "). Nothing was changed.");
  std::string head = "POST /resident-mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(config.port) +
                     "\r\nAuthorization: Bearer " + config.token +
                     "\r\nContent-Type: application/json\r\nAccept: application/json\r\nConnection: "
                     "close\r\nContent-Length: " +
                     std::to_string(line.size()) + "\r\n";
  if (session) head += "Mcp-Session-Id: " + *session + "\r\n";
  head += "\r\n";
  // One deadline covers head and body together. The read limit starts afresh after the write, so
  // by default a call may spend 8 seconds writing and then 135 reading.
  const auto write_deadline = platform::now() + config.write_limit;
  for (const std::string* part : {static_cast<const std::string*>(&head), &line})
    if (auto w = platform::write_all(conn->fd(), *part, write_deadline); !w.ok())
      return err("The call could not reach VanTrel (" + w.error() + ").");
  auto read = platform::read_to_end(conn->fd(), kMaxBridgeAnswerBytes, platform::now() + config.read_limit);
  if (!read.ok()) return err("VanTrel's answer could not be read (" + read.error() + ").");
  if (!read->complete) return err(std::string("VanTrel's answer exceeded the bridge's safety limit."));
  const std::string& bytes = read->bytes;
  const std::size_t brk = bytes.size() < 4 ? std::string::npos : bytes.find("\r\n\r\n");
  if (brk == std::string::npos)
    return err(std::string("VanTrel's answer was incomplete \u2014 it ended before the HTTP header break."));
  // The head is decoded leniently so that a stray byte in some header does not void the answer;
  // the body gets a strict check below.
  const std::string head_text = text::lossy_utf8(std::string_view(bytes).substr(0, brk));
  const std::optional<std::uint16_t> status =
      http_status_of(std::string_view(head_text).substr(0, head_text.find("\r\n")));
  if (!status) return err(std::string("VanTrel's answer carried no readable HTTP status."));
  ForwardAnswer answer;
  answer.status = static_cast<int>(*status);
  answer.session = session_of(head_text);
  // `brk` is an offset into the raw bytes, so the body is cut from those. The decoded head may
  // differ in length where bytes were replaced.
  answer.body = bytes.substr(brk + 4);
  if (!text::is_valid_utf8(answer.body)) return err(std::string("VanTrel's answer body was not valid UTF-8."));
  return answer;
}

int run_resident_bridge(const ResidentBridgeConfig& config, int in_fd, int out_fd) {
  LineReader lines(in_fd, kMaxBridgeLineBytes);
  std::optional<std::string> session;
  for (;;) {
    auto next = lines.next();
    if (!next.ok()) return 1;
    if (!next.value()) return 0;
    const LineReader::Line& line = *next.value();
    if (!line.too_long && is_blank(line.text)) continue;
    std::string out;
    if (line.too_long) {
      // The dropped line was never parsed, so its id is unknown and the error carries a null one.
      out = error_line(std::nullopt, "The MCP request exceeded the bridge's safety limit.");
    } else {
      // A line that is not UTF-8 is not JSON-RPC either; it is answered, and the next is served.
      std::optional<json> message =
          text::is_valid_utf8(line.text) ? parse_json_capped(line.text, kMcpJsonDepth) : std::nullopt;
      if (!message) {
        out = error_line(std::nullopt, "The line was not valid JSON-RPC.");
      } else {
        const bool request = message->is_object() && message->contains("id");
        const bool initialize = message->is_object() && message->contains("method") &&
                                (*message)["method"].is_string() &&
                                (*message)["method"].get<std::string>() == "initialize";
        // An initialize starts a new session and so goes out without the old id.
        auto answer = resident_forward_request(config, initialize ? std::nullopt : session, line.text);
        // Any HTTP answer to an initialize replaces the stored id, with nothing if the answer
        // names none; a failed forward leaves the earlier id in place.
        if (initialize && answer.ok()) session = answer->session;
        // A notification has no id and expects no reply: it has been forwarded, and its outcome is
        // not written.
        if (!request) continue;
        const json id = (*message)["id"];
        if (!answer.ok()) {
          out = error_line(id, answer.error());
        } else {
          std::optional<json> body = answer->status >= 200 && answer->status <= 299
                                         ? parse_json_capped(answer->body, kMcpJsonDepth)
                                         : std::nullopt;
          // The body is parsed and written again in compact form because it may span several
          // lines, and a line break inside it would split the reply for the reader. A 2xx body
          // that does not parse takes the same error path as a 500.
          out = body ? compact_json(*body) + "\n"
                     : error_line(id, "VanTrel answered HTTP " + std::to_string(answer->status) +
                                          " instead of a result. Nothing was changed.");
        }
      }
    }
    if (!write_line(out_fd, out)) return 1;
  }
}

int resident_mcp_stdio_main() {
  auto config = read_resident_environment([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  if (!config.ok()) {
    // Standard output carries protocol lines, so the reason goes to standard error.
    say_on_stderr(config.error());
    return 2;
  }
  return run_resident_bridge(config.value(), 0, 1);
}

}  // namespace vantrel
