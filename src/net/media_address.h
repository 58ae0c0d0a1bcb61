#pragma once
// Which addresses a link download may reach: only the public internet. Never this machine, a
// private or carrier network, link-local neighbours, documentation or benchmarking ranges, or
// multicast. Every address a download's host resolves to is judged here, before each request
// and again on every socket the client opens.
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

bool is_public_ipv4(const std::array<std::uint8_t, 4>& octets);
bool is_public_ipv6(const std::array<std::uint8_t, 16>& bytes);
// A socket address (AF_INET or AF_INET6); any other family is not public.
bool is_public_ip(const sockaddr* address);
// A numeric address text exactly as inet_pton reads it; nothing for anything else.
std::optional<bool> is_public_ip_text(const std::string& text);

// A host name (lower case, without a final dot) that names this machine or a local network by
// its form alone, whatever a resolver would answer: localhost and the names under it, the
// local, home.arpa, internal and localdomain names, and a single label, which resolvers
// complete with the local network's search domains.
bool is_local_name(const std::string& host);

// A link's host as every rule, the resolver and the request see it, so a name that looks like
// another is judged as the name it is: percent-escapes decoded, mapped by UTS 46 through
// libidn2 (full-width letters, the ideographic and other full stops, case), written in ASCII
// (A-labels) in lower case without a final dot, and a host shaped like a number read as the IPv4
// address it names ("0x7f.1", "2130706433" and "127.1" all name 127.0.0.1, written so).
// Nothing for a host that cannot be one: NUL or control characters, a character no host may
// hold (space, "%", "/", "@" and the like, once decoded), an empty label, a label UTS 46 or
// IDNA refuses, a number out of range.
struct CanonicalHost {
  std::string name;
  bool ipv4 = false;  // `name` is a dotted-decimal IPv4 address
};
std::optional<CanonicalHost> canonical_host(std::string_view raw);

// A resolved address as text ("1.2.3.4" or "::1").
std::string address_text(const sockaddr* address);

}  // namespace vantrel
