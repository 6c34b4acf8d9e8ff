/*
 * Computes MD5 digests incrementally. `update` cuts the input into 64-byte blocks, keeps an
 * unfinished tail in `buffer_`, and passes whole blocks to `transform`. `transform` runs four
 * rounds of sixteen steps and adds the result into the four state words. `length_` counts every
 * byte taken so far, so `length_ % 64` is always the number of bytes waiting in `buffer_`.
 * `finish` pads the message to a multiple of 64 bytes, ending with the bit length, then writes the
 * state words out low byte first. `md5` and `md5_hex` wrap one-shot hashing and conversion to
 * text.
 */
#include "setup/scriptlib/codec/md5.h"

#include <cstring>

namespace qv::crypto {
namespace {

// Every call in `transform` passes a shift between 4 and 23, so neither shift ever reaches 32
// bits.
inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Copying with memcpy rather than casting the pointer lets block bytes start at any address,
// aligned or not, without breaking aliasing rules.
inline std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);  // x86 and every target we build for are little-endian
  return v;
}

// The four round functions in forms that need fewer operations than the textbook ones.
#define QV_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two AND terms never share a bit: one keeps the bits where z is 1, the other the bits where z
// is 0. Their sum is therefore the same as their bitwise OR.
#define QV_MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define QV_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QV_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements with no braces, so it must stand as a whole statement of its own. Each
// step adds f, one message word and one constant to its first register, rotates left by s and adds
// the second register.
#define QV_MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);              \
  a = rotl(a, s) + b

// Hashes `blocks` consecutive 64-byte blocks starting at `block`, so the caller must supply blocks
// * 64 readable bytes. The registers stay in locals across all blocks and go back into `state`
// once, at the end.
void transform(std::uint32_t state[4], const std::uint8_t* block, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, block += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
    // These copies of the registers from before the block are added back after the 64 steps.
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    // The register roles rotate by one position each step, so a, d, c and b are updated in turn,
    // four times per round.
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // The second round reads words at (1 + 5i) mod 16: 1, 6, 11, 0, 5 and so on.
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // The third round reads words at (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on.
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // The fourth round reads words at 7i mod 16: 0, 7, 14, 5, 12 and so on.
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the saved values back chains each block's output into the next block's input.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  // The state is written back only once, after the last block.
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef QV_MD5_F
#undef QV_MD5_G
#undef QV_MD5_H
#undef QV_MD5_I
#undef QV_MD5_STEP

}  // namespace

// `buffer_` is not cleared, because `length_` at 0 already means no bytes are waiting.
void md5_context::reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  length_ = 0;
}

void md5_context::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The number of bytes already waiting in `buffer_` from earlier calls.
  std::size_t used = static_cast<std::size_t>(length_ % 64);
  // `length_` is raised before any early return, so `finish` always sees the full byte count.
  length_ += size;
  if (used != 0) {
    // Fills the buffer only up to one whole block. For example, with used 60 and size 10, take is
    // 4.
    const std::size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(buffer_ + used, p, take);
    p += take;
    size -= take;
    // For example, with used 10 and size 20, 30 bytes are now waiting and nothing is hashed yet.
    if (used + take < 64) return;
    transform(state_, buffer_, 1);
  }
  if (size >= 64) {
    // Whole blocks are hashed straight from the caller's memory without being copied.
    transform(state_, p, size / 64);
    // Rounds size down to a multiple of 64. For example, 150 advances p by 128 and leaves 22
    // bytes.
    p += size & ~std::size_t{63};
    size %= 64;
  }
  // The tail goes to the start of `buffer_`. This is right because at this point the buffer has
  // either just been hashed or was empty.
  if (size != 0) std::memcpy(buffer_, p, size);
}

md5_context::digest md5_context::finish() {
  // Taken before padding, since the `update` calls below raise `length_`.
  const std::uint64_t bits = length_ * 8;
  // One 0x80 byte followed by zeros, the start of the padding.
  static const std::uint8_t padding[64] = {0x80};
  const std::size_t used = static_cast<std::size_t>(length_ % 64);
  // Pads until length % 64 is 56, so the 8 length bytes close a block. For used 0 this adds 56
  // bytes, for used 55 it adds 1, and for used 56 it adds 64; used 60 gives 60 bytes, and 120 % 64
  // = 56.
  update(padding, used < 56 ? 56 - used : 120 - used);
  std::uint8_t tail[8];
  // The bit count is stored least significant byte first.
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  update(tail, 8);
  digest out;
  // Each state word is written low byte first, giving 16 bytes in the order state_[0] to
  // state_[3].
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
  return out;
}

// One-shot hashing on a fresh context, which its constructor has already reset.
md5_context::digest md5(std::string_view bytes) {
  md5_context ctx;
  ctx.update(bytes);
  return ctx.finish();
}

// Byte i fills characters 2i and 2i+1. For example, 0x3c gives "3c" and 0x05 gives "05".
std::string md5_hex(const md5_context::digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  return out;
}

}  // namespace qv::crypto
