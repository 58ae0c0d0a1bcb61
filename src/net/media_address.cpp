/*
 * Brings a link's host to one canonical spelling and tells public IP addresses from the rest.
 * canonical_host decodes escapes, applies the IDNA mapping, then reads the result either as an
 * IPv4 number or as a DNS name, so that different spellings of one host compare equal. The address
 * checks reduce a sockaddr or a text to raw bytes, and IPv6 forms that carry an IPv4 address are
 * judged by the IPv4 table. No state is kept between calls.
 */
#include "net/media_address.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace vantrel {

namespace {

// The addresses whose top `bits` bits equal those of `base`. The lower bits of `base` must be
// zero, or the masked comparison in is_public_ipv4 can never match.
struct V4Range {
  std::uint32_t base;
  int bits;
};
// The first part lands in the top byte: ip(10, 0, 0, 1) is 0x0A000001. The casts come before the
// shifts because 224 << 24 does not fit an int.
constexpr std::uint32_t ip(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}
// The size must equal the number of rows: a row left out would be {0, 0}, whose zero mask matches
// every address. The last row also covers the broadcast address 255.255.255.255.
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
  // NAT64 addresses hold the IPv4 address they lead to in their last four bytes.
  if (g[0] == 0x64 && g[1] == 0xff9b) return is_public_ipv4(v4_at(b, 12));
  if (g[0] == 0x2002) return is_public_ipv4(v4_at(b, 2));
  if (zeros(6)) return is_public_ipv4(v4_at(b, 12));
  if (zeros(4) && g[4] == 0xffff) return is_public_ipv4(v4_at(b, 12));
  if (b[0] == 0xff) return false;
  // The mask drops the lowest bit, so both fc and fd match: the unique local range fc00::/7.
  if ((b[0] & 0xfe) == 0xfc) return false;
  // Takes in fe80 to feff, link-local and the old site-local range together.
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
  return false;
}

// Nothing means the text is no IP address at all, which callers must keep apart from false, an
// address that is not public.
std::optional<bool> is_public_ip_text(const std::string& text) {
  std::array<std::uint8_t, 4> v4{};
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return is_public_ipv4(v4);
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return is_public_ipv6(v6);
  return std::nullopt;
}

// The comparison is case-sensitive and knows no trailing dot, so the host should come in the form
// canonical_host gives.
bool is_local_name(const std::string& host) {
  if (host.find('.') == std::string::npos) return true;
  static constexpr const char* kLocalNames[] = {"localhost", "localdomain", "local", "home.arpa", "internal"};
  const std::string_view h = host;
  for (std::string_view name : kLocalNames) {
    if (h == name) return true;
    // The dot before the suffix makes it match whole labels: "printer.local" is local,
    // "my.notlocal" is not.
    if (h.size() > name.size() && h.ends_with(name) && h[h.size() - name.size() - 1] == '.') return true;
  }
  return false;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded; a "%" that starts none stays, and is refused later as a host character.
std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // One pass only: "%2541" becomes "%41" and is not decoded again, so its "%" gets the host
    // refused.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The characters a host may never hold, as browsers' URL parsers list them, besides the
// controls and white space refused with them.
bool forbidden_in_host(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of a number-shaped host: decimal, octal after a leading 0, hexadecimal after "0x".
std::optional<std::uint64_t> ipv4_part(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    // A bare "0x" counts as zero, in step with ends_in_number, which takes it as a number.
    if (part.empty()) return 0;
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : part) {
    const int d = hex_value(c);
    // hex_value knows digits up to 15, so the base decides here: "08" is refused as octal.
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so the next multiplication starts from at most 32 bits and cannot
    // wrap.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return v;
}

// The labels are views into the host's characters, which must outlive them unchanged. A trailing
// dot yields a final empty label: "a.b." gives "a", "b" and "".
std::vector<std::string_view> labels_of(std::string_view host) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t dot = host.find('.');
    out.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    host.remove_prefix(dot + 1);
  }
}

// Whether the last label (a final empty one aside) is shaped like a number: then the whole host
// is read as an IPv4 address, or refused.
bool ends_in_number(const std::vector<std::string_view>& labels) {
  std::string_view last = labels.back();
  if (last.empty() && labels.size() > 1) last = labels[labels.size() - 2];
  if (last.empty()) return false;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  return last.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::string> ipv4_text(std::vector<std::string_view> labels) {
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  if (labels.size() > 4) return std::nullopt;
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::optional<std::uint64_t> part = ipv4_part(labels[i]);
    if (!part) return std::nullopt;
    const bool last = i + 1 == labels.size();
    if (!last) {
      if (*part > 255) return std::nullopt;
      address = (address << 8) | *part;
    } else {
      const int bits = 8 * static_cast<int>(5 - labels.size());
      if (*part >= (std::uint64_t{1} << bits)) return std::nullopt;
      address = (address << bits) | *part;
    }
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace

std::optional<CanonicalHost> canonical_host(std::string_view raw) {
  const std::string decoded = percent_decoded(raw);
  // The mapping below reads a C string and would stop at a NUL, leaving the rest of the host
  // unchecked.
  if (decoded.empty() || decoded.find('\0') != std::string::npos || !text::is_valid_utf8(decoded)) return std::nullopt;
  // Controls of any kind are refused before the mapping could drop or keep them.
  for (std::string_view v = decoded; !v.empty();) {
    const text::Decoded d = text::decode_one(v);
    if (d.cp < 0 || text::is_control(static_cast<char32_t>(d.cp))) return std::nullopt;
    v.remove_prefix(d.len);
  }
  char* mapped = nullptr;
  if (idn2_to_ascii_8z(decoded.c_str(), &mapped, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK || !mapped)
    return std::nullopt;
  const std::unique_ptr<char, decltype(&std::free)> held(mapped, &std::free);
  std::string name = text::ascii_lower(mapped);
  // Checked after the mapping, which can turn full-width characters into ASCII ones; the number
  // test below relies on the same order.
  for (unsigned char c : name)
    if (forbidden_in_host(c) || c >= 0x80) return std::nullopt;
  std::vector<std::string_view> labels = labels_of(name);
  if (ends_in_number(labels)) {
    std::optional<std::string> v4 = ipv4_text(labels);
    if (!v4) return std::nullopt;
    return CanonicalHost{*v4, true};
  }
  // One trailing dot only marks a full name, so it goes; a second would leave an empty label,
  // refused below. The name is split again because the earlier labels still show the old ending.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return std::nullopt;
  for (std::string_view label : labels_of(name))
    if (label.empty() || label.size() > 63) return std::nullopt;
  if (name.size() > 253) return std::nullopt;
  return CanonicalHost{std::move(name), false};
}

// The address must not be null. A family other than IPv4 or IPv6 gives an empty string, and
// neither port nor brackets are written.
std::string address_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf, sizeof buf);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf, sizeof buf);
  return buf;
}

}  // namespace vantrel
