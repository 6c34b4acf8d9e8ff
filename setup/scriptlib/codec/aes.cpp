/*
 * Builds the AES key schedules and sends block work to one of two engines. set_key expands the key
 * into big-endian word schedules, one for encryption and one for the equivalent inverse cipher,
 * then copies both into byte form. The table engine reads the words and the instruction engine
 * reads the bytes, so set_key must keep both copies in step. The engine field, set by the
 * constructor or by use_engine, picks which pair each block call uses. The wire helpers pad
 * everything after a clear header and run it through the block calls in place.
 */
#include "setup/scriptlib/codec/aes.h"

#include <cstring>

#include "setup/scriptlib/codec/aes_engine.h"
#include "setup/scriptlib/codec/aes_tables.h"

namespace qv::crypto {
namespace {

// Applies the S-box to each of the four bytes of a word; this is the SubWord step of key
// expansion.
std::uint32_t sub_word(std::uint32_t w) {
  using aes_tables::sbox;
  return (std::uint32_t{sbox[w >> 24]} << 24) | (std::uint32_t{sbox[(w >> 16) & 0xff]} << 16) |
         (std::uint32_t{sbox[(w >> 8) & 0xff]} << 8) | sbox[w & 0xff];
}

// InvMixColumns of one column: td[k] includes the inverse S-box, so feed it S(x).
std::uint32_t inv_mix_column(std::uint32_t w) {
  using aes_tables::sbox;
  using aes_tables::td;
  return td[0][sbox[w >> 24]] ^ td[1][sbox[(w >> 16) & 0xff]] ^ td[2][sbox[(w >> 8) & 0xff]] ^
         td[3][sbox[w & 0xff]];
}

// Writes each word big-endian, with byte 0 taken from the high bits, so the byte schedules hold
// the same round keys that the word engine uses.
void words_to_bytes(const std::uint32_t* words, int count, std::uint8_t* bytes) {
  for (int i = 0; i < count; ++i) {
    bytes[4 * i] = static_cast<std::uint8_t>(words[i] >> 24);
    bytes[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 16);
    bytes[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 8);
    bytes[4 * i + 3] = static_cast<std::uint8_t>(words[i]);
  }
}

}  // namespace

// Zeroing gives the arrays defined contents before any key is set; rounds_ keeps its initializer
// of 0, so has_key() is false until set_key succeeds.
aes::aes() {
  std::memset(enc_, 0, sizeof enc_);
  std::memset(dec_, 0, sizeof dec_);
  std::memset(enc_bytes_, 0, sizeof enc_bytes_);
  std::memset(dec_bytes_, 0, sizeof dec_bytes_);
  engine_ = aes_engine::aesni_supported() ? engine::aesni : engine::table;
}

bool aes::aesni_available() { return aes_engine::aesni_supported(); }

bool aes::use_engine(engine e) {
  if (e == engine::aesni && !aes_engine::aesni_supported()) return false;
  engine_ = e;
  return true;
}

bool aes::set_key(const std::uint8_t* key, int bits) {
  if (bits != 128 && bits != 192 && bits != 256) {
    // A rejected size leaves any earlier schedule in the arrays, but rounds_ 0 makes has_key()
    // false, so that schedule is no longer treated as a key.
    rounds_ = 0;
    return false;
  }
  // Worked sizes: 128 bits gives nk 4, 10 rounds and 44 words; 256 bits gives nk 8, 14 rounds and
  // 60 words, which fills enc_ exactly.
  const int nk = bits / 32;
  const int rounds = nk + 6;
  const int total = 4 * (rounds + 1);
  for (int i = 0; i < nk; ++i)
    enc_[i] = (std::uint32_t{key[4 * i]} << 24) | (std::uint32_t{key[4 * i + 1]} << 16) |
              (std::uint32_t{key[4 * i + 2]} << 8) | key[4 * i + 3];
  std::uint32_t rcon = 0x01;
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = enc_[i - 1];
    // Every nk-th word is rotated, substituted and mixed with the round constant, which xtime
    // doubles in the field after each use; only 256-bit keys (nk 8) also substitute the word at i
    // % 8 == 4.
    if (i % nk == 0) {
      t = sub_word((t << 8) | (t >> 24)) ^ (rcon << 24);
      rcon = aes_tables::xtime(static_cast<std::uint8_t>(rcon));
    } else if (nk > 6 && i % nk == 4) {
      t = sub_word(t);
    }
    enc_[i] = enc_[i - nk] ^ t;
  }
  // Equivalent inverse cipher: round keys in reverse order, inner ones through InvMixColumns.
  for (int r = 0; r <= rounds; ++r)
    for (int j = 0; j < 4; ++j) dec_[4 * r + j] = enc_[4 * (rounds - r) + j];
  // The first four words and the last four are the outer AddRoundKey steps and are left as they
  // are; only the inner round keys go through InvMixColumns.
  for (int i = 4; i < 4 * rounds; ++i) dec_[i] = inv_mix_column(dec_[i]);
  words_to_bytes(enc_, total, enc_bytes_);
  words_to_bytes(dec_, total, dec_bytes_);
  rounds_ = rounds;
  return true;
}

void aes::encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const {
  if (engine_ == engine::aesni)
    aes_engine::aesni_encrypt(enc_bytes_, rounds_, in, out, blocks);
  else
    aes_engine::table_encrypt(enc_, rounds_, in, out, blocks);
}

void aes::decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const {
  if (engine_ == engine::aesni)
    aes_engine::aesni_decrypt(dec_bytes_, rounds_, in, out, blocks);
  else
    aes_engine::table_decrypt(dec_, rounds_, in, out, blocks);
}

std::optional<std::string> aes_encrypt_with_header(const aes& codec, std::string_view data,
                                                   std::size_t header) {
  if (!codec.has_key() || header >= data.size()) return std::nullopt;
  const std::size_t body = data.size() - header;
  // pad is always 1 to 16, never 0. A 16-byte body gets a whole extra block of 16, and a 17-byte
  // body gets 15.
  const std::size_t pad = 16 - body % 16;
  std::string out(header + body + pad, '\0');
  std::memcpy(out.data(), data.data(), data.size());
  std::memset(out.data() + data.size(), static_cast<int>(pad), pad);
  auto* p = reinterpret_cast<std::uint8_t*>(out.data()) + header;
  // Only the part after the header is encrypted, in place in the output string.
  codec.encrypt_blocks(p, p, (body + pad) / 16);
  return out;
}

std::optional<std::string> aes_decrypt_with_header(const aes& codec, std::string_view data,
                                                   std::size_t header) {
  if (!codec.has_key() || header >= data.size()) return std::nullopt;
  const std::size_t body = data.size() - header;
  if (body % 16 != 0) return std::nullopt;
  std::string out(data);
  auto* p = reinterpret_cast<std::uint8_t*>(out.data()) + header;
  codec.decrypt_blocks(p, p, body / 16);
  // body is a non-zero multiple of 16 at this point, so removing up to 16 bytes never cuts into
  // the header.
  const std::uint8_t pad = static_cast<std::uint8_t>(out.back());
  if (pad < 1 || pad > 16) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace qv::crypto
