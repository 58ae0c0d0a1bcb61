// Encoding and decoding of the bridge's calls, replies and events.
#include "shell/envelope.h"

#include <glib.h>

#include <optional>
#include <vector>

#include "commands/call_limits.h"
#include "common/json_read.h"
#include "common/json_text.h"
#include "common/text.h"

namespace vantrel::shell {
namespace {

constexpr auto kRepair = json::error_handler_t::replace;
constexpr const char* kValueOpening = "{\"ok\":true,\"value\":";

std::string dump(const json& value) { return value.dump(-1, ' ', false, kRepair); }

std::string base64_of(const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return {};
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

std::string repeated_key_text(const DuplicateKey& d) {
  return "The page sent a command call that names the key " + dump(json(d.key)) +
         " twice in one object, so it was not run.";
}

}  // namespace

Result<PageCall, std::string> parse_page_call(std::string_view text) {
  static const std::string kUnreadable = "The page sent a command call the native side could not read.";
  if (text.size() > largest_call_bytes()) return err(oversized_call_refusal("").get<std::string>());
  // A lone surrogate in any text of the call becomes U+FFFD rather than losing the whole call.
  const std::optional<std::string> repaired = replace_lone_surrogate_escapes(text);
  std::vector<DuplicateKey> repeated;
  auto parsed = parse_json(repaired ? std::string_view(*repaired) : text, {.depth_cap = kMaxCallDepth}, &repeated);
  if (!parsed.ok() || !parsed->is_object()) return err(kUnreadable);
  // A key given twice is a page fault; running the call with either value would guess.
  if (!repeated.empty()) return err(repeated_key_text(repeated.front()));
  json& call = parsed.value();
  const auto name = call.find("name");
  if (name == call.end() || !name->is_string()) return err(kUnreadable);
  PageCall out{name->get<std::string>(), json::object()};
  const auto args = call.find("args");
  if (args != call.end() && !args->is_null()) {
    if (!args->is_object()) return err("command " + out.name + " takes its arguments as one JSON object");
    out.args = std::move(*args);
  }
  return out;
}

namespace {

// A frame's header length: 32 bits, little-endian, whatever the machine's order.
void put_length(std::string& out, std::size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

std::size_t length_at(std::string_view s) {
  std::size_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::size_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return n;
}

// Moves every string at least `least` bytes long out of `value` (left empty where it stood),
// as valid UTF-8, noting where each stood and where its bytes will start.
void take_texts(json& value, std::size_t least, json& path, json& texts, std::vector<std::string>& taken,
                std::size_t& end) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    if (s.size() < least) return;
    taken.push_back(text::is_valid_utf8(s) ? std::move(s) : text::lossy_utf8(s));
    s = std::string();
    texts.push_back(json::array({path, end, taken.back().size()}));
    end += taken.back().size();
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      path.push_back(i);
      take_texts(value[i], least, path, texts, taken, end);
      path.erase(path.size() - 1);
    }
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      path.push_back(it.key());
      take_texts(it.value(), least, path, texts, taken, end);
      path.erase(path.size() - 1);
    }
  }
}

}  // namespace

Result<PageCall, std::string> parse_framed_call(std::string frame) {
  static const std::string kUnreadable = "The page sent a command call the native side could not read.";
  if (frame.size() > largest_call_bytes()) return err(oversized_call_refusal("").get<std::string>());
  if (frame.size() < 4) return err(kUnreadable);
  const std::size_t n = length_at(frame);
  if (n > frame.size() - 4) return err(kUnreadable);
  const std::string header = frame.substr(4, n);
  auto call = parse_page_call(header);
  if (!call.ok()) return call;
  // The header was read once already; only the name of the argument is looked up again.
  auto head = parse_json(header, {.depth_cap = kMaxCallDepth});
  if (!head.ok() || !head->is_object()) return err(kUnreadable);
  // "text": the bytes are the UTF-8 of a text; "bytes": they are the bytes of a Base64 argument.
  const auto text_key = head->find("text");
  const auto bytes_key = head->find("bytes");
  const bool is_text = text_key != head->end();
  const auto key = is_text ? text_key : bytes_key;
  if (key == head->end() || !key->is_string() || (is_text && bytes_key != head->end())) return err(kUnreadable);
  // The bytes are the frame's own buffer with the header taken off its front: never copied.
  frame.erase(0, 4 + n);
  if (!is_text) {
    json bytes = json::object();
    bytes["bytes"] = std::move(frame);  // moved, not copied as an initializer list would
    call->args[key->get<std::string>()] = std::move(bytes);
    return call;
  }
  if (!text::is_valid_utf8(frame)) frame = text::lossy_utf8(frame);
  call->args[key->get<std::string>()] = std::move(frame);
  return call;
}

