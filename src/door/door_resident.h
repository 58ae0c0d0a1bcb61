#pragma once
// The door's MCP endpoint for the resident seats' stdio bridge (path /resident-mcp): answers
// ping and initialize itself, turns tools/list and tools/call into door calls into the page.
#include <optional>
#include <string>

#include "door/door.h"
#include "host/app.h"
#include "net/door_http.h"

namespace vantrel {

// The reply bytes for one request that passed the bridge bearer.
std::string serve_resident_mcp(const HttpRequest& request, DoorState& state, AppHandle& app);

// The JSON-RPC reply to one message, or nothing for a notification (and for a batch).
std::optional<json> resident_mcp_dispatch(DoorState& state, AppHandle& app, const json& message);

}  // namespace vantrel
