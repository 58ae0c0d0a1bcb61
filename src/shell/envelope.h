#pragma once
// The wire format between the page's bridge and the native side (see bridge_script.cpp for
// the page's half).
//
// A call: the bridge posts one JSON text {"name": "<command>", "args": {...}} to the script
// message handler "vantrel". The reply to it is one JSON text, the envelope:
//   {"ok":true,"value":V}             the command's value; the promise resolves with V
//   {"ok":true,"bytes":"<base64>"}    the command's raw bytes; the promise resolves with an
//                                     ArrayBuffer of them
//   {"ok":false,"error":E}            a refusal; the promise rejects with E exactly (a sentence
//                                     string, or an object such as {code, sentence})
// An event: the shell evaluates __VANTREL_BRIDGE__.__deliver(<name>, <payload as JSON text>)
// in the top frame; the bridge parses the payload and calls every listener of that name.
#include <cstddef>
#include <string>
#include <string_view>

#include "app.h"
#include "dispatch.h"
#include "result.h"

namespace vantrel::shell {

// The name of the script message handler the bridge posts calls to.
inline constexpr const char* kBridgeHandlerName = "vantrel";

// How deeply a call's JSON may nest (the JSON reader recurses, so depth is capped before
// parsing). Boards are shallow; 512 levels leave room for any argument a command takes. Its
// size is capped by command (call_limits.h), before the call is read.
inline constexpr std::size_t kMaxCallDepth = 512;

// Call texts and answers larger than this are read and written off the window's thread.
inline constexpr std::size_t kHeavyCallBytes = 64u << 10;

struct PageCall {
  std::string name;
  json args;  // always an object
};

// Reads a call text. Refuses with a sentence when it is not a call the dispatcher can take,
// also when an object in it names a key twice, or when it is larger than any command takes.
Result<PageCall, std::string> parse_page_call(std::string_view text);

// The envelope of an answer, as JSON text. Text that is not valid UTF-8 is repaired, never
// refused: an answer always reaches the page.
std::string reply_envelope(const Answer& answer);
// The same; an answer written out as JSON text already is wrapped in place, not copied.
std::string reply_envelope(Answer&& answer);

// True when the answer's envelope would be larger than `limit` bytes, or about that: strings,
// keys and bytes are counted, punctuation roughly. Stops looking once past the limit, so it
// costs little even for a huge value.
bool is_heavy_answer(const Answer& answer, std::size_t limit);

// The script that hands one event to the page's listeners.
std::string event_delivery_script(std::string_view event, const json& payload);

// The refusal given when a command dropped its call without answering it.
std::string unanswered_call_text(const std::string& name);

}  // namespace vantrel::shell
