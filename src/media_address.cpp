/*
 * Decides whether a network address belongs to the public internet, from a socket address, raw
 * bytes or text. The entry points reduce their input to network-order bytes and pass it to the
 * IPv4 or IPv6 check; the IPv6 check hands addresses that embed an IPv4 one back to the IPv4
 * table. Host names are judged by spelling alone, with no lookup. Nothing here keeps state between
 * calls.
 */
#include "media_address.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

namespace vantrel {

namespace {

struct V4Range {
  std::uint32_t base;
  int bits;
};
constexpr std::uint32_t ip(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}
// Each base must have its host bits zero, since is_public_ipv4 compares it with the masked
// address.
constexpr std::array<V4Range, 15> kNotPublicV4{{
    {ip(0, 0, 0, 0), 8},
    {ip(10, 0, 0, 0), 8},
    {ip(100, 64, 0, 0), 10},
    {ip(127, 0, 0, 0), 8},
    {ip(169, 254, 0, 0), 16},
    {ip(172, 16, 0, 0), 12},
    {ip(192, 0, 0, 0), 24},
    {ip(192, 0, 2, 0), 24},
    {ip(192, 88, 99, 0), 24},
    {ip(192, 168, 0, 0), 16},
    {ip(198, 18, 0, 0), 15},
    {ip(198, 51, 100, 0), 24},
    {ip(203, 0, 113, 0), 24},
    {ip(224, 0, 0, 0), 4},
    {ip(240, 0, 0, 0), 4},
}};

std::array<std::uint8_t, 4> v4_at(const std::array<std::uint8_t, 16>& b, int at) {
  return {b[at], b[at + 1], b[at + 2], b[at + 3]};
}

}  // namespace

bool is_public_ipv4(const std::array<std::uint8_t, 4>& o) {
  const std::uint32_t a = ip(o[0], o[1], o[2], o[3]);
  for (const V4Range& r : kNotPublicV4) {
    const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t(0) << (32 - r.bits);
    if ((a & mask) == r.base) return false;
  }
  return true;
}

bool is_public_ipv6(const std::array<std::uint8_t, 16>& b) {
  std::array<std::uint16_t, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  const auto zeros = [&](int n) {
    for (int i = 0; i < n; ++i)
      if (g[i] != 0) return false;
    return true;
  };
  if (zeros(5) && g[5] == 0xffff) return is_public_ipv4(v4_at(b, 12));
  if (g[0] == 0x64 && g[1] == 0xff9b) return is_public_ipv4(v4_at(b, 12));
  // 6to4 carries the IPv4 address right after the 2002 prefix, in bytes 2 to 5.
  if (g[0] == 0x2002) return is_public_ipv4(v4_at(b, 2));
  if (zeros(6)) return is_public_ipv4(v4_at(b, 12));
  if (zeros(4) && g[4] == 0xffff) return is_public_ipv4(v4_at(b, 12));
  if (b[0] == 0xff) return false;
  if ((b[0] & 0xfe) == 0xfc) return false;
  // Tests nine bits, so both link-local fe80::/10 and the old site-local fec0::/10 are covered.
  if (b[0] == 0xfe && (b[1] & 0x80) == 0x80) return false;
  if (g[0] == 0x2001 && g[1] == 0x0db8) return false;
  return true;
}

bool is_public_ip(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::array<std::uint8_t, 4> o{};
    std::memcpy(o.data(), &in->sin_addr, 4);
    return is_public_ipv4(o);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), &in->sin6_addr, 16);
    return is_public_ipv6(b);
  }
  // A family other than IPv4 or IPv6 counts as not public, as a null address does.
  return false;
}

std::optional<bool> is_public_ip_text(const std::string& text) {
  std::array<std::uint8_t, 4> v4{};
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return is_public_ipv4(v4);
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return is_public_ipv6(v6);
  // Empty means the text is not a numeric address, which is a different answer from false.
  return std::nullopt;
}

bool is_local_name(const std::string& host) {
  if (host.find('.') == std::string::npos) return true;
  static constexpr const char* kLocalNames[] = {"localhost", "localdomain", "local", "home.arpa", "internal"};
  const std::string_view h = host;
  for (std::string_view name : kLocalNames) {
    if (h == name) return true;
    // The dot before the suffix must be there: printer.local matches, while notlocal.example and
    // mylocalhost.notlocal do not.
    if (h.size() > name.size() && h.ends_with(name) && h[h.size() - name.size() - 1] == '.') return true;
  }
  return false;
}

// The address must not be null. A family other than the two handled gives an empty string.
std::string address_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf, sizeof buf);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf, sizeof buf);
  return buf;
}

}  // namespace vantrel
