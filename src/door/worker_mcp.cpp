/*
 * Serves MCP over HTTP on a loopback port and turns each accepted tool call into one verb on the
 * app's door. Startup reads the environment, begins watching standard input, waits for the page's
 * tool list, binds the port and then starts the status poller. Each connection carries one request
 * through the header checks and routing, and MCP messages go on to dispatch and the door. The
 * threads share one state object whose `running` flag is cleared by the input watcher, the poller
 * or /shutdown and ends the accept loop. The tool list is filled before the port is bound and only
 * read afterwards, so requests use it without a lock.
 */
#include "door/worker_mcp.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/json_read.h"
#include "common/text.h"
#include "door/door.h"
#include "host/log.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

constexpr const char* kClaimTool = "vantrel_claim";
constexpr const char* kReconnectTool = "vantrel_reconnect";
constexpr const char* kConnectionInfoTool = "vantrel_connection_info";
constexpr const char* kDoorUrlPrefix = "http://127.0.0.1:";

bool tool_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A name that is not one of the three fixed ones counts as an app tool, so tools the page adds
// need no change here. The kind later decides which verb is called and whether a handle is
// demanded.
ToolKind kind_of(const std::string& name) {
  if (name == kClaimTool) return ToolKind::Claim;
  if (name == kReconnectTool) return ToolKind::Reconnect;
  if (name == kConnectionInfoTool) return ToolKind::ConnectionInfo;
  return ToolKind::AppTool;
}

// Stands in when a tool comes without an object schema: it accepts an empty object and no
// argument. For app tools the handle is added to it afterwards.
json closed_schema() {
  json s = json::object();
  s["type"] = "object";
  s["properties"] = json::object();
  s["required"] = json::array();
  s["additionalProperties"] = false;
  return s;
}

// Edits the schema in place and keeps its other members. For example, properties {"a": ...} with
// required ["a"] becomes properties "a" and "handle" with required ["a", "handle"]. The length
// limits match those of usable_session_id, which later checks the value.
void demand_handle(json& schema) {
  if (!schema.contains("type") || !schema["type"].is_string() || schema["type"].get<std::string>() != "object")
    schema["type"] = "object";
  json properties =
      schema.contains("properties") && schema["properties"].is_object() ? schema["properties"] : json::object();
  properties["handle"] = json{{"type", "string"}, {"minLength", 16}, {"maxLength", 128}};
  schema["properties"] = std::move(properties);
  json required = schema.contains("required") && schema["required"].is_array() ? schema["required"] : json::array();
  // A schema that already requires "handle" must not list it twice, since JSON Schema wants the
  // entries of "required" to be unique.
  if (std::find(required.begin(), required.end(), json("handle")) == required.end()) required.push_back("handle");
  schema["required"] = std::move(required);
}

// HTTP refusals and failed tool calls share this shape, so a client reads "ok" and "error" the
// same way in both.
json refusal(const std::string& text) {
  json out = json::object();
  out["ok"] = false;
  out["error"] = text;
  return out;
}

std::string reply(int status, const json& value, const HttpHeaderList& extra = {}) {
  return write_http_reply(status, compact_json(value), extra);
}

// The trimmed text of `key` when it is 8 to 512 bytes.
std::optional<std::string> key_argument(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  const std::string_view t = text::trim(args[key].get_ref<const std::string&>());
  if (t.size() < 8 || t.size() > 512) return std::nullopt;
  return std::string(t);
}

bool is_initialize(const json& m) {
  return m.is_object() && m.contains("method") && m["method"].is_string() &&
         m["method"].get<std::string>() == "initialize";
}

std::string serve_mcp(const HttpRequest& request, BridgeServerState& state) {
  std::optional<std::string> session;
  // An id of unusable form is treated as if none had been sent; the request is still served.
  if (const std::string* h = request.header("mcp-session-id")) session = usable_session_id(*h);
  auto session_headers = [&]() {
    HttpHeaderList h;
    if (session) h.emplace_back("Mcp-Session-Id", *session);
    return h;
  };
  const std::optional<json> message = parse_json_capped(request.body, kMcpJsonDepth);
  if (!message) return reply(400, jsonrpc_error(std::nullopt, kParseErrorCode, "Parse error"), session_headers());
  // Settled before any message is dispatched, because the whole batch shares one session and an
  // initialize stores its client under the new id.
  const bool initializes =
      message->is_array() ? std::any_of(message->begin(), message->end(), is_initialize) : is_initialize(*message);
  // The new id replaces one the client sent along, and it goes back in the reply's header for use
  // on later requests.
  if (initializes) session = new_mcp_session_id();
  if (message->is_array()) {
    json replies = json::array();
    // Messages run one after another in batch order. Those without an id add no reply, so three
    // messages with one notification among them give two replies.
    for (const json& m : *message)
      if (auto r = mcp_dispatch(state, m, session)) replies.push_back(std::move(*r));
    if (replies.empty()) return write_http_reply(202, "");
    return reply(200, replies, session_headers());
  }
  const std::optional<json> answer = mcp_dispatch(state, *message, session);
  // Nothing to answer means a bare 202, as the streamable HTTP transport asks for notifications.
  if (!answer) return write_http_reply(202, "");
  return reply(200, *answer, session_headers());
}

