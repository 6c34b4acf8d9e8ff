/*
 * Builds and reads relay messages in two cipher layers. encode_inner optionally deflates the body,
 * then encrypts everything after the first 12 bytes under MD5 of the first 8. encode_outer
 * encrypts that result under the key text's quarters, reordered by permutation_row(r % 24), behind
 * a 29-byte clear prefix. decode_to_plain undoes the two layers in reverse order, and
 * decode_message then splits header from body and inflates the body when the header's flag is set.
 * Every AES step runs through ecb(); failures on the reading side become nullopt, while encoding
 * failures throw.
 */
#include "tests/support/relay_wire.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace qv_test::relay_wire {
namespace {

std::uint32_t be32(std::string_view s, std::size_t o) {
  return (std::uint32_t{static_cast<unsigned char>(s[o])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[o + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[o + 2])} << 8) | static_cast<unsigned char>(s[o + 3]);
}

void append_be32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// key16 must hold 16 bytes. The output buffer has 32 spare bytes because PKCS#7 adds at most one
// 16-byte block, and it is cut to what Update and Final wrote. With padding off, Final fails when
// data is not whole blocks. When decrypting with padding on, Final fails when the last byte is no
// valid pad length.
std::optional<std::string> ecb(std::string_view key16, std::string_view data, bool encrypt, bool pkcs7) {
  cipher_ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* key = reinterpret_cast<const unsigned char*>(key16.data());
  if (!EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0))
    return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0);
  std::string out(data.size() + 32, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (!EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())))
    return std::nullopt;
  if (!EVP_CipherFinal_ex(ctx.get(), o + n, &tail)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace

// k must be below 24, since pick = k / radix[i] indexes the quarters still left, and the radix row
// is 3!, 2!, 1!, 0!. For k = 5: 5/6 = 0 takes 0, leaving {1,2,3} and k = 5. Then 5/2 = 2 takes 3,
// leaving {1,2} and k = 1. Then 1/1 = 1 takes 2, and the last pick takes 1, giving {0,3,2,1}.
std::array<int, 4> permutation_row(unsigned k) {
  // Factorial number system: digit i picks among the quarters not yet used.
  std::array<int, 4> left = {0, 1, 2, 3};
  int count = 4;
  std::array<int, 4> row{};
  const int radix[4] = {6, 2, 1, 1};
  for (int i = 0; i < 4; ++i) {
    const int pick = static_cast<int>(k / radix[i]);
    k %= radix[i];
    row[i] = left[pick];
    // Shifts the later entries left over the used one, so left[0..count-1] stays the unused
    // quarters in order.
    for (int j = pick; j + 1 < count; ++j) left[j] = left[j + 1];
    --count;
  }
  return row;
}

// key_text must hold at least 16 bytes; the key is its four 4-byte quarters in the row's order, so
// row {0,3,2,1} gives bytes 0-3, 12-15, 8-11, 4-7.
std::string permuted_key(std::string_view key_text, unsigned row) {
  std::string key;
  for (int q : permutation_row(row)) key += key_text.substr(static_cast<std::size_t>(q) * 4, 4);
  return key;
}

std::string aes_ecb_encrypt(std::string_view key16, std::string_view data, bool pkcs7) {
  auto r = ecb(key16, data, true, pkcs7);
  if (!r) throw std::runtime_error("AES encrypt failed");
  return *r;
}

std::optional<std::string> aes_ecb_decrypt(std::string_view key16, std::string_view data) {
  return ecb(key16, data, false, true);
}

std::string md5(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

// compressBound is zlib's worst case for the input size, so compress cannot run out of room; the
// result is a zlib stream that inflate() reads back.
std::string deflate(std::string_view data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK)
    throw std::runtime_error("compress failed");
  out.resize(n);
  return out;
}

// The buffer is one byte larger than limit, so an output of exactly limit bytes fits and passes.
// An output of limit + 1 bytes fills the buffer and fails n > limit, and anything longer makes
// uncompress2 report an error; both give nullopt.
std::optional<std::string> inflate(std::string_view data, std::size_t limit) {
  std::string out(limit + 1, '\0');
  uLongf n = static_cast<uLongf>(out.size());
  uLong in = static_cast<uLong>(data.size());
  if (uncompress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
                  &in) != Z_OK ||
      n > limit)
    return std::nullopt;
  out.resize(n);
  return out;
}

std::uint32_t le32(std::string_view s, std::size_t o) {
  return static_cast<unsigned char>(s[o]) | (std::uint32_t{static_cast<unsigned char>(s[o + 1])} << 8) |
         (std::uint32_t{static_cast<unsigned char>(s[o + 2])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[o + 3])} << 24);
}

