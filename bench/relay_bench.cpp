// The relay message format with a 1 MiB body, compressed and not: our encoder and decoder
// against the same work done with bare zlib, OpenSSL AES-128-ECB and MD5 calls in this run (the
// format's two cipher passes, the compression, the key digests). The framing should add no pass
// of its own: with compression zlib dominates (target 0.8), without it our AES does (0.6).
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "bench/ratio_reporter.h"
#include "setup/net/relay_codec.h"

namespace {

using namespace qv::relay;

// One mebibyte, 1 << 20 = 1048576 bytes. Every SetBytesProcessed call counts only these body bytes
// per iteration, so ours and the reference report rates over the same body whatever the framing
// adds.
constexpr std::size_t kBody = 1u << 20;

// Half text-like runs, half noise: compresses about as a typical relay body does.
const std::string& body() {
  // This is built on the first call and kept for the process, so generating it stays outside every
  // timed loop. Blocks of 64 bytes alternate: where i / 64 is even the byte is the top of a linear
  // congruential generator, and where it is odd it is a letter cycling through 26. For example, i
  // = 64 gives 'a' + 12 = 'm'.
  static const std::string b = [] {
    std::string s(kBody, '\0');
    unsigned x = 7;
    for (std::size_t i = 0; i < kBody; ++i) {
      x = x * 1103515245u + 12345u;
      s[i] = (i / 64) % 2 ? static_cast<char>('a' + (i % 26)) : static_cast<char>(x >> 24);
    }
    return s;
  }();
  return b;
}

std::string header(bool compressed) {
  // Twenty bytes, and only byte 16 differs between the two cases: it is 1 when the body is
  // compressed. reference_decode relies on this length when it skips the header.
  std::string h(20, '\x11');
  h[0] = 1;
  h[16] = compressed ? 1 : 0;
  h[17] = 0;
  return h;
}

// ---- reference: the same passes with bare library calls ----

int ecb(const unsigned char* key, const unsigned char* in, int n, unsigned char* out, bool enc) {
  // Returns the bytes written by update plus final. With padding on, encryption always adds 1 to
  // 16 bytes, up to the next multiple of 16. Decryption returns the unpadded length, which
  // reference_decode uses as the inner and plain sizes.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, enc ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 1);
  int a = 0, b = 0;
  EVP_CipherUpdate(ctx, out, &a, in, n);
  EVP_CipherFinal_ex(ctx, out + a, &b);
  EVP_CIPHER_CTX_free(ctx);
  return a + b;
}

// Builds the format by hand. The header and the body (compressed or not) form plain, and a key is
// digested from its first 8 bytes. The first 12 bytes stay clear and the rest is encrypted under
// that key. Then the whole inner part is encrypted again under kKeyText, written from offset 29 of
// the output.
std::string reference_encode(bool compressed) {
  const std::string h = header(compressed);
  std::string plain = h;
  if (compressed) {
    // compressBound gives the worst-case size. compress then sets n to the real length, and the
    // string is cut to it.
    uLongf n = compressBound(kBody);
    plain.resize(h.size() + n);
    compress(reinterpret_cast<Bytef*>(plain.data() + h.size()), &n,
             reinterpret_cast<const Bytef*>(body().data()), kBody);
    plain.resize(h.size() + n);
  } else {
    plain += body();
  }
  unsigned char key[16];
  unsigned int klen = 0;
  // The MD5 output is 16 bytes, exactly one AES-128 key.
  EVP_Digest(plain.data(), 8, key, &klen, EVP_md5(), nullptr);
  std::string inner(plain.size() + 16, '\0');
  std::memcpy(inner.data(), plain.data(), 12);
  ecb(key, reinterpret_cast<const unsigned char*>(plain.data() + 12), static_cast<int>(plain.size() - 12),
      reinterpret_cast<unsigned char*>(inner.data() + 12), true);
  // Padding always rounds up to the next block. Uncompressed, 1048596 - 12 = 1048584 bytes encrypt
  // to (65536 + 1) * 16 = 1048592, so inner becomes 1048604.
  inner.resize(12 + ((plain.size() - 12) / 16 + 1) * 16);
  // The 29 leading bytes stay zero. The extra 16 hold the outer pass's padding: 1048604 pads to
  // 1048608 when uncompressed.
  std::string out(29 + inner.size() + 16, '\0');
  ecb(reinterpret_cast<const unsigned char*>(kKeyText), reinterpret_cast<const unsigned char*>(inner.data()),
      static_cast<int>(inner.size()), reinterpret_cast<unsigned char*>(out.data() + 29), true);
  return out;
}

// Undoes the passes in reverse on a message made by encode_request. The decrypted plain starts at
// inner byte 12, so skipping 8 more lands on byte 20, the header's end.
void reference_decode(const std::string& message, bool compressed, std::string& out) {
  std::string inner(message.size(), '\0');
  const int inner_size =
      ecb(reinterpret_cast<const unsigned char*>(kKeyText),
          reinterpret_cast<const unsigned char*>(message.data() + 29), static_cast<int>(message.size() - 29),
          reinterpret_cast<unsigned char*>(inner.data()), false);
  unsigned char key[16];
  unsigned int klen = 0;
  EVP_Digest(inner.data(), 8, key, &klen, EVP_md5(), nullptr);
  std::string plain(inner.size(), '\0');
  const int plain_size = ecb(key, reinterpret_cast<const unsigned char*>(inner.data() + 12), inner_size - 12,
                             reinterpret_cast<unsigned char*>(plain.data()), false);
  if (compressed) {
    out.resize(kBody);
    // The destination is sized to the known body length. uncompress writes at most n bytes and
    // sets n to what it wrote.
    uLongf n = kBody;
    uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data() + 8),
               static_cast<uLong>(plain_size - 8));
  } else {
    out.assign(plain, 8, kBody);
  }
}

