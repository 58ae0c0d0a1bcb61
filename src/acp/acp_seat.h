#pragma once
// The one ACP seat of the process: a slot holding at most one connection, and the work of the
// seat's page commands. Every answer is an outcome object (`ok` first, `reason` on a refusal);
// nothing here waits: answers that need the agent come back through `answer` from the
// connection's own thread or its deadlines.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "acp/acp_connection.h"
#include "seats/acp_parts.h"

namespace vantrel::acp {

using Answerer = std::function<void(json)>;

class AcpSeat {
 public:
  explicit AcpSeat(AcpTimeouts timeouts = {});

  // `home` answers the runtime home, or its refusal sentence; asked only when no `cwd` is given.
  void start(const json& args, std::shared_ptr<platform::ChildGroup> group,
             const std::function<Result<std::string, std::string>()>& home, Answerer answer, FeedPost feed = {});
  json prompt(const json& args, const PictureReader& reader, const PictureLookup& lookup = {});
  json cancel();
  void set_config_option(const json& args, Answerer answer);
  json stop();
  json status();
  json session();

 private:
  struct Held {
    std::shared_ptr<AcpSeatStatus> status;
    std::uint64_t seat = 0;
    std::shared_ptr<CommandQueue> queue;
  };
  struct Shared {
    std::mutex mu;  // the slot's lock, always taken before a status lock
    std::optional<Held> slot;
    std::atomic<bool> starting{false};
    std::optional<Held> pending;  // the one starting, so a stop can end it too
    std::atomic<std::uint64_t> next_seat{1};
  };
  // The live connection's queue and status, or the refusal sentence.
  Result<Held, std::string> live();
  // Claims the start for one call; the refusal sentence while a live agent holds the slot or
  // another start runs.
  static std::optional<std::string> claim_start(Shared& shared);
  // Answers the start once its handshake ends: the slot becomes the new agent's unless it was
  // stopped or the slot taken meanwhile.
  static std::shared_ptr<ReplyOnce> start_reply(std::shared_ptr<Shared> shared, Held held, Answerer answer);

  AcpTimeouts timeouts_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The process's seat, with the product's time-outs (shortened by the test build's switches).
AcpSeat& process_acp_seat();

json refusal(const std::string& reason);

}  // namespace vantrel::acp
