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
//
// A call or an answer that carries a long text may instead travel as bytes, a frame: a 32-bit
// little-endian length N, N bytes of a JSON header, then the texts' UTF-8 bytes. Neither side
// then escapes the text into JSON, reads it back, or turns it into a script string on its main
// thread; WebKit only copies the bytes. A call frame's header is {"name","args","text":KEY}:
// the bytes are the text of the argument KEY; or {"name","args","bytes":KEY} for an argument
// the command takes as Base64: the bytes are those the text would spell, handed to the command
// as they are (dispatch.h, Base64Arg), so a file is never encoded to cross. An answer frame's header is the envelope
// with "texts": [[PATH, START, LENGTH], ...], each PATH a list of keys and indexes into the value where a string stands
// whose text is that slice of the bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "host/answer.h"
#include "host/app.h"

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

// Reads a call frame: its header as a call text, with the argument it names set to the text of
// the bytes (invalid UTF-8 repaired). Refuses as `parse_page_call` does, and a frame whose
// header is cut short or names no argument. The text is the frame's own bytes, not a copy.
Result<PageCall, std::string> parse_framed_call(std::string frame);

// Strings of an answer's value at least this long travel as bytes in a frame.
inline constexpr std::size_t kFramedTextBytes = 16u << 10;

// The answer as a frame when its value holds strings of at least `least` bytes (they are moved
// out of the answer); none otherwise, and the answer is left as it was.
std::optional<std::string> framed_reply(Answer& answer, std::size_t least = kFramedTextBytes);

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
