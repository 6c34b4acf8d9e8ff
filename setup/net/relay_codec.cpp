/*
 * Builds relay request messages and takes relay answers apart. A request is assembled in one
 * string: the outer header, then H, then B (copied, or compressed through the swappable
 * `g_compress`), then the inner part is enciphered under an MD5-derived key, and the whole payload
 * is enciphered again under the permuted key text. Decoding runs the other way. `decode_outer`
 * checks the framing and deciphers the payload. `decode_inner_in_place` deciphers the inner part,
 * picks the header size and inflates or moves the body. `bounded_inflate` caps inflated output, so
 * a small answer cannot grow without limit.
 */
#include "setup/net/relay_codec.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "setup/scriptlib/codec/aes.h"
#include "setup/scriptlib/codec/md5.h"

namespace qv::relay {
namespace {

// The compression `build_request` calls. `set_compress_function` exchanges it atomically, so a
// swap on one thread and a load in an encode on another never see a torn pointer.
std::atomic<compress_function> g_compress{&::compress};

constexpr std::size_t kBlock = 16;

void put_be32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

std::uint32_t get_be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

void put_le32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v);
  p[1] = static_cast<char>(v >> 8);
  p[2] = static_cast<char>(v >> 16);
  p[3] = static_cast<char>(v >> 24);
}

std::uint32_t get_le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (std::uint32_t{u[1]} << 8) | (std::uint32_t{u[2]} << 16) | (std::uint32_t{u[3]} << 24);
}

std::uint16_t get_le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

std::uint8_t* bytes(std::string& s, std::size_t offset) {
  return reinterpret_cast<std::uint8_t*>(s.data() + offset);
}

// Pads s[from, end) PKCS#7-style and enciphers it in place.
void pad_and_encrypt(const crypto::aes& codec, std::string& s, std::size_t from) {
  // The pad is never 0. A part of 28 bytes gets 4 bytes of value 4 (giving 32), and a part already
  // a multiple of 16 gets a whole extra block of sixteen 16s.
  const std::size_t pad = kBlock - (s.size() - from) % kBlock;
  s.append(pad, static_cast<char>(pad));
  // Source and destination are the same bytes, so the part is enciphered in place; after the
  // append its length is a whole number of blocks.
  codec.encrypt_blocks(bytes(s, from), bytes(s, from), (s.size() - from) / kBlock);
}

// Deciphers s[from, end) in place and drops the padding; false when the enciphered part is not a
// non-zero number of whole blocks or the pad length is not 1 to 16.
bool decrypt_and_unpad(const crypto::aes& codec, std::string& s, std::size_t from) {
  const std::size_t n = s.size() - from;
  if (n == 0 || n % kBlock != 0) return false;
  codec.decrypt_blocks(bytes(s, from), bytes(s, from), n / kBlock);
  // After deciphering, the last byte tells how many pad bytes to drop; only its range is checked.
  const auto pad = static_cast<unsigned char>(s.back());
  if (pad < 1 || pad > kBlock) return false;
  // Since n is at least 16 and pad at most 16, this never cuts below `from`.
  s.resize(s.size() - pad);
  return true;
}

// The 16-byte MD5 digest of up to the first 8 bytes is used directly as the AES-128 key.
crypto::aes key_from_md5(std::string_view first8) {
  const crypto::md5_context::digest d = crypto::md5(first8);
  crypto::aes codec;
  codec.set_key(d.data(), 128);
  return codec;
}

// Starts from the identity and steps to the next lexicographic order after storing each row. From
// {0,1,2,3}, i stops at 2 and j at 3, and the swap gives {0,1,3,2}. After row 23, {3,2,1,0}, i
// drops below 0, which is exactly when all 24 rows are filled.
constexpr std::array<permutation, 24> make_permutations() {
  std::array<permutation, 24> t{};
  permutation p = {0, 1, 2, 3};
  for (auto& row : t) {
    row = p;
    // next lexicographic order
    int i = 2;
    while (i >= 0 && p[i] >= p[i + 1]) --i;
    if (i < 0) break;
    int j = 3;
    while (p[j] <= p[i]) --j;
    std::swap(p[i], p[j]);
    std::reverse(p.begin() + i + 1, p.end());
  }
  return t;
}

constexpr std::array<permutation, 24> kPermutations = make_permutations();
static_assert(kPermutations[1] == permutation{0, 1, 3, 2} && kPermutations[23] == permutation{3, 2, 1, 0});

}  // namespace

const std::array<permutation, 24>& permutation_table() { return kPermutations; }

// `row % 24` keeps any row in the table. Key position i takes the 4 bytes of quarter p[i], and
// text bytes past the end of `key_text` become 0. Row 23, {3,2,1,0}, puts text bytes 12 to 15
// first.
std::array<std::uint8_t, 16> permuted_key(std::string_view key_text, unsigned row) {
  std::array<std::uint8_t, 16> key{};
  const permutation& p = kPermutations[row % 24];
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t from = p[i] * 4u + k;
      key[i * 4 + k] = from < key_text.size() ? static_cast<std::uint8_t>(key_text[from]) : 0;
    }
  return key;
}

