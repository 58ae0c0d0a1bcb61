#pragma once
// Downloading one picture, clip, PDF or audio file from an https link into the media store:
// HTTP/1.1 over TLS through libcurl, no proxy whatever the environment says, redirects
// followed by this code (each target checked like the link), only public addresses (checked
// before each request and on every socket the client opens), 64 MiB and 10 minutes at most.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/media_fence.h"
#include "net/https_fetch.h"

namespace vantrel {

struct DownloadDone {
  StoredAsset asset;
  std::optional<std::string> final_url;  // null when the link itself was fetched
};

MediaResult<DownloadDone> download_media_url(const MediaHost* host, const std::string& url,
                                             const std::optional<std::string>& declared,
                                             const std::optional<BoardFenceRequest>& fence);

// Opens an https link for a GET, following its redirects (each hop checked like the link, at
// most `max_redirects`), up to the head of an answer below 300. The fetch reads `config`, which
// must outlive it.
struct OpenedLink {
  std::unique_ptr<HttpsFetch> fetch;
  std::string final_url;
};
MediaResult<OpenedLink> open_https_link(const DownloadConfig& config, const std::string& link, bool decode);

// The pieces, for tests.
std::optional<std::string> strip_https_prefix(const std::string& text);
MediaResult<std::uint16_t> parse_link_port(const std::string& text);
MediaResult<LinkTarget> check_link(const std::string& address);
// The checked address as the client is given it: the host as the rules saw it (lower case, no
// final dot) and the port, so the client connects to the very name that was checked.
std::string request_address(const std::string& address, const LinkTarget& target);
MediaResult<std::string> resolve_location(const std::string& current, const std::string& location);

}  // namespace vantrel
