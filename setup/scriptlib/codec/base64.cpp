#include "setup/scriptlib/codec/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace qv::crypto {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits, so encoding takes two lookups per three bytes.
constexpr std::array<std::uint16_t, 4096> make_pairs() {
  std::array<std::uint16_t, 4096> t{};
  for (int i = 0; i < 4096; ++i) {
    const auto hi = static_cast<std::uint8_t>(alphabet[i >> 6]);
    const auto lo = static_cast<std::uint8_t>(alphabet[i & 63]);
    t[i] = static_cast<std::uint16_t>(hi | (lo << 8));  // stored little-endian: hi first
  }
  return t;
}
const std::array<std::uint16_t, 4096> pairs = make_pairs();

constexpr std::uint32_t bad = 0x01000000;

// Decoding: the value of each of the four characters of a quantum, already shifted into place,
// so a quantum is four lookups and three ORs; any invalid character sets bit 24.
constexpr std::array<std::uint32_t, 256> make_decode(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (auto& v : t) v = bad;
  for (int i = 0; i < 64; ++i)
    t[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint32_t>(i) << shift;
  return t;
}
const std::array<std::uint32_t, 256> d0 = make_decode(18);
const std::array<std::uint32_t, 256> d1 = make_decode(12);
const std::array<std::uint32_t, 256> d2 = make_decode(6);
const std::array<std::uint32_t, 256> d3 = make_decode(0);

}  // namespace

bool is_base64_char(int code) {
  return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9') ||
         code == '+' || code == '/';
}

std::string base64_encode(std::string_view bytes) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out(((n + 2) / 3) * 4, '=');
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t i = 0;
  // Six bytes at a time from an eight-byte load: four pair lookups, one eight-byte store.
  for (; i + 8 <= n; i += 6, o += 8) {
    std::uint64_t v;
    std::memcpy(&v, in + i, 8);
    v = __builtin_bswap64(v);
    const std::uint64_t chars =
        std::uint64_t{pairs[(v >> 52) & 0xfff]} | (std::uint64_t{pairs[(v >> 40) & 0xfff]} << 16) |
        (std::uint64_t{pairs[(v >> 28) & 0xfff]} << 32) | (std::uint64_t{pairs[(v >> 16) & 0xfff]} << 48);
    std::memcpy(o, &chars, 8);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    const std::uint16_t a = pairs[v >> 12], b = pairs[v & 0xfff];
    std::memcpy(o, &a, 2);
    std::memcpy(o + 2, &b, 2);
  }
  if (n - i == 1) {
    o[0] = static_cast<std::uint8_t>(alphabet[in[i] >> 2]);
    o[1] = static_cast<std::uint8_t>(alphabet[(in[i] & 3) << 4]);
  } else if (n - i == 2) {
    o[0] = static_cast<std::uint8_t>(alphabet[in[i] >> 2]);
    o[1] = static_cast<std::uint8_t>(alphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)]);
    o[2] = static_cast<std::uint8_t>(alphabet[(in[i + 1] & 15) << 2]);
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t n = text.size();
  // Up to two '=' close the text; they only stand for the missing bytes of the last quantum.
  if (n >= 1 && in[n - 1] == '=') {
    --n;
    if (n >= 1 && in[n - 1] == '=') --n;
    if (text.size() % 4 != 0) return std::nullopt;
  }
  const std::size_t rest = n % 4;
  if (rest == 1) return std::nullopt;
  std::string out(n / 4 * 3 + (rest == 0 ? 0 : rest - 1), '\0');
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  std::uint32_t errors = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4, o += 3) {
    const std::uint32_t v = d0[in[i]] | d1[in[i + 1]] | d2[in[i + 2]] | d3[in[i + 3]];
    errors |= v;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (rest >= 2) {
    std::uint32_t v = d0[in[i]] | d1[in[i + 1]];
    if (rest == 3) v |= d2[in[i + 2]];
    errors |= v;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    if (rest == 3) o[1] = static_cast<std::uint8_t>(v >> 8);
  }
  if (errors & bad) return std::nullopt;
  return out;
}

}  // namespace qv::crypto
