/*
 * Holds what both MCP servers share: building JSON-RPC replies, the answer to initialize, cleaning
 * what a client says about itself, and the HTTP client that carries a verb to the door. door_call
 * sends one request over a fresh connection and sorts each failure into a kind, which
 * door_error_text turns into a sentence for the caller. ClientMemory is the one piece of changing
 * state and guards itself with its own lock; the rest works on its arguments or on constants.
 */
#include "door/mcp_shared.h"

#include <algorithm>

#include "common/json_read.h"
#include "common/text.h"
#include "net/door_http.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/random.h"

namespace vantrel {

namespace {

// With the library's default handler, dump throws on ill-formed UTF-8; this one writes the
// replacement character instead, so a reply can still be sent.
constexpr auto kRepair = json::error_handler_t::replace;

// The primer's lines; the resident seats' primer leaves out the handle line and the empty line
// after it (they are never given a handle).
constexpr const char* kPrimerLines[] = {
    "This is a Vantrel board: a mind map of nested cards holding text, images, video, PDFs and voice notes.",
    "",
    "A board holds three kinds of thing:",
    "  CARD — a node in a tree. It holds text, or an image, video, PDF or voice note. Most verbs act on cards.",
    "  ROOT — a card with no parent, and a board may have several. add_root_node creates one; make_root promotes an "
    "existing card.",
    "  INSERTED SHAPE — a box, arrow or outline on the canvas. Not in the tree: no parent, no children, no text. "
    "insert_shape creates one; delete_shape removes one.",
    "",
    "Every board verb takes a `handle`: the opaque string vantrel_claim returned. Pass it unchanged on every call.",
    "",
    "A CARD has THREE addresses and every card verb accepts any of them:",
    "  OR76   permanent OR number — minted once, never reused. PREFER THIS.",
    "  n766   internal id — stable. The app shows it to the human as N766.",
    "  8.2.2  Location — its dotted place in the tree. ⚠ THIS CHANGES when the tree is rearranged.",
    "  read_board and search_nodes report all three for every card.",
    "",
    "A SHAPE has ONE address: its INS id, like INS1.",
    "  A shape has no Location and no OR number, because it is not in the tree.",
    "  Sending 8.2.2 or OR76 to a shape names nothing.",
    "",
    "Working rules:",
    "- Each tool carries one line, and the schema names its arguments. Call the tool. tool_help(\"<name>\") returns "
    "the full text if a refusal does not explain itself.",
    "- read_board first. One call gives the whole tree, every address, positions and card state.",
    "- Act on addresses, never on text you hope is unique. search_nodes turns a name into an id.",
    "- Reach the board through these tools. The file on disk lags the screen and can be caught half-written.",
    "- Do what was asked and no more. Leave the rest as you found it.",
    "- Every call in ONE turn is ONE undo step, and each costs a second or two. Batch related edits.",
    "- Do not send expectedRev on several calls at once. The first advances the board past the number the rest carry, "
    "so they are refused as stale and you undo your own batch.",
    "- delete_subtree removes a node and everything under it. Read it first.",
    "- If a call returns ok:false, read the reason and change something. It names what to change.",
    "- Reply with what you DID, not what you are about to do. The person is looking at the board while you work, so a "
    "plan read back to them is a turn spent on nothing.",
    "- Ask only when the answer changes what you would build, and act on everything already clear first. \"Which of "
    "these two cards\" is worth a question. A missing colour, position or count is not: choose, make it, and say in "
    "one line what you chose.",
};
// Must follow any change to the lines above it. Neighbouring literals with no comma between them
// count as one line, so the ROOT entry is index 4 and the handle line is 7.
constexpr std::size_t kHandleLine = 7;  // 0-based: the line about `handle`, then an empty line

std::string join_primer(bool with_handle) {
  std::string out;
  const std::size_t count = std::size(kPrimerLines);
  for (std::size_t i = 0; i < count; ++i) {
    if (!with_handle && (i == kHandleLine || i == kHandleLine + 1)) continue;
    // No line break goes before the first line. This relies on that line having text: if it were
    // empty, its own break would be lost.
    if (!out.empty()) out += '\n';
    out += kPrimerLines[i];
  }
  return out;
}

// Characters a client's self-description may not carry: controls, zero-width and direction
// marks, embeddings and overrides, isolates, the byte-order mark.
bool unwanted(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// A key that is missing or holds something other than text reads as empty, so callers need only
// one test.
std::string text_at(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Spaces and line breaks are not among these, so an accepted id can be written into a header
// without ending or splitting it.
bool session_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

// Leaves the status at 0; an error that has a status is built directly in door_call.
DoorCallError failure(DoorCallError::Kind kind, std::string text) { return {kind, std::move(text), 0}; }

}  // namespace

json jsonrpc_result(const json& id, json result) {
  json out = json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

// Without an id the reply carries null, the form JSON-RPC uses when the request's own id could not
// be read.
json jsonrpc_error(const std::optional<json>& id, int code, std::string_view message) {
  json error = json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  json out = json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id ? *id : json(nullptr);
  out["error"] = std::move(error);
  return out;
}

json method_not_found(const json& id, std::string_view method) {
  return jsonrpc_error(id, kMethodNotFoundCode, "Method not found: " + std::string(method));
}

// Both forms keep non-ASCII text as UTF-8 instead of escaping it. The negative indent in the
// compact one puts everything on one line.
std::string pretty_json(const json& value) { return value.dump(2, ' ', false, kRepair); }
std::string compact_json(const json& value) { return value.dump(-1, ' ', false, kRepair); }

// The value travels as indented JSON inside a text item, so the client gets a string to read and
// not a nested object. isError is left out on success.
json tool_result(const json& value, bool is_error) {
  json item = json::object();
  item["type"] = "text";
  item["text"] = pretty_json(value);
  json out = json::object();
  out["content"] = json::array({std::move(item)});
  if (is_error) out["isError"] = true;
  return out;
}

// The match is exact once surrounding white space is trimmed. A version that is missing or not in
// the table gets the table's last entry, so the order of kProtocolVersions matters.
std::string negotiate_protocol_version(const std::optional<std::string>& requested) {
  if (requested) {
    const std::string_view asked = text::trim(*requested);
    for (const char* v : kProtocolVersions)
      if (asked == v) return v;
  }
  return kProtocolVersions[std::size(kProtocolVersions) - 1];
}

const std::string& instructions_primer(PrimerFor who) {
  // Both texts are built on the first call, which the language makes safe across threads, and the
  // returned reference stays valid until the process exits.
  static const std::string invited = join_primer(true), resident = join_primer(false);
  return who == PrimerFor::Invited ? invited : resident;
}

json initialize_answer(const std::string& version, PrimerFor who) {
  json out = json::object();
  out["protocolVersion"] = version;
  // Tells the client not to expect a notice when the tool list changes; it has to ask again.
  out["capabilities"] = json{{"tools", json{{"listChanged", false}}}};
  json server = json::object();
  server["name"] = "vantrel";
  server["version"] = "1.1.0";
  out["serverInfo"] = std::move(server);
  out["instructions"] = instructions_primer(who);
  return out;
}

// A missing or wrongly typed step on the way gives no version, which negotiate_protocol_version
// treats like an unknown one.
std::optional<std::string> requested_protocol_version(const json& message) {
  if (!message.is_object()) return std::nullopt;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return std::nullopt;
  auto v = params->find("protocolVersion");
  if (v == params->end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Works on code points, not bytes. Two spaces, "My", two line breaks, "App" and a space come out
// as "My App".
std::string clean_client_text(std::string_view in) {
  // Unwanted characters become spaces, then white-space runs collapse to one space.
  std::vector<char32_t> kept;
  bool pending_space = false;
  while (!in.empty()) {
    const text::Decoded d = text::decode_one(in);
    in.remove_prefix(d.len);
    // Bytes that do not decode become the replacement character, so the result is well-formed
    // UTF-8.
    const char32_t c = d.cp < 0 ? text::kReplacement : static_cast<char32_t>(d.cp);
    if (unwanted(c) || text::is_white_space(c)) {
      // A space is only noted here and written when the next kept character arrives. Leading ones
      // are dropped because nothing is kept yet, trailing ones because nothing follows.
      pending_space = !kept.empty();
      continue;
    }
    if (pending_space) kept.push_back(U' ');
    pending_space = false;
    kept.push_back(c);
  }
  // The cut can fall right after a space: 63 letters, a space and another word are cut to 64
  // characters ending in that space, which the next line removes to leave 63.
  if (kept.size() > 64) kept.resize(64);
  while (!kept.empty() && kept.back() == U' ') kept.pop_back();
  std::string out;
  for (char32_t c : kept) text::append_utf8(out, c);
  return out;
}

std::optional<ClientInfo> read_client_info(const json* params) {
  if (!params || !params->is_object()) return std::nullopt;
  auto it = params->find("clientInfo");
  if (it == params->end() || !it->is_object()) return std::nullopt;
  ClientInfo info{clean_client_text(text_at(*it, "name")), clean_client_text(text_at(*it, "title")),
                  clean_client_text(text_at(*it, "version"))};
  // Tested after cleaning, so a name made up only of spaces or control characters counts as none,
  // and the title and version are then dropped with it.
  if (info.name.empty()) return std::nullopt;
  return info;
}

// Replaces a client entry already in args. With no client known, or with args that are not an
// object, args stays as it was.
void add_client_to_args(json& args, const std::optional<ClientInfo>& client) {
  if (!client || !args.is_object()) return;
  json c = json::object();
  c["name"] = client->name;
  if (!client->title.empty()) c["title"] = client->title;
  if (!client->version.empty()) c["version"] = client->version;
  args["client"] = std::move(c);
}

void ClientMemory::remember(const std::string& session_id, ClientInfo info) {
  std::lock_guard<std::mutex> lock(mu_);
  // Removing the old entry first keeps one entry per session and moves a renewed one to the back,
  // so the entries dropped from the front are those remembered longest ago. Looking a session up
  // does not renew it.
  std::erase_if(entries_, [&](const auto& e) { return e.first == session_id; });
  entries_.emplace_back(session_id, std::move(info));
  while (entries_.size() > kLimit) entries_.pop_front();
}

// Returns a copy, since an entry may be dropped by another thread as soon as the lock is released.
std::optional<ClientInfo> ClientMemory::for_session(const std::optional<std::string>& session_id) const {
  if (!session_id) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& e : entries_)
    if (e.first == *session_id) return e.second;
  return std::nullopt;
}

// 8 characters of prefix and 32 hexadecimal digits make 40, which usable_session_id accepts when
// the client sends the id back.
std::string new_mcp_session_id() { return "vantrel-" + platform::to_hex(platform::random_bytes(16)); }

std::optional<std::string> usable_session_id(std::string_view t) {
  // The limits are inclusive: 16 and 128 bytes pass, 15 and 129 do not. Nothing is trimmed or
  // repaired; an id is taken whole or not at all.
  if (t.size() < 16 || t.size() > 128 || !std::all_of(t.begin(), t.end(), session_byte)) return std::nullopt;
  return std::string(t);
}

// On success gives the answer's result, or null when it has none. The checks run from the outside
// in: connection, size, header break, status, JSON, ok field; the first to fail decides the kind
// of error.
Result<json, DoorCallError> door_call(const DoorClientConfig& config, std::string_view verb, const json& args,
                                      std::chrono::milliseconds limit) {
  using Kind = DoorCallError::Kind;
  json call = json::object();
  call["verb"] = std::string(verb);
  call["args"] = args;
  const std::string body = compact_json(call);

  auto conn = platform::connect_loopback(config.port, config.connect_limit);
  if (!conn.ok()) return err(failure(Kind::Transport, conn.error()));
  // Starts once the connection stands and covers writing and reading together, so a whole call can
  // take connect_limit plus limit.
  const auto deadline = platform::now() + limit;
  // Connection: close makes the door end the stream after its answer, which is how read_to_end
  // knows it has everything; the answer's own Content-Length is not used.
  const std::string request = "POST " + config.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(config.port) +
                              "\r\nAuthorization: Bearer " + config.token +
                              "\r\nContent-Type: application/json\r\nAccept: application/json\r\nConnection: "
                              "close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  if (auto w = platform::write_all(conn->fd(), request, deadline); !w.ok())
    return err(failure(Kind::Transport, "write failed: " + w.error()));
  auto read = platform::read_to_end(conn->fd(), kMaxDoorAnswerBytes, deadline);
  if (!read.ok()) return err(failure(Kind::Transport, "read failed: " + read.error()));
  if (!read->complete) return err(failure(Kind::Unreadable, "the answer was larger than 16 MiB"));

  // Ill-formed bytes are replaced before parsing, because nlohmann's parser refuses text that is
  // not valid UTF-8.
  const std::string answer = text::lossy_utf8(read->bytes);
  const std::size_t brk = answer.find("\r\n\r\n");
  if (brk == std::string::npos) return err(failure(Kind::Unreadable, "the answer had no header break"));
  // The header break was found above, so there is a first line end and this takes exactly the
  // status line.
  const auto status = http_status_of(std::string_view(answer).substr(0, answer.find("\r\n")));
  if (!status) return err(failure(Kind::Unreadable, "the answer had no HTTP status"));
  // The body is not read for any other status; the error carries the number alone.
  if (*status != 200) return err(DoorCallError{Kind::Status, {}, static_cast<int>(*status)});

  const std::optional<json> parsed = parse_json_capped(std::string_view(answer).substr(brk + 4), kMcpJsonDepth);
  if (!parsed)
    return err(failure(Kind::Unreadable,
                       "invalid JSON: " + json_failure_text(std::string_view(answer).substr(brk + 4), kMcpJsonDepth)));
  // A missing ok, or one that is not a boolean, is not taken as a refusal: nothing then says what
  // the door decided.
  if (!parsed->is_object() || !parsed->contains("ok") || !(*parsed)["ok"].is_boolean())
    return err(failure(Kind::Unreadable, "the answer carried no ok field"));
  if ((*parsed)["ok"].get<bool>()) return parsed->contains("result") ? (*parsed)["result"] : json(nullptr);
  // reason goes before error. A reason that is present but not text does not fall back to error;
  // the general sentence below is used.
  const json* said = parsed->contains("reason")  ? &(*parsed)["reason"]
                     : parsed->contains("error") ? &(*parsed)["error"]
                                                 : nullptr;
  return err(failure(Kind::Refused, said && said->is_string() ? said->get<std::string>()
                                                              : "VanTrel refused the call without saying why"));
}

// A refusal is passed on in the door's own words; the other kinds are set into a sentence that
// says at which stage the call failed.
std::string door_error_text(const DoorCallError& e) {
  using Kind = DoorCallError::Kind;
  switch (e.kind) {
    case Kind::Address: return "The VanTrel door address is unusable: " + e.text + ".";
    case Kind::Transport:
      return "VanTrel is not answering right now (" + e.text +
             "). Nothing was changed \u2014 the same call can be made again.";
    case Kind::Status:
      return "VanTrel answered HTTP " + std::to_string(e.status) + " instead of a result. Nothing was changed.";
    case Kind::Unreadable:
      return "VanTrel's answer could not be read (" + e.text +
             "). This one call is refused; the board is untouched and the next call is free to proceed.";
    case Kind::Refused: return e.text;
  }
  // Reached only with a value none of the cases names; it keeps a return on every path.
  return e.text;
}

namespace {

// Walks the text without building it, noting the parser's complaint or a nesting too deep.
class JsonWhy final : public nlohmann::json_sax<json> {
 public:
  explicit JsonWhy(int max_depth) : max_depth_(max_depth) {}
  std::string why;

  // Plain values and keys do not change the depth, so these callbacks just let the parser go on;
  // returning false from one would stop it.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return deeper(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return deeper(); }
  bool end_array() override { return --depth_, true; }
  // Returning false ends the parse at the first complaint, so why holds the earliest one.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The parser's own words, without the library's bracketed error number.
    std::string_view what = e.what();
    if (what.starts_with("[")) what.remove_prefix(std::min(what.size(), what.find("] ") + 2));
    why = std::string(what);
    return false;
  }

 private:
  bool deeper() {
    // The limit itself is allowed. With a limit of 2, "[[" passes and a third "[" raises the depth
    // to 3, sets the reason and stops the parser.
    if (++depth_ <= max_depth_) return true;
    why = "it nests deeper than " + std::to_string(max_depth_) + " levels";
    return false;
  }
  int max_depth_;
  int depth_ = 0;
};

}  // namespace

// Meant for text that has already failed to parse: it goes through the text again only to find the
// reason, and must be given the same depth limit to explain the same failure. If this pass finds
// no complaint, the general sentence is returned.
std::string json_failure_text(std::string_view text, int max_depth) {
  JsonWhy sax(max_depth);
  (void)json::sax_parse(text.begin(), text.end(), &sax);
  return sax.why.empty() ? std::string("it is not JSON") : sax.why;
}

}  // namespace vantrel
