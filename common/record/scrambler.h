// The record scrambler: a byte-wise additive stream cipher whose state moves with every plain
// byte, and the stream classes built on it. It hides the machine record from casual reading; it
// is not meant to be secure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// Start state of the peer id's machine record.
inline constexpr std::uint32_t record_scramble_seed = 0x2D4A9B61u;

// Both transform `data` in place and advance *state and *counter per byte:
// out = plain + (sum of the four state bytes), state = state * 386846719 + plain + counter + 81830.
void scramble(unsigned char* data, std::size_t length, std::uint32_t* state, std::uint32_t* counter);
void unscramble(unsigned char* data, std::size_t length, std::uint32_t* state, std::uint32_t* counter);

// The first four bytes ever fed form the key and pass unchanged; every later byte is
// (un)scrambled with the key as little-endian state and the count of bytes fed before it.
class stream_fuzzy_encoder {
 public:
  stream_fuzzy_encoder() = default;
  virtual ~stream_fuzzy_encoder() = default;
  void feed(unsigned char* data, std::size_t length);
  void feed(std::string& data) { feed(reinterpret_cast<unsigned char*>(data.data()), data.size()); }

 private:
  unsigned char key_[4] = {0, 0, 0, 0};
  std::uint32_t counter_ = 0;
};

class stream_fuzzy_decoder {
 public:
  stream_fuzzy_decoder() = default;
  virtual ~stream_fuzzy_decoder() = default;
  void feed(unsigned char* data, std::size_t length);
  void feed(std::string& data) { feed(reinterpret_cast<unsigned char*>(data.data()), data.size()); }

 private:
  unsigned char key_[4] = {0, 0, 0, 0};
  std::uint32_t counter_ = 0;
};

}  // namespace qv
