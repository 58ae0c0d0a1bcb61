/*
 * Passes the page's commands on to the process's ACP seat and turns what it gives back into
 * answers. Start and the setting change hand the seat a callback to answer through, while the
 * other commands resolve at once with the value the seat returns. A start also brings the agent's
 * process group and the feed for streamed pieces.
 */
#include "acp/acp_commands.h"

#include "acp/acp_seat.h"
#include "host/runtime_home.h"
#include "media/media_store.h"
#include "seats/seat_bridge.h"
#include "seats/seat_feed.h"

namespace vantrel::acp_commands {

namespace {

acp::Answerer answerer(Resolver resolve) {
  return [resolve = std::move(resolve)](json j) { resolve(Answer::of(std::move(j))); };
}

// The agent programs' kill-on-close group; a host without the seats' bridge (the prober, the
// page host) gets one of the seat's own, so its agent too ends with the process.
std::shared_ptr<platform::ChildGroup> agent_group(AppHandle& app) {
  // A bridge may be there without a group, so both are checked before falling through to the group
  // below.
  if (auto bridge = app.state<SeatBridge>(); bridge && bridge->group) return bridge->group;
  // Made on first use and kept until the process ends, so later starts without a bridge share it.
  static const std::shared_ptr<platform::ChildGroup> own = platform::ChildGroup::start();
  return own;
}

Result<std::string, std::string> runtime_home() {
  auto home = resolve_runtime_home();
  if (!home.ok()) return err(runtime_home_error_text(home.error()));
  return home.value();
}

}  // namespace

void acp_start(AppHandle& app, const json& args, Resolver resolve) {
  acp::process_acp_seat().start(args, agent_group(app), runtime_home, answerer(std::move(resolve)),
                                page_feed(app, "acp_stream"));
}

void acp_prompt(AppHandle& app, const json& args, Resolver resolve) {
  // The lambdas share ownership of the media host, so the raw pointer they pass on stays valid
  // while they exist.
  std::shared_ptr<MediaHost> media = app.state<MediaHost>();
  resolve(Answer::of(acp::process_acp_seat().prompt(
      args, [media](const std::string& ref) { return read_attached_asset(media.get(), ref); },
      [media](const std::string& ref) { return look_up_attached_asset(media.get(), ref); })));
}

void acp_cancel(AppHandle&, const json&, Resolver resolve) { resolve(Answer::of(acp::process_acp_seat().cancel())); }

void acp_set_config_option(AppHandle&, const json& args, Resolver resolve) {
  acp::process_acp_seat().set_config_option(args, answerer(std::move(resolve)));
}

void acp_stop(AppHandle&, const json&, Resolver resolve) { resolve(Answer::of(acp::process_acp_seat().stop())); }
void acp_status(AppHandle&, const json&, Resolver resolve) { resolve(Answer::of(acp::process_acp_seat().status())); }
void acp_session(AppHandle&, const json&, Resolver resolve) { resolve(Answer::of(acp::process_acp_seat().session())); }

}  // namespace vantrel::acp_commands
