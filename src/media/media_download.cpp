/*
 * Downloads one https link into the media store and refuses addresses outside the public web.
 * download_media_url goes through open_https_link, which checks and resolves the address anew at
 * each redirect and hands back a running HttpsFetch. A DeadlineReader then draws the body from
 * that fetch, so the head, image and streaming reads share one byte count and one deadline. The
 * head decides the kind: images are collected in memory so their metadata can be stripped, while
 * other displayable kinds are streamed into the store.
 */
#include "media/media_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "common/json_read.h"
#include "common/text.h"
#include "media/media_import.h"
#include "media/media_strip.h"
#include "net/door_http.h"
#include "net/media_address.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

// Bytes read before the kind is decided, and also the chunk size for the rest of an image.
constexpr std::size_t kHead = 65536;

MediaError link_invalid() {
  return media_error("media_download_link_invalid",
                     "That address is not a web link this app can follow, so nothing was downloaded.");
}
MediaError not_https() {
  return media_error("media_download_not_https",
                     "That address is not a secure https link, so nothing was downloaded. Only https links can be "
                     "fetched, because anything else can be read and rewritten on the way in.");
}
MediaError has_credentials() {
  return media_error(
      "media_download_link_has_credentials",
      "That address carries sign-in details inside it, so nothing was downloaded. A link written that way "
      "can name one site and reach another. Give a plain link.");
}
MediaError not_public() {
  return media_error("media_download_address_not_public",
                     "That address is on this machine or on a private network rather than the public web, so nothing "
                     "was downloaded. Only public addresses can be fetched, and that stays true after every redirect.");
}
MediaError host_unknown() {
  return media_error("media_download_host_unknown",
                     "That site could not be looked up, so nothing was downloaded. The name may be wrong, or this "
                     "machine may be offline.");
}
MediaError unreachable() {
  return media_error(
      "media_download_unreachable",
      "That site could not be reached, so nothing was downloaded. It may be down, or it may have refused "
      "the connection.");
}
MediaError refused(long status) {
  return media_error("media_download_refused", "That site answered with an error (" + std::to_string(status) +
                                                   "), so nothing was downloaded. The file may have moved, or it may "
                                                   "need a sign-in this app does not have.");
}
MediaError redirect_invalid() {
  return media_error("media_download_redirect_invalid",
                     "That site redirected somewhere this app cannot follow, so nothing was downloaded.");
}
MediaError too_many_redirects(int limit) {
  return media_error(
      "media_download_too_many_redirects",
      "That address kept redirecting — more than " + std::to_string(limit) + " times — so nothing was downloaded.");
}
// The limit is shown in whole megabytes by integer division, so one that is not a multiple of
// 1048576 is rounded down: 1572864 reads as 1 MB.
MediaError too_large(std::uint64_t max_bytes) {
  return media_error("media_download_too_large",
                     "That download is over " + std::to_string(max_bytes / 1048576) +
                         " MB, which is the most this app will fetch from a link, so nothing was stored. Save the file "
                         "yourself and add it from disk if it belongs on the board.");
}
MediaError too_slow(long body_ms) {
  return media_error("media_download_too_slow", "That download was still running after " +
                                                    std::to_string(body_ms / 60000) +
                                                    " minutes, so it was stopped and nothing was stored.");
}
MediaError interrupted() {
  return media_error(
      "media_download_interrupted",
      "That download stopped part way through, so nothing was stored. Nothing half-finished is ever kept.");
}
MediaError not_displayable() {
  return media_error("media_source_not_displayable",
                     "That file is not a picture, a clip, a PDF or audio, and only those can be put on a board from a "
                     "link.");
}

bool bad_link_char(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F); }

// Works on code points rather than bytes: "À" is C3 80 in UTF-8, and testing its bytes against
// 0x7F to 0x9F would refuse an ordinary letter.
bool has_bad_char(const std::string& s) {
  std::string_view v = s;
  while (!v.empty()) {
    text::Decoded d = text::decode_one(v);
    if (d.cp >= 0 && bad_link_char(static_cast<char32_t>(d.cp))) return true;
    v.remove_prefix(d.len);
  }
  return false;
}

