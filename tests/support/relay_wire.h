// An independent implementation of the relay message format for tests and benchmarks, written
// over OpenSSL (AES-128-ECB, MD5) and zlib without any of the product's code, so that a test can
// hold the product's encoder and decoder against it byte for byte.
//
// Outer: r (BE32), 0 (BE32), r mod 24, the 16-byte key text, the total length (BE32), then the
// inner message under AES-128-ECB/PKCS#7 keyed by the key text's quarters in permutation order.
// Inner: header and body (the body deflated when the header's LE16 at offset 16 is not 0), the
// first 12 bytes in clear, the rest AES-128-ECB/PKCS#7 under MD5(first 8 bytes), then LE32 at
// offset 8 = enciphered length - 12.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_test::relay_wire {

// The key text the test relay server shares with the product.
inline constexpr char kKeyText[] = "tvRelay@Shub#K16";

// The k-th lexicographic order of {0,1,2,3}, computed by counting (not by the product's method).
std::array<int, 4> permutation_row(unsigned k);
std::string permuted_key(std::string_view key_text, unsigned row);

// AES-128-ECB over `data` with PKCS#7 padding (pkcs7 false: data must be whole blocks).
std::string aes_ecb_encrypt(std::string_view key16, std::string_view data, bool pkcs7 = true);
// nullopt when OpenSSL refuses (bad padding, not whole blocks).
std::optional<std::string> aes_ecb_decrypt(std::string_view key16, std::string_view data);
std::string md5(std::string_view data);
std::string deflate(std::string_view data);
// nullopt for a bad stream or more than `limit` bytes.
std::optional<std::string> inflate(std::string_view data, std::size_t limit);

// The inner message from its plain header and body; the body is deflated when the header's
// flag at offset 16 is set.
std::string encode_inner(std::string_view header, std::string_view body);
// The outer message around an inner message.
std::string encode_outer(std::uint32_t r, std::string_view key_text, std::string_view inner);
// Outer message whose payload deciphers to a last byte that is no pad length (bad padding).
std::string encode_outer_bad_padding(std::uint32_t r, std::string_view key_text, std::string_view inner);

// The deciphered inner message (header and body still joined, the body as sent); nullopt when the
// outer message or either cipher layer does not hold.
std::optional<std::string> decode_to_plain(std::string_view message, std::string_view key_text);

// A message's parts as the relay server reads them: the header is 24 bytes when its first LE32
// is 61, else 20; the body inflated when the flag at offset 16 is set.
struct plain_message {
  std::uint32_t r = 0;
  std::string header;
  std::string body;
};
std::optional<plain_message> decode_message(std::string_view message, std::string_view key_text);

std::uint32_t le32(std::string_view s, std::size_t offset);
void set_le32(std::string& s, std::size_t offset, std::uint32_t v);
void set_le16(std::string& s, std::size_t offset, std::uint16_t v);

}  // namespace qv_test::relay_wire