// The reply's bytes; `stop` is set when the reply asks the server to end once it is written.
std::string answer_request(const Result<HttpRequest, std::string>& read, BridgeServerState& state, bool& stop) {
  if (!read.ok()) return reply(400, refusal(read.error()));
  const HttpRequest& request = read.value();
  // A web page open in a browser can send requests to a loopback port. Origin names the page's
  // site, and Host shows a foreign name that was made to resolve to 127.0.0.1. Both checks stand
  // before the routing so that they hold for every path and method.
  if (!origin_is_loopback(request.headers)) return reply(403, refusal("forbidden non-loopback Origin"));
  if (!host_is_loopback(request.headers)) return reply(403, refusal("forbidden non-loopback Host"));
  const std::string method = request.method(), path = request.path();
  if (method == "OPTIONS") return write_http_reply(204, "");
  if (method == "GET" && path == "/tools")
    return reply(200, json{{"ok", true}, {"tools", tool_list_json(state.tools)}});
  if (method == "GET" && path == "/health") {
    json out = json::object();
    out["ok"] = true;
    out["name"] = "vantrel";
    out["transport"] = "streamable-http";
    out["tools"] = state.tools.size();
    out["claimTool"] = kClaimTool;
    out["processId"] = static_cast<long long>(::getpid());
    out["parentGuard"] = "stdin-eof";
    return reply(200, out);
  }
  if (method == "POST" && path == "/shutdown") {
    if (!bearer_matches(request.headers, state.config.admin_token))
      return reply(401, refusal("invalid administration token"));
    // Only noted here: `running` is cleared by the connection handler after the reply has been
    // written.
    stop = true;
    return reply(200, json{{"ok", true}});
  }
  if (path == "/mcp") {
    if (method == "POST") return serve_mcp(request, state);
    // Answers are given as plain replies to a POST, so there is no event stream to open with GET,
    // and 405 is how the transport says so.
    return reply(405, refusal(method == "GET" ? "POST /mcp" : "method not allowed"));
  }
  return reply(404, refusal("not found"));
}

// Why the server could not start yet, and whether asking again may help: a page busy or a door
// that did not answer in time may, a refused token or a tool list without the claim never will.
struct StartProblem {
  std::string text;
  bool again = false;
};

bool worth_asking_again(const DoorCallError& e) {
  // A 503 or a broken connection is worth another try; a 401, a refusal by the page, a bad address
  // or an unreadable answer is final.
  return e.kind == DoorCallError::Kind::Transport || (e.kind == DoorCallError::Kind::Status && e.status >= 500);
}

// The page's status, then the invited seat's tool list: what the server starts from.
Result<std::vector<BridgeToolEntry>, StartProblem> page_tool_list(const BridgeServerState& state) {
  // Only the fact of an answer matters here, its content is not used. The tool list is not asked
  // for until this call has succeeded.
  if (auto status = door_call(state.config.door, "ai_status", json::object(), state.timings.quick_call); !status.ok())
    return err(StartProblem{"the app's door did not answer: " + door_error_text(status.error()),
                            worth_asking_again(status.error())});
  auto answer = door_call(state.config.door, "ai_tool_list", json{{"seat", "invited"}}, state.timings.quick_call);
  if (!answer.ok()) return err(StartProblem{door_error_text(answer.error()), worth_asking_again(answer.error())});
  auto tools = read_app_tool_list(answer.value());
  // The page did answer, so a list that fails the checks ends the start instead of being asked for
  // again.
  if (!tools.ok()) return err(StartProblem{tools.error(), false});
  return std::move(tools).value();
}

