#include "door/door_page.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "door/mcp_shared.h"

namespace vantrel {

namespace {

// A channel that holds at most one value.
struct OneReply {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<json> value;
};

std::string js_string(std::string_view text) { return compact_json(json(std::string(text))); }

const char* const kNoBoardOpen =
    "the board page has not opened its side of the door yet \u2014 open a board in the app first";

}  // namespace

unsigned page_call_timeout_secs(std::string_view verb) {
  return verb == "ai_status" || verb == "ai_tool_list" || verb == "ai_connection_info" ? 5 : 120;
}

std::string door_call_script(std::uint64_t id, std::string_view verb, const json& args) {
  // With no board open (the picker shows) the page has no receiver: the call is refused at once
  // through the bridge, as before the page was ready, rather than left to its whole wait.
  const std::string receiver = std::string("globalThis.") + kDoorReceiver;
  json refusal = json::object();
  refusal["id"] = id;
  refusal["reply"] = json{{"ok", false}, {"reason", kNoBoardOpen}};
  return receiver + " ? " + receiver + "(" + std::to_string(id) + ", " + js_string(verb) + ", " +
         js_string(compact_json(args)) + ") : globalThis.__VANTREL_BRIDGE__?.invoke(\"door_result\", " +
         compact_json(refusal) + ")?.catch?.(() => {});";
}

void forget_pending_call(DoorState& state, std::uint64_t id) { (void)state.take_reply_slot(id); }

Result<json, std::string> forward_door_call_to_page(DoorState& state, AppHandle& app, std::string_view verb,
                                                    const json& args, unsigned seconds) {
  if (!state.page_ready()) return err(std::string(kNoBoardOpen));
  const std::uint64_t id = state.next_call_id.fetch_add(1) + 1;
  auto channel = std::make_shared<OneReply>();
  state.await_reply(id, [channel](const json& reply) {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->value) channel->value = reply;
    channel->cv.notify_all();
  });
  // The page may answer before this thread waits: the channel keeps the value meanwhile.
  if (!app.eval_in_page(door_call_script(id, verb, args))) {
    forget_pending_call(state, id);
    return err(std::string("the board page could not be reached (the main window is not open)"));
  }
  std::unique_lock<std::mutex> lock(channel->mu);
  if (channel->cv.wait_for(lock, state.second * seconds, [&] { return channel->value.has_value(); }))
    return std::move(*channel->value);
  lock.unlock();
  forget_pending_call(state, id);
  return err("the board page did not answer within " + std::to_string(seconds) +
             " seconds; this one call was abandoned and the door stays open");
}

}  // namespace vantrel
