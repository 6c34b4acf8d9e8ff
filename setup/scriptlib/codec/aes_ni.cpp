// The engine on the processor's AES instructions. Eight blocks are kept in flight at once because
// each instruction has a latency of several cycles but a throughput of one or two per cycle.
#include "setup/scriptlib/codec/aes_engine.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_AES_HAVE_NI 1
#endif

namespace qv::crypto::aes_engine {

#if QV_AES_HAVE_NI

bool aesni_supported() {
  static const bool supported = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  return supported;
}

namespace {

#define QV_AESNI_TARGET __attribute__((target("aes,sse2")))

template <bool Encrypt>
QV_AESNI_TARGET inline void run(const std::uint8_t* rk_bytes, int rounds, const std::uint8_t* in,
                                std::uint8_t* out, std::size_t blocks) {
  __m128i rk[15];
  for (int i = 0; i <= rounds; ++i)
    rk[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(rk_bytes + 16 * i));
  const auto* src = reinterpret_cast<const __m128i*>(in);
  auto* dst = reinterpret_cast<__m128i*>(out);

  for (; blocks >= 8; blocks -= 8, src += 8, dst += 8) {
    __m128i b[8];
    for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(_mm_loadu_si128(src + j), rk[0]);
    for (int r = 1; r < rounds; ++r) {
      for (int j = 0; j < 8; ++j)
        b[j] = Encrypt ? _mm_aesenc_si128(b[j], rk[r]) : _mm_aesdec_si128(b[j], rk[r]);
    }
    for (int j = 0; j < 8; ++j) {
      b[j] = Encrypt ? _mm_aesenclast_si128(b[j], rk[rounds]) : _mm_aesdeclast_si128(b[j], rk[rounds]);
      _mm_storeu_si128(dst + j, b[j]);
    }
  }
  for (; blocks != 0; --blocks, ++src, ++dst) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(src), rk[0]);
    for (int r = 1; r < rounds; ++r) b = Encrypt ? _mm_aesenc_si128(b, rk[r]) : _mm_aesdec_si128(b, rk[r]);
    b = Encrypt ? _mm_aesenclast_si128(b, rk[rounds]) : _mm_aesdeclast_si128(b, rk[rounds]);
    _mm_storeu_si128(dst, b);
  }
}

}  // namespace

QV_AESNI_TARGET void aesni_encrypt(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                                   std::uint8_t* out, std::size_t blocks) {
  run<true>(rk, rounds, in, out, blocks);
}

QV_AESNI_TARGET void aesni_decrypt(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                                   std::uint8_t* out, std::size_t blocks) {
  run<false>(rk, rounds, in, out, blocks);
}

#else

bool aesni_supported() { return false; }
void aesni_encrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}
void aesni_decrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}

#endif

}  // namespace qv::crypto::aes_engine
