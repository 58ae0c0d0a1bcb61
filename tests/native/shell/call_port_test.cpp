// The call port's door: which requests it answers, and what they ask for.
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge.h"

namespace vantrel::shell {
namespace {

TEST(CallPort, OnlyThePagesOwnCallsWithTheTokenAreAnswered) {
  const std::string token = "calls-0123456789abcdef";
  const std::string page = "vantrel://app";
  const std::string other = "http://127.0.0.1:8080";
  using K = PortRoute::Kind;
  const struct {
    const char* method;
    std::string path;
    const std::string* origin;
    bool loopback;
    K kind;
    const char* frame;
  } cases[] = {
      {"POST", "/" + token + "/call", &page, true, K::Call, ""},
      {"GET", "/" + token + "/frame/00ff", &page, true, K::Frame, "00ff"},
      {"GET", "/" + token + "/call", &page, true, K::Refused, ""},            // a call is posted
      {"POST", "/" + token + "/frame/00ff", &page, true, K::Refused, ""},     // a frame is fetched
      {"GET", "/" + token + "/frame/", &page, true, K::Refused, ""},          // names no frame
      {"POST", "/" + token + "x/call", &page, true, K::Refused, ""},          // another token
      {"POST", "/calls-0123456789abcdeX/call", &page, true, K::Refused, ""},  // as long, one byte off
      {"POST", "/call", &page, true, K::Refused, ""},
      {"POST", "/" + token + "/call", nullptr, true, K::Refused, ""},  // no origin: not a page
      {"POST", "/" + token + "/call", &other, true, K::Refused, ""},   // another page
      {"POST", "/" + token + "/call", &page, false, K::Refused, ""},   // a name made to reach loopback
      {"POST", "/" + token + "/other", &page, true, K::Refused, ""},
  };
  for (const auto& c : cases) {
    const PortRoute r = route_port_request(token, c.method, c.path, c.origin, c.loopback);
    EXPECT_EQ(r.kind, c.kind) << c.method << " " << c.path;
    EXPECT_EQ(r.frame, c.frame) << c.path;
  }
}

}  // namespace
}  // namespace vantrel::shell