using text::ascii_iequals;

// The body as the store sees it: a ceiling and a deadline, and a mark saying which one ended it.
struct DeadlineReader {
  enum class Mark { None, Ceiling, Deadline };
  HttpsFetch& fetch;
  std::uint64_t ceiling;
  platform::Instant deadline;
  std::uint64_t delivered = 0;
  Mark mark = Mark::None;

  // The deadline is checked before each read, so a body that trickles in cannot go on past it by
  // staying busy. A negative return with the mark still None is a failure of the fetch itself.
  long read(char* buf, std::size_t cap) {
    if (platform::now() > deadline) {
      mark = Mark::Deadline;
      return -1;
    }
    long n = fetch.read(buf, cap);
    if (n < 0) {
      // The client gave up at the deadline itself: that is the deadline, not a broken body.
      if (platform::now() > deadline) mark = Mark::Deadline;
      return n;
    }
    delivered += static_cast<std::uint64_t>(n);
    // Exactly the ceiling passes. With a ceiling of 100 and 90 delivered, a read of 10 is handed
    // on, while one of 11 ends the body with Ceiling.
    if (delivered > ceiling) {
      mark = Mark::Ceiling;
      return -1;
    }
    return n;
  }
};

// The read loops and the store see just a negative count, so the reader's mark is consulted to
// name the real cause. The error passed in stands when no limit was hit.
MediaError download_limit_error(const DeadlineReader& r, const DownloadLimits& limits, MediaError otherwise) {
  switch (r.mark) {
    case DeadlineReader::Mark::Ceiling: return too_large(limits.max_bytes);
    case DeadlineReader::Mark::Deadline: return too_slow(limits.body_ms);
    case DeadlineReader::Mark::None: break;
  }
  return otherwise;
}

}  // namespace

std::optional<std::string> strip_https_prefix(const std::string& text) {
  if (text.size() < 8 || !ascii_iequals(std::string_view(text).substr(0, 8), "https://")) return std::nullopt;
  return text.substr(8);
}

MediaResult<std::uint16_t> parse_link_port(const std::string& text) {
  const std::optional<std::uint64_t> v = text::parse_decimal(text);
  // Port 0 is refused along with values above 65535, so the cast below cannot cut the number.
  if (!v || *v == 0 || *v > 65535) return err(link_invalid());
  return static_cast<std::uint16_t>(*v);
}

MediaResult<LinkTarget> check_link(const std::string& address) {
  const std::string trimmed(text::trim(address));
  if (trimmed.empty() || has_bad_char(trimmed)) return err(link_invalid());
  std::optional<std::string> rest = strip_https_prefix(trimmed);
  if (!rest) return err(not_https());
  // The authority ends at the first of / ? or #, so an @ in the path or query is not mistaken for
  // sign-in details.
  const std::string authority = rest->substr(0, rest->find_first_of("/?#"));
  if (authority.empty()) return err(link_invalid());
  if (authority.find('@') != std::string::npos) return err(has_credentials());
  LinkTarget t;
  // For "[::1]:8443" close is 4, the host is "::1" and the port 8443. Nothing but a port may
  // follow the bracket, and inet_pton must accept the host, so a name in brackets is refused.
  if (authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return err(link_invalid());
    t.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return err(link_invalid());
      auto port = parse_link_port(after.substr(1));
      if (!port.ok()) return err(port.error());
      t.port = port.value();
    }
    std::array<std::uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, t.host.c_str(), v6.data()) != 1) return err(link_invalid());
    t.literal = true;
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
      auto port = parse_link_port(authority.substr(colon + 1));
      if (!port.ok()) return err(port.error());
      t.port = port.value();
    }
    // "LocalHost.", "ｌｏｃａｌｈｏｓｔ", "%6cocalhost" and "localhost" name the same machine, as
    // "127。0。0。1" and "0x7f.1" name 127.0.0.1: the rules and the resolver see one spelling,
    // so a name the rules refuse is never asked of a name server in another.
    const std::optional<CanonicalHost> host = canonical_host(authority.substr(0, colon));
    if (!host) return err(link_invalid());
    t.host = host->name;
    t.literal = host->ipv4;
  }
  if (t.host.empty()) return err(link_invalid());
  return t;
}

