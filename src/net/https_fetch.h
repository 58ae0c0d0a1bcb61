#pragma once
// The one HTTPS client of the native side, over libcurl: one GET on a thread of its own, TLS
// verified, HTTP/1.1, no proxy whatever the environment says, https only, every socket checked
// to lead to a public address, redirects left to the caller (each hop is checked like the
// link), at most one byte in `read_ms` before it gives up. The body comes through a small
// queue the caller pulls from. Media downloads and model downloads both use it.
#include <curl/curl.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "net/door_http.h"
#include "net/media_address.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace vantrel {

inline constexpr const char* kUserAgent = "Vantrel/0.1.0 (board media downloader)";
// Body bytes held between the client's thread and the reader.
inline constexpr std::size_t kQueueBytes = 4 * 65536;

struct DownloadLimits {
  long connect_ms = 20000;
  long read_ms = 30000;   // each wait for data
  long head_ms = 60000;   // from the request to the answer's whole head; 0: no limit
  long body_ms = 600000;  // from the head to the body's end; 0: no limit
  std::uint64_t max_bytes = 67108864;
  int max_redirects = 5;
};

struct LinkTarget {
  std::string host;  // without brackets
  std::uint16_t port = 443;
  bool literal = false;  // an IP address literal
};

// What the test build may change: names answered from a table, addresses taken as public, the
// certificate authority of the fake servers, and short time-outs. A release build has none.
struct DownloadConfig {
  DownloadLimits limits;
  std::string ca_file;
  std::map<std::string, std::vector<std::vector<std::string>>> answers;
  std::set<std::string> public_addresses;
  std::string user_agent = kUserAgent;
};

struct Resolved {
  std::vector<sockaddr_storage> addresses;
};

// The test build's settings (VANTREL_TEST_DOWNLOADS); the defaults elsewhere.
DownloadConfig load_download_config();
bool address_is_public(const DownloadConfig& c, const sockaddr* a);
// The system resolver (or, in tests, the next answer of the table). Nothing on failure.
std::optional<Resolved> resolve_host(const DownloadConfig& c, const std::string& host, std::uint16_t port);
// Every address must be public, or none is given.
std::optional<Resolved> resolve_public_only(const DownloadConfig& c, const std::string& host, std::uint16_t port);
void curl_global_init_once();

