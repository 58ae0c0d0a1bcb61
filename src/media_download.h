#pragma once
// Downloading one picture, clip, PDF or audio file from an https link into the media store:
// HTTP/1.1 over TLS through libcurl, no proxy whatever the environment says, redirects
// followed by this code (each target checked like the link), only public addresses (checked
// before each request and on every socket the client opens), 64 MiB and 10 minutes at most.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media_fence.h"

namespace vantrel {

struct DownloadLimits {
  long connect_ms = 20000;
  long read_ms = 30000;   // each wait for data
  long head_ms = 60000;   // from the request to the answer's whole head
  long body_ms = 600000;  // from the head to the body's end
  std::uint64_t max_bytes = 67108864;
  int max_redirects = 5;
};

struct DownloadDone {
  StoredAsset asset;
  std::optional<std::string> final_url;  // null when the link itself was fetched
};

MediaResult<DownloadDone> download_media_url(const MediaHost* host, const std::string& url,
                                             const std::optional<std::string>& declared,
                                             const std::optional<BoardFenceRequest>& fence);

// The pieces, for tests.
std::optional<std::string> strip_https_prefix(const std::string& text);
MediaResult<std::uint16_t> parse_link_port(const std::string& text);
struct LinkTarget {
  std::string host;  // without brackets
  std::uint16_t port = 443;
  bool literal = false;  // an IP address literal
};
MediaResult<LinkTarget> check_link(const std::string& address);
// The checked address as the client is given it: the host as the rules saw it (lower case, no
// final dot) and the port, so the client connects to the very name that was checked.
std::string request_address(const std::string& address, const LinkTarget& target);
MediaResult<std::string> resolve_location(const std::string& current, const std::string& location);

}  // namespace vantrel