namespace {
bool build_request(std::uint32_t r, std::string_view key_text, std::string_view h_bytes,
                   std::string_view b_bytes, std::string& out, std::uint32_t& failure) {
  failure = code::bad_request_data;
  // `failure` is set before the checks, so every early return here reports bad_request_data.
  if (h_bytes.size() < kMinRequestHeader || key_text.size() != kKeyTextSize) return false;
  // Sizes stay far below what the 32-bit fields and zlib's counters can hold.
  constexpr std::size_t kMaxPart = std::numeric_limits<std::uint32_t>::max() / 4;
  if (h_bytes.size() > kMaxPart || b_bytes.size() > kMaxPart) return false;
  // The little-endian 16-bit flag at offset 16 of H; any non-zero value selects compression.
  const bool compressed = get_le16(h_bytes.data() + 16) != 0;

  // Everything is built in `out`: the outer header, then H and B (compressed straight into
  // place), then both cipher passes in place.
  const std::size_t inner_at = kOuterHeaderSize;
  const std::size_t body_at = inner_at + h_bytes.size();
  out.clear();
  if (compressed) {
    uLongf room = compressBound(static_cast<uLong>(b_bytes.size()));
    out.resize(body_at + room);
    const int z =
        g_compress.load()(bytes(out, body_at), &room, reinterpret_cast<const Bytef*>(b_bytes.data()),
                          static_cast<uLong>(b_bytes.size()));
    if (z != Z_OK) {
      out.clear();
      failure = code::zip_failed;
      return false;
    }
    out.resize(body_at + room);
  } else {
    out.resize(body_at + b_bytes.size());
    if (!b_bytes.empty()) std::memcpy(out.data() + body_at, b_bytes.data(), b_bytes.size());
  }
  // H goes between the 29-byte outer header and the body; the outer header bytes are written only
  // at the end.
  std::memcpy(out.data() + inner_at, h_bytes.data(), h_bytes.size());
  // Room for both paddings, so neither append moves the bytes.
  out.reserve(out.size() + 2 * kBlock);

  // Inner message.
  pad_and_encrypt(key_from_md5(h_bytes.substr(0, 8)), out, inner_at + kInnerClearSize);
  // The inner part runs from `inner_at` to the end, clear bytes included. With H of 20 and B of 4
  // bytes, the inner part is 24, the enciphered 12 bytes pad to 16, `inner_size` is 28 and the
  // field becomes 16.
  const std::size_t inner_size = out.size() - inner_at;
  // Offset 8 lies inside the 12 clear bytes, so it can be written after enciphering. The key came
  // only from bytes 0 to 7, which stay unchanged.
  put_le32(out.data() + inner_at + 8, static_cast<std::uint32_t>(inner_size - kInnerClearSize));

  // Outer message.
  const unsigned row = r % 24;
  crypto::aes outer;
  const auto key = permuted_key(key_text, row);
  outer.set_key(key.data(), 128);
  // The outer pass enciphers the whole inner message, clear bytes and length field included; only
  // bytes 0 to 28 stay in clear.
  pad_and_encrypt(outer, out, inner_at);
  put_be32(out.data(), r);
  put_be32(out.data() + 4, 0);
  out[8] = static_cast<char>(row);
  std::memcpy(out.data() + 9, key_text.data(), kKeyTextSize);
  // Written after the outer padding so it counts the final size; a 28-byte inner part pads to 32,
  // giving 29 + 32 = 61.
  put_be32(out.data() + 25, static_cast<std::uint32_t>(out.size()));
  failure = 0;
  return true;
}
}  // namespace

bool encode_request(std::uint32_t r, std::string_view key_text, std::string_view h_bytes,
                    std::string_view b_bytes, std::string& out, std::uint32_t& failure) {
  try {
    return build_request(r, key_text, h_bytes, b_bytes, out, failure);
  } catch (const std::bad_alloc&) {
    // No memory for the message: the compression's own failure when B was to be compressed.
    out.clear();
    // The flag is read again from H because the throw may come before or after compression. The
    // size check keeps offset 16 inside H.
    const bool compressed = h_bytes.size() >= kMinRequestHeader && get_le16(h_bytes.data() + 16) != 0;
    failure = compressed ? code::zip_failed : code::bad_request_data;
    return false;
  }
}

compress_function set_compress_function(compress_function compress) {
  // A null argument puts zlib's `compress` back; the previous function is returned so a caller can
  // restore it.
  return g_compress.exchange(compress != nullptr ? compress : &::compress);
}

