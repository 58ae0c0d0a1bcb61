// The two readers of a resident seat's program and the one way anything is written to it.
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <thread>

#include "common/json_text.h"
#include "common/redact.h"
#include "door/mcp_shared.h"
#include "host/log.h"
#include "platform/files.h"
#include "platform/pipe_lines.h"
#include "seats/resident_bridge.h"
#include "seats/resident_bridge_events.h"
#include "seats/resident_bridge_stream.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

const char* abandon_sentence(AbandonReason r) {
  switch (r) {
    case AbandonReason::Ended: return "The seat's program ended before it answered.";
    case AbandonReason::Disconnected: return "The seat was disconnected, so this turn was abandoned.";
    case AbandonReason::Restarted:
      return "The seat was restarted with the settings you changed, so this turn was abandoned. Send it again.";
  }
  return "The seat's program ended before it answered.";
}

constexpr const char* kNotRead = "The seat did not take the turn (it has not read its input for 10 seconds).";
constexpr const char* kCutOff =
    "The seat's input was left cut off in the middle of a message when the program stopped reading it, so it cannot "
    "take more. Reconnect it.";
constexpr const char* kLeftUnread =
    "The seat's program stopped reading its input with a message still waiting in it, so it cannot take more. "
    "Reconnect it.";

// Bytes written to the pipe and not yet read by the program; nothing when it cannot be told.
std::optional<int> unread_bytes(int fd) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) return std::nullopt;
  return queued;
}

}  // namespace

std::optional<std::string> write_seat_line(SeatInput& input, const json& value, std::chrono::milliseconds patience) {
  std::string line = compact_json(value);
  line += '\n';
  std::unique_lock<std::timed_mutex> lock(input.mu, std::defer_lock);
  // Another writer that holds the pipe is itself waiting for the program to read.
  if (!lock.try_lock_until(platform::now() + patience)) return std::string(kNotRead);
  if (input.cut) return std::string(kCutOff);
  if (input.unread) return std::string(kLeftUnread);
  std::size_t done = 0;
  auto give_up_at = platform::now() + patience;
  while (done < line.size()) {
    const ssize_t n = ::write(input.fd, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      give_up_at = platform::now() + patience;  // it reads: the patience starts again
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return "The seat did not take the turn (" + platform::fs_error(errno).text + ").";
    if (n == 0) return std::string("The seat did not take the turn (its input took nothing).");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at - platform::now()).count();
    if (left <= 0) {
      // Half a line would run into whatever is written next: nothing more may follow it.
      if (done > 0) input.cut = true;
      return std::string(kNotRead);
    }
    pollfd p{input.fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
  // A line shorter than the pipe is all written at once whether the program reads or not: it is
  // taken once the program has read it, or while it goes on reading, and refused as soon as it
  // has read nothing for the patience (not left to the turn's whole budget).
  std::optional<int> last = unread_bytes(input.fd);
  give_up_at = platform::now() + patience;
  for (int pause_ms = 1; last && *last > 0; pause_ms = std::min(pause_ms * 2, 50)) {
    if (platform::now() >= give_up_at) {
      input.unread = true;
      return std::string(kNotRead);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    const std::optional<int> now = unread_bytes(input.fd);
    if (now && *now < *last) give_up_at = platform::now() + patience;  // it reads
    last = now;
  }
  return std::nullopt;
}

void seat_stdout_reader(int fd, std::shared_ptr<SeatObservation> observation, std::vector<std::string> secrets,
                        std::shared_ptr<AnswersChannel> answers, std::shared_ptr<SeatInput> input) {
  PipeLineReader reader(fd, kSeatLineMaxBytes);
  bool forwarding = true;
  const auto patience = seat_timings().write_patience;
  while (std::optional<std::string> line = reader.next()) {
    const std::string text = redact_secrets(std::move(*line), secrets);
    // A line cut at the cap is no whole message: it is kept as text without reading it as JSON.
    Result<json, std::string> parsed =
        reader.clipped() ? Result<json, std::string>(err(std::string("cut"))) : parse_json(text);
    const json* message = parsed.ok() ? &parsed.value() : nullptr;
    const std::uint64_t now = unix_now_ms();
    TranscriptEntry entry = describe_seat_line("stdout", text, message, now);
    entry.clipped = entry.clipped || reader.clipped();
    std::optional<ProgressChange> progress = message ? progress_of(*message) : std::nullopt;
    SeatEventAction action;
    {
      std::lock_guard<std::mutex> lock(observation->mu);
      push_transcript_entry(observation->transcript, std::move(entry));
      if (progress) apply_progress(observation->progress, *progress, now);
      if (message) {
        action = handle_seat_event(*observation, *message, now);
        stream_seat_event(*observation, *message, action);
      }
    }
    post_seat_feed(observation);
    if (action.answer)
      if (auto failure = write_seat_line(*input, *action.answer, patience))
        write_log_record("resident.reply", LogOutcome::Degraded, *failure);
    if (action.forward && forwarding) forwarding = answers->send(std::move(parsed).value());
  }
  {
    std::unique_lock<std::mutex> lock(observation->mu);
    // What the program said on its error stream before it ended belongs to the report of its
    // end; a descendant still holding that stream open is not waited for long.
    observation->stderr_done.wait_for(lock, seat_timings().probe_drain, [&] { return observation->stderr_ended; });
    observation->busy = false;
    observation->ended = true;
    if (observation->turn) finish_turn(*observation, false, "", abandon_sentence(observation->abandon));
  }
  answers->close_sending();
  platform::close_descriptor(fd);
}

void seat_stderr_reader(int fd, std::shared_ptr<SeatObservation> observation, std::vector<std::string> secrets) {
  PipeLineReader reader(fd, kSeatLineMaxBytes);
  std::size_t count = 0;
  while (std::optional<std::string> line = reader.next()) {
    const std::string text = redact_secrets(std::move(*line), secrets);
    std::string tail = first_chars(text, kStderrTailChars);
    if (tail.size() < text.size()) tail += "\u2026";
    TranscriptEntry entry = describe_seat_line("stderr", text, nullptr, unix_now_ms());
    entry.clipped = entry.clipped || reader.clipped();
    {
      std::lock_guard<std::mutex> lock(observation->mu);
      push_transcript_entry(observation->transcript, std::move(entry));
      observation->stderr_tail.push_back(tail);
      while (observation->stderr_tail.size() > kStderrTailLines) observation->stderr_tail.pop_front();
    }
    if (count < kStderrLoggedLines)
      write_log_record("resident.stderr", LogOutcome::Ok, tail);
    else if (count == kStderrLoggedLines)
      write_log_record("resident.stderr", LogOutcome::Ok,
                       "further output from this seat is kept in the status tail only");
    if (count <= kStderrLoggedLines) ++count;
  }
  platform::close_descriptor(fd);
  std::lock_guard<std::mutex> lock(observation->mu);
  observation->stderr_ended = true;
  observation->stderr_done.notify_all();
}

}  // namespace vantrel
