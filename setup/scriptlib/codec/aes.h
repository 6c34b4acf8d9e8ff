// AES block cipher (FIPS-197) for 128-, 192- and 256-bit keys, with two interchangeable engines:
// the classic table-driven one and the processor's AES instructions where present. Both use the
// same key schedules and give identical output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::crypto {

class aes {
 public:
  enum class engine { table, aesni };

  aes();

  // Takes the first bits/8 bytes of key (the caller guarantees that many). Any bit count other
  // than 128, 192 or 256 leaves the object without a usable key and returns false.
  bool set_key(const std::uint8_t* key, int bits);
  bool has_key() const { return rounds_ != 0; }
  int rounds() const { return rounds_; }

  // ECB over whole 16-byte blocks; in and out may be the same buffer. Requires has_key().
  void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;
  void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;

  // The engine is chosen at construction: the AES instructions when the processor has them.
  engine current_engine() const { return engine_; }
  // False (and nothing changes) when asking for an engine this processor cannot run.
  bool use_engine(engine e);
  static bool aesni_available();

 private:
  int rounds_ = 0;
  engine engine_ = engine::table;
  // Round keys as big-endian words: encryption schedule, and the decryption schedule of the
  // equivalent inverse cipher (reversed, InvMixColumns applied to the inner rounds).
  std::uint32_t enc_[60];
  std::uint32_t dec_[60];
  // The same schedules as bytes, the form the AES instructions load.
  alignas(16) std::uint8_t enc_bytes_[240];
  alignas(16) std::uint8_t dec_bytes_[240];
};

// The wire form used by the relay and scripts: the first `header` bytes travel in clear, the
// rest is padded PKCS#7-style (1 to 16 bytes of the pad length) and encrypted block by block.
// nullopt when there is no key or header is not smaller than data's length.
std::optional<std::string> aes_encrypt_with_header(const aes& codec, std::string_view data,
                                                   std::size_t header);
// nullopt when there is no key, header >= length, the encrypted part is not a whole number of
// blocks, or the last byte is not a pad length from 1 to 16.
std::optional<std::string> aes_decrypt_with_header(const aes& codec, std::string_view data,
                                                   std::size_t header);

}  // namespace qv::crypto