std::string request_address(const std::string& address, const LinkTarget& target) {
  const std::string rest = strip_https_prefix(std::string(text::trim(address))).value_or("");
  const std::size_t end = std::min(rest.size(), rest.find_first_of("/?#"));
  // A bracketed literal keeps its text, since target.host has lost the brackets that the address
  // needs.
  if (!rest.empty() && rest[0] == '[') return "https://" + rest;
  return "https://" + target.host + ":" + std::to_string(target.port) + rest.substr(end);
}

// Turns a Location value into an absolute address. With the current path "/a/b?q", the location
// "c" leads to "/a/c" and "/c" to "/c" on the same host, while "//k/c" changes the host to k and
// stays on https.
MediaResult<std::string> resolve_location(const std::string& current, const std::string& location) {
  if (location.rfind("//", 0) == 0) return "https://" + location.substr(2);
  // A colon marks a scheme only before the first / ? or #, so "a/b:c" is taken as a relative path.
  const std::string before = location.substr(0, location.find_first_of("/?#"));
  const std::size_t colon = before.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon && scheme; ++i) {
      const char c = before[i];
      scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    // Returned as it stands even for another scheme; open_https_link hands it to check_link on the
    // next hop, which refuses what is not https.
    if (scheme) return location;
  }
  std::optional<std::string> rest = strip_https_prefix(current);
  if (!rest) return err(redirect_invalid());
  const std::size_t auth_end = std::min(rest->size(), rest->find_first_of("/?#"));
  const std::string origin = "https://" + rest->substr(0, auth_end);
  if (!location.empty() && location[0] == '/') return origin + location;
  const std::string after = rest->substr(auth_end);
  std::string path = after.substr(0, after.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  // The last path segment is dropped, so "/a/b" gives the base "/a/". An address without a path
  // counts as "/".
  const std::string base = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  return origin + base + location;
}

MediaResult<OpenedLink> open_https_link(const DownloadConfig& config, const std::string& link, bool decode) {
  const DownloadLimits& limits = config.limits;
  std::string current = link;
  std::unique_ptr<HttpsFetch> fetch;
  // The loop has no condition of its own: it ends by the break on a final answer or by a return.
  // Each hop repeats the address checks, because a public site may redirect to a private address.
  for (int hop = 0;; ++hop) {
    auto target = check_link(current);
    if (!target.ok()) return err(target.error());
    if (target->literal) {
      std::optional<bool> pub = is_public_ip_text(target->host);
      if (!pub || (!*pub && !config.public_addresses.count(target->host))) return err(not_public());
    } else if (is_local_name(target->host)) {
      return err(not_public());  // decided by the name alone: no resolver is asked
    }
    std::optional<Resolved> found = resolve_host(config, target->host, target->port);
    if (!found) return err(host_unknown());
    // One non-public address among the answers refuses the whole host, since any of them might be
    // the one connected to.
    for (const sockaddr_storage& a : found->addresses)
      if (!address_is_public(config, reinterpret_cast<const sockaddr*>(&a))) return err(not_public());
    // The client's own resolution: asked again, so an answer that changed is caught here.
    std::optional<Resolved> pinned = resolve_public_only(config, target->host, target->port);
    if (!pinned) return err(unreachable());
    fetch =
        std::make_unique<HttpsFetch>(config, request_address(current, target.value()), target.value(), *pinned, decode);
    if (!fetch->running()) return err(native_task_failed_error());
    if (!fetch->wait_head()) return err(unreachable());
    const long status = fetch->status();
    if (status >= 400) return err(refused(status));
    if (status < 300) break;
    // What remains is 300 to 399, and all of it is treated as a redirect, so an answer without
    // Location is refused.
    std::optional<std::string> where = fetch->header("Location");
    if (!where) return err(redirect_invalid());
    const std::string value(text::trim(*where));
    if (value.empty() || has_bad_char(value)) return err(redirect_invalid());
    auto next = resolve_location(current, value);
    if (!next.ok()) return err(next.error());
    fetch.reset();
    // hop counts the redirects already followed. With a limit of 5, those met at hops 0 to 4 are
    // followed and a sixth, met at hop 5, is refused.
    if (hop == limits.max_redirects) return err(too_many_redirects(limits.max_redirects));
    current = next.value();
  }
  return OpenedLink{std::move(fetch), current};
}