// ---- ours ----

const std::string& encoded(bool compressed) {
  // Both static declarations are reached on the first call, so both messages are built before any
  // decode loop starts timing.
  static const std::string plain = [] {
    std::string m;
    std::uint32_t f = 0;
    encode_request(24, kKeyText, header(false), body(), m, f);
    return m;
  }();
  static const std::string zipped = [] {
    std::string m;
    std::uint32_t f = 0;
    encode_request(24, kKeyText, header(true), body(), m, f);
    return m;
  }();
  return compressed ? zipped : plain;
}

void BM_Encode_Ours(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  const std::string h = header(compressed);
  std::string out;
  std::uint32_t failure = 0;
  for (auto _ : state) {
    // out and failure are reused across iterations, while the reference builds a new string each
    // time.
    encode_request(24, kKeyText, h, body(), out, failure);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

void BM_Encode_Reference(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  for (auto _ : state) {
    std::string out = reference_encode(compressed);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

void BM_Decode_Ours(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  const std::string& m = encoded(compressed);
  relay_answer a;
  std::uint32_t failure = 0;
  for (auto _ : state) {
    // A failed decode, or a body of the wrong length, marks the run as errored instead of
    // reporting a rate.
    if (!decode_answer(m, kKeyText, a, failure) || a.body.size() != kBody)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(a.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

void BM_Decode_Reference(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  const std::string& m = encoded(compressed);
  std::string out;
  for (auto _ : state) {
    reference_decode(m, compressed, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

BENCHMARK(BM_Encode_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each entry names an ours run and its reference run by the names the library gives them, with
  // Arg 0 or 1 appended as /0 or /1, followed by the target ratio.
  return qv_bench::run_with_ratios(argc, argv,
                                   {{"BM_Encode_Ours/0", "BM_Encode_Reference/0", 0.6},
                                    {"BM_Encode_Ours/1", "BM_Encode_Reference/1", 0.8},
                                    {"BM_Decode_Ours/0", "BM_Decode_Reference/0", 0.6},
                                    {"BM_Decode_Ours/1", "BM_Decode_Reference/1", 0.8}});
}
