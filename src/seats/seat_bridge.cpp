/*
 * Carries the answers from a program's output to the request waiting for them, and governs how
 * that program is ended. The channel passes messages through a locked queue that either side can
 * close. A process object owns its child, and both it and the bridge end a running program on
 * destruction.
 */
#include "seats/seat_bridge.h"

#include <fcntl.h>

#include "platform/files.h"
#include "seats/seat_timings.h"

namespace vantrel {

const char* seat_key(SeatKind kind) { return kind == SeatKind::Claude ? "claude" : "codex"; }
const char* seat_program_name(SeatKind kind) { return kind == SeatKind::Claude ? "Claude Code" : "Codex"; }

// The flag is added to those the descriptor already has; a negative descriptor is left alone.
SeatInput::SeatInput(int descriptor) : fd(descriptor) {
  // Writes never block: a program that stops reading is waited for with a limit, not for ever.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

SeatInput::~SeatInput() { platform::close_descriptor(fd); }

bool AnswersChannel::send(json message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (receiver_gone_) return false;
  queue_.push_back(std::move(message));
  cv_.notify_all();
  return true;
}

// Messages already queued can still be received; the channel reads as closed only once they are
// taken.
void AnswersChannel::close_sending() {
  std::lock_guard<std::mutex> lock(mu_);
  sender_gone_ = true;
  cv_.notify_all();
}

void AnswersChannel::close_receiving() {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_gone_ = true;
  queue_.clear();
}

// The queue is looked at first, so a waiting message is returned even when the deadline has passed
// or the sender is gone. The loop covers wake-ups that bring nothing.
AnswersChannel::Wait AnswersChannel::receive(platform::Instant deadline, json& out) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Wait::Message;
    }
    if (sender_gone_) return Wait::Closed;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty() && !sender_gone_)
      return Wait::TimedOut;
  }
}

void SeatProcess::hold(platform::Child child) {
  std::lock_guard<std::mutex> lock(child_mu_);
  child_ = std::move(child);
}

// No child held counts as exited, which is also the state once `end` has taken it.
bool SeatProcess::exited() {
  std::lock_guard<std::mutex> lock(child_mu_);
  return !child_ || platform::child_exited(*child_);
}

std::string SeatProcess::ending(std::chrono::milliseconds patience) {
  std::lock_guard<std::mutex> lock(child_mu_);
  if (!child_) return platform::ending_words(std::nullopt);
  return platform::ending_words(platform::wait_child(*child_, platform::now() + patience));
}

void SeatProcess::end(platform::Instant deadline) {
  std::optional<platform::Child> child;
  {
    std::lock_guard<std::mutex> lock(child_mu_);
    // Taking the child out under the lock means only one caller ends it, and the wait that follows
    // does not hold up `exited`. A second call finds nothing and returns.
    child.swap(child_);
  }
  if (!child) return;
  platform::end_child(*child, deadline);
  // The streams the readers own are theirs to close; the input goes with `input`.
}

SeatProcess::~SeatProcess() {
  end(platform::now() + seat_timings().end_wait);
  if (answers) answers->close_receiving();
}

SeatBridge::~SeatBridge() {
  std::shared_ptr<SeatProcess> running;
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    slot = {};
  }
  {
    std::lock_guard<std::mutex> lock(state_mu);
    running.swap(process);
  }
  // Ended explicitly because a turn in progress may still share the process object, which would
  // put off its destructor.
  if (running) running->end(platform::now() + seat_timings().end_wait);
}

std::shared_ptr<platform::ChildGroup> seat_child_group() {
  // Made on the first call; a null result is kept too and not tried again.
  static const std::shared_ptr<platform::ChildGroup> group = platform::ChildGroup::start();
  return group;
}

std::shared_ptr<SeatBridge> make_seat_bridge() {
  auto bridge = std::make_shared<SeatBridge>();
  bridge->group = seat_child_group();
  bridge->kill_on_close = bridge->group != nullptr;
  return bridge;
}

}  // namespace vantrel