std::optional<std::string> framed_reply(Answer& answer, std::size_t least) {
  if (answer.kind != Answer::Kind::Value) return std::nullopt;
  json path = json::array();
  json texts = json::array();
  std::vector<std::string> taken;
  std::size_t end = 0;
  take_texts(answer.value, least, path, texts, taken, end);
  if (texts.empty()) return std::nullopt;
  const std::string header = "{\"ok\":true,\"value\":" + dump(answer.value) + ",\"texts\":" + dump(texts) + "}";
  std::string frame;
  frame.reserve(4 + header.size() + end);
  put_length(frame, header.size());
  frame += header;
  for (auto& t : taken) {
    frame += t;
    t = std::string();  // each text is held once over, not the whole answer twice
  }
  return frame;
}

std::string reply_envelope(const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::Value: return kValueOpening + dump(answer.value) + "}";
    case Answer::Kind::Bytes: return "{\"ok\":true,\"bytes\":\"" + base64_of(answer.bytes) + "\"}";
    case Answer::Kind::JsonText: return std::string(kValueOpening) + answer.json_text + "}";
    case Answer::Kind::Refusal: break;
  }
  return "{\"ok\":false,\"error\":" + dump(answer.value) + "}";
}

bool is_heavy_answer(const Answer& answer, std::size_t limit) {
  if (answer.kind == Answer::Kind::Bytes) return answer.bytes.size() / 3 * 4 > limit;
  if (answer.kind == Answer::Kind::JsonText) return answer.json_text.size() > limit;
  std::size_t size = 0;
  std::vector<const json*> todo{&answer.value};
  while (!todo.empty() && size <= limit) {
    const json* v = todo.back();
    todo.pop_back();
    size += 8;  // quotes, separators, a short number or literal
    if (v->is_string()) {
      size += v->get_ref<const std::string&>().size();
    } else if (v->is_array()) {
      for (auto it = v->begin(); it != v->end() && size <= limit; ++it, size += 2) todo.push_back(&*it);
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end() && size <= limit; ++it) {
        size += it.key().size() + 4;
        todo.push_back(&it.value());
      }
    }
  }
  return size > limit;
}

std::string reply_envelope(Answer&& answer) {
  if (answer.kind != Answer::Kind::JsonText) return reply_envelope(static_cast<const Answer&>(answer));
  std::string text = std::move(answer.json_text);
  text.insert(0, kValueOpening);
  text.push_back('}');
  return text;
}

std::string event_delivery_script(std::string_view event, const json& payload) {
  // Both go in as string literals (ASCII-escaped JSON strings): the payload is parsed by the
  // bridge, because a literal would read a "__proto__" key as a prototype.
  const json name_literal = std::string(event);
  const json payload_literal = dump(payload);
  return "window.__VANTREL_BRIDGE__&&window.__VANTREL_BRIDGE__.__deliver(" + name_literal.dump(-1, ' ', true, kRepair) +
         "," + payload_literal.dump(-1, ' ', true, kRepair) + ");";
}

std::string unanswered_call_text(const std::string& name) {
  return "The command " + name + " ended without an answer.";
}

}  // namespace vantrel::shell
