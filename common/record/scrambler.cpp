/*
 * Implements the additive byte cipher and its two stream wrappers. scramble and unscramble add or
 * subtract the byte sum of the 32-bit state, then advance the state with the plain byte, so both
 * sides move in lock-step. feed_stream sets aside a stream's first four bytes as the key, loads
 * them as little-endian state, runs the transform, and stores the state back into the key so that
 * the next feed continues where the last one stopped.
 */
#include "common/record/scrambler.h"

namespace qv {
namespace {

unsigned char state_sum(std::uint32_t s) {
  // The sum of four bytes can reach 1020; the cast keeps it modulo 256, so 0xFFFFFFFF gives 252.
  return static_cast<unsigned char>((s & 0xFF) + ((s >> 8) & 0xFF) + ((s >> 16) & 0xFF) + (s >> 24));
}

void advance(std::uint32_t* state, std::uint32_t* counter, unsigned char plain) {
  *state = *state * 386846719u + plain + *counter + 81830u;
  ++*counter;
}

std::uint32_t load_le(const unsigned char* k) {
  return std::uint32_t{k[0]} | (std::uint32_t{k[1]} << 8) | (std::uint32_t{k[2]} << 16) |
         (std::uint32_t{k[3]} << 24);
}

void store_le(unsigned char* k, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) k[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Shared by both stream classes: the key bytes pass, the rest goes through `transform`.
template <typename Transform>
void feed_stream(unsigned char* key, std::uint32_t& counter, unsigned char* data, std::size_t length,
                 Transform transform) {
  std::size_t i = 0;
  // counter counts every byte fed, key bytes included, so the first transformed byte sees counter
  // 4.
  for (; i < length && counter < 4; ++i) key[counter++] = data[i];
  if (i == length) return;
  std::uint32_t state = load_le(key);
  transform(data + i, length - i, &state, &counter);
  store_le(key, state);
}

}  // namespace

void scramble(unsigned char* data, std::size_t length, std::uint32_t* state, std::uint32_t* counter) {
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char plain = data[i];
    data[i] = static_cast<unsigned char>(plain + state_sum(*state));
    advance(state, counter, plain);
  }
}

void unscramble(unsigned char* data, std::size_t length, std::uint32_t* state, std::uint32_t* counter) {
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char plain = static_cast<unsigned char>(data[i] - state_sum(*state));
    data[i] = plain;
    advance(state, counter, plain);
  }
}

void stream_fuzzy_encoder::feed(unsigned char* data, std::size_t length) {
  if (data) feed_stream(key_, counter_, data, length, scramble);
}

void stream_fuzzy_decoder::feed(unsigned char* data, std::size_t length) {
  if (data) feed_stream(key_, counter_, data, length, unscramble);
}

}  // namespace qv
