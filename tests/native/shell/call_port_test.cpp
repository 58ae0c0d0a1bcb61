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
    const char* name;
  } cases[] = {
      {"POST", "/" + token + "/call/store_write", &page, true, K::Call, "store_write"},
      {"POST", "/" + token + "/call/media_store_bytes", &page, true, K::Call, "media_store_bytes"},
      {"GET", "/" + token + "/frame/00ff", &page, true, K::Frame, "00ff"},
      {"POST", "/" + token + "/call", &page, true, K::Refused, ""},                       // names no command
      {"POST", "/" + token + "/call/", &page, true, K::Refused, ""},                      // names no command
      {"POST", "/" + token + "/call/Store_write", &page, true, K::Refused, ""},           // no command is spelled so
      {"POST", "/" + token + "/call/store%5Fwrite", &page, true, K::Refused, ""},         // nor so
      {"GET", "/" + token + "/call/store_write", &page, true, K::Refused, ""},            // a call is posted
      {"POST", "/" + token + "/frame/00ff", &page, true, K::Refused, ""},                 // a frame is fetched
      {"GET", "/" + token + "/frame/", &page, true, K::Refused, ""},                      // names no frame
      {"POST", "/" + token + "x/call/store_write", &page, true, K::Refused, ""},          // another token
      {"POST", "/calls-0123456789abcdeX/call/store_write", &page, true, K::Refused, ""},  // as long, one byte off
      {"POST", "/call/store_write", &page, true, K::Refused, ""},
      {"POST", "/" + token + "/call/store_write", nullptr, true, K::Refused, ""},  // no origin: not a page
      {"POST", "/" + token + "/call/store_write", &other, true, K::Refused, ""},   // another page
      {"POST", "/" + token + "/call/store_write", &page, false, K::Refused, ""},   // a name made to reach loopback
      {"POST", "/" + token + "/other", &page, true, K::Refused, ""},
  };
  for (const auto& c : cases) {
    const PortRoute r = route_port_request(token, c.method, c.path, c.origin, c.loopback);
    EXPECT_EQ(r.kind, c.kind) << c.method << " " << c.path;
    EXPECT_EQ(r.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace vantrel::shell
