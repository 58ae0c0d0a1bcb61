/*
 * Passes commands to the driver in the order they were pushed, and lets an answer out once,
 * whichever caller gives it first. Push and shut change the queue under its lock, then wake the
 * poll loop; commands queued before a shut can still be popped.
 */
#include "acp/acp_queue.h"

namespace vantrel::acp {

using platform::Instant;

void ReplyOnce::give(Result<json, std::string> r) {
  Fn fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (given_) return;
    given_ = true;
    // Moved out under the lock but called after it is released, so the callback may take its time
    // or ask `given`.
    fn = std::move(fn_);
  }
  if (fn) fn(std::move(r));
}

bool ReplyOnce::given() {
  std::lock_guard<std::mutex> lock(mu_);
  return given_;
}

bool CommandQueue::push(AcpCommand c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(c));
  }
  waker_.wake();
  return true;
}

void CommandQueue::shut() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  waker_.wake();
}

bool CommandQueue::closed() {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

std::optional<AcpCommand> CommandQueue::pop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (items_.empty()) return std::nullopt;
  AcpCommand c = std::move(items_.front());
  items_.pop_front();
  return c;
}

std::optional<Instant> CommandQueue::expire_replies(Instant at) {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Instant> earliest;
  for (AcpCommand& c : items_) {
    if (!c.reply || !c.reply->deadline()) continue;
    // The command stays queued; the driver finds its reply given and skips it.
    if (*c.reply->deadline() <= at)
      c.reply->give_fallback();
    else if (!earliest || *c.reply->deadline() < *earliest)
      earliest = c.reply->deadline();
  }
  return earliest;
}

}  // namespace vantrel::acp