void set_le32(std::string& s, std::size_t o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[o + i] = static_cast<char>(v >> (8 * i));
}

void set_le16(std::string& s, std::size_t o, std::uint16_t v) {
  s[o] = static_cast<char>(v);
  s[o + 1] = static_cast<char>(v >> 8);
}

// header needs at least 18 bytes, since offsets 16 and 17 are read as the flag.
std::string encode_inner(std::string_view header, std::string_view body) {
  const bool zipped = (static_cast<unsigned char>(header[16]) | static_cast<unsigned char>(header[17])) != 0;
  const std::string plain = std::string(header) + (zipped ? deflate(body) : std::string(body));
  // The MD5 key covers bytes 0-7 only, so rewriting bytes 8-11 afterwards leaves the key the
  // reader derives unchanged.
  const std::string key = md5(plain.substr(0, 8));
  std::string inner = plain.substr(0, 12) + aes_ecb_encrypt(key, std::string_view(plain).substr(12));
  // Stores the enciphered length, padding included. For example, 20 header bytes and a 17-byte
  // body leave 25 bytes after the clear 12; these encrypt to 32, so offset 8 gets 32.
  set_le32(inner, 8, static_cast<std::uint32_t>(inner.size() - 12));
  return inner;
}

namespace {
// The clear prefix is 29 bytes: r at 0, zero at 4, the permutation row at 8, the key text at 9 to
// 24 and the total length at 25. A 48-byte payload, for example, gives a total of 77.
std::string outer_around(std::uint32_t r, std::string_view key_text, const std::string& payload) {
  std::string m;
  append_be32(m, r);
  append_be32(m, 0);
  m.push_back(static_cast<char>(r % 24));
  m.append(key_text);
  append_be32(m, static_cast<std::uint32_t>(29 + payload.size()));
  return m + payload;
}
}  // namespace

std::string encode_outer(std::uint32_t r, std::string_view key_text, std::string_view inner) {
  return outer_around(r, key_text, aes_ecb_encrypt(permuted_key(key_text, r % 24), inner));
}

std::string encode_outer_bad_padding(std::uint32_t r, std::string_view key_text, std::string_view inner) {
  std::string padded(inner);
  // Always appends 1 to 16 zero bytes: a 37-byte inner gets 11, and a 32-byte inner gets a whole
  // zero block. Because this is encrypted without padding, the deciphered last byte is 0, which
  // PKCS#7 decryption refuses.
  padded.append(16 - padded.size() % 16, '\0');  // a last byte of 0 is no pad length
  return outer_around(r, key_text, aes_ecb_encrypt(permuted_key(key_text, r % 24), padded, false));
}

std::optional<std::string> decode_to_plain(std::string_view m, std::string_view key_text) {
  // Rejects, before any decryption, a message shorter than the prefix, one whose stored total
  // differs from its real size, or one whose row byte is 24 or more.
  if (m.size() < 29 || be32(m, 25) != m.size() || static_cast<unsigned char>(m[8]) >= 24) return std::nullopt;
  // The key comes from the caller's key text, not the one named at offsets 9 to 24, so a message
  // naming another key text fails to decipher here.
  const auto inner = aes_ecb_decrypt(permuted_key(key_text, static_cast<unsigned char>(m[8])), m.substr(29));
  // The inner part must exceed its 12 clear bytes to carry an enciphered rest.
  if (!inner || inner->size() <= 12) return std::nullopt;
  const std::string key = md5(inner->substr(0, 8));
  const auto rest = aes_ecb_decrypt(key, std::string_view(*inner).substr(12));
  if (!rest) return std::nullopt;
  return inner->substr(0, 12) + *rest;
}

std::optional<plain_message> decode_message(std::string_view m, std::string_view key_text) {
  const auto plain = decode_to_plain(m, key_text);
  if (!plain || plain->size() < 20) return std::nullopt;
  plain_message out;
  out.r = be32(m, 0);
  // The first LE32 chooses the header length: 61 gives 24 bytes and anything else 20. The size
  // checks keep each substr within the plain text.
  const std::size_t h = le32(*plain, 0) == 61 ? 24 : 20;
  if (plain->size() < h) return std::nullopt;
  out.header = plain->substr(0, h);
  const bool zipped =
      (static_cast<unsigned char>(out.header[16]) | static_cast<unsigned char>(out.header[17])) != 0;
  if (zipped) {
    // A body that inflates past 64 MiB gives nullopt, the same as a bad stream.
    auto body = inflate(std::string_view(*plain).substr(h), 64u * 1024 * 1024);
    if (!body) return std::nullopt;
    out.body = std::move(*body);
  } else {
    out.body = plain->substr(h);
  }
  return out;
}

}  // namespace qv_test::relay_wire
