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

// A resolved address as text ("1.2.3.4" or "::1").
std::string address_text(const sockaddr* address);

}  // namespace vantrel
