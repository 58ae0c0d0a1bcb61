/*
 * Answers JSON-RPC messages posted by the resident seats' bridge, one message to a request. The
 * body is parsed first, then a session id is chosen for the reply's header, then the message is
 * dispatched by its method. Tool requests block the calling thread while the board page works on
 * them, and the page's answer is reshaped into the form MCP expects. Session ids are only handed
 * out and echoed; none is stored here.
 */
#include "door/door_resident.h"

#include "common/json_read.h"
#include "door/door_page.h"
#include "door/mcp_shared.h"

namespace vantrel {

namespace {

bool is_initialize(const json& message) {
  if (!message.is_object()) return false;
  auto m = message.find("method");
  return m != message.end() && m->is_string() && m->get<std::string>() == "initialize";
}

// "ok" true in the page's answer.
bool granted(const json& answer) {
  if (!answer.is_object()) return false;
  auto ok = answer.find("ok");
  return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

// An answer that is no object, or whose reason is not text, gives the fallback, so the caller has
// something to show.
std::string reason_or(const json& answer, const char* fallback) {
  if (answer.is_object()) {
    auto r = answer.find("reason");
    if (r != answer.end() && r->is_string()) return r->get<std::string>();
  }
  return fallback;
}

// Failures become JSON-RPC errors here, unlike in tools_call, since there is no tool whose result
// could carry them.
json tools_list(DoorState& state, AppHandle& app, const json& id) {
  auto answer = forward_door_call_to_page(state, app, "ai_tool_list", json{{"seat", "resident"}}, 5);
  if (!answer.ok()) return jsonrpc_error(id, kFailureCode, answer.error());
  if (!granted(answer.value()))
    return jsonrpc_error(id, kFailureCode,
                         reason_or(answer.value(), "the board refused the tool list without saying why"));
  // Counts granted lists only, and does so before looking at what the answer holds.
  state.tool_lists.fetch_add(1);
  const json& a = answer.value();
  json tools = json::array();
  // The page's {"ok": true, "result": {"tools": [...]}} becomes {"tools": [...]}; with result or
  // tools missing, the list is empty.
  if (auto r = a.find("result"); r != a.end() && r->is_object())
    if (auto t = r->find("tools"); t != r->end()) tools = *t;
  return jsonrpc_result(id, json{{"tools", std::move(tools)}});
}

// A missing name goes to the page as an empty string and missing arguments as an empty object,
// leaving the refusal to the page. Every failure comes back as a tool result marked as an error,
// so the model that made the call can read the reason.
json tools_call(DoorState& state, AppHandle& app, const json& id, const json& message) {
  std::string name;
  json args = json::object();
  if (auto p = message.find("params"); p != message.end() && p->is_object()) {
    if (auto n = p->find("name"); n != p->end() && n->is_string()) name = n->get<std::string>();
    if (auto a = p->find("arguments"); a != p->end()) args = *a;
  }
  json call = json::object();
  call["name"] = name;
  call["args"] = std::move(args);
  auto answer = forward_door_call_to_page(state, app, "ai_resident_call", call, 120);
  if (!answer.ok()) return jsonrpc_result(id, tool_result(json{{"ok", false}, {"error", answer.error()}}, true));
  const json& a = answer.value();
  // The contains check is needed: on a const object, operator[] with an absent key is undefined.
  if (granted(a)) return jsonrpc_result(id, tool_result(a.contains("result") ? a["result"] : json(nullptr), false));
  return jsonrpc_result(
      id,
      tool_result(json{{"ok", false}, {"error", reason_or(a, "the board refused the call without saying why")}}, true));
}

}  // namespace

std::optional<json> resident_mcp_dispatch(DoorState& state, AppHandle& app, const json& message) {
  // An id of null is still an id and gets a reply; only an absent one marks a notification.
  if (!message.is_object() || !message.contains("id")) return std::nullopt;
  const json& id = message["id"];
  auto m = message.find("method");
  const std::string method = m != message.end() && m->is_string() ? m->get<std::string>() : std::string();
  if (method == "ping") return jsonrpc_result(id, json::object());
  if (method == "initialize")
    return jsonrpc_result(
        id, initialize_answer(negotiate_protocol_version(requested_protocol_version(message)), PrimerFor::Resident));
  if (method == "tools/list") return tools_list(state, app, id);
  if (method == "tools/call") return tools_call(state, app, id, message);
  return method_not_found(id, method);
}

std::string serve_resident_mcp(const HttpRequest& request, DoorState& state, AppHandle& app) {
  const std::optional<json> message = parse_json_capped(request.body, kMcpJsonDepth);
  if (!message)
    return write_door_http_reply(400, compact_json(jsonrpc_error(std::nullopt, kParseErrorCode, "Parse error")));
  std::optional<std::string> session;
  // A new id is made for initialize even if the client sent one; any other message gets its own id
  // back, provided usable_session_id accepts it.
  if (is_initialize(*message))
    session = new_mcp_session_id();
  else if (const std::string* h = request.header("mcp-session-id"))
    session = *h;
  HttpHeaderList headers;
  if (session)
    if (auto usable = usable_session_id(*session)) headers.emplace_back("Mcp-Session-Id", *usable);
  const std::optional<json> reply = resident_mcp_dispatch(state, app, *message);
  // A notification is acknowledged with 202 and an empty body.
  if (!reply) return write_door_http_reply(202, "", headers);
  return write_door_http_reply(200, compact_json(*reply), headers);
}

}  // namespace vantrel
