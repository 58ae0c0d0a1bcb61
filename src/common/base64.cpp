/*
 * Converts between bytes and padded Base64 text. Decoding looks each symbol up in a table built at
 * compile time from the same alphabet that encoding indexes, so the two directions cannot drift
 * apart. The strict decoder copies its input and hands the copy to the in-place one, which holds
 * all the checks.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace vantrel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> make_table() {
  std::array<signed char, 256> t{};
  // -1 marks a byte outside the alphabet. "=" is one of them, so padding anywhere but the end of
  // the last group is refused by the ordinary lookup.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

bool decode_base64_in_place(std::string& text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return false;
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last) pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = kTable[static_cast<unsigned char>(text[i + k])];
      if (v[k] < 0) return false;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Writing never overtakes reading: three bytes land where four symbols were.
    text[out++] = static_cast<char>(n >> 16);
    if (pad == 2) {
      // "QQ==" gives 16 and 16, which is the byte 0x41 with four zero bits left over; "QR==" gives
      // 17, whose low bit is set, and is refused.
      if (v[1] & 0x0F) return false;  // bits that carry no data must be zero
      break;
    }
    text[out++] = static_cast<char>((n >> 8) & 0xFF);
    if (pad == 1) {
      if (v[2] & 0x03) return false;
      break;
    }
    text[out++] = static_cast<char>(n & 0xFF);
  }
  text.resize(out);
  return true;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
  std::string out(text);
  if (!decode_base64_in_place(out)) return std::nullopt;
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left: one gives two symbols and "==", two give three symbols and "=".
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vantrel
