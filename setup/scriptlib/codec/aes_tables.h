// The AES S-boxes and round tables, computed at compile time from the field arithmetic so that
// no hand-copied constant can be wrong.
#pragma once

#include <array>
#include <cstdint>

namespace qv::crypto::aes_tables {

constexpr std::uint8_t xtime(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return p;
}

// Powers and logarithms of the generator 3 of GF(2^8)*: inverses come from them in one step each,
// so the tables are cheap enough for every compiler's constant-evaluation budget (clang stops a
// search of all 255 candidates per byte at its default step limit).
struct field_logs {
  std::array<std::uint8_t, 256> exp{};  // exp[i] = 3^i, i < 255
  std::array<std::uint8_t, 256> log{};  // log[3^i] = i; log[0] unused
};

constexpr field_logs make_field_logs() {
  field_logs f{};
  std::uint8_t p = 1;
  for (int i = 0; i < 255; ++i) {
    f.exp[i] = p;
    f.log[p] = static_cast<std::uint8_t>(i);
    p = static_cast<std::uint8_t>(p ^ xtime(p));  // p * 3
  }
  return f;
}

constexpr std::array<std::uint8_t, 256> make_sbox() {
  constexpr field_logs f = make_field_logs();
  std::array<std::uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t inv = x == 0 ? 0 : f.exp[(255 - f.log[x]) % 255];
    std::uint8_t r = inv;
    for (int i = 1; i < 5; ++i) r ^= static_cast<std::uint8_t>((inv << i) | (inv >> (8 - i)));
    s[x] = static_cast<std::uint8_t>(r ^ 0x63);
  }
  return s;
}

inline constexpr std::array<std::uint8_t, 256> sbox = make_sbox();

constexpr std::array<std::uint8_t, 256> make_inv_sbox() {
  std::array<std::uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[sbox[x]] = static_cast<std::uint8_t>(x);
  return s;
}

inline constexpr std::array<std::uint8_t, 256> inv_sbox = make_inv_sbox();

constexpr std::uint32_t word(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

constexpr std::uint32_t ror(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// te[k][x]: MixColumns column of S(x) rotated right by 8k bits.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_te() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = sbox[x];
    const std::uint32_t w = word(gmul(s, 2), s, s, gmul(s, 3));
    for (int k = 0; k < 4; ++k) t[k][x] = k == 0 ? w : ror(w, 8 * k);
  }
  return t;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> make_td() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = inv_sbox[x];
    const std::uint32_t w = word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11));
    for (int k = 0; k < 4; ++k) t[k][x] = k == 0 ? w : ror(w, 8 * k);
  }
  return t;
}

alignas(64) inline constexpr auto te = make_te();
alignas(64) inline constexpr auto td = make_td();

}  // namespace qv::crypto::aes_tables