// One request on its own thread; the body comes through a small queue the store write pulls from.
class HttpsFetch {
 public:
  HttpsFetch(const DownloadConfig& config, std::string url, const LinkTarget& target, const Resolved& addresses,
             bool decode = true)
      : config_(config), url_(std::move(url)), decode_(decode) {
    std::string entry = target.host + ":" + std::to_string(target.port) + ":";
    bool first = true;
    for (const sockaddr_storage& a : addresses.addresses) {
      const std::string t = address_text(reinterpret_cast<const sockaddr*>(&a));
      entry += (first ? "" : ",") + (a.ss_family == AF_INET6 ? "[" + t + "]" : t);
      first = false;
    }
    if (!target.literal) resolve_ = curl_slist_append(nullptr, entry.c_str());
    started_ = last_activity_ = platform::now();
    running_ = worker_.start([this] { run(); });
  }
  ~HttpsFetch() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
    if (resolve_) curl_slist_free_all(resolve_);
  }

  // False when the request's thread could not be started: nothing was sent.
  bool running() const { return running_; }

  // False when the transfer ended without an answer's head.
  bool wait_head() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return head_done_ || finished_; });
    return head_done_;
  }
  long status() const { return status_; }
  // When the client gives up on the body: the head's arrival plus the body limit. Readers that
  // keep a deadline of their own take this one, so a transfer the client ended at its deadline
  // reads as late rather than as broken.
  platform::Instant body_deadline() {
    std::lock_guard<std::mutex> lock(mu_);
    return body_deadline_;
  }
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers_)
      if (text::ascii_iequals(k, name)) return v;
    return std::nullopt;
  }
  // Body bytes: a count, 0 at the end, -1 when the transfer failed.
  long read(char* buf, std::size_t cap) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !chunks_.empty() || finished_; });
    if (chunks_.empty()) return result_ == CURLE_OK ? 0 : -1;
    std::string& front = chunks_.front();
    const std::size_t n = std::min(cap, front.size() - front_at_);
    std::memcpy(buf, front.data() + front_at_, n);
    front_at_ += n;
    queued_ -= n;
    if (front_at_ == front.size()) {
      chunks_.pop_front();
      front_at_ = 0;
    }
    cv_.notify_all();
    return static_cast<long>(n);
  }

 private:
  void run() {
    CURL* easy = curl_easy_init();
    CURLcode rc = CURLE_FAILED_INIT;
    if (easy) {
      curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      // No proxy, whatever the environment says: a proxy would connect where we did not check.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(easy, CURLOPT_USERAGENT, config_.user_agent.c_str());
      // Model files are hashed as served: no content coding asked for, none undone.
      if (decode_) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, config_.limits.connect_ms);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
      if (!config_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, config_.ca_file.c_str());
      if (resolve_) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_);
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpsFetch::open_socket);
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpsFetch::on_header);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpsFetch::on_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpsFetch::on_progress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
      rc = curl_easy_perform(easy);
      curl_easy_cleanup(easy);
    }
    std::lock_guard<std::mutex> lock(mu_);
    result_ = rc;
    finished_ = true;
    cv_.notify_all();
  }

  static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* f = static_cast<HttpsFetch*>(self);
    // Every socket the client opens is checked again, whatever resolved the name.
    if (!address_is_public(f->config_, &address->addr)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* f = static_cast<HttpsFetch*>(self);
    const std::size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard<std::mutex> lock(f->mu_);
    f->last_activity_ = platform::now();
    if (line.rfind("HTTP/", 0) == 0) {
      f->headers_.clear();
      f->status_ = http_status_of(line).value_or(0);
    } else if (line.empty()) {
      if (f->status_ >= 200 || f->status_ < 100) {
        f->head_done_ = true;
        f->body_deadline_ = platform::now() + std::chrono::milliseconds(f->config_.limits.body_ms);
        f->cv_.notify_all();
        // Nothing of a redirect's or a refusal's body is wanted.
        if (f->status_ >= 300) return 0;
      }
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      f->headers_.emplace_back(line.substr(0, colon),
                               std::string(text::trim(std::string_view(line).substr(colon + 1))));
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* f = static_cast<HttpsFetch*>(self);
    const std::size_t n = size * count;
    std::unique_lock<std::mutex> lock(f->mu_);
    f->cv_.wait(lock, [&] { return f->queued_ < kQueueBytes || f->stop_; });
    if (f->stop_) return 0;
    f->chunks_.emplace_back(data, n);
    f->queued_ += n;
    f->last_activity_ = platform::now();
    f->cv_.notify_all();
    return n;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* f = static_cast<HttpsFetch*>(self);
    std::lock_guard<std::mutex> lock(f->mu_);
    const auto now = platform::now();
    if (f->stop_) return 1;
    const DownloadLimits& l = f->config_.limits;
    if (!f->head_done_ && l.head_ms > 0 && now - f->started_ > std::chrono::milliseconds(l.head_ms)) return 1;
    if (f->head_done_ && l.body_ms > 0 && now > f->body_deadline_) return 1;
    if (now - f->last_activity_ > std::chrono::milliseconds(f->config_.limits.read_ms)) return 1;
    return 0;
  }

  const DownloadConfig& config_;
  std::string url_;
  bool decode_ = true;
  curl_slist* resolve_ = nullptr;
  platform::JoinableThread worker_;
  bool running_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool head_done_ = false, finished_ = false, stop_ = false;
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::deque<std::string> chunks_;
  std::size_t front_at_ = 0, queued_ = 0;
  CURLcode result_ = CURLE_OK;
  platform::Instant started_, last_activity_, body_deadline_;
};

}  // namespace vantrel
