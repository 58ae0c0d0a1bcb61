#pragma once
// Stored media for the window's media elements. WebKitGTK plays audio and video through
// GStreamer, which has no source for an app's own URI scheme, so clips cannot stream from
// `vanasset://`. The same handler is therefore also answered on a loopback HTTP port, under a
// random token so no other program on the machine can read stored media through it:
//   GET http://127.0.0.1:{port}/{token}/{64 hex}   (Range honoured, as the scheme does)
#include <optional>
#include <string>

#include "app.h"

namespace vantrel {

// Starts the listener; answers the base the page puts the 64 hex digits after, or nothing
// when no loopback port could be opened (pictures still come through the scheme then).
std::optional<std::string> start_media_http(AppHandle& app);

// The policy with the origin of `stream_base` added to its media sources; unchanged when empty.
std::string with_media_origin(const std::string& policy, const std::string& stream_base);
// The policy with the origin of a loopback `base` added to `directive` ("connect-src "...);
// unchanged when the base is empty or the policy has no such directive.
std::string with_loopback_origin(const std::string& policy, const std::string& directive, const std::string& base);

// The raw HTTP/1.1 answer for one request (for tests): method, target, Range header.
std::string media_http_reply(AppHandle& app, const std::string& token, const std::string& method,
                             const std::string& target, const std::string& range);

}  // namespace vantrel
