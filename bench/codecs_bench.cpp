// Throughput of the native codecs against OpenSSL measured in the same run (OpenSSL is used here
// only, never in the product).
//
// The table-driven AES engine is compared with OpenSSL's own scalar table code. OpenSSL picks its
// AES code once, when libcrypto is loaded, from OPENSSL_ia32cap; the value ~0x200020200000000
// masks AES-NI, PCLMULQDQ and SSSE3 (so neither the AES instructions nor the vector-permute
// code are used). Setting the variable inside main would come too late, so without the variable
// this program runs its other comparisons and then starts itself once more with
// OPENSSL_ia32cap=~0x200020200000000 and a filter that selects only the table comparison; that
// second run measures both sides of the table ratio and prints it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "setup/scriptlib/codec/aes.h"
#include "setup/scriptlib/codec/base64.h"
#include "setup/scriptlib/codec/md5.h"

namespace {

constexpr std::size_t data_size = 64 * 1024;
constexpr char scalar_mask[] = "~0x200020200000000";

const std::string& data() {
  static const std::string d = [] {
    std::string s(data_size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  }();
  return d;
}

const std::uint8_t key128[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

void BM_Md5_Ours(benchmark::State& state) {
  for (auto _ : state) {
    qv::crypto::md5_context ctx;
    ctx.update(data());
    benchmark::DoNotOptimize(ctx.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
}

void BM_Md5_OpenSSL(benchmark::State& state) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[16];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, data().data(), data().size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
}

void aes_ours(benchmark::State& state, qv::crypto::aes::engine engine) {
  qv::crypto::aes codec;
  if (!codec.use_engine(engine)) {
    state.SkipWithError("engine not available on this processor");
    return;
  }
  codec.set_key(key128, 128);
  std::vector<std::uint8_t> out(data_size);
  for (auto _ : state) {
    codec.encrypt_blocks(reinterpret_cast<const std::uint8_t*>(data().data()), out.data(), data_size / 16);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
}

void BM_Aes128Ecb_OursAesNi(benchmark::State& state) { aes_ours(state, qv::crypto::aes::engine::aesni); }
void BM_Aes128Ecb_OursTable(benchmark::State& state) { aes_ours(state, qv::crypto::aes::engine::table); }

// Labelled with whether OpenSSL ran with its scalar code (OPENSSL_ia32cap set by the re-run).
void BM_Aes128Ecb_OpenSSL(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key128, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<unsigned char> out(data_size + 16);
  int len = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(data().data()),
                      static_cast<int>(data_size));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  const char* cap = std::getenv("OPENSSL_ia32cap");
  state.SetLabel(cap ? std::string("OPENSSL_ia32cap=") + cap : "default OpenSSL code");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
}

void BM_Base64Encode_Ours(benchmark::State& state) {
  const std::string_view in(data().data(), 48 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(qv::crypto::base64_encode(in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  const std::string_view in(data().data(), 48 * 1024);
  for (auto _ : state) {
    // The same work as ours: a fresh output string each time.
    std::string out(in.size() / 3 * 4 + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

const std::string& encoded() {
  static const std::string e = qv::crypto::base64_encode(std::string_view(data().data(), 48 * 1024));
  return e;
}

void BM_Base64Decode_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::crypto::base64_decode(encoded()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}

void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  for (auto _ : state) {
    std::string out(encoded().size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(encoded().data()),
                                  static_cast<int>(encoded().size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}

}  // namespace

BENCHMARK(BM_Md5_Ours);
BENCHMARK(BM_Md5_OpenSSL);
BENCHMARK(BM_Aes128Ecb_OursAesNi);
BENCHMARK(BM_Aes128Ecb_OursTable);
BENCHMARK(BM_Aes128Ecb_OpenSSL);
BENCHMARK(BM_Base64Encode_Ours);
BENCHMARK(BM_Base64Encode_OpenSSL);
BENCHMARK(BM_Base64Decode_Ours);
BENCHMARK(BM_Base64Decode_OpenSSL);

int main(int argc, char** argv) {
  const char* cap = std::getenv("OPENSSL_ia32cap");
  if (cap != nullptr && std::string(cap) == scalar_mask) {
    // The second run: only the table engine against OpenSSL's scalar code.
    return qv_bench::run_with_ratios(argc, argv, {{"BM_Aes128Ecb_OursTable", "BM_Aes128Ecb_OpenSSL", 1.0}});
  }
  std::vector<char*> args(argv, argv + argc);
  std::string filter = "--benchmark_filter=^BM_(Md5|Aes128Ecb_OursAesNi|Aes128Ecb_OpenSSL|Base64)";
  bool user_filter = false;
  for (int i = 1; i < argc; ++i) user_filter |= std::string(argv[i]).rfind("--benchmark_filter", 0) == 0;
  if (!user_filter) args.push_back(filter.data());
  int count = static_cast<int>(args.size());
  const int rc = qv_bench::run_with_ratios(count, args.data(),
                                           {{"BM_Md5_Ours", "BM_Md5_OpenSSL", 0.8},
                                            {"BM_Aes128Ecb_OursAesNi", "BM_Aes128Ecb_OpenSSL", 0.7},
                                            {"BM_Base64Encode_Ours", "BM_Base64Encode_OpenSSL", 1.0},
                                            {"BM_Base64Decode_Ours", "BM_Base64Decode_OpenSSL", 1.0}});
  if (user_filter) return rc;
  std::string again = std::string("OPENSSL_ia32cap='") + scalar_mask + "' '" + argv[0] +
                      "' '--benchmark_filter=^BM_Aes128Ecb_(OursTable|OpenSSL)$'";
  for (int i = 1; i < argc; ++i) again += std::string(" '") + argv[i] + "'";
  std::printf("\n-- table engine against OpenSSL's scalar code (%s)\n", again.c_str());
  std::fflush(stdout);
  return std::system(again.c_str()) == 0 ? rc : 1;
}
