// The portable engine: the classic four-table round function, 32-bit words in big-endian order.
#include <cstring>

#include "setup/scriptlib/codec/aes_engine.h"
#include "setup/scriptlib/codec/aes_tables.h"

namespace qv::crypto::aes_engine {
namespace {

using aes_tables::inv_sbox;
using aes_tables::sbox;
using aes_tables::td;
using aes_tables::te;

// memcpy reads the four bytes at any alignment, so callers need not align their blocks.
inline std::uint32_t load_be(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline void store_be(std::uint8_t* p, std::uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// b0 takes the high byte of a word, which is the first of its four block bytes; b3 takes the low
// byte.
inline std::uint8_t b0(std::uint32_t x) { return static_cast<std::uint8_t>(x >> 24); }
inline std::uint8_t b1(std::uint32_t x) { return static_cast<std::uint8_t>(x >> 16); }
inline std::uint8_t b2(std::uint32_t x) { return static_cast<std::uint8_t>(x >> 8); }
inline std::uint8_t b3(std::uint32_t x) { return static_cast<std::uint8_t>(x); }

// Round function for one block state. Two independent blocks are run side by side below so that
// the table loads of one overlap the dependency chain of the other.
#define QV_AES_EROUND(s0, s1, s2, s3, t0, t1, t2, t3, k)                       \
  t0 = te[0][b0(s0)] ^ te[1][b1(s1)] ^ te[2][b2(s2)] ^ te[3][b3(s3)] ^ (k)[0]; \
  t1 = te[0][b0(s1)] ^ te[1][b1(s2)] ^ te[2][b2(s3)] ^ te[3][b3(s0)] ^ (k)[1]; \
  t2 = te[0][b0(s2)] ^ te[1][b1(s3)] ^ te[2][b2(s0)] ^ te[3][b3(s1)] ^ (k)[2]; \
  t3 = te[0][b0(s3)] ^ te[1][b1(s0)] ^ te[2][b2(s1)] ^ te[3][b3(s2)] ^ (k)[3]

// Like the encryption round, but with the inverse shift. Output column j takes rows 1 to 3 from
// s(j-1), s(j-2) and s(j-3), where encryption uses s(j+1), s(j+2) and s(j+3).
#define QV_AES_DROUND(s0, s1, s2, s3, t0, t1, t2, t3, k)                       \
  t0 = td[0][b0(s0)] ^ td[1][b1(s3)] ^ td[2][b2(s2)] ^ td[3][b3(s1)] ^ (k)[0]; \
  t1 = td[0][b0(s1)] ^ td[1][b1(s0)] ^ td[2][b2(s3)] ^ td[3][b3(s2)] ^ (k)[1]; \
  t2 = td[0][b0(s2)] ^ td[1][b1(s1)] ^ td[2][b2(s0)] ^ td[3][b3(s3)] ^ (k)[2]; \
  t3 = td[0][b0(s3)] ^ td[1][b1(s2)] ^ td[2][b2(s1)] ^ td[3][b3(s0)] ^ (k)[3]

// Final encryption round: ShiftRows and the plain S-box with no MixColumns, so sbox replaces te.
// The caller's argument order a, b, c, d supplies the shifted rows.
inline std::uint32_t sub_e(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (std::uint32_t{sbox[b0(a)]} << 24) | (std::uint32_t{sbox[b1(b)]} << 16) |
         (std::uint32_t{sbox[b2(c)]} << 8) | sbox[b3(d)];
}

// Inverse final round. Callers pass the columns in inverse shift order, for example s0, s3, s2, s1
// for column 0.
inline std::uint32_t sub_d(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (std::uint32_t{inv_sbox[b0(a)]} << 24) | (std::uint32_t{inv_sbox[b1(b)]} << 16) |
         (std::uint32_t{inv_sbox[b2(c)]} << 8) | inv_sbox[b3(d)];
}

// Used only for the single block left over after the pair loop.
inline void encrypt_one(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t s0 = load_be(in) ^ rk[0], s1 = load_be(in + 4) ^ rk[1];
  std::uint32_t s2 = load_be(in + 8) ^ rk[2], s3 = load_be(in + 12) ^ rk[3];
  std::uint32_t t0, t1, t2, t3;
  const std::uint32_t* k = rk + 4;
  // After the loop k points at rk + 4 * rounds, the last round key. With 10 rounds the loop runs
  // nine times and k ends at word 40.
  for (int r = 1; r < rounds; ++r, k += 4) {
    QV_AES_EROUND(s0, s1, s2, s3, t0, t1, t2, t3, k);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  store_be(out, sub_e(s0, s1, s2, s3) ^ k[0]);
  store_be(out + 4, sub_e(s1, s2, s3, s0) ^ k[1]);
  store_be(out + 8, sub_e(s2, s3, s0, s1) ^ k[2]);
  store_be(out + 12, sub_e(s3, s0, s1, s2) ^ k[3]);
}

// rk must be the equivalent inverse schedule. Its inner keys already carry InvMixColumns, so each
// td round can XOR them in directly.
inline void decrypt_one(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t s0 = load_be(in) ^ rk[0], s1 = load_be(in + 4) ^ rk[1];
  std::uint32_t s2 = load_be(in + 8) ^ rk[2], s3 = load_be(in + 12) ^ rk[3];
  std::uint32_t t0, t1, t2, t3;
  const std::uint32_t* k = rk + 4;
  for (int r = 1; r < rounds; ++r, k += 4) {
    QV_AES_DROUND(s0, s1, s2, s3, t0, t1, t2, t3, k);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  store_be(out, sub_d(s0, s3, s2, s1) ^ k[0]);
  store_be(out + 4, sub_d(s1, s0, s3, s2) ^ k[1]);
  store_be(out + 8, sub_d(s2, s1, s0, s3) ^ k[2]);
  store_be(out + 12, sub_d(s3, s2, s1, s0) ^ k[3]);
}

}  // namespace

void table_encrypt(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t blocks) {
  // Blocks go in pairs. All 32 bytes of a pair are read into words before anything is written, so
  // in and out may be the same buffer.
  for (; blocks >= 2; blocks -= 2, in += 32, out += 32) {
    std::uint32_t a0 = load_be(in) ^ rk[0], a1 = load_be(in + 4) ^ rk[1];
    std::uint32_t a2 = load_be(in + 8) ^ rk[2], a3 = load_be(in + 12) ^ rk[3];
    std::uint32_t c0 = load_be(in + 16) ^ rk[0], c1 = load_be(in + 20) ^ rk[1];
    std::uint32_t c2 = load_be(in + 24) ^ rk[2], c3 = load_be(in + 28) ^ rk[3];
    std::uint32_t t0, t1, t2, t3, u0, u1, u2, u3;
    const std::uint32_t* k = rk + 4;
    for (int r = 1; r < rounds; ++r, k += 4) {
      QV_AES_EROUND(a0, a1, a2, a3, t0, t1, t2, t3, k);
      QV_AES_EROUND(c0, c1, c2, c3, u0, u1, u2, u3, k);
      a0 = t0, a1 = t1, a2 = t2, a3 = t3;
      c0 = u0, c1 = u1, c2 = u2, c3 = u3;
    }
    store_be(out, sub_e(a0, a1, a2, a3) ^ k[0]);
    store_be(out + 4, sub_e(a1, a2, a3, a0) ^ k[1]);
    store_be(out + 8, sub_e(a2, a3, a0, a1) ^ k[2]);
    store_be(out + 12, sub_e(a3, a0, a1, a2) ^ k[3]);
    store_be(out + 16, sub_e(c0, c1, c2, c3) ^ k[0]);
    store_be(out + 20, sub_e(c1, c2, c3, c0) ^ k[1]);
    store_be(out + 24, sub_e(c2, c3, c0, c1) ^ k[2]);
    store_be(out + 28, sub_e(c3, c0, c1, c2) ^ k[3]);
  }
  // An odd count leaves exactly one block; 19 blocks give nine pairs and then this call.
  if (blocks != 0) encrypt_one(rk, rounds, in, out);
}

void table_decrypt(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t blocks) {
  // Pairs are handled as in table_encrypt, with the td rounds and the inverse shift order in place
  // of te and the forward order.
  for (; blocks >= 2; blocks -= 2, in += 32, out += 32) {
    std::uint32_t a0 = load_be(in) ^ rk[0], a1 = load_be(in + 4) ^ rk[1];
    std::uint32_t a2 = load_be(in + 8) ^ rk[2], a3 = load_be(in + 12) ^ rk[3];
    std::uint32_t c0 = load_be(in + 16) ^ rk[0], c1 = load_be(in + 20) ^ rk[1];
    std::uint32_t c2 = load_be(in + 24) ^ rk[2], c3 = load_be(in + 28) ^ rk[3];
    std::uint32_t t0, t1, t2, t3, u0, u1, u2, u3;
    const std::uint32_t* k = rk + 4;
    for (int r = 1; r < rounds; ++r, k += 4) {
      QV_AES_DROUND(a0, a1, a2, a3, t0, t1, t2, t3, k);
      QV_AES_DROUND(c0, c1, c2, c3, u0, u1, u2, u3, k);
      a0 = t0, a1 = t1, a2 = t2, a3 = t3;
      c0 = u0, c1 = u1, c2 = u2, c3 = u3;
    }
    store_be(out, sub_d(a0, a3, a2, a1) ^ k[0]);
    store_be(out + 4, sub_d(a1, a0, a3, a2) ^ k[1]);
    store_be(out + 8, sub_d(a2, a1, a0, a3) ^ k[2]);
    store_be(out + 12, sub_d(a3, a2, a1, a0) ^ k[3]);
    store_be(out + 16, sub_d(c0, c3, c2, c1) ^ k[0]);
    store_be(out + 20, sub_d(c1, c0, c3, c2) ^ k[1]);
    store_be(out + 24, sub_d(c2, c1, c0, c3) ^ k[2]);
    store_be(out + 28, sub_d(c3, c2, c1, c0) ^ k[3]);
  }
  // Same odd-block tail as encryption, through decrypt_one.
  if (blocks != 0) decrypt_one(rk, rounds, in, out);
}

}  // namespace qv::crypto::aes_engine