bool decode_outer(std::string_view message, std::string_view key_text, std::string& inner,
                  std::uint32_t& failure) {
  failure = code::bad_format;
  // The message must hold more than the 29 header bytes, so the payload is never empty, and at
  // most kMaxAnswerSize bytes.
  if (message.size() > kMaxAnswerSize || message.size() <= kOuterHeaderSize) return false;
  // The big-endian length at offset 25 must equal the actual size exactly, so a cut-short or
  // extended message fails here.
  if (get_be32(message.data() + 25) != message.size()) return false;
  if (key_text.size() != kKeyTextSize || message.substr(9, kKeyTextSize) != key_text) return false;
  const auto row = static_cast<unsigned char>(message[8]);
  // A row of 24 or more is refused rather than reduced modulo 24.
  if (row >= 24) return false;
  crypto::aes codec;
  const auto key = permuted_key(key_text, row);
  codec.set_key(key.data(), 128);
  // The payload is copied out, then deciphered in place from offset 0.
  inner.assign(message.substr(kOuterHeaderSize));
  if (!decrypt_and_unpad(codec, inner, 0)) return false;
  failure = 0;
  return true;
}

bool bounded_inflate(std::string_view compressed, std::size_t limit, std::string& out) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  std::size_t in_left = compressed.size();
  std::size_t produced = 0;
  // Output starts at 4096 bytes, or at `limit` if that is smaller.
  std::size_t capacity = std::min(kInflateStart, limit);
  bool ok = false;
  try {
    out.resize(capacity);
    for (;;) {
      // zlib's counters are 32-bit: feed and drain in slices it can count.
      const auto in_now = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      z.avail_in = in_now;
      const auto out_room = static_cast<uInt>(std::min<std::size_t>(capacity - produced, 1u << 30));
      z.next_out = bytes(out, produced);
      z.avail_out = out_room;
      const int rc = inflate(&z, Z_NO_FLUSH);
      // The bytes consumed and produced are read back from what zlib left in `avail_in` and
      // `avail_out`.
      in_left -= in_now - z.avail_in;
      produced += out_room - z.avail_out;
      if (rc == Z_STREAM_END) {
        ok = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // damaged data
      // Unused output room with input still left means the next slice is fed; with no input left,
      // the stream is incomplete.
      if (produced < capacity) {
        // Output room is left, so zlib stopped for want of input: the stream is cut short.
        if (in_left == 0) break;
        continue;
      }
      if (capacity >= limit) {
        // Full at the limit: only a stream that ends here without more output still fits.
        if (in_left == 0) break;
        // One spare output byte tests whether the stream ends here. At a 16 MiB limit, exactly 16
        // MiB of data reaches Z_STREAM_END with the probe unused, while one byte more lands in the
        // probe and fails.
        Bytef probe;
        z.next_out = &probe;
        z.avail_out = 1;
        const auto in_probe = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        z.avail_in = in_probe;
        const int end = inflate(&z, Z_NO_FLUSH);
        in_left -= in_probe - z.avail_in;
        ok = end == Z_STREAM_END && z.avail_out == 1;
        break;
      }
      // Doubling from 4096 to 8192, 16384 and so on, with the last step clamped to `limit`.
      capacity = std::min(capacity * 2, limit);
      out.resize(capacity);
    }
  } catch (...) {
    // A failed resize lands here and counts as failure.
    ok = false;
  }
  // Runs on every path, including after an exception, so zlib's state is always released.
  inflateEnd(&z);
  if (!ok) {
    out.clear();
    return false;
  }
  // Trims the unused growth room.
  out.resize(produced);
  return true;
}

namespace {

// Decodes an inner message held in `plain`, deciphering in place.
bool decode_inner_in_place(std::string& plain, relay_answer& out, std::uint32_t& failure) {
  failure = code::bad_format;
  // More than 12 bytes is needed so the enciphered part is not empty.
  if (plain.size() <= kInnerClearSize) return false;
  if (!decrypt_and_unpad(key_from_md5(std::string_view(plain).substr(0, 8)), plain, kInnerClearSize))
    return false;
  if (plain.size() < kAnswerHeader) return false;
  // A first little-endian value of 61 selects the 24-byte header; any other value selects 20.
  const std::size_t header = get_le32(plain.data()) == kLongAnswerMark ? kLongAnswerHeader : kAnswerHeader;
  if (plain.size() < header) return false;
  out.header.assign(plain, 0, header);
  if (get_le16(out.header.data() + 16) != 0) {
    if (!bounded_inflate(std::string_view(plain).substr(header), kMaxInflatedBody, out.body)) {
      failure = code::unzip_failed;
      return false;
    }
  } else {
    // Without compression the deciphered string becomes the body once the header is erased, so no
    // second copy is made.
    plain.erase(0, header);
    out.body = std::move(plain);
  }
  // Header 20 and body 33 give 20 + 33 - 12 = 41.
  put_le32(out.header.data() + 8, static_cast<std::uint32_t>(header + out.body.size() - kInnerClearSize));
  failure = 0;
  return true;
}

}  // namespace

bool decode_inner(std::string_view inner, relay_answer& out, std::uint32_t& failure) {
  // A copy is made because `decode_inner_in_place` deciphers and moves the buffer it is given.
  std::string plain(inner);
  return decode_inner_in_place(plain, out, failure);
}

bool decode_answer(std::string_view message, std::string_view key_text, relay_answer& out,
                   std::uint32_t& failure) {
  std::string inner;
  if (!decode_outer(message, key_text, inner, failure)) return false;
  return decode_inner_in_place(inner, out, failure);
}

}  // namespace qv::relay
