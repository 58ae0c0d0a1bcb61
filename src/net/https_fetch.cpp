/*
 * Turns a host name into the socket addresses a download may connect to. A lookup takes its answer
 * from the table in the config if the host is listed there, else from getaddrinfo, and
 * resolve_public_only then passes on the result only if address_is_public accepts every address.
 * HttpsFetch asks address_is_public again for each socket it opens. Only a test build fills the
 * table, from a JSON file; a count per host, shared by all threads, picks the next answer.
 */
#include "net/https_fetch.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "common/json_read.h"
#include "platform/files.h"

namespace vantrel {

namespace {

struct ResolveCounter {
  std::mutex mu;
  std::map<std::string, std::size_t> next;
};
ResolveCounter& resolve_counter() {
  static ResolveCounter c;
  return c;
}

}  // namespace

DownloadConfig load_download_config() {
  DownloadConfig c;
#ifdef VANTREL_TEST_BUILD
  const char* file = std::getenv("VANTREL_TEST_DOWNLOADS");
  if (!file || !*file) return c;
  auto text = platform::files().read_file(file, 1 << 20);
  if (!text.ok()) return c;
  std::optional<json> j = parse_json_capped(text.value());
  if (!j || !j->is_object()) return c;
  if (auto it = j->find("resolve"); it != j->end() && it->is_object())
    for (const auto& [name, list] : it->items()) {
      if (!list.is_array()) continue;
      for (const json& answer : list) {
        std::vector<std::string> addrs;
        if (answer.is_array())
          for (const json& a : answer)
            if (a.is_string()) addrs.push_back(a.get<std::string>());
        // An answer that is not an array is stored as an empty list, so it keeps its turn in the
        // sequence and makes that lookup fail.
        c.answers[name].push_back(std::move(addrs));
      }
    }
  if (auto it = j->find("public"); it != j->end() && it->is_array())
    for (const json& a : *it)
      if (a.is_string()) c.public_addresses.insert(a.get<std::string>());
  if (auto it = j->find("caFile"); it != j->end() && it->is_string()) c.ca_file = it->get<std::string>();
  const auto ms = [&](const char* key, long& into) {
    // A negative, fractional or non-numeric value leaves the default standing.
    if (auto it = j->find(key); it != j->end() && it->is_number_unsigned()) into = it->get<long>();
  };
  ms("connectMs", c.limits.connect_ms);
  ms("readMs", c.limits.read_ms);
  ms("headMs", c.limits.head_ms);
  ms("bodyMs", c.limits.body_ms);
#endif
  return c;
}

bool address_is_public(const DownloadConfig& c, const sockaddr* a) {
  // The match is on text, so an entry must be spelled as address_text writes it: "::1", not
  // "0:0:0:0:0:0:0:1".
  if (!c.public_addresses.empty() && c.public_addresses.count(address_text(a))) return true;
  return is_public_ip(a);
}

std::optional<Resolved> resolve_host(const DownloadConfig& c, const std::string& host, std::uint16_t port) {
  Resolved out;
  auto table = c.answers.find(host);
  if (table != c.answers.end() && !table->second.empty()) {
    std::size_t at;
    {
      std::lock_guard<std::mutex> lock(resolve_counter().mu);
      at = resolve_counter().next[host]++;
    }
    // The last answer repeats once the table runs out: with two answers, lookups 0, 1 and 2 read
    // entries 0, 1 and 1.
    const auto& answer = table->second[std::min(at, table->second.size() - 1)];
    for (const std::string& text : answer) {
      sockaddr_storage ss{};
      auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
      if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
      } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
      } else {
        continue;
      }
      out.addresses.push_back(ss);
    }
    if (out.addresses.empty()) return std::nullopt;
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) return std::nullopt;
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage ss{};
    std::memcpy(&ss, p->ai_addr, p->ai_addrlen);
    out.addresses.push_back(ss);
  }
  ::freeaddrinfo(list);
  if (out.addresses.empty()) return std::nullopt;
  return out;
}

std::optional<Resolved> resolve_public_only(const DownloadConfig& c, const std::string& host, std::uint16_t port) {
  std::optional<Resolved> r = resolve_host(c, host, port);
  if (!r) return std::nullopt;
  // One address that is not public refuses the whole name; it is not merely left out of the list.
  for (const sockaddr_storage& a : r->addresses)
    if (!address_is_public(c, reinterpret_cast<const sockaddr*>(&a))) return std::nullopt;
  return r;
}

void curl_global_init_once() {
  static std::once_flag once;
  // Callers that arrive during the first call wait until it is finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace vantrel
