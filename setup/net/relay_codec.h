// The relay message format, as pure functions over bytes (no script, socket or buffer object), so
// that the format can be fuzzed and measured alone.
//
// Outer message (the HTTP body; integers in network byte order):
//   0   4  r, a random number (rand() * 13, in unsigned 32-bit arithmetic)
//   4   4  0
//   8   1  permutation number r mod 24
//   9  16  the key text
//  25   4  total length: 29 + payload length
//  29   n  payload: the inner message under AES-128 ECB with PKCS#7 padding, keyed by the key
//          text with its four quarters reordered by permutation row (r mod 24)
//
// Inner message (little-endian fields): the header H (at least 18 bytes) followed by the body B,
// B compressed with zlib when the 16-bit value at offset 16 of H is not 0; enciphered with AES
// under MD5(first 8 bytes of H), the first 12 bytes in clear; the 32-bit value at offset 8 is
// then the enciphered length - 12.
//
// Answers come in the same outer form; their inner message is deciphered under MD5 of its first
// 8 bytes; its header is 20 bytes, or 24 when its first 32-bit value is 61; the body is inflated
// when the header's 16-bit value at offset 16 is not 0 (into at most kMaxInflatedBody bytes), and
// the header's value at offset 8 becomes header length + body length - 12.
//
// The framing carries the key text and the permutation number in clear: anyone who sees a message
// can decipher it. It hides the content from a casual look; it does not protect it. The relay
// servers rely on the format, so it stays as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::relay {

// The key text both ends share (any fixed 16 characters; the relay servers know this one).
inline constexpr char kKeyText[] = "tvRelay@Shub#K16";
inline constexpr std::size_t kKeyTextSize = 16;
static_assert(sizeof(kKeyText) == kKeyTextSize + 1);

inline constexpr std::size_t kOuterHeaderSize = 29;
inline constexpr std::size_t kInnerClearSize = 12;
// H must reach the compression flag at offset 16.
inline constexpr std::size_t kMinRequestHeader = 18;
inline constexpr std::size_t kAnswerHeader = 20;
inline constexpr std::size_t kLongAnswerHeader = 24;
inline constexpr std::uint32_t kLongAnswerMark = 61;
// Inflating starts with this many bytes and doubles up to kMaxInflatedBody (which still fits).
inline constexpr std::size_t kInflateStart = 4096;
inline constexpr std::size_t kMaxInflatedBody = 16u * 1024 * 1024;
// The largest answer (the HTTP body) accepted: an uncompressed 16 MiB body with its framing and
// both paddings. Receivers stop reading beyond it.
inline constexpr std::size_t kMaxAnswerSize = kMaxInflatedBody + 1024;

// Failure codes, as the relay client hands them to the script's failure callback.
namespace code {
inline constexpr std::uint32_t bad_request_data = 0;  // the request callback's values are unusable
inline constexpr std::uint32_t zip_failed = 25000018;
inline constexpr std::uint32_t unzip_failed = 25000019;
inline constexpr std::uint32_t bad_format = 25000021;
}  // namespace code

// r for a value of rand(): the product multiplies by 13, which overflows a signed int, so it is
// done modulo 2^32.
constexpr std::uint32_t random_number(unsigned rand_value) {
  return static_cast<std::uint32_t>(rand_value) * 13u;
}

// Row k of the permutation table: the k-th order (lexicographic) of the quarters 0 to 3.
using permutation = std::array<std::uint8_t, 4>;
const std::array<permutation, 24>& permutation_table();
// The AES key for permutation row `row` (< 24): key position i takes quarter row[i] of the text.
std::array<std::uint8_t, 16> permuted_key(std::string_view key_text, unsigned row);

// A request as the outer message. h_bytes are H's first h bytes (h >= kMinRequestHeader),
// b_bytes B's first b bytes; neither is changed (B is compressed from a copy). False with
// `failure` set to code::bad_request_data (H too short, or the message beyond 4 GiB) or
// code::zip_failed.
bool encode_request(std::uint32_t r, std::string_view key_text, std::string_view h_bytes,
                    std::string_view b_bytes, std::string& out, std::uint32_t& failure);

// What compresses B: zlib's compress() (same signature). Tests put one in its place that
// fails, to see code::zip_failed; returns the one it replaces.
using compress_function = int (*)(unsigned char* dest, unsigned long* dest_length,
                                  const unsigned char* source, unsigned long source_length);
compress_function set_compress_function(compress_function compress);

// A decoded answer: its header (20 or 24 bytes, offset 8 rewritten) and its body.
struct relay_answer {
  std::string header;
  std::string body;
};

// Decodes an answer in outer form. False with `failure` set to code::bad_format (size beyond
// kMaxAnswerSize, an outer header that does not hold, another key text, a permutation number of
// 24 or more, a payload that is not a non-zero multiple of 16 bytes, bad padding, a deciphered
// text shorter than its header) or code::unzip_failed (a damaged or truncated deflate stream, or
// one that inflates beyond kMaxInflatedBody).
bool decode_answer(std::string_view message, std::string_view key_text, relay_answer& out,
                   std::uint32_t& failure);

// The two halves alone (tests, fuzzing). decode_outer gives the deciphered payload (the inner
// message); decode_inner takes an inner message.
bool decode_outer(std::string_view message, std::string_view key_text, std::string& inner,
                  std::uint32_t& failure);
bool decode_inner(std::string_view inner, relay_answer& out, std::uint32_t& failure);

// Inflates a complete zlib stream into at most `limit` bytes, growing the output from
// kInflateStart by doubling. False for a damaged or truncated stream or more output than `limit`.
bool bounded_inflate(std::string_view compressed, std::size_t limit, std::string& out);

}  // namespace qv::relay
