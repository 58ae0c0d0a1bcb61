#pragma once
// A loopback HTTP port of the app (the door, the page's call port, the media port): one thread
// accepts every connection and reads every request's head, under a cap on the head's bytes, a
// time-out between its bytes and one for the whole head. The head alone decides (token, origin,
// path, method, the body it may declare); only an admitted request gets a thread of its own and
// has its body read. So a connection that never shows the port's token costs a descriptor and
// at most one head, never a thread or a byte of body, and a flood of them only pushes its own
// oldest out: the holder of the token is served whatever else is connected.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/door_http.h"
#include "platform/net.h"

namespace vantrel {

// What a port decides from a request's head, before any of its body is read.
struct HttpAdmission {
  // Refused: this is written (nothing: the connection is closed without a word).
  std::optional<std::string> refusal;
  // Admitted: the most body the request may declare, and what serves it once that body is read,
  // on a thread of its own.
  std::size_t max_body = 0;
  std::function<void(HttpStream& stream, HttpRequest& request)> serve;

  static HttpAdmission refuse(std::string reply) { return {std::move(reply), 0, nullptr}; }
  static HttpAdmission drop() { return {std::string(), 0, nullptr}; }
  static HttpAdmission admit(std::size_t max_body, std::function<void(HttpStream&, HttpRequest&)> serve) {
    return {std::nullopt, max_body, std::move(serve)};
  }
};

struct HttpPortRules {
  // The head's cap, the time-out between its bytes (`per_read`) and for the whole request
  // (`whole_request`, from the connection's arrival to the end of its body).
  HttpReadLimits reads;
  // How long a connection may take to finish its head, from its arrival (at most
  // `reads.whole_request`).
  std::chrono::milliseconds head_time{5000};
  // Connections whose head has not ended yet; one more closes the oldest of them.
  std::size_t max_waiting = 128;
  // Admitted requests served at once; one more is answered `busy`.
  std::shared_ptr<ConnectionGate> served;
  std::string busy;
  // How long an admitted request's answer may take to leave.
  std::chrono::milliseconds write_limit{5000};
  std::function<HttpAdmission(const HttpRequest& head)> admit;
  // The answer to a request whose head or body could not be read: the fault and the reader's
  // words; empty: closed without a word.
  std::function<std::string(HttpReadFault fault, const std::string& why)> unreadable;
};

// Serves the listener on the calling thread until it is shut down or fails.
void serve_http_port(const platform::Listener& listener, std::shared_ptr<const HttpPortRules> rules);

}  // namespace vantrel
