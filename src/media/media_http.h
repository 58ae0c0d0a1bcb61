#pragma once
// Stored media for the window's media elements. WebKitGTK plays audio and video through
// GStreamer, which has no source for an app's own URI scheme, so clips cannot stream from
// `vanasset://`. The same handler is therefore also answered on a loopback HTTP port, under a
// random token so no other program on the machine can read stored media through it:
//   GET http://127.0.0.1:{port}/{token}/{64 hex}   (Range honoured, as the scheme does)
// A connection is served only once its head, within a second of its arrival, names the token
// (http_port.h); anything else is closed unanswered, so no other program can tie up playback.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace vantrel {

// What the port allows a connection before and after it has shown the token.
struct MediaPortLimits {
  // From the connection to the end of its head, whose request line must name the token.
  std::chrono::milliseconds head_time{1000};
  std::size_t max_head = 8192;
  // Connections still owing their head; past this the oldest is closed.
  std::size_t max_unproven = 128;
  // Requests served at once: media elements open a few ranges at once.
  std::size_t max_served = 16;
};

// Starts the listener; answers the base the page puts the 64 hex digits after, or nothing
// when no loopback port could be opened (pictures still come through the scheme then).
std::optional<std::string> start_media_http(AppHandle& app, const MediaPortLimits& limits = {});

// The policy with the origin of `stream_base` added to its media sources; unchanged when empty.
std::string with_media_origin(const std::string& policy, const std::string& stream_base);
// The policy with the origin of a loopback `base` added to `directive` ("connect-src "...);
// unchanged when the base is empty or the policy has no such directive.
std::string with_loopback_origin(const std::string& policy, const std::string& directive, const std::string& base);

// True for "GET /{token}/... HTTP/1.x" (or OPTIONS, the question a cross-origin read may ask
// first), with or without its CR: the only lines the port serves.
bool request_line_names_token(std::string_view line, std::string_view token);

// The raw HTTP/1.1 answer for one request (for tests): method, target, Range header.
std::string media_http_reply(AppHandle& app, const std::string& token, const std::string& method,
                             const std::string& target, const std::string& range);

}  // namespace vantrel
