#pragma once
// What passes between the seat's commands and the connection thread: answers given once, and the
// unbounded queue of commands the driver reads, which wakes the thread's poll loop.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/poll.h"

namespace vantrel::acp {

using json = nlohmann::ordered_json;

inline constexpr const char* kNoSettingReply = "The agent did not say whether the setting changed.";

// An answer given once; dropped unanswered it gives its fallback sentence.
class ReplyOnce {
 public:
  using Fn = std::function<void(Result<json, std::string>)>;
  ReplyOnce(Fn fn, std::string fallback, std::optional<platform::Instant> deadline = std::nullopt)
      : fn_(std::move(fn)), fallback_(std::move(fallback)), deadline_(deadline) {}
  ~ReplyOnce() { give(err(fallback_)); }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  void give(Result<json, std::string> r);
  void give_fallback() { give(err(fallback_)); }
  std::optional<platform::Instant> deadline() const { return deadline_; }
  bool given();

 private:
  std::mutex mu_;
  Fn fn_;
  std::string fallback_;
  std::optional<platform::Instant> deadline_;
  bool given_ = false;
};

struct AcpCommand {
  enum class Kind { Prompt, Cancel, SetConfigOption };
  Kind kind = Kind::Cancel;
  json blocks = json::array();       // Prompt
  std::string config_id, value;      // SetConfigOption
  std::shared_ptr<ReplyOnce> reply;  // SetConfigOption
};

// The unbounded queue the driver reads; closing it is the order to end.
class CommandQueue {
 public:
  bool push(AcpCommand c);  // false once closed
  void shut();              // no push is taken after this
  bool closed();
  std::optional<AcpCommand> pop();
  // Replies to settings still queued whose deadline passed; answers the earliest one left.
  std::optional<platform::Instant> expire_replies(platform::Instant now);
  platform::Waker& waker() { return waker_; }

 private:
  std::mutex mu_;
  std::deque<AcpCommand> items_;
  bool closed_ = false;
  platform::Waker waker_;
};

}  // namespace vantrel::acp
