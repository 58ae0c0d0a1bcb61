#pragma once
// How large a page call may be, decided before the call is read whole. A few commands take one
// argument that may be very large (a Base64 text); each has a ceiling on that argument, and the
// whole call may exceed it only by what the other arguments can take. The largest of these is
// the largest call any command accepts; no call beyond its command's ceiling is ever read, so a
// call of hundreds of megabytes costs neither the time to parse it nor the memory to hold it
// again.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_read.h"

namespace vantrel {

// The room a call's other arguments (a path, a declared type, a fence) may take beside its
// large one, and everything else a call's text carries.
inline constexpr std::size_t kCallArgumentsRoom = 65536;

// The largest call text any command accepts, in bytes.
std::size_t largest_call_bytes();
// The largest call text `command` accepts (the largest of all for a command without a large
// argument, or a name that is none).
std::size_t call_ceiling(std::string_view command);
// What a call over its ceiling is refused with: the command's own refusal of a text too large
// where it has one ({code, sentence} for the media store), else the sentence for every call.
json oversized_call_refusal(std::string_view command);
// Command names are lower-case words of letters and digits joined by "_".
bool is_command_name(std::string_view name);
// The command named at the start of a call text, as the bridge writes it
// ({"name":"...",...}); nothing when the text does not start that way.
std::optional<std::string> leading_command_name(std::string_view head);
// The table as the page's bridge checks it before it sends anything:
// [{command, key, maxChars, ceiling, refusal, base64}], and {ceiling, refusal} for every other
// call. An argument marked base64 may be given as bytes, which a frame carries as they are.
json call_limits_for_bridge();

}  // namespace vantrel
