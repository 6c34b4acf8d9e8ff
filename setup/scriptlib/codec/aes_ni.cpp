// The engine on the processor's AES instructions. Eight blocks are kept in flight at once because
// each instruction has a latency of several cycles but a throughput of one or two per cycle.
#include "setup/scriptlib/codec/aes_engine.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only x86 builds get the instruction engine. Elsewhere QV_AES_HAVE_NI stays undefined, counts as
// 0 in the #if, and the stubs below are compiled instead.
#define QV_AES_HAVE_NI 1
#endif

namespace qv::crypto::aes_engine {

#if QV_AES_HAVE_NI

// The processor is queried only once; the function-local static keeps the answer for every later
// call.
bool aesni_supported() {
  static const bool supported = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  return supported;
}

namespace {

// The target attribute lets these functions use AES instructions without enabling them for the
// whole file, so the file still builds for processors that lack them.
#define QV_AESNI_TARGET __attribute__((target("aes,sse2")))

// Eight named blocks rather than an array, so that they stay in registers.
#define QV_AESNI_EIGHT(op, k)                                                                     \
  b0 = op(b0, k), b1 = op(b1, k), b2 = op(b2, k), b3 = op(b3, k), b4 = op(b4, k), b5 = op(b5, k), \
  b6 = op(b6, k), b7 = op(b7, k)

// Encrypt is a compile-time constant, so each instantiation keeps just one of the two
// instructions.
template <bool Encrypt>
QV_AESNI_TARGET inline __m128i round(__m128i b, __m128i k) {
  return Encrypt ? _mm_aesenc_si128(b, k) : _mm_aesdec_si128(b, k);
}

template <bool Encrypt>
QV_AESNI_TARGET inline __m128i last_round(__m128i b, __m128i k) {
  return Encrypt ? _mm_aesenclast_si128(b, k) : _mm_aesdeclast_si128(b, k);
}

template <bool Encrypt>
QV_AESNI_TARGET inline void run(const std::uint8_t* rk_bytes, int rounds, const std::uint8_t* in,
                                std::uint8_t* out, std::size_t blocks) {
  const auto* rk = reinterpret_cast<const __m128i*>(rk_bytes);
  const auto* src = reinterpret_cast<const __m128i*>(in);
  auto* dst = reinterpret_cast<__m128i*>(out);
  // Round keys use aligned loads, which is why the byte schedules are alignas(16). The data itself
  // uses unaligned loads and stores.
  const __m128i first = _mm_load_si128(rk);
  const __m128i last = _mm_load_si128(rk + rounds);

  // All eight blocks are loaded before any store, so in and out may be the same buffer.
  for (; blocks >= 8; blocks -= 8, src += 8, dst += 8) {
    __m128i b0 = _mm_loadu_si128(src), b1 = _mm_loadu_si128(src + 1), b2 = _mm_loadu_si128(src + 2),
            b3 = _mm_loadu_si128(src + 3), b4 = _mm_loadu_si128(src + 4), b5 = _mm_loadu_si128(src + 5),
            b6 = _mm_loadu_si128(src + 6), b7 = _mm_loadu_si128(src + 7);
    QV_AESNI_EIGHT(_mm_xor_si128, first);
    // Rounds 1 through rounds-1 are full rounds, nine of them when rounds is 10. The final round,
    // without MixColumns, follows.
    for (int r = 1; r < rounds; ++r) {
      const __m128i k = _mm_load_si128(rk + r);
      QV_AESNI_EIGHT(round<Encrypt>, k);
    }
    QV_AESNI_EIGHT(last_round<Encrypt>, last);
    _mm_storeu_si128(dst, b0), _mm_storeu_si128(dst + 1, b1), _mm_storeu_si128(dst + 2, b2);
    _mm_storeu_si128(dst + 3, b3), _mm_storeu_si128(dst + 4, b4), _mm_storeu_si128(dst + 5, b5);
    _mm_storeu_si128(dst + 6, b6), _mm_storeu_si128(dst + 7, b7);
  }
  // Fewer than eight blocks remain here and are done one at a time; for example, 19 blocks leave
  // three.
  for (; blocks != 0; --blocks, ++src, ++dst) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(src), first);
    for (int r = 1; r < rounds; ++r) b = round<Encrypt>(b, _mm_load_si128(rk + r));
    _mm_storeu_si128(dst, last_round<Encrypt>(b, last));
  }
}

#undef QV_AESNI_EIGHT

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

// Through aes these stubs are never reached, because the constructor and use_engine select aesni
// only when this returns true.
bool aesni_supported() { return false; }
void aesni_encrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}
void aesni_decrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}

#endif

}  // namespace qv::crypto::aes_engine
