#pragma once
// Door calls carried into the board page: the page's receiver is called with a call id, the
// verb and the arguments as JSON text, and the page answers with the command `door_result`.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "door/door.h"
#include "host/app.h"

namespace vantrel {

inline constexpr const char* kDoorReceiver = "__vantrelDoorReceive";

// 5 for "ai_status", "ai_tool_list" and "ai_connection_info"; 120 for every other verb.
unsigned page_call_timeout_secs(std::string_view verb);

// The one-line script that calls the page's receiver.
std::string door_call_script(std::uint64_t id, std::string_view verb, const json& args);

// Carries one call into the page and waits for its answer at most `seconds` (of the door's
// own second): the page's answer as it came, or the failure text.
Result<json, std::string> forward_door_call_to_page(DoorState& state, AppHandle& app, std::string_view verb,
                                                    const json& args, unsigned seconds);

// Removes the call's reply slot, if it is still there.
void forget_pending_call(DoorState& state, std::uint64_t id);

}  // namespace vantrel
