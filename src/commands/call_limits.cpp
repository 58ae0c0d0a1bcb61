#include "commands/call_limits.h"

#include <algorithm>
#include <cstdlib>

#include "media/media_error.h"
#include "media/media_import.h"
#include "storage/save_copy.h"

namespace vantrel {

namespace {

constexpr const char* kOversizedCallText = "The page sent a command call larger than the native side accepts.";

struct LargeArgument {
  std::string_view command;
  const char* key;
  std::size_t max_chars;  // the longest text the command accepts under the key
  json (*refusal)();
  // The argument is Base64: a frame carries it as the bytes themselves (dispatch.h, Base64Arg).
  bool base64 = true;
};

const LargeArgument kLargeArguments[] = {
    {"media_store_bytes", "base64", kBase64MaxChars - 1, [] { return media_error_json(base64_too_large_error()); }},
    {"save_bytes_copy", "base64", kMaxCopyBase64Chars, [] { return json(kCopyTooLargeText); }},
};

const LargeArgument* large_argument_of(std::string_view command) {
  for (const LargeArgument& a : kLargeArguments)
    if (a.command == command) return &a;
  return nullptr;
}

// The longest text under a large argument. Test builds may lower every one of them
// (VANTREL_TEST_LARGE_ARGUMENT_CHARS), so a window test can send a call over its ceiling
// without WebKit first carrying hundreds of megabytes across.
std::size_t max_chars_of(const LargeArgument& a) {
#ifdef VANTREL_TEST_BUILD
  static const std::size_t lowered = [] {
    const char* v = std::getenv("VANTREL_TEST_LARGE_ARGUMENT_CHARS");
    return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : std::size_t(0);
  }();
  if (lowered > 0) return std::min(lowered, a.max_chars);
#endif
  return a.max_chars;
}

}  // namespace

std::size_t largest_call_bytes() {
  std::size_t largest = 0;
  for (const LargeArgument& a : kLargeArguments) largest = std::max(largest, max_chars_of(a) + kCallArgumentsRoom);
  return largest;
}

std::size_t call_ceiling(std::string_view command) {
  const LargeArgument* a = large_argument_of(command);
  return a ? max_chars_of(*a) + kCallArgumentsRoom : largest_call_bytes();
}

json oversized_call_refusal(std::string_view command) {
  const LargeArgument* a = large_argument_of(command);
  return a ? a->refusal() : json(kOversizedCallText);
}

std::optional<std::string> leading_command_name(std::string_view head) {
  constexpr std::string_view opening = "{\"name\":\"";
  if (!head.starts_with(opening)) return std::nullopt;
  head.remove_prefix(opening.size());
  const std::size_t end = head.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view name = head.substr(0, end);
  if (!is_command_name(name)) return std::nullopt;
  return std::string(name);
}

bool is_command_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

json call_limits_for_bridge() {
  json commands = json::array();
  for (const LargeArgument& a : kLargeArguments)
    commands.push_back({{"command", a.command},
                        {"key", a.key},
                        {"maxChars", max_chars_of(a)},
                        {"ceiling", call_ceiling(a.command)},
                        {"refusal", a.refusal()},
                        {"base64", a.base64}});
  return {{"commands", commands}, {"ceiling", largest_call_bytes()}, {"refusal", kOversizedCallText}};
}

}  // namespace vantrel