MediaResult<DownloadDone> download_media_url(const MediaHost* host, const std::string& url,
                                             const std::optional<std::string>& declared_arg,
                                             const std::optional<BoardFenceRequest>& fence) {
  if (!host) return err(media_host_not_ready_error());
  // Checked before any network work, and again once the link is open, because the folder may have
  // gone away during the wait.
  if (auto off = media_root_ready(*host)) return err(*off);
  curl_global_init_once();
  const DownloadConfig config = load_download_config();
  const DownloadLimits& limits = config.limits;
  const std::string link(text::trim(url));
  auto opened = open_https_link(config, link, true);
  if (!opened.ok()) return err(opened.error());
  std::unique_ptr<HttpsFetch> fetch = std::move(opened->fetch);
  const std::string current = opened->final_url;
  // Saves fetching a body that announces itself as too large. A missing or unreadable length
  // passes here, and the reader's ceiling still applies.
  if (auto length = fetch->header("Content-Length")) {
    if (auto n = text::parse_decimal(*length); n && *n > limits.max_bytes) return err(too_large(limits.max_bytes));
  }
  std::optional<std::string> declared = declared_arg;
  if (!declared) declared = fetch->header("Content-Type");
  // The reader keeps a reference to the fetch, which must therefore outlive it; fetch is declared
  // earlier and so destroyed later.
  DeadlineReader reader{*fetch, limits.max_bytes, fetch->body_deadline()};
  if (auto off = media_root_ready(*host)) return err(*off);

  std::string head(kHead, '\0');
  std::size_t got = 0;
  // A read may return less than asked, so the head is filled in a loop. A body shorter than kHead
  // ends it with 0, and the resize below keeps the unused zero bytes from reaching the classifier.
  while (got < kHead) {
    long n = reader.read(head.data() + got, kHead - got);
    if (n < 0) return err(download_limit_error(reader, limits, interrupted()));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  auto classified = classify_media_bytes(head, declared);
  if (!classified.ok()) return err(classified.error());
  if (classified->kind == MediaKind::Attachment) return err(not_displayable());

  MediaResult<StoredAsset> stored = err(interrupted());
  if (classified->kind == MediaKind::Image) {
    std::string whole = std::move(head);
    std::string chunk(kHead, '\0');
    for (;;) {
      long n = reader.read(chunk.data(), chunk.size());
      if (n < 0) return err(download_limit_error(reader, limits, interrupted()));
      if (n == 0) break;
      whole.append(chunk.data(), static_cast<std::size_t>(n));
    }
    // The stripper gets the whole picture at once, so what is held in memory is bounded by the
    // reader's ceiling. When it returns nothing, the bytes go on unchanged.
    if (std::optional<std::string> stripped = strip_image_metadata(whole)) whole = std::move(*stripped);
    stored = import_fenced_bytes(*host, fence, whole, declared);
  } else {
    // The source replays the head before it goes back to the reader, as those bytes are already
    // gone from the fetch. With a head of 65536 and a cap of 50000 the calls give 50000, then
    // 15536, then fresh bytes.
    std::size_t at = 0;
    stored = fenced_store(*host, fence, [&] {
      return store_from_source(
          *host,
          [&](char* buf, std::size_t cap) -> long {
            if (at < head.size()) {
              const std::size_t n = std::min(cap, head.size() - at);
              std::memcpy(buf, head.data() + at, n);
              at += n;
              return static_cast<long>(n);
            }
            return reader.read(buf, cap);
          },
          declared);
    });
    if (!stored.ok()) return err(download_limit_error(reader, limits, stored.error()));
  }
  if (!stored.ok()) return err(stored.error());
  DownloadDone done{std::move(stored.value()), std::nullopt};
  // Compared with the trimmed link, so final_url stays empty when no redirect happened or when
  // redirects led back to the same address.
  if (current != link) done.final_url = current;
  return done;
}

}  // namespace vantrel