void start_failure(const std::string& text) { say_on_stderr("VanTrel Desktop-AI MCP could not start: " + text); }

}  // namespace

Result<DoorClientConfig, std::string> parse_door_url(const std::string& url, const std::string& token) {
  auto address = [](const std::string& reason) {
    return door_error_text(DoorCallError{DoorCallError::Kind::Address, reason, 0});
  };
  if (!url.starts_with(kDoorUrlPrefix))
    return err(address(std::string("it must begin ") + kDoorUrlPrefix + " and this one is \"" + url + "\""));
  const std::string rest = url.substr(std::string_view(kDoorUrlPrefix).size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return err(address("it names no path"));
  const std::string port_text = rest.substr(0, slash), path = rest.substr(slash);
  const std::optional<std::uint16_t> port = text::parse_u16(port_text);
  if (!port) return err(address("\"" + port_text + "\" is not a port"));
  if (*port == 0) return err(address("port 0 is not a door"));
  // A lone "/" has size 1 and is refused as no path. The marks "?" and "#" would begin a query or
  // a fragment, which a door path does not have.
  const bool bad_path = path.size() <= 1 || std::any_of(path.begin(), path.end(), [](char c) {
                          return c == '?' || c == '#' || text::is_white_space(static_cast<unsigned char>(c));
                        });
  if (bad_path) return err(address("\"" + path + "\" is not a usable path"));
  DoorClientConfig door;
  door.path = path;
  door.port = *port;
  door.token = token;
  return door;
}

Result<WorkerConfig, std::string> read_worker_environment(const EnvReader& env) {
  // The order matters: values[0] to values[3] are picked by position below. The first variable
  // found missing is the one reported.
  const char* names[] = {"VANTREL_DOOR_URL", "VANTREL_DOOR_TOKEN", "VANTREL_DESKTOP_AI_MCP_ADMIN_TOKEN",
                         "VANTREL_DESKTOP_AI_MCP_PORT"};
  std::string values[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::string> v = env(names[i]);
    const std::string_view t = v && text::is_valid_utf8(*v) ? text::trim(*v) : std::string_view();
    if (t.empty())
      return err(std::string("the environment variable ") + names[i] +
                 " is missing or empty; the app hands it to this child process at spawn");
    values[i] = std::string(t);
  }
  const std::optional<std::uint16_t> port = text::parse_u16(values[3]);
  if (!port || *port == 0)
    return err(std::string("VANTREL_DESKTOP_AI_MCP_PORT is \"") + values[3] + "\", which is not a usable port");
  auto door = parse_door_url(values[0], values[1]);
  if (!door.ok()) return err(std::move(door).error());
  return WorkerConfig{std::move(door).value(), values[2], *port};
}

// One unusable name rejects the whole list, whereas a missing description or schema is filled in.
// Order is kept. The list must hold at least one app tool and the claim before any schema is
// changed.
Result<std::vector<BridgeToolEntry>, std::string> read_app_tool_list(const json& result) {
  if (!result.is_object() || !result.contains("tools") || !result["tools"].is_array())
    return err(std::string("the app's tool list answer carried no tools array"));
  std::vector<BridgeToolEntry> out;
  for (const json& e : result["tools"]) {
    std::string name;
    if (e.is_object() && e.contains("name") && e["name"].is_string())
      name = std::string(text::trim(e["name"].get<std::string>()));
    // An entry that is not an object or has no text name leaves `name` empty and ends here, so the
    // lines below can rely on `e` being an object.
    if (name.empty() || name.size() > 64 || !std::all_of(name.begin(), name.end(), tool_name_char))
      return err("the app's tool list carried an unusable tool name in entry " + compact_json(e));
    // The first entry of a name wins. Calls look tools up by name, so a second one could not be
    // reached.
    if (std::any_of(out.begin(), out.end(), [&](const BridgeToolEntry& t) { return t.name == name; })) continue;
    BridgeToolEntry entry;
    entry.name = name;
    entry.description =
        e.contains("description") && e["description"].is_string() ? e["description"].get<std::string>() : "";
    entry.input_schema = e.contains("inputSchema") && e["inputSchema"].is_object() ? e["inputSchema"] : closed_schema();
    entry.kind = kind_of(name);
    out.push_back(std::move(entry));
  }
  if (std::none_of(out.begin(), out.end(), [](const BridgeToolEntry& t) { return t.kind == ToolKind::AppTool; }))
    return err(std::string("the app's tool list came back empty \u2014 no board action reached this bridge"));
  if (std::none_of(out.begin(), out.end(), [](const BridgeToolEntry& t) { return t.kind == ToolKind::Claim; }))
    return err(std::string("the app's tool list declared no ") + kClaimTool +
               " \u2014 an invited client would have no way onto the board");
  // Claim and reconnect are left out: they take an invite or a reconnect key, from a caller who
  // has no working handle yet.
  for (BridgeToolEntry& t : out)
    if (t.kind == ToolKind::ConnectionInfo || t.kind == ToolKind::AppTool) demand_handle(t.input_schema);
  return out;
}

// Serves both GET /tools and tools/list. The kind is not written out, as it only steers this
// server.
json tool_list_json(const std::vector<BridgeToolEntry>& tools) {
  json out = json::array();
  for (const BridgeToolEntry& t : tools) {
    json e = json::object();
    e["name"] = t.name;
    e["description"] = t.description;
    e["inputSchema"] = t.input_schema;
    out.push_back(std::move(e));
  }
  return out;
}

// Checks the form only, not whether the handle is still in force. A missing handle and a malformed
// one get different sentences because the caller's next step differs: claim or reconnect in the
// first case, copy the handle exactly in the second. The trimmed text is returned.
Result<std::string, std::string> check_handle_argument(const json& args) {
  if (!args.is_object() || !args.contains("handle"))
    return err(
        std::string("This tool needs the handle from vantrel_claim. Call vantrel_claim once with the key inside "
                    "your invite; it answers with the handle, and every later call carries it as \"handle\". If "
                    "your handle stopped working, call vantrel_reconnect with your reconnect key instead."));
  const json& h = args["handle"];
  const std::optional<std::string> usable =
      h.is_string() ? usable_session_id(text::trim(h.get_ref<const std::string&>())) : std::nullopt;
  if (!usable)
    return err(
        std::string("The handle on this call is not usable (wrong length or characters). Pass the exact handle "
                    "vantrel_claim returned, unchanged."));
  return *usable;
}

Result<json, std::string> mcp_tools_call(BridgeServerState& state, const std::string& name, const json& args,
                                         const std::optional<ClientInfo>& client) {
  // Looked at before anything is sent, so "Nothing was changed" holds for this call. A call
  // already waiting on the door is not cut short by the flag.
  if (!state.running.load()) return err(std::string("This VanTrel bridge is shutting down. Nothing was changed."));
  auto entry =
      std::find_if(state.tools.begin(), state.tools.end(), [&](const BridgeToolEntry& t) { return t.name == name; });
  if (entry == state.tools.end()) {
    std::string accepted;
    for (const BridgeToolEntry& t : state.tools) accepted += (accepted.empty() ? "" : ", ") + t.name;
    return err("There is no tool called \"" + name + "\" here. Accepted: " + accepted + ".");
  }
  std::string verb;
  json call = json::object();
  // The long limit is the default; only the connection info lookup swaps it for the quick one.
  std::chrono::milliseconds limit = state.timings.long_call;
  switch (entry->kind) {
    case ToolKind::Claim:
    case ToolKind::Reconnect: {
      const bool claim = entry->kind == ToolKind::Claim;
      // The argument has the same name towards the client and the door. Only this key is copied
      // into the call, so other arguments from the client are dropped.
      const char* key = claim ? "invite" : "key";
      const std::optional<std::string> value = key_argument(args, key);
      if (!value)
        return err(claim ? std::string("vantrel_claim needs one argument: the invite string the human gave you (8 to "
                                       "512 characters).")
                         : std::string("vantrel_reconnect needs one argument: the reconnect key the human gave you (8 "
                                       "to 512 characters). It is not the same string as the key inside an invite."));
      verb = claim ? "ai_claim" : "ai_reconnect";
      call[key] = *value;
      // Added for claim and reconnect alone; later calls are told apart by their handle.
      add_client_to_args(call, client);
      break;
    }
    case ToolKind::ConnectionInfo: {
      auto handle = check_handle_argument(args);
      if (!handle.ok()) return err(std::move(handle).error());
      verb = "ai_connection_info";
      call["handle"] = handle.value();
      limit = state.timings.quick_call;
      break;
    }
    case ToolKind::AppTool: {
      auto handle = check_handle_argument(args);
      if (!handle.ok()) return err(std::move(handle).error());
      // The handle travels as the call's own: the page's tool schemas are closed and would
      // refuse a key they do not name.
      json tool_args = args;
      // The handle check has already proved `args` to be an object, which erasing by key needs.
      // Arguments {"handle": "H", "x": 1} leave as "handle": "H" beside "args": {"x": 1}.
      tool_args.erase("handle");
      verb = "ai_tool_call";
      call["handle"] = handle.value();
      call["name"] = entry->name;
      call["args"] = std::move(tool_args);
      break;
    }
  }
  auto answer = door_call(state.config.door, verb, call, limit);
  if (!answer.ok()) return err(door_error_text(answer.error()));
  return std::move(answer).value();
}

std::optional<json> mcp_dispatch(BridgeServerState& state, const json& message,
                                 const std::optional<std::string>& session) {
  // A message without an id is a notification and gets no reply, whatever its method. An id of
  // null still counts as present.
  if (!message.is_object() || !message.contains("id")) return std::nullopt;
  const json& id = message["id"];
  const std::string method =
      message.contains("method") && message["method"].is_string() ? message["method"].get<std::string>() : "";
  if (method == "ping") return jsonrpc_result(id, json::object());
  if (method == "initialize") {
    const json* params = message.contains("params") ? &message["params"] : nullptr;
    // Only a client that describes itself usably is remembered; tools/call looks it up under the
    // same session id.
    if (session)
      if (auto info = read_client_info(params)) state.clients.remember(*session, std::move(*info));
    return jsonrpc_result(
        id, initialize_answer(negotiate_protocol_version(requested_protocol_version(message)), PrimerFor::Invited));
  }
  if (method == "tools/list") return jsonrpc_result(id, json{{"tools", tool_list_json(state.tools)}});
  if (method == "tools/call") {
    // A missing name stays empty and matches no tool, since listed names are never empty; the
    // caller then gets the sentence with the accepted names.
    std::string name;
    json args = json::object();
    if (message.contains("params") && message["params"].is_object()) {
      const json& p = message["params"];
      if (p.contains("name") && p["name"].is_string()) name = p["name"].get<std::string>();
      // Taken over in whatever type it has. The checks in mcp_tools_call turn away a value that is
      // not an object.
      if (p.contains("arguments")) args = p["arguments"];
    }
    auto value = mcp_tools_call(state, name, args, state.clients.for_session(session));
    if (value.ok()) return jsonrpc_result(id, tool_result(value.value(), false));
    // A failed tool call is still a JSON-RPC result, marked as an error inside. MCP keeps protocol
    // errors for malformed or unknown requests, and this way the model gets to read the sentence.
    return jsonrpc_result(id, tool_result(refusal(value.error()), true));
  }
  return method_not_found(id, method);
}

// Serves one request per connection. The outcome of the write is ignored, so a shutdown goes ahead
// even when the peer has already left.
void mcp_http_connection(HttpStream& stream, BridgeServerState& state) {
  bool stop = false;
  (void)stream.write(answer_request(read_http_request(stream, state.timings.reads), state, stop));
  // Only now: the listening loop ends the process soon after the flag clears, and the peer that
  // asked must have its answer first.
  if (stop) state.running.store(false);
}

bool app_answered(const Result<json, DoorCallError>& poll) {
  if (poll.ok()) return true;
  const auto kind = poll.error().kind;
  // A refusal or an HTTP error status still comes from something alive at the door. The other
  // kinds, such as a broken connection, count as no answer.
  return kind == DoorCallError::Kind::Refused || kind == DoorCallError::Kind::Status;
}

// Counts failures in a row, not in total. With a limit of 3, two failures, an answer and two more
// failures leave the count at 2 and the server running; a third in a row stops it.
void status_poller(BridgeServerState& state) {
  unsigned failures = 0;
  while (state.running.load()) {
    std::this_thread::sleep_for(state.timings.status_every);
    // The flag may have been cleared during the sleep, and no further door call should start after
    // that.
    if (!state.running.load()) return;
    auto poll = door_call(state.config.door, "ai_status", json::object(), state.timings.status_call);
    if (app_answered(poll)) {
      failures = 0;
      continue;
    }
    failures = std::min(failures + 1, 255u);
    if (failures >= state.timings.failed_polls_to_stop) {
      // Said before the flag clears: the listening loop ends the process soon after.
      say_on_stderr("VanTrel Desktop-AI MCP stopped: the app's door did not answer " + std::to_string(failures) +
                    " status checks in a row; the last: " + door_error_text(poll.error()));
      state.running.store(false);
    }
  }
}

// The bytes read are thrown away; only the end of the input or a failed read counts. The thread
// may sit blocked in a read after the flag was cleared elsewhere; being detached, it ends with the
// process.
void stdin_eof_watcher(BridgeServerState& state, int fd) {
  char buf[64];
  while (state.running.load()) {
    auto n = platform::read_descriptor(fd, buf, sizeof buf);
    if (!n.ok() || n.value() == 0) break;
  }
  state.running.store(false);
}

int worker_mcp_proxy_main(const WorkerTimings& timings) {
  auto config = read_worker_environment([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  if (!config.ok()) return start_failure(config.error()), 1;
  // The detached threads and the connection handlers each hold a copy of this pointer, so the
  // state outlives a return from this function while they still use it.
  auto state = std::make_shared<BridgeServerState>();
  state->config = std::move(config).value();
  // Config and timings are set before the first thread starts, since no lock guards them.
  state->timings = timings;
  // The app ends this child by closing its input, watched from the start: the page may be busy
  // (a board opening, a long run of calls) when it is first asked, and is asked again until it
  // answers or the app is gone.
  if (!platform::spawn_detached([state] { stdin_eof_watcher(*state); }))
    return start_failure("a watcher thread could not be started"), 1;
  bool told = false;
  for (;;) {
    auto tools = page_tool_list(*state);
    if (tools.ok()) {
      state->tools = std::move(tools).value();
      break;
    }
    // Gives up on a final problem, or once the input watcher has cleared the flag. The flag is
    // looked at after each failed try, so a stop can lag by one pause and one round of door calls.
    if (!tools.error().again || !state->running.load()) return start_failure(tools.error().text), 1;
    // Said once, on the first failed try, so a long wait does not fill the log.
    if (!told)
      say_on_stderr("VanTrel Desktop-AI MCP is waiting for the app's page (" + tools.error().text +
                    "); it asks again until the page answers");
    told = true;
    std::this_thread::sleep_for(timings.start_retry);
  }
  if (told) say_on_stderr("VanTrel Desktop-AI MCP: the app's page answered; starting");
  // Bound only now, so a client that manages to connect finds the full tool list.
  auto listener = bind_loopback("127.0.0.1", state->config.port);
  if (!listener.ok())
    return start_failure("port " + std::to_string(state->config.port) + " could not be bound on loopback: " +
                         listener.error() + ". Another instance, or a stale child, may still hold it"),
           1;
  // A connection may vanish between poll and accept. A blocking accept would then hang, and the
  // loop would stop looking at `running`.
  if (!platform::set_blocking(listener->fd(), false)) {
    say_on_stderr("VanTrel Desktop-AI MCP could not enter supervised listener mode");
    return 1;
  }
  // Started only after the page has answered; until then the retry loop above deals with a silent
  // door, and this poller would count those failures towards a stop.
  if (!platform::spawn_detached([state] { status_poller(*state); }))
    return start_failure("a watcher thread could not be started"), 1;

  // Built once before the loop and passed to every hand-off.
  const std::string busy = write_http_reply(503, compact_json(refusal(kBusyText)));
  while (state->running.load()) {
    pollfd p{listener->fd(), POLLIN, 0};
    // The timeout bounds how long a cleared flag can go unnoticed while no client connects.
    const int ready = ::poll(&p, 1, static_cast<int>(timings.idle_poll.count()));
    if (ready <= 0) continue;  // idle, or interrupted: look at the flag again
    auto conn = platform::accept_connection(listener.value());
    if (!conn.ok()) {
      const int e = conn.error();
      // These mean that no connection was waiting, a signal came in, or one peer gave up. The
      // listener itself still works, so the loop goes on.
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Out of descriptors or memory for now: the peer waits in the queue.
        std::this_thread::sleep_for(timings.idle_poll);
        continue;
      }
      say_on_stderr("VanTrel Desktop-AI MCP listener stopped: " + platform::fs_error(e).text);
      return 1;
    }
    // The mode is set outright because some platforms let an accepted socket inherit the
    // listener's non-blocking mode, while the stream is served with blocking calls.
    if (!conn->set_blocking(true)) continue;
    hand_off_connection(std::move(conn).value(), state->gate, busy, [state](int fd) {
      SocketStream stream(fd);
      mcp_http_connection(stream, *state);
    });
  }
  // A cleared flag ends with 0 whoever cleared it, so a stop after failed status checks also exits
  // this way; failures at the start or of the listener return 1.
  return 0;
}

}  // namespace vantrel
